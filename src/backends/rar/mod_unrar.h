// mod_unrar.h: extraction of one RAR archive through the RAR library, one progress line
// an entry.
#pragma once

#include <cstdint>
#include <string>

#include "backends/run_outcome.h"
#include "toolkit/list_box.h"
#include "toolkit/ui.h"

namespace zelk {

// Extracts every entry of `archive` to `destination` (a folder path ending with '/') +
// the entry's name. Adds "processing " + name to IhM_info before each entry, with the
// reason appended when the entry fails. The password goes to the library only when it is
// not empty. A file that exists at an entry's name is replaced (once the entry's data has
// been checked) only while OverwriteExisting is on, else kept and the entry fails.
// Returns -1 when the library did not open the archive (or could not be loaded: the first
// call of the run then shows one message box that says why), else the number of entries
// extracted, at most 32767. With `stop` given, the loop ends after the entry during which
// *stop became true (a Cancel handled among the events between two entries). With
// `open_result` given, it receives the library's reason when the archive did not open (0
// otherwise). With `outcome` given, it is filled with what became of the archive and each
// entry.
int16_t ExtractRar(const std::string &archive, const std::string &destination, const std::string &password,
                   ListBox &IhM_info, Ui &ui, const bool *stop = nullptr, int32_t *open_result = nullptr,
                   ExtractionOutcome *outcome = nullptr);

// The first volume of `archive`'s set that is not beside it, in the set's naming
// (name.partN.rar, name.rar/.r00/.r01..., a self-extracting name.exe or name.partN.exe
// first); empty when none is missing or the name follows no volume naming.
std::string FirstMissingRarVolume(const std::string &archive);

// Whether `archive` holds an encrypted entry, or encrypted headers: its headers are read
// (nothing is decoded) through the RAR library. False when it cannot be opened or read.
bool RarNeedsPassword(const std::string &archive, Ui &ui);

}  // namespace zelk
