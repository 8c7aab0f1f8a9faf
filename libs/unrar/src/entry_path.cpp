// entry_path.cpp: entry names and link targets checked lexically, before anything is created.
#include "entry_path.h"

namespace unrar {
namespace {

std::vector<std::string> SplitAtSlash(const std::string &text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        parts.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

}  // namespace

bool SplitEntryName(const std::string &name, std::vector<std::string> &components) {
    components.clear();
    if (name.empty() || name.front() == '/') return false;
    for (auto &part : SplitAtSlash(name)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;
        components.push_back(std::move(part));
    }
    return !components.empty();
}

bool LinkTargetStaysInside(const std::vector<std::string> &link_components,
                           const std::string &target) {
    if (target.empty() || target.front() == '/' || link_components.empty()) return false;
    // The ".." parts must all lead: the kernel resolves a ".." after a component that is
    // itself a link from that link's target, not lexically, so "a/.." can leave the
    // destination when "a" is a link to ".". Leading ones climb from the link's own folder,
    // a real folder since the path to it was created without following links.
    size_t climbable = link_components.size() - 1;
    bool went_down = false;
    for (const auto &part : SplitAtSlash(target)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (went_down || climbable == 0) return false;
            --climbable;
        } else {
            went_down = true;
        }
    }
    return true;
}

}  // namespace unrar
