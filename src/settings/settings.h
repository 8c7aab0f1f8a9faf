// settings.h: the program's persistent settings ("zelk.ini" in the program folder) and the
// two helpers every window uses to build paths and show text files.
#pragma once

#include <cstdint>
#include <string>

namespace zelk {

class Ui;

// One field per key of the settings file. Flags hold 0 or 1 when written by the program;
// any other non-zero value read from the file counts as on.
struct Settings {
    std::string open;    // [settings] start mode: "test" or "extract"
    std::string newdir;  // default name of a new folder
    int16_t overwrite = 0;
    int16_t dir = 0;  // keep the archives' folders when extracting
    int16_t allow_cancel = 0;
    int16_t remember = 0;    // remember the main window's position
    int16_t close_done = 0;  // end after a run without errors when started on a folder
    std::string left;        // main window position, decimal text
    std::string top;
    int16_t same = 0;          // the output folder follows the input folder
    std::string start_dir;     // input folder when started without a command line
    std::string internal_rar;  // [unrar] "internal", "winrar" or "none"
    std::string rar_path;      // the external RAR program
    std::string internal_ace;  // [unace] "internal", "winace" or "none"
    std::string ace_path;      // the external ACE program
    std::string names;         // [settings] code page of member names: "auto" (or empty) or e.g. "CP866"
    std::string report;        // [settings] the window's runs' JSON Lines report: empty for none; a
                               // relative path is taken from the program folder
};

// Hands the `names` setting to the archive libraries, which read it at every call: "auto"
// (or empty) lets each archive's names show their code page; a code page name is used for
// every member name that does not state its own encoding.
void UseArchiveNames(const std::string &names);

// The settings file of a program folder.
std::string SettingsFilePath(const std::string &program_folder);

// What became of a read or a write of the settings file.
struct SettingsFileResult {
    bool ok = true;       // read (an absent file reads well), or written
    std::string problem;  // else why not, for a message
};

// Fills `settings` from the file. Texts are always replaced (an absent key reads as empty,
// a value is cut to 127 bytes); a flag only when its text is a whole number in the 16-bit
// range. A file that exists but cannot be read (no right to read, too large, not a regular
// file) reads as an empty one, and the result says why.
SettingsFileResult ReadSettings(Settings &settings, const std::string &program_folder);

// Stores `settings` into the file. Empty open, newdir, Left, Top, rar_path and ace_path are
// not written, so the file keeps what it held for them. A file that cannot be written
// (read-only, not a regular file) stays as it was; so does one that could not be read,
// which would otherwise be replaced by this record alone. A value holding a line break is
// not stored: its key keeps what the file held. The result says what was not done.
SettingsFileResult WriteSettings(const Settings &settings, const std::string &program_folder);

// `path` unchanged when it ends with '/', else with '/' appended; "" gives "/".
std::string AddBackslash(const std::string &path);

// Shows `folder`/`file_name` in the desktop's text editor, the path as one argument.
void OpenInNotepad(Ui &ui, const std::string &folder, const std::string &file_name);

// The text of a 16-bit whole number with optional sign and blanks around it, or false.
bool ParseInt16(const std::string &text, int16_t &value);

}  // namespace zelk
