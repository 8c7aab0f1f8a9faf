// registry_store.h: the file that stands in for the registry: keys, their values and the
// value types, in the text format of REGEDIT4 exports, so that a person can read it.
//
//     REGEDIT4
//
//     [HKEY_CLASSES_ROOT\Directory\shell\zelk zip\command]
//     @="\"/opt/zelk/zelk\" %1"
//     "count"=dword:0000000a
//
// Key paths and value names are matched without regard to case, as the registry does.
// A text value keeps its bytes without the terminating zero; a text holding a line break
// is written in the hex(1) form, which keeps every byte.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelk {

struct RegistryValue {
    std::string name;  // empty for the default value ("@")
    uint32_t type = 1;
    std::string data;  // type 1: the text; type 4: four bytes, lowest first; others: raw
};

struct RegistryKey {
    std::string path;  // the root's name, then the key path: "HKEY_CLASSES_ROOT\Drive"
    std::vector<RegistryValue> values;
};

class RegistryStore {
public:
    // The store read from `text`, or nothing with `error` saying where it went wrong.
    static std::optional<RegistryStore> Parse(const std::string &text, std::string &error);
    std::string Format() const;

    // The key itself, or null when it has no section of its own.
    RegistryKey *Find(const std::string &path);
    // True when the key has a section, or some key below it has (its parent then exists).
    bool Exists(const std::string &path) const;
    // Adds the key when missing; true when it was added.
    bool Add(const std::string &path);
    // Removes the key and every key below it; true when something was removed.
    bool Remove(const std::string &path);

    const std::vector<RegistryKey> &Keys() const { return keys_; }

private:
    std::vector<RegistryKey> keys_;
};

// $XDG_CONFIG_HOME/zelk/registry.reg, or ~/.config/zelk/registry.reg.
std::string RegistryStorePath();

// Reads the store under its lock, lets `change` change it, and writes it back when
// `change` returns true, through a temporary file and a rename; the lock keeps two
// programs from losing each other's keys. A store that cannot be parsed is kept aside
// under another name (with a notice) and an empty one takes its place. False when the
// store could not be read or written.
bool ChangeRegistryStore(const std::function<bool(RegistryStore &)> &change);

// Notices about the store a window should show the user (a damaged store kept aside),
// oldest first; taking them empties the list.
std::vector<std::string> TakeRegistryNotices();

}  // namespace zelk
