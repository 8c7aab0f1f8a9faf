// names.cpp: member names: code page conversion, wildcard selection, safe relative paths.
#include "names.h"

#include <cstdint>

namespace unzip32 {

namespace {

char fold(char c, bool fold_case) {
    if (fold_case && c >= 'A' && c <= 'Z') return char(c - 'A' + 'a');
    return c;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name, bool fold_case) {
    // Greedy matching with one backtrack point: the last '*' seen. Linear in practice,
    // never exponential, whatever the pattern. A '\\' makes the character after it plain
    // (a '\\' at the pattern's end is itself).
    size_t p = 0, n = 0, star = std::string_view::npos, star_n = 0;
    while (n < name.size()) {
        const bool escaped = p + 1 < pattern.size() && pattern[p] == '\\';
        const char want = escaped ? pattern[p + 1] : p < pattern.size() ? pattern[p] : '\0';
        if (p < pattern.size() && !escaped && want == '*') {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() &&
                   ((!escaped && want == '?') || fold(want, fold_case) == fold(name[n], fold_case))) {
            p += escaped ? 2 : 1;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string SafePath::joined() const {
    std::string out;
    for (const auto &f : folders) {
        out += f;
        out += '/';
    }
    out += leaf;
    if (leaf.empty() && !out.empty()) out.pop_back();
    return out;
}

SafePath make_safe_path(std::string_view name, bool dos_separators, bool is_folder) {
    SafePath path;
    std::string s(name);
    for (char &c : s) {
        if (c == '\0') {
            c = '_';
            path.altered = true;
        }
        if (dos_separators && c == '\\') c = '/';
    }
    size_t start = 0;
    if (dos_separators && s.size() >= 2 && s[1] == ':' &&
        ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) {
        start = 2;
        path.altered = true;
    }
    if (start < s.size() && s[start] == '/') path.altered = true;
    std::vector<std::string> parts;
    size_t i = start;
    while (i <= s.size()) {
        size_t j = s.find('/', i);
        if (j == std::string::npos) j = s.size();
        std::string part = s.substr(i, j - i);
        if (part == "..")
            path.altered = true;
        else if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        i = j + 1;
    }
    if (!is_folder && !parts.empty()) {
        path.leaf = std::move(parts.back());
        parts.pop_back();
    }
    path.folders = std::move(parts);
    return path;
}

}  // namespace unzip32
