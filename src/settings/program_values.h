// program_values.h: the few values that several windows and back-ends share.
//
// One thread, no lock: each value has one writer, named beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk {

// -1 when "allow cancel" was ticked at the last application of the mode (main window);
// the batch run and the RAR and ACE back-ends then let the windows handle events
// between two archives or entries.
inline int16_t AllowCancel = 0;

// The "same dir" tick and the newdir alias as the main window last applied its settings.
inline int16_t SameDir = 0;
inline std::string NewdirAlias;

// The archive list of the last scan of the input folder (main window's scan only).
// InputPath ends with '/'; ArchiveNames[1..ArchiveCount] hold the names, entry 0 unused.
inline std::string InputPath;
inline std::vector<std::string> ArchiveNames;
inline int16_t ArchiveCount = 0;

// Handed to and from the folder picker.
inline std::string BrowseStart;
inline std::string BrowseResult;

}  // namespace zelk
