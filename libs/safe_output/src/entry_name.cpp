// entry_name.cpp: an archive entry's stored name split into the parts that would be created.
#include "safe_output/entry_name.h"

namespace safe_output {

EntryName SplitEntryName(std::string_view name) {
    EntryName out;
    out.absolute = !name.empty() && name.front() == '/';
    out.nul = name.find('\0') != std::string_view::npos;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            out.parent = true;
            continue;
        }
        // The old trick repeats the drive deeper in the name ("a/C:/x").
        const unsigned char first = static_cast<unsigned char>(part[0]);
        const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
        if (part.size() >= 2 && letter && part[1] == ':') out.drive = true;
        out.parts.emplace_back(part);
    }
    return out;
}

}  // namespace safe_output
