// unzip_library.h: the table of the unzip library's two entry points, filled from
// libunzip32.so on first use, or by a test with a fake.
#pragma once

#include <string>

#include "unzip32.h"

namespace zelk {

struct UnzipEntryPoints {
    int32_t (*UzpVersion2)(UnzipVersionInfo *info) = nullptr;
    int32_t (*Wiz_SingleEntryUnzip)(int32_t include_count, UnzipNameList *include_names,
                                    int32_t exclude_count, UnzipNameList *exclude_names,
                                    UnzipOptions *options, UnzipCallbacks *callbacks) = nullptr;
};

inline constexpr const char *kUnzipLibraryFileName = "libunzip32.so";

// The entry points, loading the library on the first call from `program_folder` first.
// Returns null when the library or an entry point is missing; `error` then says which,
// and `first_failure` is true only on the call that found out. The outcome of the first
// load stays for the program's run: a missing library is not searched for again.
const UnzipEntryPoints *UnzipLibrary(const std::string &program_folder, std::string &error,
                                     bool &first_failure);

// Puts `fake` in place of the library: RunUnzip calls it and never loads the file.
void UseUnzipEntryPoints(const UnzipEntryPoints &fake);

// Forgets the table and a failed load, so that the next call loads the library again.
// For tests: the program itself loads once per run.
void ResetUnzipLibrary();

}  // namespace zelk
