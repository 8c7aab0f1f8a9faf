/* fake_libunzip32.c: a tiny libunzip32.so that reports, through the program's own
 * callbacks, how the records looked from the library's side of the interface. */
#include <stdio.h>
#include <string.h>

#include "unzip32.h"

static int version_ok;

static int blanks(const char *text, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (text[i] != ' ') return 0;
    }
    return text[count] == '\0';
}

UNZIP32_API int32_t UzpVersion2(UnzipVersionInfo *info) {
    version_ok = info->length == 64 && blanks(info->version_text, 9) && blanks(info->date_text, 19) &&
                 blanks(info->inflate_version_text, 9);
    /* Fill the record as a real library does, so that a stale one would show. */
    strcpy(info->version_text, "9.9.9");
    strcpy(info->date_text, "fake");
    return 0;
}

#ifndef FAKE_WITHOUT_WIZ
static int ends_with(const char *text, const char *tail) {
    size_t n = strlen(text), m = strlen(tail);
    return n >= m && strcmp(text + n - m, tail) == 0;
}

static void say(UnzipCallbacks *callbacks, const char *text) { callbacks->print(text, (uint32_t)strlen(text)); }

UNZIP32_API int32_t Wiz_SingleEntryUnzip(int32_t include_count, UnzipNameList *include_names, int32_t exclude_count,
                                         UnzipNameList *exclude_names, UnzipOptions *options,
                                         UnzipCallbacks *callbacks) {
    char line[1024];
    const int32_t *flags = &options->extract_only_newer;
    /* The 20 bytes after the six addresses: no staging, and the reserved rest zero. */
    int reserved_zero = callbacks->staging == NULL;
    for (size_t i = 0; i < sizeof callbacks->reserved; ++i) reserved_zero &= callbacks->reserved[i] == 0;

    snprintf(line, sizeof line, "version %s\n", version_ok ? "ok" : "bad");
    say(callbacks, line);
    line[0] = '\0';
    for (int i = 0; i < 15; ++i) {
        snprintf(line + strlen(line), sizeof line - strlen(line), "%ld ", (long)flags[i]);
    }
    strcat(line, "\n");
    say(callbacks, line);
    snprintf(line, sizeof line, "zip [%s] dir [%s]\n", options->zip_file_name, options->extract_dir);
    say(callbacks, line);
    snprintf(line, sizeof line, "include %ld [%s] [%s] exclude %ld [%s]\n", (long)include_count,
             include_names->names[0] ? include_names->names[0] : "(null)",
             include_names->names[99] ? include_names->names[99] : "(null)", (long)exclude_count,
             exclude_names->names[0] ? exclude_names->names[0] : "(null)");
    say(callbacks, line);
    snprintf(line, sizeof line, "slots %s %s\n", callbacks->unused_slot ? "set" : "empty",
             reserved_zero ? "zero" : "set");
    say(callbacks, line);

    if (ends_with(options->zip_file_name, "list.zip")) {
        /* A member of 4 GiB or more: its exact size comes as a line before its list call. */
        say(callbacks, "dir/member.txt: 123456789012 bytes\n");
        callbacks->list(0xFFFFFFFFu, 1, 0, 12, 31, 1999, 9, 5, ' ', "dir/member.txt", "Deflate", 0, 0);
    }
    if (ends_with(options->zip_file_name, "ask.zip")) {
        char password[8];
        int32_t replace = callbacks->replace("old.txt");
        int32_t got = callbacks->password(password, (int32_t)sizeof password, "pw", "m");
        snprintf(line, sizeof line, "replace %ld password %ld [%s]\n", (long)replace, (long)got,
                 got == 0 ? password : "");
        say(callbacks, line);
    }
    if (ends_with(options->zip_file_name, "throw.zip")) {
        callbacks->replace("old.txt");
        if (callbacks->service("old.txt", 0) != 0) return UZ_STOPPED;
        say(callbacks, "went on\n");
    }
    return ends_with(options->zip_file_name, "big.zip") ? 70000 : 0;
}
#endif
