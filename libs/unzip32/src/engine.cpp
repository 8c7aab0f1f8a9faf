// engine.cpp: one call's work on one archive: select, then list, test or extract its members.
//
// The calling thread walks the selected members in order. Each member becomes a job; jobs
// that decompress run on a small pool of workers while the calling thread keeps a bounded
// window of them in flight and finishes them strictly in order: it renames files into place
// when a decision is needed, prints each member's line and calls every callback. So the
// callbacks see one thread and the archive's order, whatever the workers do.
#include "engine.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "central_directory.h"
#include "crypto.h"
#include "decoders.h"
#include "member_job.h"
#include "names.h"
#include "safe_output/output.h"
#include "result.h"
#include "worker_pool.h"
#include "zip_format.h"

namespace unzip32 {

namespace {

constexpr int kPasswordAttempts = 3;
constexpr size_t kPasswordBuffer = 257;  // 256 characters and the terminating zero
constexpr uint64_t kMaxLinkTarget = 4095;
// Members of the memory-hungry methods above this size run alone, so that a few large
// dictionaries never add up.
constexpr uint64_t kHeavyMemberSize = uint64_t(8) << 20;

bool is_heavy(const Member &m) {
    return ((m.method == kLzma || m.method == kXz || m.method == kZstd || m.method == kZstdOld) &&
            m.uncompressed_size > kHeavyMemberSize) ||
           m.method == kPpmd;  // its model takes up to 256 MiB whatever the member's size
}

constexpr uint64_t kBudgetedMemberSize = uint64_t(1) << 20;

// How existing files are treated, changed by the replace callback's "all" and "none".
enum class ReplacePolicy { ask, all, none };

// The cores this process may run on (fewer than the machine's under taskset or a cgroup's
// cpuset), up to the engine's bound.
unsigned usable_cores() {
    cpu_set_t set;
    unsigned n = 0;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) n = unsigned(CPU_COUNT(&set));
    if (n == 0) n = std::thread::hardware_concurrency();
    return std::clamp(n, 1u, 16u);
}

// Workers pay only for work they can take off the calling thread: decoding, and creating
// the files. Preparing each member and reporting it stays on the calling thread whatever
// the workers do, and handing members over costs a little more on top, so a worker is
// added only for at least 5 ms of such work and while that work outweighs the calling
// thread's share. Measured: 20,000 members of a dozen bytes test in 16 ms on one thread
// and 35-40 ms on two to four (their decoding is over sooner than the hand-over); 2,000
// text files of 5 KB on average test fastest on four; files created in parallel in one
// folder contend for its lock, so small files extract on four at most.
unsigned workers_for(size_t members, uint64_t bytes, bool extracting) {
    const unsigned cores = usable_cores();
    const double parallel_ms = double(bytes) / 500e3 + (extracting ? double(members) * 0.04 : 0.0);
    const double serial_ms = std::max(double(members) * 0.002, 1e-3);
    const double wanted_ms = std::min(parallel_ms / 5.0, 1.0 + parallel_ms / serial_ms);
    unsigned wanted = unsigned(std::clamp(wanted_ms, 1.0, double(cores)));
    if (extracting && members > 0 && bytes / members < (uint64_t(256) << 10)) wanted = std::min(wanted, 4u);
    return wanted;
}

class Run {
public:
    Run(std::span<const uint8_t> data, const Request &req, const UnzipCallbacks *cb) : data_(data), req_(req) {
        // The six addresses only: the caller's record may end right after the reserved
        // bytes, before the padding of this declaration.
        if (cb) std::memcpy(static_cast<void *>(&cb_), cb, offsetof(UnzipCallbacks, reserved));
    }
    int32_t go();

private:
    void print(const std::string &line) {
        if (!cb_.print) return;
        std::string text = line + '\n';
        cb_.print(text.c_str(), uint32_t(text.size()));
    }
    void note(int32_t code) { code_ = fold_code(code_, code); }
    bool service(const Member &m) {
        if (!cb_.service) return true;
        uint32_t size = m.uncompressed_size > 0xffffffffu ? 0xffffffffu : uint32_t(m.uncompressed_size);
        return cb_.service(m.name.data(), size) == 0;
    }
    void stop() {
        stopped_ = true;
        cancel_ = true;
        note(UZ_STOPPED);
        print(req_.archive_label + ": stopped at the user's request");
    }
    std::vector<const Member *> select();
    int32_t list(const std::vector<const Member *> &members);
    JobRef prepare(const Member &m);
    JobRef prepare_staging(const Member &m);
    bool take_staged(const Member &m, Job &job);
    std::string staged_name(const Member &m) const;
    bool obtain_password(const Member &m, Job &job);
    void dispatch(JobRef job);
    void finish_front();
    void drain() {
        while (!in_flight_.empty()) finish_front();
    }
    void finish(Job &job);
    void start_releasing();
    void release_behind(const Member &m);
    void commit(Job &job);

    std::span<const uint8_t> data_;
    const Request &req_;
    UnzipCallbacks cb_{};
    Archive archive_;
    int32_t code_ = 0;
    std::atomic<bool> cancel_{false};
    bool stopped_ = false;
    std::unique_ptr<ThreadBudget> own_budget_;
    ThreadBudget *budget_ = nullptr;
    std::unique_ptr<Pool> pool_;
    std::deque<JobRef> in_flight_;
    bool in_file_order_ = false;
    uint64_t released_ = 0;  // mapped bytes before this are given back
    size_t window_ = 1;
    size_t heavy_in_flight_ = 0;
    safe_output::FolderTree tree_;
    ReplacePolicy policy_ = ReplacePolicy::ask;
    // Hashes of the relative paths written by this call: at hundreds of thousands of members
    // the paths themselves would be most of the engine's memory. Two paths sharing a hash
    // only send the second one the careful way, decided in order on this thread.
    std::unordered_set<uint64_t> targets_;
    std::vector<std::pair<safe_output::FolderRef, int64_t>> folder_times_;  // set last: files change them
    std::optional<std::string> last_password_;
    bool password_declined_ = false;
    bool disk_full_met_ = false;  // a member of this call could not be written for want of space
    // UZ_STAGING_USE: the folder the members were staged into ahead of this call.
    std::unique_ptr<safe_output::Folder> staged_;
    size_t password_skips_ = 0, decrypted_ = 0;
    size_t ok_ = 0, kept_ = 0, skipped_ = 0, failed_ = 0;  // kept: an existing file left in place
};

std::vector<const Member *> Run::select() {
    std::vector<const Member *> out;
    std::vector<bool> used(req_.includes.size(), false);
    for (const Member &m : archive_.members) {
        if (m.duplicate) {
            print(printable(m.name) + ": listed twice in the central directory; read once");
            continue;
        }
        bool take = !req_.select_by_name;
        for (size_t k = 0; k < req_.includes.size(); ++k) {
            // An empty name selects nothing: callers pass empty entries for "not this one".
            if (!req_.includes[k].empty() && wildcard_match(req_.includes[k], m.name, req_.case_insensitive)) {
                take = true;
                used[k] = true;
            }
        }
        for (const auto &ex : req_.excludes)
            if (take && !ex.empty() && wildcard_match(ex, m.name, req_.case_insensitive)) take = false;
        if (take) out.push_back(&m);
    }
    bool unmatched = false;
    for (size_t k = 0; k < req_.includes.size(); ++k) {
        if (req_.includes[k].empty() || used[k]) continue;
        print(printable(req_.includes[k]) + ": no member matches this name");
        unmatched = true;
    }
    if (archive_.members.empty()) {
        // A valid archive with nothing in it: not an error, and said as what it is.
        print(req_.archive_label + ": empty archive");
    } else if (req_.select_by_name && out.empty()) {
        print(req_.archive_label + ": no member matched the selection");
        note(UZ_NO_MATCH);
    } else if (unmatched) {
        note(UZ_WARNING);
    }
    return out;
}

int32_t Run::list(const std::vector<const Member *> &members) {
    for (const Member *mp : members) {
        const Member &m = *mp;
        int month, day, year, hour, minute;
        if (m.mtime_utc) {
            time_t t = time_t(*m.mtime_utc);
            struct tm tm {};
            localtime_r(&t, &tm);
            month = tm.tm_mon + 1, day = tm.tm_mday, year = tm.tm_year + 1900, hour = tm.tm_hour, minute = tm.tm_min;
        } else {
            month = (m.dos_date >> 5) & 15, day = m.dos_date & 31, year = 1980 + (m.dos_date >> 9);
            hour = m.dos_time >> 11, minute = (m.dos_time >> 5) & 63;
        }
        int32_t ratio = 0;
        if (m.uncompressed_size > 0) {
            double r = 100.0 * (1.0 - double(m.compressed_size) / double(m.uncompressed_size));
            ratio = int32_t(std::clamp(r, -999.0, 100.0) + (r >= 0 ? 0.5 : -0.5));
        }
        char flag = m.is_directory() ? 'd' : m.is_symlink() ? 'l' : '-';
        // The list callback's sizes are 32-bit; a larger member's size comes as a line.
        auto narrow = [](uint64_t size) { return size > 0xffffffffu ? 0xffffffffu : uint32_t(size); };
        if (m.uncompressed_size > 0xffffffffu || m.compressed_size > 0xffffffffu)
            print(printable(m.name) + ": " + std::to_string(m.uncompressed_size) + " bytes");
        if (cb_.list)
            cb_.list(narrow(m.uncompressed_size), narrow(m.compressed_size), ratio, int16_t(month), int16_t(day),
                     int16_t(year), int16_t(hour), int16_t(minute), flag, m.name.data(), method_name(m.method), m.crc,
                     m.encrypted() ? 1 : 0);
        if (m.fault != MemberFault::none) {
            print(printable(m.name) + ": " + m.fault_text);
            note(m.fault == MemberFault::spanned ? UZ_UNSUPPORTED : UZ_FORMAT_ERROR);
        }
        if (!service(m)) {
            stop();
            return code_;
        }
    }
    char buf[64];
    snprintf(buf, sizeof(buf), ": %zu member%s listed", members.size(), members.size() == 1 ? "" : "s");
    print(req_.archive_label + buf);
    return code_;
}

bool Run::obtain_password(const Member &m, Job &job) {
    const PartLayout *parts = req_.parts.empty() ? nullptr : &req_.parts;
    if (last_password_ && password_fits(m, data_, parts, *last_password_)) {
        job.password = *last_password_;
        return true;
    }
    auto skip = [&](const char *why) {
        ++password_skips_;
        fail(job, UZ_WARNING, why);
        return false;
    };
    if (password_declined_ || !cb_.password) return skip("skipped: it is encrypted and no password was given");
    // The question must come after every earlier member's line.
    drain();
    if (stopped_) return false;
    std::string prompt = "Password for " + job.label + ": ";
    for (int attempt = 1; attempt <= kPasswordAttempts; ++attempt) {
        char buffer[kPasswordBuffer] = {};
        if (cb_.password(buffer, int32_t(sizeof(buffer)), prompt.c_str(), m.name.data()) != 0) {
            password_declined_ = true;
            return skip("skipped: it is encrypted and no password was given");
        }
        std::string password(buffer, strnlen(buffer, sizeof(buffer) - 1));
        if (password_fits(m, data_, parts, password)) {
            last_password_ = password;
            job.password = std::move(password);
            return true;
        }
        print(job.label + (attempt < kPasswordAttempts ? ": wrong password, asking again" : ": wrong password"));
    }
    return skip("skipped: no right password was given");
}

// The staged file's name says which member it holds: its place in the directory, where its
// data lies, and what the data must give. A staged file made for another member (or another
// archive) is not taken for this one.
std::string Run::staged_name(const Member &m) const {
    char name[96];
    snprintf(name, sizeof(name), "%zu-%llx-%08x-%llx", size_t(&m - archive_.members.data()),
             static_cast<unsigned long long>(m.local_offset), m.crc,
             static_cast<unsigned long long>(m.uncompressed_size));
    return name;
}

// Staging decodes what needs no question and no order: plain files, not encrypted (the
// password is asked in the archive's turn), not links (they change what later paths lead
// to), into the one staging folder under names of their own. Everything else is left for
// the turn and says nothing here.
JobRef Run::prepare_staging(const Member &m) {
    auto job = std::make_shared<Job>();
    Job &j = *job;
    j.member = &m;
    j.label = printable(m.name);
    j.done = true;
    j.silent = true;
    if (m.fault != MemberFault::none || m.is_directory() || m.is_symlink() || m.encrypted() ||
        !method_supported(m.method))
        return job;
    j.silent = false;
    j.archive_changed = req_.changed;
    j.parts = req_.parts.empty() ? nullptr : &req_.parts;
    j.run_data = j.extract = true;
    j.heavy = is_heavy(m);
    j.folder = tree_.root();
    j.leaf = staged_name(m);
    j.commit_here = true;
    j.mtime = member_mtime(m);
    j.done = false;
    return job;
}

// A member staged ahead of this call: its file is moved into the member's folder, finished
// and checked as it was when staged, and from here on it is put in place like any decoded
// member (commit: the same replace question and lines). False when there is none to take.
bool Run::take_staged(const Member &m, Job &job) {
    if (!staged_ || job.symlink || m.encrypted()) return false;
    const std::string name = staged_name(m);
    struct stat st;
    if (fstatat(staged_->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        uint64_t(st.st_size) != m.uncompressed_size)
        return false;
    auto file = std::make_unique<safe_output::PendingFile>();
    safe_output::Error error;
    if (!file->Adopt(job.folder, staged_->fd, name, error)) return false;
    job.temp = std::move(file);
    job.needs_commit = true;
    job.done = true;
    return true;
}

JobRef Run::prepare(const Member &m) {
    if (req_.staging == UZ_STAGING_STAGE) return prepare_staging(m);
    auto job = std::make_shared<Job>();
    Job &j = *job;
    j.member = &m;
    j.label = printable(m.name);
    j.done = true;  // until it turns out to need a worker
    j.archive_changed = req_.changed;
    j.parts = req_.parts.empty() ? nullptr : &req_.parts;
    const bool extract = !req_.test;
    safe_output::Error error;

    if (m.fault != MemberFault::none) {
        fail(j, m.fault == MemberFault::spanned ? UZ_UNSUPPORTED : UZ_FORMAT_ERROR, m.fault_text);
        return job;
    }
    if (m.is_directory()) {
        if (!extract) {
            j.text = "OK";
        } else if (!req_.honor_dirs) {
            j.silent = true;
        } else {
            SafePath p = make_safe_path(m.name, m.dos_names(), true);
            if (p.altered) {
                j.note = "unsafe parts of its name were removed; created as " + printable(p.joined());
                j.note_code = UZ_WARNING;
            }
            // "./" (tar-style archivers store the root they started from) is the
            // extraction folder itself, which exists by now.
            if (p.folders.empty() && !p.altered && !m.name.empty())
                j.text = "OK";
            else if (p.folders.empty())
                fail(j, UZ_WARNING, "skipped: it has no usable name");
            else if (safe_output::FolderRef f = tree_.Open(p.folders, true, error)) {
                j.text = tree_.created_last() ? "folder created" : "folder already there";
                folder_times_.emplace_back(std::move(f), member_mtime(m));
            } else {
                fail(j, UZ_DISK_FULL, write_failure(error));
            }
        }
        return job;
    }
    if (m.encrypted() && (m.flags & kFlagStrongEncryption)) {
        fail(j, UZ_UNSUPPORTED, "it uses strong encryption, which is not supported");
        return job;
    }
    if (m.method == kAesMarker || (m.aes && (m.aes_strength < 1 || m.aes_strength > 3 || !m.encrypted()))) {
        fail(j, UZ_UNSUPPORTED, "it uses an unknown kind of encryption");
        return job;
    }
    if (!method_supported(m.method)) {
        fail(j, UZ_UNSUPPORTED,
             std::string("its compression method (") + method_name(m.method) + ", " + std::to_string(m.method) +
                 ") is not supported");
        return job;
    }
    if (m.aes && !WinZipAes::available()) {
        fail(j, UZ_UNSUPPORTED, "it uses WinZip AES, and libcrypto, which decrypts it, cannot be loaded");
        return job;
    }
    if (m.encrypted()) {
        uint64_t overhead = m.aes
                                ? WinZipAes::salt_size(m.aes_strength) + WinZipAes::kVerifierSize + WinZipAes::kMacSize
                                : kZipCryptoHeader;
        if (m.compressed_size < overhead) {
            fail(j, UZ_FORMAT_ERROR, "its encrypted data is too short to be real");
            return job;
        }
    }
    j.run_data = true;
    j.extract = extract;
    j.symlink = extract && m.is_symlink();
    j.heavy = is_heavy(m);
    if (j.symlink && m.uncompressed_size > kMaxLinkTarget) {
        fail(j, UZ_FORMAT_ERROR, "its link target is too long to be real");
        return job;
    }
    if (extract) {
        SafePath p = make_safe_path(m.name, m.dos_names(), false);
        if (!req_.honor_dirs) p.folders.clear();
        if (p.leaf.empty()) {
            fail(j, UZ_WARNING, "skipped: it has no usable name");
            return job;
        }
        if (p.altered) {
            j.note = "unsafe parts of its name were removed; written as " + printable(p.joined());
            j.note_code = UZ_WARNING;
        }
        j.folder = tree_.Open(p.folders, true, error);
        if (!j.folder) {
            fail(j, UZ_DISK_FULL, write_failure(error));
            return job;
        }
        std::string relative = p.joined();
        std::string dir = req_.shown_extract_dir;
        if (!dir.empty() && dir.back() != '/') dir += '/';
        j.display_path = dir + relative;
        // A second member for the same path must be decided in order, by this thread.
        bool first_for_path = targets_.insert(std::hash<std::string_view>{}(relative)).second;
        j.commit_here = first_for_path && !j.symlink;
        j.replace = req_.overwrite || policy_ == ReplacePolicy::all;
        j.folders = std::move(p.folders);
        j.leaf = std::move(p.leaf);
        j.mtime = member_mtime(m);
    }
    if (extract && take_staged(m, j)) return job;
    if (m.encrypted() && !obtain_password(m, j)) return job;
    j.done = false;
    return job;
}

void Run::dispatch(JobRef job) {
    if (stopped_) return;
    if (!job->done) {
        // Keep a bounded window in flight; memory-hungry members run alone.
        while (!in_flight_.empty() && (in_flight_.size() >= window_ || heavy_in_flight_ > 0 || job->heavy)) {
            finish_front();
            if (stopped_) return;
        }
        // Members that take a while count against the thread budget; small ones are over
        // in microseconds, sooner than a large member next to them could use the thread.
        if (job->member->uncompressed_size >= kBudgetedMemberSize) {
            job->budget = budget_;
            budget_->hold();
        }
        if (pool_->inline_only()) {
            Pool::run(*job, data_, req_.mapped_file, thread_scratch(), cancel_);
            job->done = true;
        } else {
            if (job->heavy) ++heavy_in_flight_;
            job->submitted = true;
            pool_->submit(job);
        }
    }
    // A link changes what later paths lead to: it is in place before the next member starts.
    bool settle = job->symlink;
    in_flight_.push_back(std::move(job));
    if (settle) drain();
    while (!in_flight_.empty() && in_flight_.front()->done && !stopped_) finish_front();
}

// The mapped archive's pages count in the process's memory while they stay mapped. Reading
// the directory touched every local header, so all of them go once it is read; then, as
// members finish in order, the pages behind them go too, when the members lie in the file in
// the directory's order (as writers put them), so that no member still to come reads there.
// Touching a page again reads it back from the page cache.
void Run::start_releasing() {
    if (!req_.mapped_file) return;
    release_mapped(data_);
    uint64_t last = 0;
    in_file_order_ = true;
    for (const Member &m : archive_.members) {
        if (m.local_offset < last) in_file_order_ = false;
        last = m.local_offset;
    }
}

void Run::release_behind(const Member &m) {
    constexpr uint64_t kStep = uint64_t(1) << 20;
    if (!req_.mapped_file || !in_file_order_) return;
    const uint64_t end = std::min<uint64_t>(m.data_end, data_.size());
    if (end < released_ + kStep) return;
    release_mapped(data_.subspan(size_t(released_), size_t(end - released_)));
    released_ = end;
}

void Run::finish_front() {
    JobRef job = std::move(in_flight_.front());
    in_flight_.pop_front();
    if (!job->done) pool_->wait(*job);
    if (job->heavy && job->submitted) --heavy_in_flight_;
    release_behind(*job->member);
    if (!stopped_) {
        finish(*job);
    } else if (job->code == 0 && job->extract && !job->needs_commit && !job->text.empty()) {
        // Put in place by its worker before the stop: it is on disk, so it is reported.
        print(job->label + ": " + job->text);
    }
}

void Run::commit(Job &job) {
    safe_output::Error error;
    auto attempt = [&](bool replace) {
        return job.symlink ? safe_output::MakeSymlink(*job.folder, job.leaf, job.link_target, replace, error)
                           : job.temp->Commit(job.leaf, replace, error);
    };
    const char *done_text = job.symlink ? "link created" : "extracted";
    if (attempt(req_.overwrite || policy_ == ReplacePolicy::all)) {
        job.text = done_text;
        return;
    }
    if (error.problem != safe_output::Problem::kExists) return fail(job, UZ_DISK_FULL, write_failure(error));
    bool replace = false;
    if (policy_ != ReplacePolicy::none && cb_.replace) {
        switch (cb_.replace(job.display_path.c_str())) {
            case UZ_REPLACE_YES:
                replace = true;
                break;
            case UZ_REPLACE_ALL:
                replace = true;
                policy_ = ReplacePolicy::all;
                break;
            case UZ_REPLACE_NONE:
                policy_ = ReplacePolicy::none;
                break;
            default:
                break;  // UZ_REPLACE_NO, and anything unknown, keeps the file
        }
    }
    job.kept = !replace;
    if (!replace) {
        if (job.temp) job.temp->Discard();
        job.text = "skipped: the existing file is kept";
        return;
    }
    if (attempt(true))
        job.text = done_text;
    else
        fail(job, UZ_DISK_FULL, write_failure(error));
}

void Run::finish(Job &job) {
    const Member &m = *job.member;
    if (job.silent) return;
    if (!job.note.empty()) {
        print(job.label + ": " + job.note);
        note(job.note_code);
    }
    // A member written beside one that filled the disk met the full disk too; that one's file
    // is gone by now, so this one is written once more before it is called a failure.
    if (job.disk_full && disk_full_met_) {
        clear_results(job);
        Pool::run(job, data_, req_.mapped_file, thread_scratch(), cancel_);
    }
    if (job.disk_full) disk_full_met_ = true;
    if (job.decrypted) ++decrypted_;
    if (job.code == 0 && job.needs_commit) commit(job);
    note(job.code);
    print(job.label + ": " + job.text);
    if (job.kept)
        ++kept_;
    else if (job.code == 0)
        ++ok_;
    else if (job.code == UZ_WARNING)
        ++skipped_;
    else
        ++failed_;
    if (!service(m)) stop();
}

int32_t Run::go() {
    OpenResult opened = read_central_directory(data_, req_.parts, req_.mapped_file);
    // Whatever zeros in place of vanished pages parsed as is of no interest; the caller
    // says that the archive changed.
    if (req_.changed && req_.changed->load(std::memory_order_acquire)) return UZ_DATA_ERROR;
    if (!opened.archive) {
        print(req_.archive_label + ": " + opened.error.text);
        return opened.error.code;
    }
    archive_ = std::move(*opened.archive);
    for (const std::string &warning : archive_.warnings) print(req_.archive_label + ": warning: " + warning);
    start_releasing();
    std::vector<const Member *> selected = select();
    if (selected.empty()) return code_;
    if (req_.list) return list(selected);
    safe_output::Error root_error;
    if (req_.staging != UZ_STAGING_NONE) {
        // The caller's folder, never made here: staging writes nowhere else.
        const int fd = open(req_.staging_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && req_.staging == UZ_STAGING_STAGE) {
            print(req_.archive_label + ": cannot open the staging folder: " + safe_output::ErrnoText(errno));
            return fold_code(code_, UZ_DISK_FULL);
        }
        if (fd >= 0) staged_ = std::make_unique<safe_output::Folder>(fd);
        if (req_.staging == UZ_STAGING_STAGE) {
            cb_.replace = nullptr;
            cb_.password = nullptr;
            policy_ = ReplacePolicy::none;
        }
    }
    if (!req_.test && !tree_.OpenRoot(req_.extract_dir, root_error)) {
        print(req_.archive_label + ": cannot open the extraction folder " + req_.shown_extract_dir + ": " +
              safe_output::ErrnoText(root_error.err));
        return fold_code(code_, UZ_DISK_FULL);
    }

    size_t with_data = 0;
    uint64_t bytes = 0;
    for (const Member *m : selected) {
        if (m->is_directory() || m->fault != MemberFault::none) continue;
        ++with_data;
        bytes += m->uncompressed_size;
    }
    // All the threads this call may keep busy, workers and the helpers that one large member
    // may borrow to inflate on several cores: one budget for the process, shared by calls
    // that run at the same time (a batch run tests several archives at once), so that a large
    // member splits only over cores the other calls leave idle. UNZIP32_THREADS gives each
    // call a budget of its own.
    if (req_.threads) {
        own_budget_ = std::make_unique<ThreadBudget>(int(req_.threads));
        budget_ = own_budget_.get();
    } else {
        static ThreadBudget *shared = new ThreadBudget(int(usable_cores()));  // lives as long as the process
        budget_ = shared;
    }
    unsigned threads = req_.threads ? req_.threads : workers_for(with_data, bytes, !req_.test);
    threads = unsigned(std::min<size_t>(threads, with_data));
    pool_ = std::make_unique<Pool>(threads >= 2 ? threads : 0, data_, req_.mapped_file, cancel_);
    // Deep enough for every worker to hold a full batch and have the next one queued; each
    // job in flight may hold a file descriptor, so it stays well below the usual limit.
    window_ = threads >= 2 ? std::min<size_t>(256, 24 * size_t(threads)) : 1;

    for (const Member *m : selected) {
        if (stopped_) break;
        dispatch(prepare(*m));
    }
    if (stopped_) cancel_ = true;
    drain();
    pool_.reset();  // joins the workers before the archive goes away
    for (const auto &[folder, mtime] : folder_times_) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(mtime), 0}};
        futimens(folder->fd, times);
    }

    // Encrypted members were met but not one could be opened: say so with its own code.
    if (password_skips_ > 0 && decrypted_ == 0) note(UZ_BAD_PASSWORD);
    if (!stopped_) {
        const char *verb = req_.test ? "tested" : "extracted";
        char buf[160];
        size_t n = ok_ + kept_ + skipped_ + failed_;
        if (kept_ == 0 && skipped_ == 0 && failed_ == 0)
            snprintf(buf, sizeof(buf), ": %zu member%s %s, no errors", n, n == 1 ? "" : "s", verb);
        else if (kept_ > 0)
            // Kept files are the user's choice, not errors, but the line must not call them extracted.
            snprintf(buf, sizeof(buf), ": %zu member%s: %zu extracted, %zu kept as they were, %zu skipped, %zu failed",
                     n, n == 1 ? "" : "s", ok_, kept_, skipped_, failed_);
        else
            snprintf(buf, sizeof(buf), ": %zu member%s %s: %zu OK, %zu skipped, %zu failed", n, n == 1 ? "" : "s", verb,
                     ok_, skipped_, failed_);
        print(req_.archive_label + buf);
    }
    return code_;
}

}  // namespace

int32_t run_archive(std::span<const uint8_t> data, const Request &request, const UnzipCallbacks *callbacks) {
    Run run(data, request, callbacks);
    return run.go();
}

}  // namespace unzip32
