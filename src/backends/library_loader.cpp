// library_loader.cpp: dlopen by file name, the program folder first.
#include "backends/library_loader.h"

#include <dlfcn.h>

namespace zelk {

LoadedLibrary::~LoadedLibrary() {
    // The library stays mapped for the life of the process: callbacks and handles
    // handed out by it may outlive this table during shut-down.
}

bool LoadedLibrary::Open(const std::string &program_folder, const std::string &file_name) {
    file_name_ = file_name;
    std::string local = program_folder;
    if (!local.empty() && local.back() != '/') local += '/';
    local += file_name;
    handle_ = dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_) return true;
    std::string local_error = dlerror();
    handle_ = dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_) return true;
    error_ = "The library " + file_name + " could not be loaded (" + local_error + ").";
    return false;
}

void *LoadedLibrary::ResolveAddress(const char *symbol) {
    if (!handle_) return nullptr;
    dlerror();
    void *address = dlsym(handle_, symbol);
    if (!address) {
        error_ = "The library " + file_name_ + " has no entry point " + symbol + ".";
    }
    return address;
}

}  // namespace zelk
