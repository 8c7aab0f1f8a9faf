// xdg_folders.cpp: the XDG base directories.
#include "settings/xdg_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace zelk {
namespace {

std::string HomeFolder() {
    if (const char *home = std::getenv("HOME"); home && *home) return home;
    if (const passwd *user = ::getpwuid(::getuid()); user && user->pw_dir) return user->pw_dir;
    return "/";
}

std::string Absolute(const char *variable, const std::string &fallback) {
    const char *value = std::getenv(variable);
    return value && value[0] == '/' ? std::string(value) : fallback;
}

}  // namespace

std::string XdgConfigHome() { return Absolute("XDG_CONFIG_HOME", HomeFolder() + "/.config"); }

std::string XdgDataHome() { return Absolute("XDG_DATA_HOME", HomeFolder() + "/.local/share"); }

std::string XdgStateHome() { return Absolute("XDG_STATE_HOME", HomeFolder() + "/.local/state"); }

std::vector<std::string> XdgConfigDirs() {
    std::vector<std::string> dirs;
    std::string list = std::getenv("XDG_CONFIG_DIRS") ? std::getenv("XDG_CONFIG_DIRS") : "";
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
        start = end + 1;
    }
    if (dirs.empty()) dirs.push_back("/etc/xdg");
    return dirs;
}

}  // namespace zelk
