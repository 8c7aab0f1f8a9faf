// ini_file.cpp: the settings file's own INI store.
#include "settings/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "settings/own_files.h"

namespace zelk {
namespace {

constexpr size_t npos = std::string::npos;

std::string Trim(const std::string &text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == npos) return {};
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool EqualsIgnoringCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x < 128 && y < 128) {
            if (std::tolower(x) != std::tolower(y)) return false;
        } else if (x != y) {
            return false;
        }
    }
    return true;
}

// The name of a "[name]" line, or nothing when the line is no section header.
std::optional<std::string> SectionName(const std::string &line) {
    std::string text = Trim(line);
    if (text.size() < 2 || text.front() != '[') return std::nullopt;
    size_t close = text.find(']');
    if (close == npos) return std::nullopt;
    return Trim(text.substr(1, close - 1));
}

// The key of a "key=value" line, or nothing.
std::optional<std::string> KeyName(const std::string &line) {
    size_t equals = line.find('=');
    if (equals == npos) return std::nullopt;
    std::string key = Trim(line.substr(0, equals));
    if (key.empty() || key.front() == ';' || key.front() == '[') return std::nullopt;
    return key;
}

// The whole file, when it is a readable regular file of a sane size. `absent` tells a
// missing file from one that could not be read.
bool ReadRegularFile(const std::string &path, std::string &text, bool &absent, std::string &why) {
    absent = false;
    int fd = OpenOwnFileForReading(path, why);
    if (fd < 0) {
        absent = errno == ENOENT;
        return false;
    }
    struct stat info;
    constexpr off_t kMaximum = 16 << 20;  // a settings file is a few hundred bytes
    if (::fstat(fd, &info) != 0 || info.st_size > kMaximum) {
        why = "it is larger than 16 MiB";
        ::close(fd);
        return false;
    }
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            why = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
        if (text.size() > static_cast<size_t>(kMaximum)) {
            why = "it is larger than 16 MiB";
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

// `path` with every link on its last component followed, so that a settings file kept
// elsewhere through a link is updated where it lives. A dangling link gives the path it
// points to; a loop gives the path unchanged, which the write then refuses.
void SetWhy(std::string *why, std::string text) {
    if (why) *why = std::move(text);
}

}  // namespace

IniFile IniFile::Load(const std::string &path) {
    IniFile file;
    std::string text;
    bool absent = false;
    if (!ReadRegularFile(path, text, absent, file.problem_)) {
        file.origin_ = absent ? Origin::kAbsent : Origin::kUnreadable;
        if (absent) file.problem_.clear();
        return file;
    }
    file.origin_ = Origin::kRead;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == npos) {
            file.lines_.push_back(text.substr(start));
            file.ends_with_newline_ = false;
            break;
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        file.lines_.push_back(std::move(line));
        start = end + 1;
    }
    return file;
}

size_t IniFile::FindSection(const std::string &section) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        auto name = SectionName(lines_[i]);
        if (name && EqualsIgnoringCase(*name, section)) return i;
    }
    return npos;
}

size_t IniFile::SectionEnd(size_t header) const {
    size_t i = header + 1;
    while (i < lines_.size() && !SectionName(lines_[i])) ++i;
    return i;
}

std::optional<std::string> IniFile::Get(const std::string &section, const std::string &key) const {
    size_t header = FindSection(section);
    if (header == npos) return std::nullopt;
    size_t end = SectionEnd(header);
    for (size_t i = header + 1; i < end; ++i) {
        auto name = KeyName(lines_[i]);
        if (name && EqualsIgnoringCase(*name, key)) {
            return Trim(lines_[i].substr(lines_[i].find('=') + 1));
        }
    }
    return std::nullopt;
}

bool IniFile::Set(const std::string &section, const std::string &key, const std::string &value) {
    if ((section + key + value).find_first_of("\r\n") != npos) return false;
    std::string line = key + "=" + value;
    size_t header = FindSection(section);
    if (header == npos) {
        lines_.push_back("[" + section + "]");
        lines_.push_back(line);
        return true;
    }
    size_t end = SectionEnd(header);
    size_t last_content = header;
    for (size_t i = header + 1; i < end; ++i) {
        auto name = KeyName(lines_[i]);
        if (name && EqualsIgnoringCase(*name, key)) {
            lines_[i] = line;
            return true;
        }
        if (!Trim(lines_[i]).empty()) last_content = i;
    }
    // After the section's last line that holds anything, so blank lines that separate
    // it from the next section stay where they are.
    lines_.insert(lines_.begin() + static_cast<long>(last_content + 1), line);
    return true;
}

std::string IniFile::Text() const {
    std::string text;
    for (size_t i = 0; i < lines_.size(); ++i) {
        text += lines_[i];
        if (i + 1 < lines_.size() || ends_with_newline_) text += '\n';
    }
    return text;
}

bool IniFile::Save(const std::string &path, std::string *why) const {
    std::string reason;
    if (ReplaceFileWhole(path, Text(), 0666, reason)) return true;
    SetWhy(why, reason);
    return false;
}

}  // namespace zelk
