// program_folder.cpp: where the program keeps zelk.ini, log.txt and readme.txt.
#include "app/program_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zelk {

std::string FindProgramFolder() {
    if (const char *chosen = std::getenv("ZELK_PROGRAM_DIR"); chosen && *chosen) {
        std::string folder = chosen;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
    }
    std::vector<char> buffer(4096);
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return ".";
    std::string exe(buffer.data(), static_cast<size_t>(length));
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : exe.substr(0, slash);
}

}  // namespace zelk
