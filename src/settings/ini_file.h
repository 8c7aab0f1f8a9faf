// ini_file.h: the settings file's own INI store.
//
// It keeps the behaviour the settings rely on, and nothing more: sections and keys matched
// without regard to case, new sections and keys appended in the order first written, an
// existing key replaced where it stands, every line it does not understand kept as it was.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelk {

class IniFile {
public:
    // Reads the file; an absent or unreadable file reads as an empty one.
    static IniFile Load(const std::string &path);

    // The text after the '=' of the key's line, blanks around it removed; nothing when
    // the section or the key is absent.
    std::optional<std::string> Get(const std::string &section, const std::string &key) const;

    // Replaces the key's line in place, or appends it to its section (the section is
    // appended to the file when absent).
    void Set(const std::string &section, const std::string &key, const std::string &value);

    // Writes the file through a temporary file renamed into place, so that a failed write
    // never leaves a truncated settings file. Returns false when it could not be written.
    bool Save(const std::string &path) const;

    std::string Text() const;

private:
    // Index of the section's header line, or npos.
    size_t FindSection(const std::string &section) const;
    // One past the section's last line (the next header, or the end).
    size_t SectionEnd(size_t header) const;

    std::vector<std::string> lines_;
    bool ends_with_newline_ = true;
};

}  // namespace zelk
