// program_values.h: the few values that several windows and back-ends share.
//
// One thread, no lock: each value has one writer, named beside it.
#pragma once

#include <cstdint>
#include <string>

namespace zelk {

// -1 when "allow cancel" was ticked at the last application of the mode (main window);
// the batch run and the RAR and ACE back-ends then let the windows handle events
// between two archives or entries.
inline int16_t AllowCancel = 0;

// The "same dir" tick and the newdir alias as the main window last applied its settings.
inline int16_t SameDir = 0;
inline std::string NewdirAlias;

}  // namespace zelk
