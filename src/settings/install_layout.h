// install_layout.h: the running executable's folder, and where the files that ship with
// it lie from there: beside it in a build or a portable copy, in the install layout that
// CMake installs by (bin/, lib/zelk/, share/zelk/) once installed.
#pragma once

#include <string>

namespace zelk {

// The folder of the running executable (from /proc/self/exe), without a trailing '/'
// except at the root; "." when it cannot be read.
std::string ExecutableFolder();

// The installed private library folder (lib/zelk/) and shared-files folder (share/zelk/)
// for programs in `executable_folder`, each ending with '/'.
std::string InstalledLibraryFolder(const std::string &executable_folder);
std::string InstalledDataFolder(const std::string &executable_folder);

}  // namespace zelk
