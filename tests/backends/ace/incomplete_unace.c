/* incomplete_unace.c: a libunace.so without ACEProcessFile, for the loader's test. */
#include <stddef.h>

void *ACEOpenArchive(void *record) {
    (void)record;
    return NULL;
}
int ACECloseArchive(void *handle) {
    (void)handle;
    return 0;
}
int ACEReadHeader(void *handle, void *header) {
    (void)handle;
    (void)header;
    return 1;
}
int ACESetPassword(void *handle, const char *password) {
    (void)handle;
    (void)password;
    return 0;
}
