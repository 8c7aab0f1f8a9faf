// mod_unzip.h: the program's one road to the unzip library — the shared request and
// outcome records, the password refusal, and RunUnzip.
//
// One thread, one call at a time: the records are shared and unguarded. Nothing resets
// them between calls; each caller sets the fields its call needs and leaves the rest as
// the previous caller left them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelk {

class Ui;

// An entry of an include or exclude list: a name, or absent (a null address for the
// library). An empty name is not the same as an absent one.
using UnzipName = std::optional<std::string>;
using UnzipNameTable = std::array<UnzipName, 100>;

// What the next RunUnzip asks of the library. The fields keep the order of the library's
// option record; the flags hold 0 or 1. Texts are byte strings (UTF-8 on Linux) and
// reach the library byte for byte.
struct UnzipRequestRecord {
    int16_t extract_only_newer = 0;
    int16_t space_to_underscore = 0;
    int16_t prompt_to_overwrite = 0;
    int16_t quiet = 0;
    int16_t to_stdout = 0;
    int16_t test = 0;  // 1: test the members instead of extracting them
    int16_t list = 0;  // 1: only report the members to the list callback
    int16_t freshen = 0;
    int16_t show_comment = 0;
    int16_t honor_dirs = 0;  // 1: re-create the archive's folders below extract_dir
    int16_t overwrite = 0;   // 1: replace existing files without asking
    int16_t convert_crlf = 0;
    int16_t zipinfo_verbose = 0;
    int16_t case_insensitive = 0;  // 1: include names match whatever their case
    int16_t privilege = 0;
    std::string zip_file_name;  // full path of the archive
    std::string extract_dir;    // receives the extracted files; ends with '/'
    int32_t include_count = 0;  // entries of include_names the library reads; 0: all
    UnzipNameTable include_names;
    int32_t exclude_count = 0;
    UnzipNameTable exclude_names;
    // Not of the option record: the library's staging (UZ_STAGING_* of unzip32.h), which a
    // batch run uses to decode archives ahead of their turn. 0: none.
    int32_t staging = 0;
    std::string staging_dir;
};

// What the library reported, gathered by RunUnzip and the callbacks.
struct UnzipOutcomeRecord {
    int16_t result = 0;       // the last non-zero return code since a caller set 0
    std::string listing;      // header line and one 80-column line per member, CR LF each
    std::string messages;     // the library's messages, LF turned into CR LF
    int32_t entry_count = 0;  // members reported since a caller set 0
    // Positions 1 to entry_count hold the reported members' whole names; 0 is unused.
    std::vector<std::string> entry_names;
};

// What became of each member in the last RunUnzip, from the line the library prints for a
// member just before its service call ("NAME: OK", "NAME: extracted", "NAME: skipped: ...",
// "NAME: CRC error (...)"). RunUnzip clears it; the outcome records of a run are made from it.
struct UnzipMemberReport {
    int tested = 0;     // "OK"
    int extracted = 0;  // "extracted", "link created", "folder created", "folder already there"
    int kept = 0;       // "skipped: the existing file is kept"
    int skipped = 0;    // another "skipped: ..."
    int failed = 0;     // any other line
    std::vector<std::string> failed_names;
    // Every failed member's line says that its password may be wrong (traditional
    // encryption, whose check byte lets about one wrong password in 256 through).
    bool failures_may_be_password = false;
    bool disk_full = false;             // a member's write found the file system full
    bool empty_archive = false;         // a valid archive without members ("ARCHIVE: empty archive")
    std::vector<std::string> warnings;  // "ARCHIVE: warning: TEXT": what the library read past
    uint64_t member_bytes = 0;          // uncompressed bytes of the members reported
    uint64_t listed_bytes = 0;          // list mode: the uncompressed bytes of the members listed
    uint64_t largest_listed = 0;        // list mode: the largest member listed
};

inline UnzipRequestRecord UnzipRequest;
inline UnzipOutcomeRecord UnzipOutcome;
inline UnzipMemberReport UnzipMembers;

// The words for a code of the zip library, as zelk-cli and the report show them beside
// its number ("not a zip archive, or a part of it is missing"); "" for a code it never gives.
const char *UnzipResultReason(int code);

// 1 once the user has left a password prompt empty: from then on, for the rest of the
// program's run, every password request is answered "no password" without a prompt.
inline int16_t PasswordDeclined = 0;

// RunUnzip's result when libunzip32.so or one of its entry points cannot be found. No
// code of the library itself uses it, so the log tells the two causes apart.
inline constexpr int16_t kUnzipLibraryUnavailable = 99;

// Turns UnzipRequest into the library's records and makes one library call; the
// callbacks reach `ui` for their questions while it runs. A non-zero return code is
// stored in UnzipOutcome.result (saturated to the 16-bit range, so it never becomes 0);
// a zero leaves the result as it was.
//
// The library is loaded on the first call, from beside the executable (or lib/zelk/). When it or an
// entry point is missing, the first call shows one message box that names it; that call
// and every later one store kUnzipLibraryUnavailable and add the reason to
// UnzipOutcome.messages, without another box.
//
// A member that finds the disk full ends the call there (the library then returns its
// disk-full code): the members after it could not be written either.
//
// If the Ui throws inside a callback (the program ending at once, say), the library is
// asked to stop and the exception is rethrown here once the library has returned.
void RunUnzip(Ui &ui);

}  // namespace zelk
