// atomic_file.cpp: the folders of the files the configuration writes.
#include "configuration/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zelk {

bool MakeFolders(const std::string &folder, mode_t mode) {
    for (size_t slash = 0; slash != std::string::npos;) {
        slash = folder.find('/', slash + 1);
        std::string part = folder.substr(0, slash);
        if (part.empty()) continue;
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace zelk
