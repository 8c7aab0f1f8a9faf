// unzip_library.h: the table of the unzip library's two entry points and its binding:
// filled from libunzip32.so on first use, or by a test with a fake.
#pragma once

#include <string>

#include "backends/library_binding.h"
#include "unzip32.h"

namespace zelk {

struct UnzipEntryPoints {
    int32_t (*UzpVersion2)(UnzipVersionInfo *info) = nullptr;
    int32_t (*Wiz_SingleEntryUnzip)(int32_t include_count, UnzipNameList *include_names, int32_t exclude_count,
                                    UnzipNameList *exclude_names, UnzipOptions *options,
                                    UnzipCallbacks *callbacks) = nullptr;
};

inline constexpr const char *kUnzipLibraryFileName = "libunzip32.so";

// The binding RunUnzip calls through (see LibraryBinding: one load, one message a run).
LibraryBinding<UnzipEntryPoints> &UnzipLibrary();

}  // namespace zelk
