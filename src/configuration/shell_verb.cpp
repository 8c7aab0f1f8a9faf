// shell_verb.cpp: registering and removing the "zelk zip" verb.
#include "configuration/shell_verb.h"

#include "configuration/file_manager_entries.h"
#include "configuration/reg.h"

namespace zelk {

std::string ShellVerbCommandLine(const std::string &program) { return "\"" + program + "\" %1"; }

void RegisterShellVerb(const std::string &program) {
    CreateRegKey(HKEY_CLASSES_ROOT, kDirectoryCommandKey);
    CreateRegKey(HKEY_CLASSES_ROOT, kDriveCommandKey);
    SetRegValue(HKEY_CLASSES_ROOT, kDirectoryCommandKey, "", ShellVerbCommandLine(program));
    SetRegValue(HKEY_CLASSES_ROOT, kDriveCommandKey, "", ShellVerbCommandLine(program));
    // The desktop reads no registry: these entries are what puts the verb on its menus.
    InstallFileManagerEntries(program);
}

void RemoveShellVerb() {
    DeleteRegKey(HKEY_CLASSES_ROOT, "Directory\\shell\\zelk zip");
    DeleteRegKey(HKEY_CLASSES_ROOT, "Drive\\shell\\zelk zip");
    RemoveFileManagerEntries();
}

}  // namespace zelk
