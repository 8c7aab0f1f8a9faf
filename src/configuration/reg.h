// reg.h: the three registry helpers of the configuration dialog, on the program's own
// registry store (registry_store.h), with the registry's rules for keys, values and types.
#pragma once

#include <cstdint>
#include <string>

namespace zelk {

// Root keys, by their handle values.
using RegRoot = uint32_t;
inline constexpr RegRoot HKEY_CLASSES_ROOT = 0x80000000;
inline constexpr RegRoot HKEY_CURRENT_USER = 0x80000001;
inline constexpr RegRoot HKEY_LOCAL_MACHINE = 0x80000002;
inline constexpr RegRoot HKEY_USERS = 0x80000003;
inline constexpr RegRoot HKEY_CURRENT_CONFIG = 0x80000005;

// Value types.
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_DWORD = 4;

// A value larger than this many bytes (a text's terminating zero counted) is not read,
// and so not replaced, by SetRegValue.
inline constexpr size_t kRegValueLimit = 1024;

// Creates the key `subkey` ("Directory\shell\zelk zip\command") under `root`, with every
// missing key on the way. Nothing is reported.
void CreateRegKey(RegRoot root, const std::string &subkey);

// Writes `text` as the value `value_name` ("" for the default value) of an existing key,
// keeping the value's stored type: a new value is a text (type 1); a number (type 4) takes
// the leading number of the text, rounded, as four bytes lowest first. Returns -1 when the
// value was written, 0 when it was not: no such key, a stored value over 1024 bytes, a
// stored type other than 1 and 4, a number outside the 32-bit range, a value name holding
// a line break, or a store that could not be written.
int16_t SetRegValue(RegRoot root, const std::string &subkey, const std::string &value_name, const std::string &text);

// Deletes the key `subkey` of `root` with everything below it. Nothing is reported.
void DeleteRegKey(RegRoot root, const std::string &subkey);

}  // namespace zelk
