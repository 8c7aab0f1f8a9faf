// set_count.h: the numbered names of an archive set — the mask, the number of files, the
// lookup of each numbered name in the input folder — shared by the dialog and zelk-cli.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace zelk {

// `text` without its last `count` characters (a UTF-8 sequence counts as one); the empty
// text when it has no more than `count`. Never reads outside the text.
std::string DropLastCharacters(const std::string &text, size_t count);

// The mask of a set from one archive's name: set01.zip gives set##.zip, set.zip s##.zip.
std::string MaskFromArchiveName(const std::string &archive_name);

// The part of a mask before its number: the mask without its last six characters
// ("##.zip"), whatever those characters are.
std::string MaskPrefix(const std::string &mask);

// The number-of-files text read as a number of archives.
struct FileCount {
    enum class Reading { kNumber, kNotANumber, kTooLarge } reading = Reading::kNotANumber;
    int16_t count = 0;  // when kNumber; below 1 lists nothing
};
// Blanks around a decimal number (sign, fraction and exponent allowed) are ignored; a
// fraction is rounded to the nearest whole number, a half to the even one. A number above
// the 16-bit range is kTooLarge; one below it counts as 0.
FileCount ReadFileCount(const std::string &text);

// The name that number `number` of the set should have: the prefix, the number with at
// least two digits, ".zip".
std::string NumberedName(const std::string &prefix, int number);

// Looks names up in one folder as the folder listing does (files only, case ignored, '*'
// and '?' in a name are wildcards), reading the folder once for any number of lookups.
class NumberedLookup {
public:
    explicit NumberedLookup(std::string folder);  // folder ends with '/'
    bool Exists(const std::string &name) const;
    // The files of the folder, in listing order.
    const std::vector<std::string> &Files() const { return files_; }

private:
    std::string folder_;
    std::vector<std::string> files_;
    std::unordered_set<std::string> folded_;
};

struct CountedName {
    std::string name;
    bool present = false;
};
// Numbers 1 to `count` of the set whose mask is `mask`, each with whether the input folder
// holds it.
std::vector<CountedName> CountSet(const NumberedLookup &folder, const std::string &mask, int count);

// A result line of the count: "set03.zip  OK" or "set06.zip  Missing".
std::string ResultLine(const CountedName &counted);

// The highest number of a file of `names` that the mask's numbered names match, or 0.
int HighestNumberPresent(const std::vector<std::string> &names, const std::string &mask);

// The number of files of a set as its description states it: "[01/12]", "1/12",
// "12 disks", "x of 12". `form` holds the words it was read from.
struct StatedCount {
    int count = 0;
    std::string form;
};
std::optional<StatedCount> CountStatedIn(const std::string &description);

}  // namespace zelk
