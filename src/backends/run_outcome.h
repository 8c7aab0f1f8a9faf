// run_outcome.h: what a run did, archive by archive and as a whole, and what one
// extraction of the unrar or unace dialog did. The run makes these records; the window's
// marks, count and caption, zelk-cli's lines and the JSON report are all drawn from them,
// so nothing has to read a control's text to learn a result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk {

// How bad a library code is, in the order the zip engine ranks its codes.
enum class Severity {
    kOk,       // 0
    kWarning,  // members skipped, a name changed, no member matched
    kError,    // damaged or unreadable, not written, stopped, the library missing
};

// The severity of a code of the zip engine (unzip32.h ranks them).
Severity SeverityOfCode(int code);

// One archive of a run.
struct ArchiveOutcome {
    enum class Verdict {
        kOk,           // the library answered 0
        kFailed,       // the library answered another code: counted and marked
        kNotFinished,  // failed, and the run stopped on it (a full disk)
        kNotStarted,   // the run stopped before it
    };

    std::string name;          // as the scan found it in the input folder
    std::string kind = "zip";  // the back-end that read it
    Verdict verdict = Verdict::kNotStarted;
    int code = 0;               // the library's code, 0 when it had nothing to say
    std::string reason;         // what `code` means here ("damaged data", "disk full", ...)
    int members_tested = 0;     // checked without writing (a test run)
    int members_extracted = 0;  // written, folders and links included
    int members_failed = 0;
    int members_skipped = 0;  // not looked at (no password, no usable name)
    int members_kept = 0;     // an existing file kept as the user chose
    std::vector<std::string> failed_members;
    std::vector<std::string> warnings;  // what the library read past in the archive's structure
    uint64_t archive_bytes = 0;         // the archive's file size
    uint64_t member_bytes = 0;          // uncompressed bytes of the members done
    double seconds = 0;

    zelk::Severity CodeSeverity() const { return SeverityOfCode(code); }
    bool Counted() const { return verdict == Verdict::kFailed || verdict == Verdict::kNotFinished; }
    // The mark the messages list gets after the archive's name: "", "  crc error" or
    // "  error #N".
    std::string Mark() const;
    // The verdict in words, for the terminal and the report: "OK", "crc error",
    // "error #9", "not started".
    std::string VerdictText() const;
    // The verdict with what the code means beside a number, as zelk-cli prints it after
    // the name: "OK", "OK  empty archive", "crc error", "crc error (wrong password?)", "error #9  not a zip
    // archive, or a part of it is missing", "error #50  not finished: disk full".
    std::string ResultText() const;
};

// Why a run ended before its last archive.
enum class RunStop {
    kNone,
    kCancel,    // "cancel", the close box, Ctrl-C
    kDiskFull,  // a write failed with ENOSPC or EDQUOT
};

// What the input folder holds that the run did not look at: other kinds of archives,
// parts of split sets that no .zip of the folder reads, subfolders.
struct NotTested {
    struct Kind {
        std::string kind;  // "7z", "tar.gz", ...
        int count = 0;
    };
    std::vector<Kind> archives;  // in the order first met
    int split_parts = 0;
    int subfolders = 0;
    int not_regular = 0;  // FIFOs, devices, sockets: never opened, whatever their names

    bool Empty() const { return archives.empty() && split_parts == 0 && subfolders == 0 && not_regular == 0; }
    // "not tested: 1 7z, 1 tar.gz archive; 1 subfolder; 1 not a regular file", or "" when
    // there is nothing.
    std::string Line() const;
};

// One run of the action button.
struct RunOutcome {
    bool test = true;       // a test run, else an extraction
    std::string folder;     // the input folder, ending with '/'
    std::string output;     // the output folder of an extraction, ending with '/'
    int archive_count = 0;  // the archives the run set out to do
    int done = 0;           // the archives the library was called for
    int failed = 0;         // the counted ones, as the error counter shows them
    RunStop stop = RunStop::kNone;
    bool log_written = false;  // log.txt holds the whole run
    std::string log_path;
    std::vector<ArchiveOutcome> archives;  // every archive of the run, in order
    NotTested not_tested;
    std::string space_warning;  // "needs 400 MB, 25 MB free on /mnt", or ""
    double seconds = 0;

    bool Stopped() const { return stop != RunStop::kNone; }
    // "cancel" or "disk full", or "" when the run went to its end.
    std::string StopReason() const;
    // The result as the window's caption shows it after the program's name: "no error in
    // zip(s)", "2 error(s) in thoses zips", "stopped after 3 of 10, no error", "stopped:
    // disk full after 3 of 40, 1 error(s)".
    std::string ResultText() const;
};

// One extraction of the unrar or unace dialog.
struct ExtractionOutcome {
    std::string archive;
    std::string kind;  // "rar", "ace"
    bool opened = false;
    int open_code = 0;  // the library's reason when the archive did not open
    std::string open_reason;
    int entries = 0;  // entries met
    int extracted = 0;
    std::vector<std::string> failed_entries;
    bool ended_early = false;  // a header that could not be read ended the archive
    bool stopped = false;      // Cancel stopped it
    // Something was extracted and every entry met was: the dialog's extraction is whole.
    bool Whole() const { return opened && extracted > 0 && extracted == entries && !ended_early && !stopped; }
};

// "400 MB", "25 MB", "3 KB": a size for a person, to the nearest unit (of 1000).
std::string SizeForPeople(uint64_t bytes);

}  // namespace zelk
