// install_layout.cpp: the executable's folder and the install layout around it.
#include "settings/install_layout.h"

#include <unistd.h>

#include <vector>

namespace zelk {
namespace {

std::string Joined(const std::string &folder, const char *relative) {
    return folder + (folder.ends_with('/') ? "" : "/") + relative + "/";
}

}  // namespace

std::string ExecutableFolder() {
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return ".";
    const std::string exe(buffer.data(), static_cast<size_t>(length));
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string InstalledLibraryFolder(const std::string &executable_folder) {
    return Joined(executable_folder, ZELK_LIBDIR_FROM_BINDIR);
}

std::string InstalledDataFolder(const std::string &executable_folder) {
    return Joined(executable_folder, ZELK_DATADIR_FROM_BINDIR);
}

}  // namespace zelk
