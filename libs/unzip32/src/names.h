// names.h: member names: wildcard selection, safe relative paths (code pages: archive_names.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive_names.h"

namespace unzip32 {

using archive_names::cp437_to_utf8;
using archive_names::is_valid_utf8;

// `*` matches any run of characters (slashes too), `?` one character, `\` followed by
// any character that character itself (`\*`, `\?`, `\\`); with `fold_case` ASCII
// letters match whatever their case.
bool wildcard_match(std::string_view pattern, std::string_view name, bool fold_case);

// A member name turned into a path that stays below the extraction folder.
struct SafePath {
    std::vector<std::string> folders;  // folder components, outermost first
    std::string leaf;                  // empty for a folder member
    bool altered = false;              // something unsafe was removed
    std::string joined() const;
};

// Splits `name` on '/' (and '\' when `dos_separators`), drops empty, "." and ".."
// components, a leading '/' and (for DOS names) a drive letter. A zero byte in a name
// becomes '_'. `is_folder` puts the last component among the folders.
SafePath make_safe_path(std::string_view name, bool dos_separators, bool is_folder);

}  // namespace unzip32
