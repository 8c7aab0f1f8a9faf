// xdg_folders.h: the user's folders for settings and data, as the XDG base directory
// rules give them.
#pragma once

#include <string>
#include <vector>

namespace zelk {

// $XDG_CONFIG_HOME, or ~/.config; a relative value counts as unset.
std::string XdgConfigHome();
// $XDG_DATA_HOME, or ~/.local/share.
std::string XdgDataHome();
// $XDG_STATE_HOME, or ~/.local/state.
std::string XdgStateHome();
// $XDG_CONFIG_DIRS, or /etc/xdg, most important first.
std::vector<std::string> XdgConfigDirs();

}  // namespace zelk
