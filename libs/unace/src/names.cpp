// names.cpp: entry names as the archive stores them, and which of them are safe to create.
#include "names.h"

#include "safe_output/entry_name.h"

namespace unace {

std::string ConvertEntryName(const std::string &raw, const archive_names::CodePage &code_page) {
    std::string name = code_page.to_utf8(raw);
    for (char &c : name)
        if (c == '\\') c = '/';
    return name;
}

std::vector<std::string> NameParts(const std::string &name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

bool IsSafeEntryName(const std::string &name) { return safe_output::SplitEntryName(name).safe(); }

}  // namespace unace
