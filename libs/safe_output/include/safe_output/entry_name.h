// entry_name.h: an archive entry's stored name, split into the parts that would be created,
// with what in it could reach outside the extraction folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace safe_output {

struct EntryName {
    std::vector<std::string> parts;  // '/'-separated, without empty, "." and ".." parts
    bool absolute = false;           // began with '/'
    bool parent = false;             // had a ".." part
    bool drive = false;              // a part began with a drive prefix ("C:")
    bool nul = false;                // held a zero byte (a part would end there)
    // Nothing in the name tries to leave the folder, and something is left to create.
    bool safe() const { return !absolute && !parent && !drive && !nul && !parts.empty(); }
};

// Splits `name` at '/'. Each library decides what an unsafe name gets: refused (RAR, ACE)
// or written without its unsafe parts (zip, as unzip does).
EntryName SplitEntryName(std::string_view name);

}  // namespace safe_output
