// not_tested.h: what an input folder holds beside the zip archives a run goes through.
#pragma once

#include <string>

#include "backends/run_outcome.h"

namespace zelk {

// The other archives of `folder` (told by their name's ending, else by their first
// bytes), the parts of split sets that no .zip of the folder reads, and the subfolders
// (not one named *.zip, which the run does take). Hidden names are left out, as the
// scan leaves them.
NotTested FindNotTested(const std::string &folder);

}  // namespace zelk
