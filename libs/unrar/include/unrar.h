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

typedef void *RarHandle;

/* Operations of RARProcessFile. */
enum { RAR_SKIP = 0, RAR_TEST = 1, RAR_EXTRACT = 2 };

/* Opening an archive. */
typedef struct RarOpenRecord {
    const char *archive_name;  /* in: path of the archive (the first volume of a set) */
    uint32_t open_mode;        /* in: 1, open for extraction */
    uint32_t open_result;      /* out: 0 when opened, else an error code */
    char *comment_buffer;      /* in: NULL */
    uint32_t comment_buffer_size; /* in: 0 */
    uint32_t comment_size;     /* out */
    uint32_t comment_state;    /* out */
} RarOpenRecord;

/* One entry's header. */
typedef struct RarHeaderRecord {
    char archive_name[260];    /* out: the volume that holds the entry's header */
    char file_name[260];       /* out: the entry's path inside the archive, '/'-separated */
    uint32_t flags;            /* out */
    uint32_t packed_size;      /* out, saturated to 32 bits */
    uint32_t unpacked_size;    /* out, saturated to 32 bits */
    uint32_t host_os;          /* out */
    uint32_t file_crc;         /* out */
    uint32_t file_time;        /* out: DOS date and time */
    uint32_t unpack_version;   /* out */
    uint32_t method;           /* out */
    uint32_t file_attributes;  /* out */
    char *comment_buffer;      /* in: NULL */
    uint32_t comment_buffer_size; /* in: 0 */
    uint32_t comment_size;     /* out */
    uint32_t comment_state;    /* out */
} RarHeaderRecord;

UNRAR_API RarHandle RAROpenArchive(RarOpenRecord *record);
UNRAR_API int32_t RARCloseArchive(RarHandle handle);
UNRAR_API int32_t RARReadHeader(RarHandle handle, RarHeaderRecord *header);
UNRAR_API int32_t RARProcessFile(RarHandle handle, int32_t operation, const char *dest_path,
                                 const char *dest_name);
UNRAR_API void RARSetPassword(RarHandle handle, const char *password);

#if UINTPTR_MAX == 0xffffffffu
UNRAR_STATIC_ASSERT(sizeof(RarOpenRecord) == 28, "RarOpenRecord is 28 bytes");
UNRAR_STATIC_ASSERT(sizeof(RarHeaderRecord) == 572, "RarHeaderRecord is 572 bytes");
#else
UNRAR_STATIC_ASSERT(sizeof(RarOpenRecord) == 40, "RarOpenRecord is 40 bytes");
UNRAR_STATIC_ASSERT(sizeof(RarHeaderRecord) == 584, "RarHeaderRecord is 584 bytes");
#endif
UNRAR_STATIC_ASSERT(offsetof(RarOpenRecord, open_mode) == sizeof(void *), "mode after the name");
UNRAR_STATIC_ASSERT(offsetof(RarHeaderRecord, file_name) == 260, "name at 260");
UNRAR_STATIC_ASSERT(offsetof(RarHeaderRecord, flags) == 520, "nine values at 520");

#ifdef __cplusplus
}
#endif
#endif
