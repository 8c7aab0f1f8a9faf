/* unrar.h: reads RAR archives entry by entry and tests or extracts each entry. */
#ifndef UNRAR_H
#define UNRAR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define UNRAR_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define UNRAR_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#define UNRAR_API __attribute__((visibility("default")))

/* An open archive. Opaque: only the calls below read it. A handle that is not open (never
 * returned by RAROpenArchive, or already closed) is refused with RAR_E_BAD_HANDLE; handles
 * are not reused. One handle is used by one thread at a time; different handles may be
 * used on different threads at once. */
typedef void *RarHandle;

/* Open modes of RarOpenRecord.open_mode: RAR_OM_EXTRACT, or RAR_OM_LIST (and
 * RAR_OM_LIST_INCSPLIT), which read the same way. RAR_OM_REPLACE_EXISTING added to the mode
 * carries the user's choice to overwrite: entries extracted through this handle then
 * replace a file or link that exists at their name (never a folder), in one rename once the
 * entry's data has been checked. Without it whatever exists is kept and the entry fails
 * with RAR_E_EXISTS. */
enum { RAR_OM_LIST = 0, RAR_OM_EXTRACT = 1, RAR_OM_LIST_INCSPLIT = 2, RAR_OM_REPLACE_EXISTING = 0x100 };

/* Operations of RARProcessFile. */
enum { RAR_SKIP = 0, RAR_TEST = 1, RAR_EXTRACT = 2 };

/* Results of the calls, the open result and the codes of RARReadHeader and RARProcessFile.
 * 0 is success; the values 10-24 keep the numbers that callers of RAR libraries know. */
typedef enum RarResult {
    RAR_OK = 0,
    RAR_E_END_ARCHIVE = 10,      /* no more entries */
    RAR_E_NO_MEMORY = 11,        /* an allocation failed */
    RAR_E_BAD_DATA = 12,         /* damaged data: checksum mismatch, bad tables, truncated data */
    RAR_E_BAD_ARCHIVE = 13,      /* not a RAR archive, or a header is damaged */
    RAR_E_UNKNOWN_FORMAT = 14,   /* a compression method or entry kind that cannot be decoded */
    RAR_E_OPEN = 15,             /* the archive (or one of its volumes) cannot be opened */
    RAR_E_CREATE = 16,           /* the destination file or one of its folders cannot be created */
    RAR_E_CLOSE = 17,            /* the destination file cannot be closed */
    RAR_E_READ = 18,             /* reading the archive failed */
    RAR_E_WRITE = 19,            /* writing the destination file failed (disk full, ...) */
    RAR_E_SMALL_BUFFER = 20,     /* comment_state: the comment was cut to fit the buffer */
    RAR_E_ENCRYPTED = 22,        /* the entry (or the archive's headers) is encrypted and no password was set */
    RAR_E_BAD_PASSWORD = 24,     /* the password set is not the one the entry (or the headers) was encrypted with */
    RAR_E_BAD_HANDLE = 30,       /* the handle is not open */
    RAR_E_BAD_CALL = 31,         /* a null record, an unknown mode or operation, or no entry to process */
    RAR_E_UNSAFE_NAME = 32,      /* the entry's name is absolute or has a '..' component */
    RAR_E_UNSAFE_LINK = 33,      /* a link target leaves the destination, or a folder of the path is a link */
    RAR_E_MISSING_VOLUME = 34,   /* the entry goes on in a volume that is not beside the others */
    RAR_E_NAME_TOO_LONG = 35,    /* the entry's name does not fit the header record's 260 bytes or the file system */
    RAR_E_EXISTS = 36,           /* something of the entry's name exists already: kept */
    RAR_E_INTERNAL = 37,         /* an unexpected failure inside the library, not a fault of the archive */
    RAR_E_NOT_FIRST_VOLUME = 38, /* the archive is a later volume of a set: open its first volume */
    RAR_E_DICTIONARY_TOO_LARGE = 39, /* the entry needs a dictionary over the 1 GiB decoded */
    RAR_E_UNSUPPORTED_FILTER = 40,   /* a RAR 3 filter program that is not one of the standard ones */
    RAR_E_FILE_IN_PATH = 41          /* a file stands where a folder of the entry's path is needed */
} RarResult;

/* Opening an archive. Zero the record, then set the fields marked "in". */
typedef struct RarOpenRecord {
    const char *archive_name;     /* in: path of the archive (the first volume of a set) */
    uint32_t open_mode;           /* in: RAR_OM_EXTRACT, maybe with RAR_OM_REPLACE_EXISTING */
    uint32_t open_result;         /* out: RAR_OK when opened, else a RarResult saying why not */
    char *comment_buffer;         /* in: NULL, or a buffer for the archive comment */
    uint32_t comment_buffer_size; /* in: 0, or the buffer's size */
    uint32_t comment_size;        /* out: the comment's bytes and their terminating zero; 0 for none */
    uint32_t comment_state;       /* out: 0 no comment read, 1 read, RAR_E_SMALL_BUFFER cut to fit */
} RarOpenRecord;

/* Flags of RarHeaderRecord.flags. */
enum { RAR_HEADER_ENCRYPTED = 0x04, RAR_HEADER_SOLID = 0x10, RAR_HEADER_DIRECTORY = 0x20 };

/* One entry's header. Zero it once; every RARReadHeader call overwrites the "out" fields. */
typedef struct RarHeaderRecord {
    char archive_name[260];       /* out: the first volume's path, cut to 259 bytes */
    char file_name[260];          /* out: the entry's path inside the archive, '/'-separated, UTF-8 */
    uint32_t flags;               /* out: RAR_HEADER_* */
    uint32_t packed_size;         /* out: 0 (not known through the decoders) */
    uint32_t unpacked_size;       /* out, saturated to 32 bits */
    uint32_t host_os;             /* out: 3 (Unix: file_attributes holds mode bits) */
    uint32_t file_crc;            /* out: 0 (the decoders verify the checksum themselves) */
    uint32_t file_time;           /* out: DOS date and time, local time */
    uint32_t unpack_version;      /* out: 29 for RAR 1.5-4 archives, 50 for RAR 5 */
    uint32_t method;              /* out: 0 */
    uint32_t file_attributes;     /* out: the Unix mode bits */
    char *comment_buffer;         /* in: NULL */
    uint32_t comment_buffer_size; /* in: 0 */
    uint32_t comment_size;        /* out: 0 */
    uint32_t comment_state;       /* out: 0 */
} RarHeaderRecord;

/* Opens the archive record->archive_name for reading (an archive whose headers are
 * encrypted opens too: they are read at the first RARReadHeader, with the password set
 * by then), with the other volumes of its set
 * when it is the first volume of one (name.part1.rar, name.part2.rar ... or name.rar,
 * name.r00, name.r01 ..., found beside it, stopping at the first one missing). Reads
 * record->archive_name and open_mode (see RAR_OM_*); writes open_result, comment_size and comment_state.
 * Returns the handle and open_result RAR_OK, or NULL with open_result RAR_E_OPEN (no such
 * file, unreadable), RAR_E_BAD_ARCHIVE (not a RAR archive), RAR_E_NOT_FIRST_VOLUME (a later volume of
 * a set: only the first one opens the set), RAR_E_BAD_CALL (no name, unknown mode) or RAR_E_NO_MEMORY. A NULL record
 * gives NULL. */
UNRAR_API RarHandle RAROpenArchive(RarOpenRecord *record);

/* Closes the handle and frees everything it holds; the handle is then no longer open.
 * Returns RAR_OK, or RAR_E_BAD_HANDLE when the handle is not open. */
UNRAR_API int32_t RARCloseArchive(RarHandle handle);

/* Reads the next entry's header into *header (every "out" field), skipping the previous
 * entry's data when RARProcessFile was not called for it. Returns RAR_OK, RAR_E_END_ARCHIVE
 * after the last entry, RAR_E_BAD_ARCHIVE or RAR_E_BAD_DATA when a header cannot be read
 * (every later call then returns the same code), RAR_E_BAD_CALL for a NULL record, or
 * RAR_E_BAD_HANDLE. */
UNRAR_API int32_t RARReadHeader(RarHandle handle, RarHeaderRecord *header);

/* Processes the entry whose header was read last, once:
 *  RAR_SKIP     passes over it;
 *  RAR_TEST     decodes it and checks its size and checksum, writing nothing;
 *  RAR_EXTRACT  writes it to dest_name, or, when dest_name is NULL or empty, to dest_path
 *               + '/' + the entry's name. When the path ends with the entry's name, the
 *               part before it is the destination folder: it is created when missing and
 *               may itself lie behind links, but every folder below it is created or
 *               entered without following a link, and the entry is refused with
 *               RAR_E_UNSAFE_LINK when one of them is a link (RAR_E_FILE_IN_PATH when one
 *               of them is a file, which is kept). Folders of the path are
 *               created as needed; a folder entry creates its folder; a symbolic link is
 *               created only when its target is relative and, taken from the link's
 *               folder, stays inside the destination folder; a hard link only to a file
 *               inside it. A file is written without a name (or, where the file system
 *               cannot, under a temporary one) and given its final name only after its
 *               size and checksum verify, so a failed or killed extraction leaves no file
 *               behind. What exists at the final name is kept, and the entry fails with
 *               RAR_E_EXISTS, unless the archive was opened with RAR_OM_REPLACE_EXISTING:
 *               then a file or link there is replaced in one rename (a folder never is).
 * Returns RAR_OK, or: RAR_E_UNSAFE_NAME (the entry's name is empty, absolute or has a '..'
 * component: nothing is written), RAR_E_UNSAFE_LINK, RAR_E_NAME_TOO_LONG, RAR_E_ENCRYPTED,
 * RAR_E_MISSING_VOLUME (the entry goes on in a volume that was not found), RAR_E_BAD_DATA,
 * RAR_E_UNKNOWN_FORMAT, RAR_E_READ, RAR_E_CREATE, RAR_E_WRITE, RAR_E_CLOSE, RAR_E_EXISTS,
 * RAR_E_FILE_IN_PATH, RAR_E_NO_MEMORY, RAR_E_INTERNAL, RAR_E_BAD_CALL (unknown operation, no header read, entry
 * processed already, no destination) or RAR_E_BAD_HANDLE. A failed entry leaves the handle usable:
 * the next RARReadHeader goes on with the next entry when the archive allows it. */
UNRAR_API int32_t RARProcessFile(RarHandle handle, int32_t operation, const char *dest_path, const char *dest_name);

/* Sets the password that encrypted entries, and encrypted headers, are decrypted with.
 * Set before the first header is read it also opens archives whose headers are encrypted;
 * without it such an archive's first RARReadHeader returns RAR_E_ENCRYPTED. A wrong
 * password gives RAR_E_BAD_PASSWORD. A handle that is not open is ignored. */
UNRAR_API void RARSetPassword(RarHandle handle, const char *password);

#if UINTPTR_MAX == 0xffffffffu
UNRAR_STATIC_ASSERT(sizeof(RarOpenRecord) == 28, "RarOpenRecord is 28 bytes");
UNRAR_STATIC_ASSERT(sizeof(RarHeaderRecord) == 572, "RarHeaderRecord is 572 bytes");
#else
UNRAR_STATIC_ASSERT(sizeof(RarOpenRecord) == 40, "RarOpenRecord is 40 bytes");
UNRAR_STATIC_ASSERT(sizeof(RarHeaderRecord) == 584, "RarHeaderRecord is 584 bytes");
#endif
/* Each field where the interface puts it (addresses at their natural alignment). */
#define UNRAR_AFTER(offset) (((offset) + sizeof(void *) - 1) / sizeof(void *) * sizeof(void *))
UNRAR_STATIC_ASSERT(offsetof(RarOpenRecord, open_mode) == sizeof(void *), "mode after the name");
UNRAR_STATIC_ASSERT(offsetof(RarOpenRecord, open_result) == sizeof(void *) + 4, "result after the mode");
UNRAR_STATIC_ASSERT(offsetof(RarOpenRecord, comment_buffer) == UNRAR_AFTER(sizeof(void *) + 8), "buffer");
UNRAR_STATIC_ASSERT(offsetof(RarOpenRecord, comment_buffer_size) == UNRAR_AFTER(sizeof(void *) + 8) + sizeof(void *),
                    "buffer size after the buffer");
UNRAR_STATIC_ASSERT(offsetof(RarOpenRecord, comment_state) == offsetof(RarOpenRecord, comment_buffer_size) + 8,
                    "two values after the buffer size");
UNRAR_STATIC_ASSERT(offsetof(RarHeaderRecord, file_name) == 260, "name at 260");
UNRAR_STATIC_ASSERT(offsetof(RarHeaderRecord, flags) == 520, "nine values at 520");
UNRAR_STATIC_ASSERT(offsetof(RarHeaderRecord, file_attributes) == 552, "the ninth value at 552");
UNRAR_STATIC_ASSERT(offsetof(RarHeaderRecord, comment_buffer) == UNRAR_AFTER(556), "buffer after the values");
UNRAR_STATIC_ASSERT(offsetof(RarHeaderRecord, comment_state) == UNRAR_AFTER(556) + sizeof(void *) + 8,
                    "three values after the buffer");
#undef UNRAR_AFTER

#ifdef __cplusplus
}
#endif
#endif
