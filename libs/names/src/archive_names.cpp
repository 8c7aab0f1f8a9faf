// archive_names.cpp: code pages, their conversion to UTF-8 and the choice of one per archive.
//
// CP437 has its own table: it is the default and never fails. Every other code page goes
// through iconv, which glibc ships with all of them. The detector scores each candidate's
// decoding of all the archive's undeclared names with the model of name_scoring.cpp;
// libuchardet's verdict, worth something only on longer texts, adds to its candidate's
// score once the names hold enough bytes for it.
#include "archive_names.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <strings.h>

#include "charset_detector.h"
#include "name_scoring.h"

namespace archive_names {

size_t utf8_sequence_length(std::string_view s, size_t at, Utf8Cut cut) {
    const uint8_t c = uint8_t(s[at]);
    if (c < 0x80) return 1;
    size_t n;
    uint32_t cp;
    if ((c & 0xe0) == 0xc0) {
        n = 1;
        cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
        n = 2;
        cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
        n = 3;
        cp = c & 0x07;
    } else {
        return 0;
    }
    for (size_t k = 1; k <= n; ++k) {
        if (at + k >= s.size()) {
            // Cut off by the end of the text: it counts only when the text was cut there,
            // and only if what is there could begin a character.
            if (cut != Utf8Cut::kAllowedAtEnd || c < 0xc2 || c > 0xf4) return 0;
            if (k > 1) {
                const uint8_t d = uint8_t(s[at + 1]);
                if ((c == 0xe0 && d < 0xa0) || (c == 0xed && d > 0x9f) || (c == 0xf0 && d < 0x90) ||
                    (c == 0xf4 && d > 0x8f))
                    return 0;
            }
            return s.size() - at;
        }
        const uint8_t d = uint8_t(s[at + k]);
        if ((d & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return n + 1;
}

bool is_valid_utf8(std::string_view s, Utf8Cut cut) {
    for (size_t i = 0; i < s.size();) {
        const size_t length = utf8_sequence_length(s, i, cut);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

namespace {

// The upper half of code page 437; the lower half is ASCII.
constexpr char16_t kCp437High[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, 0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee,
    0x00ec, 0x00c4, 0x00c5, 0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9, 0x00ff, 0x00d6,
    0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192, 0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa,
    0x00ba, 0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510, 0x2514,
    0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c,
    0x2588, 0x2584, 0x258c, 0x2590, 0x2580, 0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4,
    0x03a6, 0x0398, 0x03a9, 0x03b4, 0x221e, 0x03c6, 0x03b5, 0x2229, 0x2261, 0x00b1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00f7, 0x2248, 0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0,
};

void escape_byte(std::string &out, uint8_t c) {
    static const char *hex = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
}

// The code pages the detector weighs: the DOS default, and what Russian and Japanese
// systems write.
// Japanese as Windows writes it: CP932 keeps 0x5c a backslash (a path separator in DOS
// names) where strict Shift-JIS makes it a yen sign.
constexpr const char *kCandidates[] = {"CP437", "CP866", "KOI8-R", "CP1251", "CP932"};

// libuchardet's names for them.
const char *candidate_of_detector(const char *charset) {
    struct Pair {
        const char *detector, *ours;
    };
    static const Pair kPairs[] = {{"IBM866", "CP866"},
                                  {"CP866", "CP866"},
                                  {"KOI8-R", "KOI8-R"},
                                  {"WINDOWS-1251", "CP1251"},
                                  {"SHIFT_JIS", "CP932"}};
    for (const Pair &p : kPairs)
        if (charset && strcasecmp(charset, p.detector) == 0) return p.ours;
    return nullptr;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
}

}  // namespace

std::string escape_invalid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t length = utf8_sequence_length(s, i);
        if (length == 0) {
            escape_byte(out, uint8_t(s[i]));
            ++i;
        } else {
            out.append(s.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string cp437_to_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (char ch : s) {
        uint8_t c = uint8_t(ch);
        if (c < 0x80) {
            out.push_back(ch);
            continue;
        }
        char16_t u = kCp437High[c - 0x80];
        if (u < 0x800) {
            out.push_back(char(0xc0 | (u >> 6)));
            out.push_back(char(0x80 | (u & 0x3f)));
        } else {
            out.push_back(char(0xe0 | (u >> 12)));
            out.push_back(char(0x80 | ((u >> 6) & 0x3f)));
            out.push_back(char(0x80 | (u & 0x3f)));
        }
    }
    return out;
}

struct CodePage::Converter {
    explicit Converter(iconv_t c) : cd(c) {}
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    ~Converter() { iconv_close(cd); }
    iconv_t cd;
};

CodePage CodePage::cp437() {
    CodePage page;
    page.name_ = "CP437";
    return page;
}

std::optional<CodePage> CodePage::named(std::string_view name) {
    std::string n = upper(name);
    if (n == "CP437" || n == "IBM437" || n == "437") return cp437();
    // Names were written by DOS and Windows, whose Shift-JIS is CP932: strict Shift-JIS
    // reads 0x5c, the DOS path separator, as a yen sign and 0x7e, the tilde of short names,
    // as an overline, and a name would lose its folders.
    if (n == "SHIFT_JIS" || n == "SHIFT-JIS" || n == "SJIS" || n == "MS_KANJI" || n == "CSSHIFTJIS") n = "CP932";
    // A plain name: no iconv suffixes ("//IGNORE"), nothing iconv would trim.
    if (n.empty() || n.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") != std::string::npos)
        return std::nullopt;
    iconv_t cd = iconv_open("UTF-8", n.c_str());
    if (cd == iconv_t(-1)) return std::nullopt;
    CodePage page;
    page.name_ = n;
    page.converter_ = std::make_shared<Converter>(cd);
    return page;
}

std::string CodePage::to_utf8(std::string_view bytes) const {
    if (!converter_) return cp437_to_utf8(bytes);
    std::string out;
    out.reserve(bytes.size() * 3);
    iconv(converter_->cd, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(bytes.data());
    size_t in_left = bytes.size();
    char buffer[256];
    while (in_left > 0) {
        char *o = buffer;
        size_t o_left = sizeof buffer;
        size_t r = iconv(converter_->cd, &in, &in_left, &o, &o_left);
        out.append(buffer, size_t(o - buffer));
        if (r != size_t(-1) || errno == E2BIG) continue;
        // A byte that starts no character here (or a character cut by the name's end).
        escape_byte(out, uint8_t(*in));
        ++in;
        --in_left;
        iconv(converter_->cd, nullptr, nullptr, nullptr, nullptr);
    }
    char *o = buffer;
    size_t o_left = sizeof buffer;
    iconv(converter_->cd, nullptr, nullptr, &o, &o_left);
    out.append(buffer, size_t(o - buffer));
    // iconv passes what it decodes as is; a converter that let through something invalid
    // (it should not) must not make an invalid name.
    if (!is_valid_utf8(out)) {
        std::string safe;
        for (char c : bytes) {
            if (uint8_t(c) < 0x80)
                safe += c;
            else
                escape_byte(safe, uint8_t(c));
        }
        return safe;
    }
    return out;
}

namespace {

// How plausible one decoding is; a byte that does not decode rules the candidate out in
// all but name.
double decoding_score(const std::string &text) {
    double score = plausibility(text);
    for (size_t p = text.find('%'); p != std::string::npos; p = text.find('%', p + 1)) score -= 4.0;
    return score;
}

// How much better than the default a candidate must score to be taken.
constexpr double kClearLead = 1.5;

}  // namespace

CodePage detect(const std::vector<std::string_view> &names) {
    std::string joined;
    bool high = false;
    for (std::string_view n : names) {
        for (char c : n) high = high || uint8_t(c) >= 0x80;
        joined.append(n);
        joined += '\n';
    }
    if (!high) return CodePage::cp437();
    // Names in UTF-8 without the flag that says so (written by tools on UTF-8 systems):
    // other code pages make valid UTF-8 of several non-ASCII letters almost never.
    if (is_valid_utf8(joined))
        if (std::optional<CodePage> utf8 = CodePage::named("UTF-8")) return *utf8;

    const char *verdict = nullptr;
    std::string detector_answer;
    if (joined.size() >= 64) {
        detector_answer = DetectCharset(joined);
        verdict = candidate_of_detector(detector_answer.c_str());
    }

    CodePage best = CodePage::cp437();
    double cp437_score = 0, best_score = 0;
    bool first = true;
    for (const char *name : kCandidates) {
        std::optional<CodePage> page = CodePage::named(name);
        if (!page) continue;
        double score = decoding_score(page->to_utf8(joined));
        if (verdict && page->name() == verdict) score += 3.0;
        if (first) {
            cp437_score = best_score = score;
            first = false;
        } else if (score > best_score) {
            best_score = score;
            best = *page;
        }
    }
    // Only a clear lead moves away from the default.
    if (best.name() != "CP437" && best_score < cp437_score + kClearLead) return CodePage::cp437();
    return best;
}

bool reads_as_utf8(std::string_view bytes, const CodePage &page) {
    if (!is_valid_utf8(bytes)) return false;
    if (page.name() == "UTF-8" || page.name() == "CP437") return true;
    const std::string as_is(bytes);
    return decoding_score(page.to_utf8(bytes)) < decoding_score(as_is) + kClearLead;
}

std::optional<CodePage> user_choice(const char *setting) {
    if (!setting) setting = getenv(kSettingVariable);
    if (!setting || !*setting || strcasecmp(setting, "auto") == 0) return std::nullopt;
    return CodePage::named(setting);
}

CodePage choose(const std::vector<std::string_view> &names, const char *setting) {
    if (std::optional<CodePage> page = user_choice(setting)) return *page;
    return detect(names);
}

bool is_valid_setting(std::string_view setting) {
    return setting.empty() || upper(setting) == "AUTO" || CodePage::named(setting).has_value();
}

}  // namespace archive_names
