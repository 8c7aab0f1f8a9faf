// names.h: member names: code page conversion, wildcard selection, safe relative paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace unzip32 {

bool is_valid_utf8(std::string_view s);

// Code page 437 bytes to UTF-8.
std::string cp437_to_utf8(std::string_view s);

// `*` matches any run of characters (slashes too), `?` one character; with
// `fold_case` ASCII letters match whatever their case.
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
