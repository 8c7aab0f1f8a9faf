// program_folder.h: where the program keeps zelk.ini, log.txt and readme.txt.
#pragma once

#include <string>

namespace zelk {

// The folder of the running executable, unless ZELK_PROGRAM_DIR names another one (tests,
// and users who keep their settings elsewhere).
std::string FindProgramFolder();

}  // namespace zelk
