// ace_library.h: the program's table of libunace.so's entry points and its binding.
#pragma once

#include <string>

#include "backends/library_binding.h"
#include "unace.h"

namespace zelk {

struct AceLibrary {
    AceHandle (*ACEOpenArchive)(AceOpenRecord *record);
    int32_t (*ACESetPassword)(AceHandle handle, const char *password);
    int32_t (*ACEReadHeader)(AceHandle handle, AceHeaderRecord *header);
    int32_t (*ACEProcessFile)(AceHandle handle, int32_t operation, const char *dest_name);
    int32_t (*ACECloseArchive)(AceHandle handle);
};

// The binding ExtractAce calls through (see LibraryBinding: one load, one message a run).
LibraryBinding<AceLibrary> &AceLibraryBinding();

// Why an entry failed, as its progress line tells it (the library's result code).
std::string AceFailureReason(int32_t result);

}  // namespace zelk
