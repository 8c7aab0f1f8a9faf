/* unzip32.h: tests, lists and extracts one zip archive per call, reporting through callbacks. */
#ifndef UNZIP32_H
#define UNZIP32_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define UNZIP32_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define UNZIP32_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#define UNZIP32_API __attribute__((visibility("default")))

/* Return codes of Wiz_SingleEntryUnzip. When several apply, the most severe wins. From the
 * least severe up: UZ_OK; UZ_WARNING (members skipped); UZ_NO_MATCH; UZ_STOPPED (a stop
 * leaves members unlooked at, but what was found before it tells more); UZ_BAD_PASSWORD,
 * UZ_UNSUPPORTED (members that could not be handled); UZ_DISK_FULL (members that could not
 * be written); UZ_DATA_ERROR, UZ_UNEXPECTED_EOF, UZ_FORMAT_ERROR (the archive is damaged);
 * UZ_NO_MEMORY, UZ_INTERNAL_ERROR (the call itself failed); UZ_BAD_ARGUMENTS, UZ_NOT_FOUND
 * (nothing was looked at). */
enum {
    UZ_OK = 0,              /* every selected member processed without error */
    UZ_WARNING = 1,         /* warnings only: some members skipped (names made safe, no password) */
    UZ_DATA_ERROR = 2,      /* a member's data is damaged (CRC mismatch, corrupt stream) */
    UZ_FORMAT_ERROR = 3,    /* the archive's structure is damaged */
    UZ_NO_MEMORY = 4,       /* out of memory */
    UZ_NOT_FOUND = 9,       /* the archive cannot be found or is not a zip archive */
    UZ_BAD_ARGUMENTS = 10,  /* bad arguments */
    UZ_NO_MATCH = 11,       /* no member matched the selection */
    UZ_DISK_FULL = 50,      /* a member or folder could not be written: disk full, a name the file
                               system refuses, a folder in the way, a link refused. A write
                               that failed because the file system is full (ENOSPC, EDQUOT)
                               is the member's line "NAME: disk full" exactly; every other
                               write failure gives another reason after the name */
    UZ_UNEXPECTED_EOF = 51, /* unexpected end of the archive */
    UZ_STOPPED = 80,        /* stopped at the user's request */
    UZ_UNSUPPORTED = 81,    /* a member uses an unsupported method or encryption */
    UZ_BAD_PASSWORD = 82,   /* no member could be decrypted (bad or no password) */
    UZ_INTERNAL_ERROR = 90  /* an unexpected failure inside the library, not a fault of the
                               archive; a message says what failed */
};

/* Answers of the replace callback. */
enum {
    UZ_REPLACE_NO = 100,  /* keep the existing file */
    UZ_REPLACE_YES = 102, /* replace it */
    UZ_REPLACE_ALL = 103, /* replace it and every later one of this call */
    UZ_REPLACE_NONE = 104 /* keep it and every later one of this call */
};

/* The options of one call. Flags hold 0 or 1. */
typedef struct UnzipOptions {
    int32_t extract_only_newer;
    int32_t space_to_underscore;
    int32_t prompt_to_overwrite;
    int32_t quiet;
    int32_t to_stdout;
    int32_t test; /* 1: test the members (decompress, check CRC-32), write nothing */
    int32_t list; /* 1: only report the members to the list callback */
    int32_t freshen;
    int32_t show_comment;
    int32_t honor_dirs; /* 1: re-create stored folders below extract_dir; 0: drop them */
    int32_t overwrite;  /* 1: the user's choice to overwrite: an existing file or link is
                           replaced without asking, in one rename once the member's
                           check passed (a folder never is); 0: the replace callback asks */
    int32_t convert_crlf;
    int32_t zipinfo_verbose;
    int32_t case_insensitive; /* 1: include and exclude names match whatever the case */
    int32_t privilege;
    const char *zip_file_name; /* path of the archive */
    const char *extract_dir;   /* folder that receives extracted files; a folder the caller
                                  holds open may be given as "/proc/self/fd/N/" (then no link
                                  swapped into its path can redirect the call), and is named
                                  in messages and the replace question by its real path */
} UnzipOptions;

/* 100 names; an absent entry is NULL. Names may hold the wildcards * and ?; a backslash
 * makes the character after it plain ("\*" is a '*', "\?" a '?', "\\" one backslash), so
 * that a caller naming one member escapes '*', '?' and '\' in its name. */
typedef struct UnzipNameList {
    const char *names[100];
} UnzipNameList;

/* The callbacks. Every one of them is called on the thread that called Wiz_SingleEntryUnzip,
 * during that call, in the archive's member order; any of them may be NULL.
 * Texts passed to them are NUL-terminated UTF-8 and valid only during the callback. */

/* Print callback: one message of `length` bytes (also NUL-terminated): a single line that
 * ends with LF and never begins with one. Tests and extractions give one line per member
 * ("name: OK", "name: extracted", "name: CRC error (...)", ...), then a summary line that
 * begins with the archive's path. Control characters in names are shown as '?'.
 * The return value is ignored. */
typedef int32_t (*UnzipPrintFn)(const char *message, uint32_t length);
/* Replace callback: `name` (extract_dir followed by the member's path) exists already and
 * overwrite is 0. Answers one of UZ_REPLACE_*; any other value keeps the file. The member
 * has been decompressed and checked before the question: the answer only decides whether
 * it is renamed over the existing file. */
typedef int32_t (*UnzipReplaceFn)(const char *name);
/* Password callback: an encrypted member `name` needs a password. Fill `buffer` (`size`
 * bytes, 257, zeroed) with a NUL-terminated password and return 0, or return 1 for "no
 * password": that member and every later encrypted one of the call are skipped. A wrong
 * password is reported with a line and asked again, three times at most. A password that
 * fits is tried first on the later members, which then do not ask. */
typedef int32_t (*UnzipPasswordFn)(char *buffer, int32_t size, const char *prompt, const char *name);
/* List callback: one call per selected member in list mode. The sizes are 32-bit, as the
 * interface passes them: a size of 4 GiB or more is passed as 0xFFFFFFFF, and the exact size
 * of such a member reaches the program through the print callback instead, as the line
 * "NAME: N bytes" just before the member's list call. `ratio_percent` is 100 - 100 * compressed / uncompressed,
 * rounded (0 for an empty member; negative when the member grew). The date and time are the
 * member's modification time in local time, `year` with four digits. `flag` is 'd' for a
 * folder, 'l' for a symbolic link, '-' for a file. `method_name` is "stored", "deflate",
 * "bzip2", "lzma", "xz", "zstd", "deflate64", "ppmd", ... or "unknown"; for a WinZip AES
 * member it names the method inside the encryption. `encrypted` is 1 or 0. */
typedef void (*UnzipListFn)(uint32_t uncompressed_size, uint32_t compressed_size, int32_t ratio_percent, int16_t month,
                            int16_t day, int16_t year, int16_t hour, int16_t minute, char flag, const char *name,
                            const char *method_name, uint32_t crc32, char encrypted);
/* Service callback: called after each member (in every mode) with its name and uncompressed
 * size (saturated to 32 bits); a non-zero answer stops the call, which then returns
 * UZ_STOPPED: members a worker had already put in place are still reported (they are on
 * disk); the others are abandoned and leave no file behind. */
typedef int32_t (*UnzipServiceFn)(const char *name, uint32_t size);

/* Staging: an extraction done in two steps, so that a caller can decode later archives
 * while an earlier one has its turn, and still get each archive's lines, questions and
 * results exactly as one plain extraction in its turn gives them.
 *
 * UZ_STAGING_STAGE: `folder` is an existing, empty folder of the caller's own. Every
 * selected member that is a regular file, not encrypted, not damaged in its headers and of a
 * supported method is decoded into it, flat, under the name "INDEX-OFFSET-CRC-SIZE" (its
 * position in the central directory in decimal, its local header's offset, CRC-32 and size
 * in hexadecimal), with its permission bits and modification time set; a file appears
 * under that name only once its data was fully written and its CRC-32 checked. Nothing
 * outside `folder` is written, no question is asked (the replace and password callbacks are
 * not called), and a member that fails is simply not there. `extract_dir` is ignored; the
 * lines printed and the code returned say nothing about the archive's turn.
 *
 * UZ_STAGING_USE: a plain extraction into `extract_dir`, except that a member whose staged
 * file is found in `folder` (by its name, as a regular file of the member's size) is not
 * decoded again: the staged file is moved into the member's folder and put in place from
 * there as a decoded one would be (the same replace question, lines and code). A member
 * without one, or whose file cannot be moved (another file system), is decoded as usual.
 * Moved files leave `folder`; the caller removes what is left. */
enum { UZ_STAGING_NONE = 0, UZ_STAGING_STAGE = 1, UZ_STAGING_USE = 2 };
typedef struct UnzipStaging {
    int32_t mode;       /* UZ_STAGING_* */
    const char *folder; /* the staging folder; may be "/proc/self/fd/N/NAME/" */
} UnzipStaging;

/* Six addresses, the staging address and reserved bytes, 20 bytes after the six addresses
 * in all. The library reads the six addresses and `staging`, nothing after them: a caller's
 * record may end right after the reserved bytes. A caller that zeroes the 20 bytes after
 * the six addresses (as callers always had to) gets no staging. */
typedef struct UnzipCallbacks {
    UnzipPrintFn print;
    void *unused_slot; /* always NULL */
    UnzipReplaceFn replace;
    UnzipPasswordFn password;
    UnzipListFn list;
    UnzipServiceFn service;
    const UnzipStaging *staging;           /* NULL, or the staging of this call (see above) */
    uint8_t reserved[20 - sizeof(void *)]; /* zero; never read */
} UnzipCallbacks;

/* Filled by UzpVersion2 (the caller sets `length`). */
typedef struct UnzipVersionInfo {
    uint32_t length;               /* set by the caller: sizeof(UnzipVersionInfo) */
    uint32_t flags;                /* bit 0: built with an accelerated inflate (always set) */
    char version_text[10];         /* "1.0.0" */
    char date_text[20];            /* build date */
    char inflate_version_text[10]; /* the inflate library: "isal" */
    uint8_t version_numbers[16];   /* major, minor, patch, then zero */
} UnzipVersionInfo;

/* UzpVersion2: fills `info` with the library's version. Reads `length`, which must be at
 * least sizeof(UnzipVersionInfo); writes every other field. Returns 0, or UZ_BAD_ARGUMENTS
 * when `info` is NULL or `length` is too small (then nothing is written). */
UNZIP32_API int32_t UzpVersion2(UnzipVersionInfo *info);

/* Wiz_SingleEntryUnzip: lists, tests or extracts one archive.
 *
 * Reads from `options`: `list` (1: report each member to the list callback, nothing else;
 * wins over `test`), `test` (1: decompress and check every member's CRC-32, write nothing),
 * otherwise extract into `extract_dir` (created when missing); `honor_dirs`, `overwrite`,
 * `case_insensitive` as documented in UnzipOptions, and `zip_file_name`. The other flags are
 * ignored. The first `include_count` entries of `include_names` (0 to 100; 0 selects every
 * member) and `exclude_count` entries of `exclude_names` select members by name with the
 * wildcards * (any run of characters, '/' included) and ?, and the escape '\' (see
 * UnzipNameList); NULL and empty entries select nothing. Names are compared with the
 * members' names in UTF-8.
 *
 * Names: a member's name is taken as UTF-8 when it says so (the UTF-8 flag, or an Info-ZIP
 * Unicode path field whose CRC matches the stored name); otherwise it is in the archive's
 * code page: the one named by the environment variable ARCHIVE_NAMES (an iconv name such
 * as CP866, KOI8-R, CP1251, CP932), or, when it is unset or "auto", the one that all such
 * names of the archive show best (CP437 unless another is clearly better; names from Unix
 * hosts that are valid UTF-8 stay as they are). Reported names are always valid UTF-8: a
 * byte that does not decode is shown as "%XX". A leading "./" is dropped, and names made on
 * DOS or Windows show their '\' separators as '/'.
 *
 * Safety: no member writes outside `extract_dir`: "..", leading '/', drive letters and (for
 * names made on DOS or Windows) '\' separators are neutralised and reported; no path goes
 * through a symbolic link; links are created only when they stay inside `extract_dir`; each
 * file gets its name only after its CRC-32 checked, so a failure leaves no partial file and
 * an existing file untouched. Set-user-ID, set-group-ID and sticky bits are never restored.
 *
 * Lines that are not about one member: an archive with no members at all (a valid end
 * record, whatever its comment holds) is no error: the call returns UZ_OK and prints the one
 * line "PATH: empty archive" (PATH as in the summary lines), which is how a caller tells it
 * from an archive whose members all passed. Inconsistencies the reader reads past (a comment
 * length that runs past the file's end, an end record whose directory size disagrees with
 * the headers found, a data descriptor that disagrees with its central header, which the
 * member is read by) leave the code as it is and print a line "PATH: warning: ...". A
 * member listed twice in the directory (the same local header, sizes, CRC and name) is read
 * once, with the line "NAME: listed twice in the central directory; read once".
 *
 * The callbacks are described with their types above. Returns the most severe of the codes
 * met (see the list at the top): 0 when every selected member was processed without error;
 * UZ_NOT_FOUND when the archive cannot be opened or is not a zip archive, or when it is the
 * last part of a split set (name.z01, name.z02, ..., name.zip, read in place as one archive,
 * nothing copied) and an earlier part is missing beside it or is not a regular file (the
 * message names that part and what it is: a folder, a FIFO, a device); UZ_UNEXPECTED_EOF
 * when it ends before its central directory; UZ_FORMAT_ERROR for a damaged directory or a
 * damaged member header (overlapping members, local and central headers that disagree, a
 * member without a name or with a zero byte in it: "member without a usable name");
 * UZ_DATA_ERROR for a CRC mismatch or a corrupt stream; UZ_UNSUPPORTED for a method,
 * or encryption this library cannot read, or a member on a part that is not there; UZ_NO_MATCH when names were given
 * and none matched; UZ_WARNING when members were skipped (a kept existing file is not a
 * skip) or a name had to be changed; UZ_BAD_PASSWORD when encrypted members were skipped and
 * none could be decrypted; UZ_DISK_FULL when a file cannot be written; UZ_STOPPED when the
 * service callback asked to stop; UZ_BAD_ARGUMENTS for a NULL record, a missing archive
 * name, a count outside 0..100, or extraction without `extract_dir`; UZ_NO_MEMORY.
 *
 * The library keeps no state between calls except one reusable output buffer; calls on
 * different threads may run at the same time. The environment variable UNZIP32_THREADS=N
 * fixes the number of worker threads (default: chosen from the work, up to 16). */
UNZIP32_API int32_t Wiz_SingleEntryUnzip(int32_t include_count, UnzipNameList *include_names, int32_t exclude_count,
                                         UnzipNameList *exclude_names, UnzipOptions *options,
                                         UnzipCallbacks *callbacks);

/* The records' layouts are fixed: a slip here must break the build, not an archive. With
 * 32-bit addresses they are the interface's own; with 64-bit ones each address widens to
 * 8 bytes at its natural alignment. The library and the program include these same
 * declarations, so both sides are held to them. */
#if UINTPTR_MAX == 0xffffffffu
UNZIP32_STATIC_ASSERT(sizeof(UnzipOptions) == 68, "UnzipOptions is 68 bytes");
UNZIP32_STATIC_ASSERT(offsetof(UnzipOptions, zip_file_name) == 60, "zip_file_name at 60");
UNZIP32_STATIC_ASSERT(offsetof(UnzipOptions, extract_dir) == 64, "extract_dir at 64");
UNZIP32_STATIC_ASSERT(sizeof(UnzipNameList) == 400, "UnzipNameList is 400 bytes");
UNZIP32_STATIC_ASSERT(sizeof(UnzipCallbacks) == 44, "UnzipCallbacks is 44 bytes");
#else
UNZIP32_STATIC_ASSERT(sizeof(UnzipOptions) == 80, "UnzipOptions is 80 bytes");
UNZIP32_STATIC_ASSERT(offsetof(UnzipOptions, zip_file_name) == 64, "zip_file_name at 64");
UNZIP32_STATIC_ASSERT(offsetof(UnzipOptions, extract_dir) == 72, "extract_dir at 72");
UNZIP32_STATIC_ASSERT(sizeof(UnzipNameList) == 800, "UnzipNameList is 800 bytes");
UNZIP32_STATIC_ASSERT(sizeof(UnzipCallbacks) == 72, "UnzipCallbacks is 72 bytes");
#endif
UNZIP32_STATIC_ASSERT(offsetof(UnzipOptions, test) == 20, "test is flag 6");
UNZIP32_STATIC_ASSERT(offsetof(UnzipOptions, honor_dirs) == 36, "honor_dirs is flag 10");
UNZIP32_STATIC_ASSERT(offsetof(UnzipOptions, overwrite) == 40, "overwrite is flag 11");
UNZIP32_STATIC_ASSERT(offsetof(UnzipOptions, privilege) == 56, "15 flags of 4 bytes");
UNZIP32_STATIC_ASSERT(offsetof(UnzipCallbacks, print) == 0, "print slot");
UNZIP32_STATIC_ASSERT(offsetof(UnzipCallbacks, unused_slot) == sizeof(void *), "empty slot");
UNZIP32_STATIC_ASSERT(offsetof(UnzipCallbacks, replace) == 2 * sizeof(void *), "replace slot");
UNZIP32_STATIC_ASSERT(offsetof(UnzipCallbacks, password) == 3 * sizeof(void *), "password slot");
UNZIP32_STATIC_ASSERT(offsetof(UnzipCallbacks, list) == 4 * sizeof(void *), "list slot");
UNZIP32_STATIC_ASSERT(offsetof(UnzipCallbacks, service) == 5 * sizeof(void *), "service slot");
UNZIP32_STATIC_ASSERT(offsetof(UnzipCallbacks, staging) == 6 * sizeof(void *), "staging after the six slots");
UNZIP32_STATIC_ASSERT(offsetof(UnzipCallbacks, reserved) + sizeof(((UnzipCallbacks *)0)->reserved) ==
                          6 * sizeof(void *) + 20,
                      "20 bytes after the six slots");
UNZIP32_STATIC_ASSERT(sizeof(UnzipStaging) == 2 * sizeof(void *), "UnzipStaging is a code and an address");
UNZIP32_STATIC_ASSERT(offsetof(UnzipVersionInfo, flags) == 4, "flags at 4");
UNZIP32_STATIC_ASSERT(offsetof(UnzipVersionInfo, version_text) == 8, "version at 8");
UNZIP32_STATIC_ASSERT(sizeof(UnzipVersionInfo) == 64, "UnzipVersionInfo is 64 bytes");
UNZIP32_STATIC_ASSERT(offsetof(UnzipVersionInfo, date_text) == 18, "date at 18");
UNZIP32_STATIC_ASSERT(offsetof(UnzipVersionInfo, inflate_version_text) == 38, "inflate at 38");
UNZIP32_STATIC_ASSERT(offsetof(UnzipVersionInfo, version_numbers) == 48, "numbers at 48");

#ifdef __cplusplus
}
#endif
#endif
