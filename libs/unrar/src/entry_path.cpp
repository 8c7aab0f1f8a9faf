// entry_path.cpp: entry names and link targets checked lexically, before anything is created.
#include "entry_path.h"

#include "safe_output/entry_name.h"
#include "safe_output/output.h"

namespace unrar {

bool SplitEntryName(const std::string &name, std::vector<std::string> &components) {
    safe_output::EntryName split = safe_output::SplitEntryName(name);
    components = std::move(split.parts);
    // A drive prefix is an ordinary name on this system: only what climbs out is refused.
    return !split.absolute && !split.parent && !split.nul && !components.empty();
}

bool LinkTargetStaysInside(const std::vector<std::string> &link_components, const std::string &target) {
    if (link_components.empty()) return false;
    const std::vector<std::string> folders(link_components.begin(), link_components.end() - 1);
    return safe_output::LinkTargetStaysInside(folders, target);
}

}  // namespace unrar
