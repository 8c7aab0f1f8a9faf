// shell_verb.h: the "zelk zip" verb on every folder and drive: its two registry keys,
// and the file-manager entries that make it appear on a Linux desktop.
#pragma once

#include <string>

namespace zelk {

inline constexpr const char *kDirectoryCommandKey = "Directory\\shell\\zelk zip\\command";
inline constexpr const char *kDriveCommandKey = "Drive\\shell\\zelk zip\\command";

// The command line the verb starts: the program quoted, a blank, the clicked folder.
std::string ShellVerbCommandLine(const std::string &program);

// Writes both command keys with the command line for `program` and installs the
// file-manager entries that start it. Failures are not reported (the registry's notices
// aside, see TakeRegistryNotices).
void RegisterShellVerb(const std::string &program);

// Deletes both verb keys with their command keys, and the file-manager entries.
void RemoveShellVerb();

}  // namespace zelk
