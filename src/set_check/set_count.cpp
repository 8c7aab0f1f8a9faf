// set_count.cpp: the numbered names of an archive set and their lookup.
#include "set_check/set_count.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "toolkit/folder_listing.h"

namespace zelk {
namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The folder listing compares without regard to the case of ASCII letters only.
std::string FoldCase(std::string text) {
    for (char &c : text) {
        if (static_cast<unsigned char>(c) < 128) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

bool HasWildcard(const std::string &name) { return name.find_first_of("*?") != std::string::npos; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Half to even, without depending on the floating-point environment's rounding mode.
double RoundHalfEven(double x) {
    double low = std::floor(x);
    double fraction = x - low;
    if (fraction > 0.5) return low + 1;
    if (fraction < 0.5) return low;
    return std::fmod(low, 2.0) == 0 ? low : low + 1;
}

// Scans a lower-case description for the forms a set's author uses to state its size.
class CountScanner {
public:
    explicit CountScanner(const std::string &text) : text_(text) {}

    std::optional<StatedCount> Find() {
        // The most explicit forms first: a bare "1/12" could also be part of a date.
        for (auto form :
             {&CountScanner::Bracketed, &CountScanner::Disks, &CountScanner::OfForm, &CountScanner::Slashed}) {
            for (size_t at = 0; at < text_.size(); ++at) {
                size_t end = at;
                int count = (this->*form)(at, end);
                if (count >= 1 && count <= INT16_MAX) return StatedCount{count, text_.substr(at, end - at)};
            }
        }
        return std::nullopt;
    }

private:
    void Blanks(size_t &i) const {
        while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t')) ++i;
    }
    // A run of one to five digits; -1 when there is none (or a longer one).
    int Number(size_t &i) const {
        size_t start = i;
        int value = 0;
        while (i < text_.size() && IsDigit(text_[i]) && i - start < 6) value = value * 10 + (text_[i++] - '0');
        if (i == start || i - start > 5) return -1;
        return value;
    }
    bool Word(size_t &i, const char *word) const {
        size_t n = std::char_traits<char>::length(word);
        if (text_.compare(i, n, word) != 0) return false;
        i += n;
        return true;
    }
    bool StartsToken(size_t at) const { return at == 0 || !std::isalnum(static_cast<unsigned char>(text_[at - 1])); }

    // "[01/12]"
    int Bracketed(size_t at, size_t &end) const {
        size_t i = at;
        if (text_[i++] != '[') return -1;
        Blanks(i);
        int part = Number(i);
        Blanks(i);
        if (part < 0 || !Word(i, "/")) return -1;
        Blanks(i);
        int count = Number(i);
        Blanks(i);
        if (count < 0 || !Word(i, "]") || part > count) return -1;
        end = i;
        return count;
    }
    // "12 disks", "12 disk(s)"
    int Disks(size_t at, size_t &end) const {
        size_t i = at;
        if (!StartsToken(at) || !IsDigit(text_[at])) return -1;
        int count = Number(i);
        Blanks(i);
        if (count < 0 || !Word(i, "disk")) return -1;
        if (!Word(i, "(s)")) Word(i, "s");
        if (i < text_.size() && IsLetter(text_[i])) return -1;
        end = i;
        return count;
    }
    // "x of 12", "xx of 12", "?? of 12", "1 of 12"
    int OfForm(size_t at, size_t &end) const {
        size_t i = at;
        if (!StartsToken(at)) return -1;
        if (IsDigit(text_[i])) {
            if (Number(i) < 0) return -1;
        } else if (text_[i] == 'x' || text_[i] == '?') {
            char mark = text_[i];
            while (i < text_.size() && text_[i] == mark) ++i;
        } else {
            return -1;
        }
        size_t before_of = i;
        Blanks(i);
        if (i == before_of || !Word(i, "of")) return -1;
        size_t after_of = i;
        Blanks(i);
        if (i == after_of) return -1;
        int count = Number(i);
        if (count < 0 || (i < text_.size() && IsLetter(text_[i]))) return -1;
        end = i;
        return count;
    }
    // "1/12", but not a part of a date such as 05/17/2024
    int Slashed(size_t at, size_t &end) const {
        size_t i = at;
        if (!IsDigit(text_[at]) ||
            (at > 0 && (IsDigit(text_[at - 1]) || text_[at - 1] == '/' || IsLetter(text_[at - 1]))))
            return -1;
        int part = Number(i);
        Blanks(i);
        if (part < 0 || !Word(i, "/")) return -1;
        Blanks(i);
        int count = Number(i);
        if (count < 0 || part > count || part < 1) return -1;
        if (i < text_.size() && (IsDigit(text_[i]) || text_[i] == '/' || IsLetter(text_[i]))) return -1;
        end = i;
        return count;
    }

    const std::string text_;
};

}  // namespace

std::string DropLastCharacters(const std::string &text, size_t count) {
    size_t end = text.size();
    for (size_t dropped = 0; dropped < count && end > 0; ++dropped) {
        --end;
        while (end > 0 && IsContinuationByte(text[end])) --end;
    }
    return text.substr(0, end);
}

std::string MaskFromArchiveName(const std::string &archive_name) {
    return DropLastCharacters(archive_name, 6) + "##.zip";
}

std::string MaskPrefix(const std::string &mask) { return DropLastCharacters(mask, 6); }

FileCount ReadFileCount(const std::string &text) {
    FileCount result;
    size_t i = 0, n = text.size();
    auto blanks = [&] {
        while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    auto digits = [&] {
        size_t start = i;
        while (i < n && IsDigit(text[i])) ++i;
        return i - start;
    };
    // The grammar is checked here rather than left to strtod, which would also take hex
    // numbers, "inf" and "nan".
    blanks();
    size_t start = i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t whole = digits();
    size_t fraction = 0;
    if (i < n && text[i] == '.') {
        ++i;
        fraction = digits();
    }
    if (whole + fraction == 0) return result;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return result;
    }
    size_t number_end = i;
    blanks();
    if (i != n) return result;

    errno = 0;
    double value = std::strtod(text.substr(start, number_end - start).c_str(), nullptr);
    double rounded = RoundHalfEven(value);
    if (rounded > INT16_MAX) {
        result.reading = FileCount::Reading::kTooLarge;
        return result;
    }
    result.reading = FileCount::Reading::kNumber;
    result.count = rounded < 0 ? 0 : static_cast<int16_t>(rounded);
    return result;
}

std::string NumberedName(const std::string &prefix, int number) {
    std::string digits = std::to_string(number);
    if (number >= 0 && number < 10) digits = "0" + digits;
    return prefix + digits + ".zip";
}

NumberedLookup::NumberedLookup(std::string folder) : folder_(std::move(folder)) {
    FolderListing listing;
    for (std::string name = listing.First(folder_ + "*", FolderListing::Kinds::kFiles); !name.empty();
         name = listing.Next()) {
        folded_.insert(FoldCase(name));
        files_.push_back(std::move(name));
    }
}

bool NumberedLookup::Exists(const std::string &name) const {
    if (name.empty()) return false;
    // A mask that names a folder of its own is looked up there, as the listing would.
    if (name.find('/') != std::string::npos) {
        FolderListing listing;
        return !listing.First(folder_ + name, FolderListing::Kinds::kFiles).empty();
    }
    if (!HasWildcard(name)) return folded_.contains(FoldCase(name));
    for (const std::string &file : files_) {
        if (FolderListing::Matches(file, name)) return true;
    }
    return false;
}

std::vector<CountedName> CountSet(const NumberedLookup &folder, const std::string &mask, int count) {
    std::vector<CountedName> lines;
    const std::string prefix = MaskPrefix(mask);
    for (int i = 1; i <= count; ++i) {
        std::string name = NumberedName(prefix, i);
        bool present = folder.Exists(name);
        lines.push_back({std::move(name), present});
    }
    return lines;
}

std::string ResultLine(const CountedName &counted) { return counted.name + (counted.present ? "  OK" : "  Missing"); }

int HighestNumberPresent(const std::vector<std::string> &names, const std::string &mask) {
    const std::string prefix = MaskPrefix(mask);
    int highest = 0;
    for (const std::string &name : names) {
        if (name.size() < 5 || FoldCase(name.substr(name.size() - 4)) != ".zip") continue;
        size_t digits_end = name.size() - 4;
        size_t digits_start = digits_end;
        while (digits_start > 0 && IsDigit(name[digits_start - 1])) --digits_start;
        // The prefix may end in digits itself: try each split of the digit run.
        for (size_t split = digits_start; split < digits_end; ++split) {
            if (digits_end - split > 5) continue;
            int number = std::atoi(name.substr(split, digits_end - split).c_str());
            if (number > INT16_MAX || number <= highest) continue;
            if (FolderListing::Matches(name, NumberedName(prefix, number))) highest = number;
        }
    }
    return highest;
}

std::optional<StatedCount> CountStatedIn(const std::string &description) {
    return CountScanner(FoldCase(description)).Find();
}

}  // namespace zelk
