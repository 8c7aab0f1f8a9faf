// unarr_library.cpp: libunarr by its soname, with dlopen, on first use.
#include "unarr_library.h"

#include <dlfcn.h>

namespace unrar {
namespace {

template <typename Fn>
bool Resolve(void *handle, const char *name, Fn &fn) {
    fn = reinterpret_cast<Fn>(dlsym(handle, name));
    return fn != nullptr;
}

const UnarrLibrary *Load() {
    // The soname of Debian's libunarr1, the version this library was measured with.
    void *handle = dlopen("libunarr.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    static UnarrLibrary table;
    if (Resolve(handle, "ar_open_file", table.open_file) && Resolve(handle, "ar_open_memory", table.open_memory) &&
        Resolve(handle, "ar_close", table.close) && Resolve(handle, "ar_open_rar_archive", table.open_rar_archive) &&
        Resolve(handle, "ar_close_archive", table.close_archive) && Resolve(handle, "ar_parse_entry", table.parse_entry) &&
        Resolve(handle, "ar_parse_entry_at", table.parse_entry_at) &&
        Resolve(handle, "ar_entry_get_offset", table.entry_get_offset) &&
        Resolve(handle, "ar_entry_get_size", table.entry_get_size) &&
        Resolve(handle, "ar_entry_uncompress", table.entry_uncompress))
        return &table;
    dlclose(handle);
    return nullptr;
}

}  // namespace

const UnarrLibrary *Unarr() {
    static const UnarrLibrary *const library = Load();
    return library;
}

}  // namespace unrar
