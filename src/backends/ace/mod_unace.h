// mod_unace.h: modUnACE, the program's side of the ACE library: extracts one archive
// entry by entry and shows each entry as a line of the unace dialog's list.
#pragma once

#include <cstdint>
#include <string>

#include "backends/ace/ace_library.h"
#include "backends/run_outcome.h"
#include "toolkit/list_box.h"
#include "toolkit/ui.h"

namespace zelk {

// Extracts every entry of `archive` below `destination` (with or without its trailing
// '/'); returns the number of entries the library extracted, 0 also when the archive
// does not open. The library, libunace.so, is loaded from the program folder on first
// use; when it or one of its entry points is missing, the first call of the run shows one
// message box that says so and nothing is extracted. The password goes to the library
// only when it is not empty. A file that exists at an entry's name is replaced (once the
// entry's CRC has been checked) only while OverwriteExisting is on, else kept and the
// entry fails. With `stop` given, the loop ends after the entry during which *stop became
// true (a Cancel handled among the events between two entries). With `open_result` given,
// it receives the library's reason when the archive did not open (0 otherwise). With
// `outcome` given, it is filled with what became of the archive and each entry.
int32_t ExtractAce(const std::string &archive, const std::string &destination, const std::string &password,
                   ListBox &IhM_info, Ui &ui, const bool *stop = nullptr, int32_t *open_result = nullptr,
                   ExtractionOutcome *outcome = nullptr);

}  // namespace zelk
