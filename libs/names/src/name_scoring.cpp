// name_scoring.cpp: a small model of what names look like, for the short texts on which
// statistical detectors give up (an archive may hold only "ПРИВЕТ").
//
// Each non-ASCII character scores by its class: a letter of a living script gains, a box
// drawing piece, a symbol or a control character loses. Words (runs of letters) lose when
// they mix scripts or case the way no writer does ("пРИВЕТ", "ПяХБ") or when they hold
// accented Latin letters and hardly any plain ones, which is what Cyrillic read as CP437
// looks like ("ÅÉêéàÆ"), and gain when they hold a few accents among plain letters, as
// Western names do. Among Russian letters the common ones gain more, which is what
// tells KOI8-R from Windows-1251: each reads the other's text as rare letters.
#include "name_scoring.h"

#include <cstdint>
#include <vector>

namespace archive_names {
namespace {

// Decodes one code point at `i` of valid UTF-8.
char32_t next_code_point(std::string_view s, size_t &i) {
    uint8_t c = uint8_t(s[i++]);
    if (c < 0x80) return c;
    int n = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
    char32_t cp = c & (0x3f >> n);
    while (n-- > 0 && i < s.size()) cp = (cp << 6) | (uint8_t(s[i++]) & 0x3f);
    return cp;
}

enum class Script { none, latin, cyrillic, greek, japanese, halfwidth_kana, han, other_letter };

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

Script script_of(char32_t c) {
    if (is_ascii_letter(c) || (c >= 0xc0 && c <= 0x24f && c != 0xd7 && c != 0xf7)) return Script::latin;
    if (c >= 0x400 && c <= 0x4ff) return Script::cyrillic;
    if (c >= 0x370 && c <= 0x3ff) return Script::greek;
    if (c >= 0x3040 && c <= 0x30ff) return Script::japanese;
    if (c >= 0xff61 && c <= 0xff9f) return Script::halfwidth_kana;
    if (c >= 0x4e00 && c <= 0x9fff) return Script::han;
    if ((c >= 0xac00 && c <= 0xd7a3) || (c >= 0x5d0 && c <= 0x6ff)) return Script::other_letter;
    return Script::none;
}

// Russian letters, most frequent first.
constexpr std::u32string_view kRussianByFrequency = U"оеаинтсрвлкмдпуяызьбгчйхжшюцщэфъё";

double cyrillic_letter_score(char32_t c) {
    char32_t lower = c;
    if (c >= 0x410 && c <= 0x42f) lower = c + 0x20;
    if (c == 0x401) lower = 0x451;
    size_t rank = kRussianByFrequency.find(lower);
    if (rank == std::u32string_view::npos) return 0.3;  // Ukrainian, Serbian, ... letters
    return 0.6 + 1.0 * double(kRussianByFrequency.size() - rank) / double(kRussianByFrequency.size());
}

bool is_upper(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xde) || (c >= 0x400 && c <= 0x42f); }
bool is_lower(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 0xdf && c <= 0xff) || (c >= 0x430 && c <= 0x45f); }

struct Word {
    std::vector<char32_t> letters;
    double score = 0;
};

// A word's letters scored, then judged as a whole.
double judge(const Word &w) {
    size_t ascii = 0, accented = 0, cyrillic = 0, greek = 0, upper_after_lower = 0, lower_after_two_upper = 0;
    for (size_t k = 0; k < w.letters.size(); ++k) {
        char32_t c = w.letters[k];
        if (is_ascii_letter(c))
            ++ascii;
        else if (script_of(c) == Script::latin)
            ++accented;
        else if (script_of(c) == Script::cyrillic)
            ++cyrillic;
        else if (script_of(c) == Script::greek)
            ++greek;
        if (k > 0 && is_upper(c) && is_lower(w.letters[k - 1])) ++upper_after_lower;
        if (k > 1 && is_lower(c) && is_upper(w.letters[k - 1]) && is_upper(w.letters[k - 2])) ++lower_after_two_upper;
    }
    double score = w.score;
    // Scripts do not mix inside a word (an ASCII letter beside Cyrillic ones is a sign of
    // a wrong guess as much as Greek beside Latin).
    if (cyrillic && (ascii || accented)) score -= 1.0 * double(cyrillic + accented);
    if (greek && (ascii || accented || cyrillic)) score -= 1.0 * double(greek);
    // Latin words carry a few accents among plain letters ("Müller", "élève"): the surest
    // sign of a Western code page, and what a double-byte reading breaks up (a lead byte
    // takes the letter after it into a character: "Äpfel" read as Shift-JIS is "姿fel").
    if (accented >= 2 && accented > ascii)
        score -= 1.2 * double(accented);
    else if (accented >= 1 && ascii >= 2 && accented < ascii)
        score += 2.0 * double(accented);
    score -= 0.8 * double(upper_after_lower + lower_after_two_upper);
    return score;
}

}  // namespace

double plausibility(std::string_view s) {
    double total = 0;
    Word word;
    auto end_word = [&] {
        if (!word.letters.empty()) total += judge(word);
        word = Word{};
    };
    size_t i = 0;
    while (i < s.size()) {
        char32_t c = next_code_point(s, i);
        Script script = script_of(c);
        if (script == Script::none) {
            end_word();
            if (c >= 0x80) {
                // Symbols, box drawing, punctuation of the upper halves, controls: what
                // a wrong code page turns letters into.
                bool common = c == 0xa0 || c == 0xb7 || c == 0x2013 || c == 0x2014 || (c >= 0x3000 && c <= 0x303f) ||
                              (c >= 0xff01 && c <= 0xff5e) || c == 0x30fc;
                // Box drawing is what DOS names decorate with: a smaller sign of a wrong guess.
                bool box = c >= 0x2500 && c <= 0x259f;
                total += common ? 0.0 : box ? -0.5 : -1.0;
            }
            continue;
        }
        if (c >= 0x80) {
            switch (script) {
                case Script::latin:
                    word.score += 0.8;
                    break;
                case Script::cyrillic:
                    word.score += cyrillic_letter_score(c);
                    break;
                case Script::greek:
                    word.score += 0.2;
                    break;
                // Two bytes each in the code pages that hold them, against one for the others.
                case Script::japanese:
                    word.score += 2.6;
                    break;
                case Script::han:
                    word.score += 2.4;
                    break;
                // One byte each, and what any byte from 0xa1 to 0xdf becomes in Shift-JIS:
                // rare in names, common in wrong guesses.
                case Script::halfwidth_kana:
                    word.score -= 0.5;
                    break;
                default:
                    word.score += 0.3;
                    break;
            }
        }
        word.letters.push_back(c);
    }
    end_word();
    return total;
}

}  // namespace archive_names
