// library_loader.cpp: dlopen by file name, the program folder first.
#include "backends/library_loader.h"

#include <dlfcn.h>
#include <unistd.h>

namespace zelk {

LoadedLibrary::~LoadedLibrary() {
    // The library stays mapped for the life of the process: callbacks and handles
    // handed out by it may outlive this table during shut-down.
}

namespace {

std::string FolderOfExecutable() {
    char buffer[4096];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    std::string exe(buffer, static_cast<size_t>(length));
    return exe.substr(0, exe.rfind('/') + 1);
}

}  // namespace

bool LoadedLibrary::Open(const std::string &program_folder, const std::string &file_name) {
    file_name_ = file_name;
    // The program folder may be pointed elsewhere (settings and log kept apart); the
    // libraries that ship with the program still lie beside its executable, or, once
    // installed, in the private folder lib/zelk/ beside its bin/.
    std::string folder = program_folder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const std::string executable_folder = FolderOfExecutable();
    std::string first_error;
    for (const std::string &candidate :
         {folder + file_name, executable_folder + file_name, executable_folder + "../lib/zelk/" + file_name}) {
        handle_ = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_) return true;
        if (first_error.empty()) first_error = dlerror();
    }
    handle_ = dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_) return true;
    error_ = "The library " + file_name + " could not be loaded (" + first_error + ").";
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
