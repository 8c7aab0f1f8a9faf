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

/* Return codes of Wiz_SingleEntryUnzip. When several apply, the most severe wins
 * (the order of severity is the order of this list, from the bottom up). */
enum {
    UZ_OK = 0,              /* every selected member processed without error */
    UZ_WARNING = 1,         /* warnings only: some members skipped */
    UZ_DATA_ERROR = 2,      /* a member's data is damaged (CRC mismatch, corrupt stream) */
    UZ_FORMAT_ERROR = 3,    /* the archive's structure is damaged */
    UZ_NO_MEMORY = 4,       /* out of memory */
    UZ_NOT_FOUND = 9,       /* the archive cannot be found or is not a zip archive */
    UZ_BAD_ARGUMENTS = 10,  /* bad arguments */
    UZ_NO_MATCH = 11,       /* no member matched the selection */
    UZ_DISK_FULL = 50,      /* disk full */
    UZ_UNEXPECTED_EOF = 51, /* unexpected end of the archive */
    UZ_STOPPED = 80,        /* stopped at the user's request */
    UZ_UNSUPPORTED = 81,    /* a member uses an unsupported method or encryption */
    UZ_BAD_PASSWORD = 82    /* no member could be decrypted (bad or no password) */
};

/* Answers of the replace callback. */
enum {
    UZ_REPLACE_NO = 100,   /* keep the existing file */
    UZ_REPLACE_YES = 102,  /* replace it */
    UZ_REPLACE_ALL = 103,  /* replace it and every later one of this call */
    UZ_REPLACE_NONE = 104  /* keep it and every later one of this call */
};

/* The options of one call. Flags hold 0 or 1. */
typedef struct UnzipOptions {
    int32_t extract_only_newer;
    int32_t space_to_underscore;
    int32_t prompt_to_overwrite;
    int32_t quiet;
    int32_t to_stdout;
    int32_t test;             /* 1: test the members (decompress, check CRC-32), write nothing */
    int32_t list;             /* 1: only report the members to the list callback */
    int32_t freshen;
    int32_t show_comment;
    int32_t honor_dirs;       /* 1: re-create stored folders below extract_dir; 0: drop them */
    int32_t overwrite;        /* 1: replace existing files without asking */
    int32_t convert_crlf;
    int32_t zipinfo_verbose;
    int32_t case_insensitive; /* 1: include and exclude names match whatever the case */
    int32_t privilege;
    const char *zip_file_name; /* path of the archive */
    const char *extract_dir;   /* folder that receives extracted files */
} UnzipOptions;

/* 100 names; an absent entry is NULL. Names may hold the wildcards * and ?. */
typedef struct UnzipNameList {
    const char *names[100];
} UnzipNameList;

/* Print callback: one message of `length` bytes (also NUL-terminated). Returns 0. */
typedef int32_t (*UnzipPrintFn)(const char *message, uint32_t length);
/* Replace callback: `name` exists already. Returns one of UZ_REPLACE_*. */
typedef int32_t (*UnzipReplaceFn)(const char *name);
/* Password callback: fill `buffer` (of `size` bytes) with a NUL-terminated password
 * for member `name`; return 0, or 1 when there is no password. */
typedef int32_t (*UnzipPasswordFn)(char *buffer, int32_t size, const char *prompt,
                                   const char *name);
/* List callback: one call per member in list mode. */
typedef void (*UnzipListFn)(int64_t uncompressed_size, int64_t compressed_size,
                            int32_t ratio_percent, int16_t month, int16_t day,
                            int16_t year, int16_t hour, int16_t minute,
                            char flag, const char *name, const char *method_name,
                            uint32_t crc32, char encrypted);
/* Service callback: called after each member with its name and uncompressed size
 * (saturated to 32 bits); a non-zero answer stops the call with UZ_STOPPED. */
typedef int32_t (*UnzipServiceFn)(const char *name, uint32_t size);

typedef struct UnzipCallbacks {
    UnzipPrintFn print;
    void *unused_slot;         /* always NULL */
    UnzipReplaceFn replace;
    UnzipPasswordFn password;
    UnzipListFn list;
    UnzipServiceFn service;
    void *reserved[5];         /* zero; never read */
} UnzipCallbacks;

/* Filled by UzpVersion2. */
typedef struct UnzipVersionInfo {
    uint32_t length;              /* set by the caller: sizeof(UnzipVersionInfo) */
    uint32_t flags;               /* bit 0: built with an accelerated inflate */
    char version_text[10];        /* "1.0.0" */
    char date_text[20];           /* build date */
    char inflate_version_text[10];/* version of the inflate library */
    uint8_t version_numbers[16];  /* major, minor, patch, then zero */
} UnzipVersionInfo;

UNZIP32_API int32_t UzpVersion2(UnzipVersionInfo *info);

UNZIP32_API int32_t Wiz_SingleEntryUnzip(int32_t include_count, UnzipNameList *include_names,
                                         int32_t exclude_count, UnzipNameList *exclude_names,
                                         UnzipOptions *options, UnzipCallbacks *callbacks);

/* The records' layouts are fixed: a slip here must break the build, not an archive. */
#if UINTPTR_MAX == 0xffffffffu
UNZIP32_STATIC_ASSERT(sizeof(UnzipOptions) == 68, "UnzipOptions is 68 bytes");
UNZIP32_STATIC_ASSERT(sizeof(UnzipNameList) == 400, "UnzipNameList is 400 bytes");
UNZIP32_STATIC_ASSERT(sizeof(UnzipCallbacks) == 44, "UnzipCallbacks is 44 bytes");
#else
UNZIP32_STATIC_ASSERT(sizeof(UnzipOptions) == 80, "UnzipOptions is 80 bytes");
UNZIP32_STATIC_ASSERT(offsetof(UnzipOptions, zip_file_name) == 64, "zip_file_name at 64");
UNZIP32_STATIC_ASSERT(sizeof(UnzipNameList) == 800, "UnzipNameList is 800 bytes");
UNZIP32_STATIC_ASSERT(sizeof(UnzipCallbacks) == 88, "UnzipCallbacks is 88 bytes");
#endif
UNZIP32_STATIC_ASSERT(offsetof(UnzipOptions, privilege) == 56, "15 flags of 4 bytes");
UNZIP32_STATIC_ASSERT(offsetof(UnzipCallbacks, replace) == 2 * sizeof(void *), "replace slot");
UNZIP32_STATIC_ASSERT(offsetof(UnzipCallbacks, service) == 5 * sizeof(void *), "service slot");
UNZIP32_STATIC_ASSERT(sizeof(UnzipVersionInfo) == 64, "UnzipVersionInfo is 64 bytes");
UNZIP32_STATIC_ASSERT(offsetof(UnzipVersionInfo, date_text) == 18, "date at 18");
UNZIP32_STATIC_ASSERT(offsetof(UnzipVersionInfo, inflate_version_text) == 38, "inflate at 38");
UNZIP32_STATIC_ASSERT(offsetof(UnzipVersionInfo, version_numbers) == 48, "numbers at 48");

#ifdef __cplusplus
}
#endif
#endif
