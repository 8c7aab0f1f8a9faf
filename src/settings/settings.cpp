// settings.cpp: the settings record and its file, and the path and editor helpers.
#include "settings/settings.h"

#include <charconv>
#include <cstdlib>

#include "archive_names.h"
#include "settings/ini_file.h"
#include "toolkit/ui.h"

namespace zelk {
namespace {

// Values are read through a buffer of 128 bytes, the last one the terminator: longer
// values are cut to 127 bytes, paths included.
constexpr size_t kValueLimit = 127;

std::string ReadText(const IniFile &file, const char *section, const char *key) {
    std::string value = file.Get(section, key).value_or("");
    if (value.size() > kValueLimit) value.resize(kValueLimit);
    return value;
}

void ReadFlag(const IniFile &file, const char *section, const char *key, int16_t &flag) {
    int16_t value;
    if (ParseInt16(ReadText(file, section, key), value)) flag = value;
}

}  // namespace

bool ParseInt16(const std::string &text, int16_t &value) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    size_t last = text.find_last_not_of(" \t");
    const char *begin = text.data() + first;
    const char *end = text.data() + last + 1;
    if (*begin == '+') ++begin;
    if (begin == end) return false;
    int parsed = 0;
    auto [stop, error] = std::from_chars(begin, end, parsed);
    if (error != std::errc() || stop != end || parsed < -32768 || parsed > 32767) return false;
    value = static_cast<int16_t>(parsed);
    return true;
}

std::string SettingsFilePath(const std::string &program_folder) { return AddBackslash(program_folder) + "zelk.ini"; }

SettingsFileResult ReadSettings(Settings &s, const std::string &program_folder) {
    IniFile file = IniFile::Load(SettingsFilePath(program_folder));
    s.open = ReadText(file, "settings", "open");
    s.newdir = ReadText(file, "settings", "newdir");
    ReadFlag(file, "settings", "overwrite", s.overwrite);
    ReadFlag(file, "settings", "dir", s.dir);
    ReadFlag(file, "settings", "allow_cancel", s.allow_cancel);
    s.left = ReadText(file, "settings", "left");
    s.top = ReadText(file, "settings", "top");
    ReadFlag(file, "settings", "remember", s.remember);
    ReadFlag(file, "settings", "close_done", s.close_done);
    ReadFlag(file, "settings", "same", s.same);
    s.start_dir = ReadText(file, "settings", "start_dir");
    s.internal_rar = ReadText(file, "unrar", "internal_rar");
    s.rar_path = ReadText(file, "unrar", "rar_path");
    s.internal_ace = ReadText(file, "unace", "internal_ace");
    s.ace_path = ReadText(file, "unace", "ace_path");
    s.names = ReadText(file, "settings", "names");
    s.report = ReadText(file, "settings", "report");
    if (file.origin() == IniFile::Origin::kUnreadable) return {false, file.problem()};
    return {};
}

SettingsFileResult WriteSettings(const Settings &s, const std::string &program_folder) {
    const std::string path = SettingsFilePath(program_folder);
    IniFile file = IniFile::Load(path);
    if (file.origin() == IniFile::Origin::kUnreadable) {
        return {false, "it could not be read (" + file.problem() + "), so it is not written over"};
    }
    std::string refused;
    auto set = [&](const char *section, const char *key, const std::string &value) {
        if (!file.Set(section, key, value)) refused += (refused.empty() ? "" : ", ") + std::string(key);
    };
    auto flag = [](int16_t value) { return std::to_string(value); };
    auto set_unless_empty = [&](const char *section, const char *key, const std::string &value) {
        if (!value.empty()) set(section, key, value);
    };
    set_unless_empty("settings", "open", s.open);
    set_unless_empty("settings", "newdir", s.newdir);
    set("settings", "overwrite", flag(s.overwrite));
    set("settings", "Dir", flag(s.dir));
    set("settings", "allow_cancel", flag(s.allow_cancel));
    set_unless_empty("settings", "Left", s.left);
    set_unless_empty("settings", "Top", s.top);
    set("settings", "remember", flag(s.remember));
    set("settings", "same", flag(s.same));
    set("settings", "close_done", flag(s.close_done));
    set("settings", "start_dir", s.start_dir);
    set("Unrar", "internal_rar", s.internal_rar);
    set_unless_empty("Unrar", "rar_path", s.rar_path);
    set("unace", "internal_ace", s.internal_ace);
    set_unless_empty("unace", "ace_path", s.ace_path);
    set_unless_empty("settings", "names", s.names);
    set_unless_empty("settings", "report", s.report);
    std::string why;
    if (!file.Save(path, &why)) return {false, why};
    if (!refused.empty()) return {false, "a line break cannot be stored in " + refused};
    return {};
}

void UseArchiveNames(const std::string &names) {
    setenv(archive_names::kSettingVariable, names.empty() ? "auto" : names.c_str(), 1);
}

std::string AddBackslash(const std::string &path) {
    if (!path.empty() && path.back() == '/') return path;
    return path + "/";
}

void OpenInNotepad(Ui &ui, const std::string &folder, const std::string &file_name) {
    ui.Launch({"xdg-open", AddBackslash(folder) + file_name}, WindowStyle::kNormalFocus);
}

}  // namespace zelk
