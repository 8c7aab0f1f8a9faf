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
    enum class Origin { kRead, kAbsent, kUnreadable };

    // Reads the file; an absent or unreadable file reads as an empty one, and Origin()
    // tells which.
    static IniFile Load(const std::string &path);
    Origin origin() const { return origin_; }
    // Why the file could not be read, for a message.
    const std::string &problem() const { return problem_; }

    // The text after the '=' of the key's line, blanks around it removed; nothing when
    // the section or the key is absent.
    std::optional<std::string> Get(const std::string &section, const std::string &key) const;

    // Replaces the key's line in place, or appends it to its section (the section is
    // appended to the file when absent). A value holding CR or LF would start a line of
    // its own, another key: it is refused, the key keeps what it held, and Set says false.
    bool Set(const std::string &section, const std::string &key, const std::string &value);

    // Writes the file through a temporary file renamed into place, so that a failed write
    // never leaves a truncated settings file. A link is written through to its target, and
    // the target keeps its mode. A read-only file, or anything that is not a regular file,
    // is left as it was. Returns false, with the reason in `why`, when nothing was written.
    bool Save(const std::string &path, std::string *why = nullptr) const;

    std::string Text() const;

private:
    // Index of the section's header line, or npos.
    size_t FindSection(const std::string &section) const;
    // One past the section's last line (the next header, or the end).
    size_t SectionEnd(size_t header) const;

    std::vector<std::string> lines_;
    bool ends_with_newline_ = true;
    Origin origin_ = Origin::kAbsent;
    std::string problem_;
};

}  // namespace zelk
