/* c_client.c: a plain C caller of libunzip32, filling the records and callbacks as laid out.
 * Usage: unzip32_c_client list|test|extract ARCHIVE [DIR [NAME...]]
 * Prints the library's messages and listing, then "result N"; exits 0 when the call ran. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "unzip32.h"

static int32_t on_print(const char *message, uint32_t length) {
    fwrite(message, 1, length, stdout);
    return 0;
}

static int32_t on_replace(const char *name) {
    printf("replace? %s\n", name);
    return UZ_REPLACE_NO;
}

static int32_t on_password(char *buffer, int32_t size, const char *prompt, const char *name) {
    const char *pw = getenv("UNZIP32_PASSWORD");
    (void)prompt;
    printf("password? %s\n", name);
    if (!pw || size < 1) return 1;
    strncpy(buffer, pw, (size_t)size - 1);
    buffer[size - 1] = '\0';
    return 0;
}

static void on_list(uint32_t usize, uint32_t csize, int32_t ratio, int16_t month, int16_t day, int16_t year,
                    int16_t hour, int16_t minute, char flag, const char *name, const char *method, uint32_t crc,
                    char encrypted) {
    printf("%c %10lu %10lu %3d%% %04d-%02d-%02d %02d:%02d %08x %-8s %s%s\n", flag, (unsigned long)usize,
           (unsigned long)csize, ratio, year, month, day, hour, minute, crc, method, name,
           encrypted ? " (encrypted)" : "");
}

static int32_t on_service(const char *name, uint32_t size) {
    (void)name;
    (void)size;
    return 0;
}

int main(int argc, char **argv) {
    UnzipOptions options;
    UnzipNameList include, exclude;
    UnzipCallbacks callbacks;
    UnzipVersionInfo version;
    int32_t count = 0, result;
    int i;

    if (argc < 3) {
        fprintf(stderr, "usage: %s list|test|extract ARCHIVE [DIR [NAME...]]\n", argv[0]);
        return 2;
    }
    memset(&version, 0, sizeof version);
    version.length = sizeof version;
    if (UzpVersion2(&version) != 0 || version.version_numbers[0] == 0) {
        fprintf(stderr, "UzpVersion2 failed\n");
        return 1;
    }

    memset(&options, 0, sizeof options);
    options.list = strcmp(argv[1], "list") == 0;
    options.test = strcmp(argv[1], "test") == 0;
    options.honor_dirs = 1;
    options.overwrite = getenv("UNZIP32_OVERWRITE") != NULL;
    options.zip_file_name = argv[2];
    options.extract_dir = argc > 3 ? argv[3] : ".";

    memset(&include, 0, sizeof include);
    memset(&exclude, 0, sizeof exclude);
    for (i = 4; i < argc && count < 100; ++i) include.names[count++] = argv[i];

    memset(&callbacks, 0, sizeof callbacks);
    callbacks.print = on_print;
    callbacks.replace = on_replace;
    callbacks.password = on_password;
    callbacks.list = on_list;
    callbacks.service = on_service;

    result = Wiz_SingleEntryUnzip(count, &include, 0, &exclude, &options, &callbacks);
    printf("result %d\n", (int)result);
    return 0;
}
