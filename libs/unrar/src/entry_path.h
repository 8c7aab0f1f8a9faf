// entry_path.h: the checks that keep an entry's name and a link's target inside the
// destination folder.
#pragma once

#include <string>
#include <vector>

namespace unrar {

// Splits an entry's name at '/' into its components, dropping empty ones and ".".
// Returns false when the name cannot be extracted safely: empty, absolute (a leading '/'),
// or with a ".." component. Names are taken as bytes: '\\' is an ordinary character here,
// as the decoders have already turned Windows separators into '/'.
bool SplitEntryName(const std::string &name, std::vector<std::string> &components);

// Whether a symbolic link at `link_components` (its own name last), pointing at `target`,
// stays inside the destination: the target is relative, its ".." parts all come first,
// and taken from the link's folder they climb no higher than the destination folder.
bool LinkTargetStaysInside(const std::vector<std::string> &link_components, const std::string &target);

}  // namespace unrar
