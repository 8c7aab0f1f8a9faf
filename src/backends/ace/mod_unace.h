// mod_unace.h: modUnACE, the program's side of the ACE library: extracts one archive
// entry by entry and shows each entry as a line of the unace dialog's list.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/list_box.h"
#include "toolkit/ui.h"
#include "unace.h"

namespace zelk {

// The library's entry points as ExtractAce calls them.
struct AceLibraryCalls {
    AceHandle (*OpenArchive)(AceOpenRecord *record) = nullptr;
    int32_t (*SetPassword)(AceHandle handle, const char *password) = nullptr;
    int32_t (*ReadHeader)(AceHandle handle, AceHeaderRecord *header) = nullptr;
    int32_t (*ProcessFile)(AceHandle handle, int32_t operation, const char *dest_name) = nullptr;
    int32_t (*CloseArchive)(AceHandle handle) = nullptr;
};

// Tests put a fake table in place of the library; nullptr goes back to libunace.so
// (loaded again on the next call if it was not loaded yet).
void SetAceLibraryForTesting(const AceLibraryCalls *calls);

// Extracts every entry of `archive` below `destination` (with or without its trailing
// '/'); returns the number of entries the library extracted, 0 also when the archive
// does not open. The library, libunace.so, is loaded from the program folder on first
// use; when it or one of its entry points is missing, one message box says so and
// nothing is extracted. The password goes to the library only when it is not empty.
// With `stop` given, the loop ends after the entry during which *stop became true (a
// Cancel handled among the events between two entries). With `open_result` given, it
// receives the library's reason when the archive did not open (0 otherwise).
int32_t ExtractAce(const std::string &archive, const std::string &destination, const std::string &password,
                   ListBox &IhM_info, Ui &ui, const bool *stop = nullptr, int32_t *open_result = nullptr);

// Why an entry failed, as its progress line tells it (the library's result code).
std::string AceFailureReason(int32_t result);

}  // namespace zelk
