// library_loader.cpp: dlopen by file name, from the executable's own side only.
#include "backends/library_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include "settings/install_layout.h"

namespace zelk {

LoadedLibrary::~LoadedLibrary() {
    // The library stays mapped for the life of the process: callbacks and handles
    // handed out by it may outlive this table during shut-down.
}

bool LoadedLibrary::Open(const std::string &library_folder, const std::string &file_name) {
    file_name_ = file_name;
    if (!library_folder.empty()) {
        const std::string path = library_folder + (library_folder.back() == '/' ? "" : "/") + file_name;
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_) return true;
        const std::string first_error = dlerror();
        // A test may name a library of the system (one that lacks the entry points).
        handle_ = dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_) return true;
        error_ = "The library " + file_name + " could not be loaded (" + first_error + ").";
        return false;
    }
    // The libraries that ship with the program lie beside its executable (a build, a
    // portable copy), or, once installed, in the private folder lib/zelk/ beside its bin/.
    // Never the settings or program folder, nor the system's search path: users point
    // those at folders of downloads, and a library found there would run its code.
    const std::string executable_folder = ExecutableFolder();
    std::string first_error;
    for (const std::string &candidate :
         {executable_folder + "/" + file_name, InstalledLibraryFolder(executable_folder) + file_name}) {
        handle_ = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_) return true;
        if (first_error.empty()) first_error = dlerror();
    }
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
