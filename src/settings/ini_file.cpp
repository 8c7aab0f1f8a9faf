// ini_file.cpp: the settings file's own INI store.
#include "settings/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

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

// The whole file, when it is a readable regular file of a sane size.
bool ReadRegularFile(const std::string &path, std::string &text) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    constexpr off_t kMaximum = 16 << 20;  // a settings file is a few hundred bytes
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaximum) {
        ::close(fd);
        return false;
    }
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}

}  // namespace

IniFile IniFile::Load(const std::string &path) {
    IniFile file;
    std::string text;
    if (!ReadRegularFile(path, text)) return file;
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

void IniFile::Set(const std::string &section, const std::string &key, const std::string &value) {
    std::string line = key + "=" + value;
    size_t header = FindSection(section);
    if (header == npos) {
        lines_.push_back("[" + section + "]");
        lines_.push_back(line);
        return;
    }
    size_t end = SectionEnd(header);
    size_t last_content = header;
    for (size_t i = header + 1; i < end; ++i) {
        auto name = KeyName(lines_[i]);
        if (name && EqualsIgnoringCase(*name, key)) {
            lines_[i] = line;
            return;
        }
        if (!Trim(lines_[i]).empty()) last_content = i;
    }
    // After the section's last line that holds anything, so blank lines that separate
    // it from the next section stay where they are.
    lines_.insert(lines_.begin() + static_cast<long>(last_content + 1), line);
}

std::string IniFile::Text() const {
    std::string text;
    for (size_t i = 0; i < lines_.size(); ++i) {
        text += lines_[i];
        if (i + 1 < lines_.size() || ends_with_newline_) text += '\n';
    }
    return text;
}

bool IniFile::Save(const std::string &path) const {
    std::string temporary = path + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    std::string text = Text();
    const char *data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace zelk
