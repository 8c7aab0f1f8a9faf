/* unace.h: reads ACE archives entry by entry and tests or extracts each entry. */
#ifndef UNACE_H
#define UNACE_H

/*
 * The archive is read in order: ACEOpenArchive, then ACEReadHeader for each entry,
 * each followed (or not) by one ACEProcessFile, then ACECloseArchive. ACE 1.0 and 2.0
 * archives are read, with their self-extractor prefix, solid history, volumes
 * (name.ace, name.c00, name.c01 ... beside the first one) and password encryption.
 *
 * Every call checks its handle first: a handle that is not open (never was, or was
 * closed) is answered with ACE_ERROR_BAD_HANDLE, never a crash. No call raises or
 * lets anything unwind into the caller; a failure is always a code below.
 * A handle is used by one thread at a time; distinct handles may be used in parallel.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define UNACE_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define UNACE_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#define UNACE_API __attribute__((visibility("default")))

typedef void *AceHandle;

/* Open modes of AceOpenRecord.open_mode: ACE_OPEN_EXTRACT, the only one, with
 * ACE_OPEN_REPLACE_EXISTING added when extracted entries are to replace a file or link that
 * exists at their name (the user's choice to overwrite); without it what exists is kept. */
enum { ACE_OPEN_EXTRACT = 1, ACE_OPEN_REPLACE_EXISTING = 0x100 };

/* Operations of ACEProcessFile. */
enum { ACE_SKIP = 0, ACE_TEST = 1, ACE_EXTRACT = 2 };

/*
 * Results of the calls. 0 is success and 1 the normal end of the entries; the errors
 * are grouped by tens: 1x misuse of the interface, 2x the archive or a volume as a
 * whole, 3x the data of one entry, 4x the destination of one entry, 5x the library.
 */
enum AceResult {
    ACE_OK = 0,
    ACE_END_OF_ARCHIVE = 1, /* ACEReadHeader: no entry is left */

    ACE_ERROR_BAD_HANDLE = 10,   /* the handle is not one of an open archive */
    ACE_ERROR_BAD_ARGUMENT = 11, /* a NULL record or name, an unknown mode or operation */
    ACE_ERROR_NO_ENTRY = 12,     /* ACEProcessFile without a header read just before */

    ACE_ERROR_OPEN = 20,                  /* the file cannot be opened or read */
    ACE_ERROR_NOT_ACE = 21,               /* no ACE main header in the file */
    ACE_ERROR_FIRST_VOLUME_REQUIRED = 22, /* a later volume of a set was given */
    ACE_ERROR_BROKEN_HEADER = 23,         /* a header's CRC-16 or its fields are wrong */
    ACE_ERROR_TRUNCATED = 24,             /* the archive ends inside a header or an entry's data */
    ACE_ERROR_VOLUME_MISSING = 25,        /* the next volume of a set is not beside the first */

    ACE_ERROR_UNSUPPORTED = 30,       /* unknown method, or a dictionary above 4 MiB */
    ACE_ERROR_CORRUPT = 31,           /* the packed data is damaged */
    ACE_ERROR_CRC = 32,               /* the data decodes but its CRC-32 differs */
    ACE_ERROR_PASSWORD_REQUIRED = 33, /* encrypted entry and no password was set */
    ACE_ERROR_BAD_PASSWORD = 34,      /* encrypted entry: wrong password or damaged data */
    ACE_ERROR_SOLID_BROKEN = 35,      /* an earlier entry of this solid archive failed to decode */

    ACE_ERROR_UNSAFE_NAME = 40,   /* the name is absolute, has a drive prefix or a ".." part */
    ACE_ERROR_NAME_TOO_LONG = 41, /* the name does not fit the header record */
    ACE_ERROR_LINK = 42,          /* a symbolic link (or a file) stands where a folder must be */
    ACE_ERROR_EXISTS = 43,        /* a file of that name exists already; it is kept */
    ACE_ERROR_WRITE = 44,         /* the file or a folder cannot be created or written */

    ACE_ERROR_MEMORY = 50,  /* out of memory */
    ACE_ERROR_INTERNAL = 51 /* an unexpected failure inside the library */
};

/* Opening an archive. */
typedef struct AceOpenRecord {
    const char *archive_name; /* in: path of the archive (the first volume of a set) */
    uint32_t open_mode;       /* in: ACE_OPEN_EXTRACT, maybe with ACE_OPEN_REPLACE_EXISTING */
    uint32_t open_result;     /* out: 0 when opened, else an error code */
    uint32_t reserved1[2];    /* zero */
    char archive_text[51];    /* zero */
    uint8_t fill;             /* zero */
    char *comment_buffer;     /* in: NULL */
    uint32_t reserved2[3];    /* zero */
} AceOpenRecord;

/* values[] of AceHeaderRecord. */
enum {
    ACE_VALUE_FLAGS = 0,      /* the file header's flags (0x4000 encrypted, 0x8000 solid ...) */
    ACE_VALUE_PACKED = 1,     /* packed size in the volume that holds the header, low 32 bits */
    ACE_VALUE_SIZE = 2,       /* size after extraction, low 32 bits */
    ACE_VALUE_CRC32 = 3,      /* CRC-32 of the extracted data as the archive stores it */
    ACE_VALUE_TIME = 4,       /* DOS date and time, local time of the creator */
    ACE_VALUE_ATTRIBUTES = 5, /* DOS attributes; 0x10 marks a folder */
    ACE_VALUE_METHOD = 6,     /* 0 stored, 1 ACE 1.0 LZ77, 2 ACE 2.0 blocked */
    ACE_VALUE_DICTIONARY = 7  /* dictionary size exponent (10..22) */
};

/* One entry's header. */
typedef struct AceHeaderRecord {
    char archive_name[260]; /* out: the volume that holds the entry's header */
    char file_name[260];    /* out: the entry's path inside the archive, '/'-separated */
    uint32_t values[8];     /* out: see ACE_VALUE_... above */
    char *comment_buffer;   /* in: NULL */
    uint32_t reserved[3];
} AceHeaderRecord;

/*
 * ACEOpenArchive opens the archive named by record->archive_name, which must be the first
 * volume of a set. Reads archive_name and open_mode (ACE_OPEN_EXTRACT, maybe with ACE_OPEN_REPLACE_EXISTING); writes
 * open_result: ACE_OK, or ACE_ERROR_BAD_ARGUMENT, ACE_ERROR_OPEN, ACE_ERROR_NOT_ACE,
 * ACE_ERROR_BROKEN_HEADER, ACE_ERROR_TRUNCATED, ACE_ERROR_FIRST_VOLUME_REQUIRED,
 * ACE_ERROR_MEMORY. Returns the handle, or NULL when open_result is not ACE_OK (a NULL
 * record gives NULL and nothing is written). A foreign prefix (a self-extractor) of up
 * to 512 KiB before the main header is passed over.
 */
UNACE_API AceHandle ACEOpenArchive(AceOpenRecord *record);

/*
 * ACECloseArchive closes the archive and every volume file it opened; the handle is no
 * longer valid afterwards. Returns ACE_OK or ACE_ERROR_BAD_HANDLE.
 */
UNACE_API int32_t ACECloseArchive(AceHandle handle);

/*
 * ACEReadHeader reads the next entry's header into *header: archive_name, file_name (the
 * name with '\' turned into '/', up to its first NUL) and values[]; comment_buffer and
 * reserved are left as they are. An entry split over volumes is one entry. An entry not
 * processed since the previous call is skipped first (in a solid archive it is decoded
 * without output, because later entries need its data). Returns ACE_OK, ACE_END_OF_ARCHIVE
 * after the last entry, or ACE_ERROR_BAD_HANDLE, ACE_ERROR_BAD_ARGUMENT,
 * ACE_ERROR_BROKEN_HEADER, ACE_ERROR_TRUNCATED, ACE_ERROR_VOLUME_MISSING, ACE_ERROR_OPEN:
 * after an error no further entry can be read.
 */
UNACE_API int32_t ACEReadHeader(AceHandle handle, AceHeaderRecord *header);

/*
 * ACEProcessFile handles the entry whose header was read last, once.
 *   ACE_SKIP     passes over it; dest_name is not read and may be NULL.
 *   ACE_TEST     decodes it and checks its CRC-32; nothing is written.
 *   ACE_EXTRACT  writes it to dest_name, a path that normally ends with the entry's name;
 *                the folders of dest_name are created. The part of dest_name that the
 *                entry's name gives is created without following any symbolic link; the
 *                file is written without a name (or, where the file system cannot, under a
 *                temporary one) and given its final name only when its CRC-32 checks, so a
 *                failed or killed extraction leaves nothing behind. What exists at the
 *                final name is kept (ACE_ERROR_EXISTS) unless the archive was opened with
 *                ACE_OPEN_REPLACE_EXISTING: then a file or link there is replaced in one
 *                rename (a folder never is). A folder entry creates the folder.
 * Entries whose name is absolute, has a drive prefix ("C:") in any part or a ".." part are
 * never written: ACE_ERROR_UNSAFE_NAME (ACE_TEST and ACE_SKIP work on them).
 * Returns ACE_OK, or ACE_ERROR_BAD_HANDLE, ACE_ERROR_BAD_ARGUMENT, ACE_ERROR_NO_ENTRY, any of
 * the 2x, 3x, 4x and 5x codes above that concern one entry. After an entry error the next
 * ACEReadHeader goes on with the next entry.
 */
UNACE_API int32_t ACEProcessFile(AceHandle handle, int32_t operation, const char *dest_name);

/*
 * ACESetPassword sets the password (a NUL-terminated byte string, at most 50 bytes used;
 * NULL or "" clears it) for the encrypted entries processed from now on.
 * Returns ACE_OK or ACE_ERROR_BAD_HANDLE.
 */
UNACE_API int32_t ACESetPassword(AceHandle handle, const char *password);

#if UINTPTR_MAX == 0xffffffffu
UNACE_STATIC_ASSERT(sizeof(AceOpenRecord) == 88, "AceOpenRecord is 88 bytes");
UNACE_STATIC_ASSERT(offsetof(AceOpenRecord, comment_buffer) == 72, "buffer at 72");
UNACE_STATIC_ASSERT(sizeof(AceHeaderRecord) == 568, "AceHeaderRecord is 568 bytes");
#else
UNACE_STATIC_ASSERT(sizeof(AceOpenRecord) == 104, "AceOpenRecord is 104 bytes");
UNACE_STATIC_ASSERT(offsetof(AceOpenRecord, comment_buffer) == 80, "buffer at 80");
UNACE_STATIC_ASSERT(sizeof(AceHeaderRecord) == 576, "AceHeaderRecord is 576 bytes");
#endif
UNACE_STATIC_ASSERT(offsetof(AceOpenRecord, open_result) == sizeof(void *) + 4, "result after mode");
UNACE_STATIC_ASSERT(offsetof(AceOpenRecord, archive_text) == sizeof(void *) + 16, "text field");
UNACE_STATIC_ASSERT(offsetof(AceHeaderRecord, file_name) == 260, "name at 260");
UNACE_STATIC_ASSERT(offsetof(AceOpenRecord, reserved1) == sizeof(void *) + 8, "8 zero bytes after the result");
UNACE_STATIC_ASSERT(offsetof(AceOpenRecord, fill) == sizeof(void *) + 67, "fill byte after the text");
UNACE_STATIC_ASSERT(offsetof(AceOpenRecord, reserved2) == offsetof(AceOpenRecord, comment_buffer) + sizeof(void *),
                    "three values after the buffer");
UNACE_STATIC_ASSERT(offsetof(AceHeaderRecord, values) == 520, "eight values at 520");
UNACE_STATIC_ASSERT(offsetof(AceHeaderRecord, comment_buffer) == 552, "buffer at 552");
UNACE_STATIC_ASSERT(offsetof(AceHeaderRecord, reserved) == 552 + sizeof(void *), "three values after the buffer");

#ifdef __cplusplus
}
#endif
#endif
