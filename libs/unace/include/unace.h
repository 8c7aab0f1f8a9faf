/* unace.h: reads ACE archives entry by entry and tests or extracts each entry. */
#ifndef UNACE_H
#define UNACE_H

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

/* Operations of ACEProcessFile. */
enum { ACE_SKIP = 0, ACE_TEST = 1, ACE_EXTRACT = 2 };

/* Opening an archive. */
typedef struct AceOpenRecord {
    const char *archive_name;  /* in: path of the archive (the first volume of a set) */
    uint32_t open_mode;        /* in: 1, open for extraction */
    uint32_t open_result;      /* out: 0 when opened, else an error code */
    uint32_t reserved1[2];     /* zero */
    char archive_text[51];     /* zero */
    uint8_t fill;              /* zero */
    char *comment_buffer;      /* in: NULL */
    uint32_t reserved2[3];     /* zero */
} AceOpenRecord;

/* One entry's header. */
typedef struct AceHeaderRecord {
    char archive_name[260];    /* out: the volume that holds the entry's header */
    char file_name[260];       /* out: the entry's path inside the archive, '/'-separated */
    uint32_t values[8];        /* out: flags, packed and unpacked size, CRC-32, time, attributes... */
    char *comment_buffer;      /* in: NULL */
    uint32_t reserved[3];
} AceHeaderRecord;

UNACE_API AceHandle ACEOpenArchive(AceOpenRecord *record);
UNACE_API int32_t ACECloseArchive(AceHandle handle);
UNACE_API int32_t ACEReadHeader(AceHandle handle, AceHeaderRecord *header);
UNACE_API int32_t ACEProcessFile(AceHandle handle, int32_t operation, const char *dest_name);
UNACE_API void ACESetPassword(AceHandle handle, const char *password);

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
UNACE_STATIC_ASSERT(offsetof(AceHeaderRecord, comment_buffer) == 552, "buffer at 552");

#ifdef __cplusplus
}
#endif
#endif
