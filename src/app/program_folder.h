// program_folder.h: where the program keeps zelk.ini and log.txt and finds readme.txt.
#pragma once

#include <string>

namespace zelk {

struct ProgramFiles {
    std::string settings_folder;  // zelk.ini
    std::string log_folder;       // log.txt
    std::string readme_folder;    // readme.txt
};

// A portable copy (the executable's folder holds the archive libraries and can be
// written, as a build folder does) keeps everything beside the executable. An installed
// program keeps zelk.ini in $XDG_CONFIG_HOME/zelk/ and log.txt in $XDG_STATE_HOME/zelk/
// (made on first use) and reads readme.txt from share/zelk/ beside its bin/.
// ZELK_PROGRAM_DIR names one folder for zelk.ini and log.txt instead (tests, and users
// who keep their settings elsewhere).
ProgramFiles FindProgramFiles();

}  // namespace zelk
