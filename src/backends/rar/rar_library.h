// rar_library.h: the program's table of libunrar.so's entry points and its binding.
#pragma once

#include <string>

#include "backends/library_binding.h"
#include "unrar.h"

namespace zelk {

struct RarLibrary {
    RarHandle (*RAROpenArchive)(RarOpenRecord *record);
    void (*RARSetPassword)(RarHandle handle, const char *password);
    int32_t (*RARReadHeader)(RarHandle handle, RarHeaderRecord *header);
    int32_t (*RARProcessFile)(RarHandle handle, int32_t operation, const char *dest_path, const char *dest_name);
    int32_t (*RARCloseArchive)(RarHandle handle);
};

// The binding ExtractRar calls through (see LibraryBinding: one load, one message a run).
LibraryBinding<RarLibrary> &RarLibraryBinding();

// Why an entry failed, from a RARProcessFile code, for its progress line.
std::string RarFailureReason(int32_t code);

}  // namespace zelk
