// program_folder.cpp: where the program keeps zelk.ini and log.txt and finds readme.txt.
#include "app/program_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "settings/install_layout.h"
#include "settings/xdg_folders.h"

namespace zelk {
namespace {

std::string WithoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

bool Exists(const std::string &path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// The folder for one of the program's files: made when missing; empty when it cannot be.
std::string MadeFolder(const std::string &base) {
    if (base.empty()) return {};
    std::string folder = base + "/zelk";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error) ? folder : std::string();
}

}  // namespace

ProgramFiles FindProgramFiles() {
    const std::string executable = ExecutableFolder();
    ProgramFiles files;

    files.readme_folder = executable;
    const std::string installed_share = WithoutTrailingSlash(InstalledDataFolder(executable));
    if (!Exists(executable + "/readme.txt") && Exists(installed_share + "/readme.txt"))
        files.readme_folder = std::filesystem::path(installed_share).lexically_normal().string();

    if (const char *chosen = std::getenv("ZELK_PROGRAM_DIR"); chosen && *chosen) {
        files.settings_folder = files.log_folder = WithoutTrailingSlash(chosen);
        if (Exists(files.settings_folder + "/readme.txt")) files.readme_folder = files.settings_folder;
        return files;
    }
    const bool portable = Exists(executable + "/libunzip32.so") && ::access(executable.c_str(), W_OK) == 0;
    files.settings_folder = files.log_folder = executable;
    if (portable) return files;
    if (std::string folder = MadeFolder(WithoutTrailingSlash(XdgConfigHome())); !folder.empty())
        files.settings_folder = folder;
    if (std::string folder = MadeFolder(WithoutTrailingSlash(XdgStateHome())); !folder.empty())
        files.log_folder = folder;
    return files;
}

}  // namespace zelk
