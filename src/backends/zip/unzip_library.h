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

struct UnzipRequestRecord;
// One call of the library for `request` with `callbacks`, the library's records built
// from the request; returns the library's code. Safe on any thread: it touches no shared
// state of its own (RunUnzip and the test run ahead of a batch both call it).
int32_t CallUnzipLibrary(const UnzipEntryPoints &library, const UnzipRequestRecord &request, UnzipCallbacks &callbacks);
// Stores a call's code in UnzipOutcome.result as RunUnzip does: a non-zero code saturated
// to 16 bits; a zero leaves the result as it was.
void StoreUnzipResult(int32_t code);

}  // namespace zelk
