// support.h: helpers for the zip engine's tests: a call wrapper that records every callback,
// a small zip writer for hostile archives, and external tools.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "support/temp_dir.h"
#include "unzip32.h"

namespace unzip32_test {

// A fresh folder, removed with its contents at the end of the test.
using zelk::testing::TempDir;

struct Listed {
    int64_t usize, csize;
    int32_t ratio;
    int month, day, year, hour, minute;
    char flag;
    std::string name, method;
    uint32_t crc;
    bool encrypted;
};

// One call of Wiz_SingleEntryUnzip with scripted answers and everything recorded.
struct Call {
    enum Mode { list, test, extract } mode = test;
    std::string archive, dir;
    std::vector<std::optional<std::string>> include, exclude;
    int32_t include_count = -1;  // -1: the size of `include`
    bool honor_dirs = true, overwrite = false, case_insensitive = false;
    std::vector<int32_t> replace_answers;                // used in order; then UZ_REPLACE_NO
    std::vector<std::optional<std::string>> passwords;   // nullopt answers 1 (no password)
    int stop_after = -1;                                 // service callback answers 1 after this many
    int threads = 0;                                     // > 0: that many workers, whatever the work
    std::function<void(const std::string &)> on_member;  // run from the service callback
    int32_t staging = UZ_STAGING_NONE;                   // and its folder:
    std::string staging_folder;

    // Recorded.
    int32_t result = -1;
    std::string raw_messages;
    std::vector<std::string> lines;  // messages split at LF
    std::vector<Listed> listed;
    std::vector<std::string> replace_questions, password_prompts, serviced;

    Call &run();
    bool has_line(const std::string &text) const;  // some line holds `text`
};

// Small zip writer: each field can be set to a lie for hostile archives.
struct Entry {
    std::string name;
    std::string data;
    uint16_t method = 0;                // 0 stored, 8 deflate (made with zlib), 93 zstd; others store `data` as given
    std::optional<std::string> stored;  // the member's bytes as stored, when made elsewhere from `data`
    uint8_t host = 3;
    uint32_t attributes = 0100644u << 16;
    uint16_t flags = 0;
    std::string extra;
    std::optional<std::string> local_name;
    std::optional<std::string> local_extra;  // the local header's extra field, when not `extra`
    std::optional<uint32_t> crc;
    std::optional<uint32_t> central_usize, central_csize;
    std::optional<uint32_t> local_offset;           // central header's offset of the local header
    uint16_t dos_time = 0x6000, dos_date = 0x5021;  // 2020-01-01 12:00
};
struct ZipLayout {
    std::string prefix, comment;
    std::optional<uint16_t> total_override, disk_override, directory_disk_override;
    bool zip64_end = false;  // a ZIP64 end record and locator before the classic one
    bool omit_entries_data = false;
};
std::string make_zip(const std::vector<Entry> &entries, const ZipLayout &layout = {});

// While it lives, no file of this process grows past `bytes` (a write past it fails with
// EFBIG, as a full disk would fail it; SIGXFSZ is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    uint64_t old_cur_, old_max_;
    void (*old_handler_)(int);
};

// A raw deflate stream made by zlib.
std::string raw_deflate(const std::string &data, int level = 6, int strategy = Z_DEFAULT_STRATEGY);
void write_file(const std::string &path, const std::string &data);
std::string read_file(const std::string &path);
bool exists(const std::string &path);
// Runs a program (no shell) in `cwd`; returns its exit status.
int run_tool(const std::vector<std::string> &argv, const std::string &cwd);
bool have_tool(const std::string &name);
// Names below `dir` (recursive, relative, sorted), folders with a trailing '/'.
std::vector<std::string> tree(const std::string &dir);

// The shared zip fixtures (ZELK_SHARED_FIXTURES, or the build's default), their manifest
// (archive -> member -> sha256) and the digest it uses.
std::string zip_fixtures_folder();
std::map<std::string, std::map<std::string, std::string>> read_manifest(const std::string &folder);
std::string sha256_hex(const std::string &data);

}  // namespace unzip32_test
