// names.h: entry names as the archive stores them, and which of them are safe to create.
#pragma once

#include <string>
#include <vector>

#include "archive_names.h"

namespace unace {

// The stored name in UTF-8 (from the archive's code page), with '\' (the ACE separator)
// turned into '/'. The bytes are decoded first: in a double-byte code page 0x5c may be
// the second byte of a character.
std::string ConvertEntryName(const std::string &raw, const archive_names::CodePage &code_page);

// False for a name that could reach outside the folder it is extracted into: absolute,
// a drive prefix ("C:") at the start of any part (the old trick repeats it deeper in the
// name), a ".." part, or nothing left to create.
bool IsSafeEntryName(const std::string &name);

// The parts of a '/'-separated name, without empty and "." parts.
std::vector<std::string> NameParts(const std::string &name);

}  // namespace unace
