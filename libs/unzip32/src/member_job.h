// member_job.h: one member's work: what the calling thread decides, what a worker does.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "central_directory.h"
#include "decoders.h"
#include "safe_output/output.h"

namespace unzip32 {

// Set by the calling thread, then run by a worker (or inline), then finished in order by the
// calling thread. `done` hands the results over.
struct Job {
    const Member *member = nullptr;
    std::string label;  // the member's name as printed

    // Set by the calling thread before the job runs.
    bool run_data = false;  // decompress and check the data
    bool extract = false;   // and write it
    bool symlink = false;   // the data is a link target
    bool heavy = false;
    bool commit_here = false;  // the worker may rename into place itself
    bool replace = false;      // ... replacing an existing file
    std::string password;
    safe_output::FolderRef folder;
    std::vector<std::string> folders;
    std::string leaf;
    int64_t mtime = 0;         // computed here: mktime reads the time zone, not thread-safe
    std::string display_path;  // extract_dir + relative path, for the replace question
    std::string note;          // printed before the result (a renamed unsafe path)
    int32_t note_code = 0;
    ThreadBudget *budget = nullptr;                      // held while the job runs; lends helpers for large members
    const std::atomic<bool> *archive_changed = nullptr;  // the file shrank while it was read

    // Results, written by whoever runs the job.
    int32_t code = 0;
    std::string text;  // what happened, after "name: "
    bool decrypted = false;
    bool needs_commit = false;  // file or link waiting for the calling thread
    std::unique_ptr<safe_output::PendingFile> temp;
    std::string link_target;
    bool silent = false;     // no line (a folder dropped by honor_dirs 0)
    bool kept = false;       // an existing file was kept in its place
    bool submitted = false;  // handed to the pool
    std::atomic<bool> done{false};
};
using JobRef = std::shared_ptr<Job>;

// Names in messages with control characters shown as '?'.
std::string printable(std::string_view s);
// The member's modification time, seconds since the epoch.
int64_t member_mtime(const Member &m);
// Does the password fit this member's encryption header? Cheap: no data is decrypted.
bool password_fits(const Member &m, std::span<const uint8_t> data, const std::string &password);
void fail(Job &job, int32_t code, std::string text);
// The reason of a failed write: "disk full" for ENOSPC and EDQUOT, which the caller tells
// from every other write failure by these words; else what failed and why.
std::string write_failure(const safe_output::Error &error);
// Decrypts, decompresses and checks the member's data; writes the file when extracting and
// puts it in place when the job allows. Never throws.
void run_member(Job &job, std::span<const uint8_t> archive, bool mapped, Scratch &scratch,
                const std::atomic<bool> &cancel);

}  // namespace unzip32
