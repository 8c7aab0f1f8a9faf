// file_manager_entries.h: the "zelk zip" entry on a folder's context menu in the desktop's
// file managers, which starts the program on the folder clicked.
//
// Installed for the current user, one per file manager: a desktop entry for folders
// ("Open with" everywhere), a KDE service menu, a Nemo action, a Nautilus script and a
// Thunar custom action. Each names the program by its full path, quoted by the rules of its
// format. A file of the same name that zelk did not write is never replaced or removed.
#pragma once

#include <string>

namespace zelk {

struct FileManagerEntryFiles {
    std::string desktop_entry;     // $XDG_DATA_HOME/applications/zelk-zip.desktop
    std::string kde_service_menu;  // $XDG_DATA_HOME/kio/servicemenus/zelk-zip.desktop
    std::string nemo_action;       // $XDG_DATA_HOME/nemo/actions/zelk-zip.nemo_action
    std::string nautilus_script;   // $XDG_DATA_HOME/nautilus/scripts/zelk zip
    std::string thunar_actions;    // $XDG_CONFIG_HOME/Thunar/uca.xml, shared with the user's
};

FileManagerEntryFiles FileManagerEntryLocations();

// Writes every entry for `program`, replacing the ones an earlier call wrote. Thunar's
// file keeps the user's other actions; where the user has none yet, it starts from the
// system's defaults, as Thunar itself would. False when some entry could not be written.
bool InstallFileManagerEntries(const std::string &program);

// Removes every entry zelk wrote, and nothing else.
void RemoveFileManagerEntries();

// The program path as one argument of a desktop entry's Exec line, escaped for the file.
std::string DesktopExecArgument(const std::string &argument);
// The path as one word of a POSIX shell command line.
std::string ShellQuote(const std::string &argument);

}  // namespace zelk
