// engine.h: one call's work on one archive: select, then list, test or extract its members.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "split_set.h"
#include "unzip32.h"

namespace unzip32 {

struct Request {
    bool list = false, test = false, honor_dirs = false, overwrite = false, case_insensitive = false;
    std::string archive_label;  // how the archive is named in messages
    std::string extract_dir;
    std::string shown_extract_dir;      // how extract_dir is named in messages and questions
    bool select_by_name = false;        // include_count > 0: only named members
    std::vector<std::string> includes;  // the given (non-null) include patterns
    std::vector<std::string> excludes;
    unsigned threads = 0;                        // 0: one per core, up to a bound
    bool mapped_file = false;                    // the bytes are a read-only file mapping
    const std::atomic<bool> *changed = nullptr;  // raised when the file shrank under the mapping
    PartLayout parts;                            // a split set: where each part lies in the bytes
    // UZ_STAGING_STAGE: decode the plain files into `staging_dir` (then also `extract_dir`),
    // flat, for a later call; UZ_STAGING_USE: extract, taking what was staged there.
    int32_t staging = UZ_STAGING_NONE;
    std::string staging_dir;
};

// Runs the request over the archive bytes; every callback runs on this thread, in
// member order. Returns the most severe code met.
int32_t run_archive(std::span<const uint8_t> data, const Request &request, const UnzipCallbacks *callbacks);

}  // namespace unzip32
