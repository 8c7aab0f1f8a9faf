// archive_names.h: member names written in the code page of the maker's system, turned
// into UTF-8. One archive gets one code page: the user's choice, or the one its names show.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace archive_names {

// The program's one UTF-8 decoder. How strict it is about a sequence that the end of
// the text cuts off: kNever counts it as not UTF-8; kAllowedAtEnd takes it as whole,
// for a text that was itself cut at a size (the first bytes of a file).
enum class Utf8Cut { kNever, kAllowedAtEnd };

// The length of the well-formed UTF-8 sequence that begins at s[at] (1 for ASCII), or 0
// when the bytes there are not one: an overlong form, a surrogate, a value past U+10FFFF.
size_t utf8_sequence_length(std::string_view s, size_t at, Utf8Cut cut = Utf8Cut::kNever);

bool is_valid_utf8(std::string_view s, Utf8Cut cut = Utf8Cut::kNever);

// `s` with each byte that begins no UTF-8 sequence shown as "%XX" (its hex value): valid
// UTF-8 whatever the bytes, as member names come out.
std::string escape_invalid_utf8(std::string_view s);

// Code page 437 bytes to UTF-8 (every byte has a character).
std::string cp437_to_utf8(std::string_view s);

// The environment variable that carries the user's choice: "auto" (or unset, or empty)
// lets each archive's names decide; a code page name ("CP866", "KOI8-R", "CP1251",
// "SHIFT_JIS", "CP437", ... as iconv names them, case ignored) is used for every name that
// does not state its own encoding.
inline constexpr const char *kSettingVariable = "ARCHIVE_NAMES";

class CodePage {
public:
    static CodePage cp437();
    // A code page iconv can decode, or nothing. Shift-JIS by any of its names is CP932,
    // the one DOS and Windows wrote names in (0x5c stays a backslash, 0x7e a tilde).
    static std::optional<CodePage> named(std::string_view name);

    // Its name as iconv knows it, upper case ("CP437", "CP866", "SHIFT_JIS", ...).
    const std::string &name() const { return name_; }
    // Always valid UTF-8; a byte that does not decode is kept visibly as "%XX" (its hex
    // value), so no byte of a name is lost and two different names stay different.
    std::string to_utf8(std::string_view bytes) const;

private:
    struct Converter;
    std::string name_;
    std::shared_ptr<Converter> converter_;  // none for CP437, which has its own table
};

// The code page that explains `names` best (the names of one archive that do not state
// their encoding): CP437 unless a candidate is clearly better.
CodePage detect(const std::vector<std::string_view> &names);

// The code page that the user's `setting` (by default the environment variable above)
// names, or nothing for "auto", an empty or unknown setting.
std::optional<CodePage> user_choice(const char *setting = nullptr);

// The code page for one archive: the user's choice when there is one, else what `names`
// show.
CodePage choose(const std::vector<std::string_view> &names, const char *setting = nullptr);

// Whether `bytes`, a name that a tool may have written in UTF-8 or in the local code page
// without saying which (Unix tools store the local names' bytes as they are), read as
// UTF-8 in an archive whose other names are in `page`. True when they are valid UTF-8 and
// `page` is UTF-8, the default CP437 (no other name showed a code page), or reads them no
// clearly better: bytes of other code pages are now and then valid UTF-8 by chance
// ("Ёлка" in CP866 is one four-byte character), and then read as the rest of the archive.
bool reads_as_utf8(std::string_view bytes, const CodePage &page);

// Whether `setting` is "auto" or a code page that can be decoded: for a program that
// checks what the user typed before passing it on.
bool is_valid_setting(std::string_view setting);

}  // namespace archive_names
