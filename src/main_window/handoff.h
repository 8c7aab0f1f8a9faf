// handoff.h: the last step of an extract run without errors: the first archive of each
// nested kind (dialogs/nested_kinds.h: RAR, then ACE) in the output folder goes to the
// configured archiver or to the kind's dialog.
#pragma once

#include <cstdint>

namespace zelk {

class MainForm;

// Acts only when the action button reads "&extract", `error_count` is 0 and the run was
// not stopped. The kinds go in the table's order; "internal" shows the dialog modally and
// waits for it.
void HandOffNestedArchives(MainForm &form, int16_t error_count);

}  // namespace zelk
