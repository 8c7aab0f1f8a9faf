/* uzdrive: tests or extracts zip archives through libunzip32, quietly, for timing the engine. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "unzip32.h"

#ifndef UZDRIVE_LIBRARY
#define UZDRIVE_LIBRARY "libunzip32.so"
#endif

typedef int32_t (*VersionFn)(UnzipVersionInfo *);
typedef int32_t (*UnzipFn)(int32_t, UnzipNameList *, int32_t, UnzipNameList *, UnzipOptions *, UnzipCallbacks *);

static int verbose;
static unsigned long message_count;

/* The program's own callbacks keep every message; a benchmark keeps only a count, so the
 * time measured is the engine's, not the caller's string handling. */
static int32_t print_message(const char *message, uint32_t length) {
    message_count++;
    if (verbose) fwrite(message, 1, length, stderr);
    return 0;
}

static int32_t replace_existing(const char *name) {
    (void)name;
    return UZ_REPLACE_ALL;
}

static int32_t no_password(char *buffer, int32_t size, const char *prompt, const char *name) {
    (void)prompt;
    (void)name;
    if (size > 0) buffer[0] = '\0';
    return 1;
}

static void ignore_listing(uint32_t uncompressed_size, uint32_t compressed_size, int32_t ratio_percent, int16_t month,
                           int16_t day, int16_t year, int16_t hour, int16_t minute, char flag, const char *name,
                           const char *method_name, uint32_t crc32, char encrypted) {
    (void)uncompressed_size, (void)compressed_size, (void)ratio_percent, (void)month;
    (void)day, (void)year, (void)hour, (void)minute, (void)flag, (void)name;
    (void)method_name, (void)crc32, (void)encrypted;
}

static int32_t keep_going(const char *name, uint32_t size) {
    (void)name;
    (void)size;
    return 0;
}

static void usage(void) {
    fprintf(stderr,
            "usage: uzdrive [-t | -x DIR] [-l LIBRARY] [-v] ARCHIVE...\n"
            "       uzdrive [-l LIBRARY] -V\n"
            "  -t          test every member (the default)\n"
            "  -x DIR      extract into DIR, keeping the archives' folders, replacing files\n"
            "  -l LIBRARY  the engine to load (default %s)\n"
            "  -v          pass the engine's messages to stderr\n"
            "  -V          print the engine's version and exit\n"
            "Exit status: 0 when every archive gave 0, 1 when one did not, 2 for bad usage.\n",
            UZDRIVE_LIBRARY);
}

int main(int argc, char **argv) {
    const char *library = getenv("UZDRIVE_LIBRARY") ? getenv("UZDRIVE_LIBRARY") : UZDRIVE_LIBRARY;
    const char *extract_dir = NULL;
    int opt, show_version = 0;
    while ((opt = getopt(argc, argv, "tx:l:vVh")) != -1) {
        switch (opt) {
            case 't':
                extract_dir = NULL;
                break;
            case 'x':
                extract_dir = optarg;
                break;
            case 'l':
                library = optarg;
                break;
            case 'v':
                verbose = 1;
                break;
            case 'V':
                show_version = 1;
                break;
            default:
                usage();
                return 2;
        }
    }
    if (optind >= argc && !show_version) {
        usage();
        return 2;
    }

    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fprintf(stderr, "uzdrive: cannot load the engine: %s\n", dlerror());
        return 2;
    }
    /* Copied, not cast: ISO C has no conversion from an object pointer to a function pointer. */
    VersionFn version = NULL;
    UnzipFn unzip = NULL;
    void *symbol = dlsym(handle, "UzpVersion2");
    if (symbol) memcpy(&version, &symbol, sizeof version);
    symbol = dlsym(handle, "Wiz_SingleEntryUnzip");
    if (symbol) memcpy(&unzip, &symbol, sizeof unzip);
    if (!version || !unzip) {
        fprintf(stderr, "uzdrive: %s lacks %s\n", library, version ? "Wiz_SingleEntryUnzip" : "UzpVersion2");
        return 2;
    }

    if (show_version) {
        UnzipVersionInfo info = {.length = sizeof info};
        version(&info);
        /* The texts are fixed-width fields: print no further than their width. */
        printf("engine %.*s, built %.*s, inflate %.*s%s\n", (int)sizeof info.version_text, info.version_text,
               (int)sizeof info.date_text, info.date_text, (int)sizeof info.inflate_version_text,
               info.inflate_version_text, info.flags & 1 ? " (accelerated)" : "");
        return 0;
    }

    /* The engine expects the folder with its trailing separator, as the program passes it. */
    char *folder = NULL;
    if (extract_dir) {
        size_t n = strlen(extract_dir);
        folder = malloc(n + 2);
        if (!folder) return 2;
        memcpy(folder, extract_dir, n + 1);
        if (n == 0 || folder[n - 1] != '/') strcpy(folder + n, "/");
    }

    int failed = 0;
    for (int i = optind; i < argc; i++) {
        UnzipVersionInfo info = {.length = sizeof info};
        version(&info);

        UnzipOptions options = {0};
        options.test = extract_dir == NULL;
        options.honor_dirs = 1;
        options.overwrite = 1;
        options.zip_file_name = argv[i];
        options.extract_dir = folder ? folder : "";
        UnzipNameList include = {{NULL}}, exclude = {{NULL}};
        UnzipCallbacks callbacks = {.print = print_message,
                                    .replace = replace_existing,
                                    .password = no_password,
                                    .list = ignore_listing,
                                    .service = keep_going};
        int32_t code = unzip(0, &include, 0, &exclude, &options, &callbacks);
        if (code != UZ_OK) {
            fprintf(stderr, "uzdrive: %s: the engine returned %d\n", argv[i], (int)code);
            failed = 1;
        }
    }
    if (verbose) fprintf(stderr, "uzdrive: %lu messages\n", message_count);
    free(folder);
    return failed;
}
