// unarr_library.h: libunarr's entry points, loaded when an entry first needs it.
#pragma once

#include <unarr.h>

namespace unrar {

// Most archives never reach libunarr, and a process that does not load it starts sooner.
struct UnarrLibrary {
    decltype(&::ar_open_file) open_file;
    decltype(&::ar_open_memory) open_memory;
    decltype(&::ar_close) close;
    decltype(&::ar_open_rar_archive) open_rar_archive;
    decltype(&::ar_close_archive) close_archive;
    decltype(&::ar_parse_entry) parse_entry;
    decltype(&::ar_parse_entry_at) parse_entry_at;
    decltype(&::ar_entry_get_offset) entry_get_offset;
    decltype(&::ar_entry_get_size) entry_get_size;
    decltype(&::ar_entry_uncompress) entry_uncompress;
};

// The loaded library, or null when it cannot be loaded (then libarchive decodes alone).
// Loaded once per process; safe to call from any thread.
const UnarrLibrary *Unarr();

}  // namespace unrar
