// handoff.h: the last step of an extract run without errors: the first RAR and the first
// ACE archive of the output folder go to the configured archiver or to the unrar or unace
// dialog.
#pragma once

#include <cstdint>

namespace zelk {

class MainForm;

// Acts only when the action button reads "&extract", `error_count` is 0 and the run was
// not stopped. The RAR step comes first; "internal" shows the dialog modally and waits
// for it.
void HandOffNestedArchives(MainForm &form, int16_t error_count);

}  // namespace zelk
