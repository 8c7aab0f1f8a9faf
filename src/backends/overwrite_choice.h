// overwrite_choice.h: the user's choice to overwrite, as the RAR and ACE back-ends read it.
#pragma once

#include <cstdint>

namespace zelk {

// -1 when "overvrite" was ticked at the last application of the mode (main window); the
// RAR and ACE back-ends then let an extracted entry replace a file of its name, as the zip
// request's `overwrite` does for zip archives. 0 keeps what exists.
inline int16_t OverwriteExisting = 0;

}  // namespace zelk
