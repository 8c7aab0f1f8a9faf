// engine.cpp: one call's work on one archive: select, then list, test or extract its members.
//
// The calling thread walks the selected members in order. Each member becomes a job; jobs
// that decompress run on a small pool of workers while the calling thread keeps a bounded
// window of them in flight and finishes them strictly in order: it renames files into place
// when a decision is needed, prints each member's line and calls every callback. So the
// callbacks see one thread and the archive's order, whatever the workers do.
#include "engine.h"

#include <fcntl.h>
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
#include <set>
#include <thread>

#include "central_directory.h"
#include "crypto.h"
#include "decoders.h"
#include "names.h"
#include "output.h"
#include "result.h"
#include "zip_format.h"

namespace unzip32 {

namespace {

constexpr int kPasswordAttempts = 3;
constexpr size_t kPasswordBuffer = 257;  // 256 characters and the terminating zero
constexpr uint64_t kMaxLinkTarget = 4095;
// Members of the memory-hungry methods above this size run alone, so that a few large
// dictionaries never add up.
constexpr uint64_t kHeavyMemberSize = uint64_t(8) << 20;

// Names in messages: control characters would break the one-line-per-member log.
std::string printable(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (uint8_t(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

int64_t dos_to_unix(uint16_t date, uint16_t time) {
    struct tm tm {};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    tm.tm_isdst = -1;
    return int64_t(mktime(&tm));
}

int64_t member_mtime(const Member &m) { return m.mtime_utc ? *m.mtime_utc : dos_to_unix(m.dos_date, m.dos_time); }

// How existing files are treated, changed by the replace callback's "all" and "none".
enum class ReplacePolicy { ask, all, none };

struct Job {
    const Member *member = nullptr;
    std::string label;  // the member's name as printed

    // Set by the calling thread before the job runs.
    bool run_data = false;       // decompress and check the data
    bool extract = false;        // and write it
    bool symlink = false;        // the data is a link target
    bool heavy = false;
    bool commit_here = false;    // the worker may rename into place itself
    bool replace = false;        // ... replacing an existing file
    std::string password;
    FolderRef folder;
    std::vector<std::string> folders;
    std::string leaf;
    std::string display_path;    // extract_dir + relative path, for the replace question
    std::string note;            // printed before the result (a renamed unsafe path)
    int32_t note_code = 0;

    // Results, written by whoever runs the job.
    int32_t code = 0;
    std::string text;            // what happened, after "name: "
    bool decrypted = false;
    bool needs_commit = false;   // file or link waiting for the calling thread
    std::unique_ptr<TempFile> temp;
    std::string link_target;
    bool committed = false;
    bool silent = false;         // no line (a folder dropped by honor_dirs 0)
    bool submitted = false;      // handed to the pool
    std::atomic<bool> done{false};
};
using JobRef = std::shared_ptr<Job>;

// ---- decryption inputs ----------------------------------------------------------------

class ZipCryptoInput final : public Input {
public:
    ZipCryptoInput(std::span<const uint8_t> data, ZipCrypto cipher, AlignedBuffer &buf, bool mapped)
        : data_(data), cipher_(cipher), buf_(buf), mapped_(mapped) {}
    std::span<const uint8_t> next() override {
        if (mapped_ && pos_ > 0) release_mapped(data_.subspan(0, pos_));
        size_t n = std::min(data_.size() - pos_, buf_.size());
        std::memcpy(buf_.data(), data_.data() + pos_, n);
        cipher_.decrypt(buf_.data(), n);
        pos_ += n;
        return {buf_.data(), n};
    }

private:
    std::span<const uint8_t> data_;
    ZipCrypto cipher_;
    AlignedBuffer &buf_;
    bool mapped_;
    size_t pos_ = 0;
};

class AesInput final : public Input {
public:
    AesInput(std::span<const uint8_t> data, WinZipAes &aes, AlignedBuffer &buf, bool mapped)
        : data_(data), aes_(aes), buf_(buf), mapped_(mapped) {}
    std::span<const uint8_t> next() override {
        if (failed_) return {};
        if (mapped_ && pos_ > 0) release_mapped(data_.subspan(0, pos_));
        size_t n = std::min(data_.size() - pos_, buf_.size());
        std::memcpy(buf_.data(), data_.data() + pos_, n);
        if (n && !aes_.decrypt(buf_.data(), n)) {
            failed_ = true;
            return {};
        }
        pos_ += n;
        return {buf_.data(), n};
    }
    bool failed() const override { return failed_; }

private:
    std::span<const uint8_t> data_;
    WinZipAes &aes_;
    AlignedBuffer &buf_;
    bool mapped_;
    size_t pos_ = 0;
    bool failed_ = false;
};

uint8_t zipcrypto_check_byte(const Member &m) {
    return (m.flags & kFlagDataDescriptor) ? uint8_t(m.dos_time >> 8) : uint8_t(m.crc >> 24);
}

// Does the password fit this member's encryption header? Cheap: no data is decrypted.
bool password_fits(const Member &m, std::span<const uint8_t> data, const std::string &password) {
    if (m.aes) {
        WinZipAes aes;
        size_t salt = WinZipAes::salt_size(m.aes_strength);
        return aes.start(password, m.aes_strength, data.data(), data.data() + salt);
    }
    return zipcrypto_password_fits(password, data.data(), zipcrypto_check_byte(m));
}

// ---- the work on one member's data, run by a worker --------------------------------------

void fail(Job &job, int32_t code, std::string text) {
    job.code = code;
    job.text = std::move(text);
}

void run_data(Job &job, std::span<const uint8_t> archive, bool mapped, Scratch &scratch,
              const std::atomic<bool> &cancel) {
    const Member &m = *job.member;
    auto data = archive.subspan(m.data_offset, m.compressed_size);

    std::optional<PlainInput> plain;
    std::optional<ZipCryptoInput> zipcrypto;
    std::optional<AesInput> aes_input;
    WinZipAes aes;
    Input *in = nullptr;
    std::span<const uint8_t> mac;
    if (!m.encrypted()) {
        plain.emplace(data, mapped);
        in = &*plain;
    } else if (m.aes) {
        size_t salt = WinZipAes::salt_size(m.aes_strength);
        if (!aes.start(job.password, m.aes_strength, data.data(), data.data() + salt))
            return fail(job, UZ_BAD_PASSWORD, "wrong password");
        size_t head = salt + WinZipAes::kVerifierSize;
        mac = data.subspan(data.size() - WinZipAes::kMacSize);
        aes_input.emplace(data.subspan(head, data.size() - head - WinZipAes::kMacSize), aes, scratch.input, mapped);
        in = &*aes_input;
    } else {
        ZipCrypto cipher(job.password);
        if (!cipher.start(data.data(), zipcrypto_check_byte(m)))
            return fail(job, UZ_BAD_PASSWORD, "wrong password");
        zipcrypto.emplace(data.subspan(kZipCryptoHeader), cipher, scratch.input, mapped);
        in = &*zipcrypto;
    }
    job.decrypted = m.encrypted();

    std::string error;
    int fd = -1;
    if (job.extract && !job.symlink) {
        job.temp = std::make_unique<TempFile>();
        if (!job.temp->create(job.folder, error)) return fail(job, UZ_DISK_FULL, error);
        fd = job.temp->fd();
    }
    Sink sink(m.uncompressed_size, fd, &cancel, job.symlink ? &job.link_target : nullptr);
    DecodeStatus status = decode(m.method, *in, m.uncompressed_size, sink, scratch);
    if (cancel.load(std::memory_order_relaxed)) return fail(job, UZ_STOPPED, "stopped");
    // AES authenticates everything it was given, so read to the end even when the
    // stream ended early.
    if (m.aes && status == DecodeStatus::ok)
        while (!in->next().empty()) {
        }

    const bool weak_password = m.encrypted() && !m.aes;
    switch (status) {
    case DecodeStatus::ok: break;
    case DecodeStatus::corrupt:
        return fail(job, UZ_DATA_ERROR, weak_password ? "the data is damaged or the password is wrong"
                                                      : "the compressed data is damaged");
    case DecodeStatus::truncated: return fail(job, UZ_DATA_ERROR, "the compressed data ends early");
    case DecodeStatus::sink_stopped:
        if (sink.too_long()) return fail(job, UZ_DATA_ERROR, "it holds more data than its declared size");
        if (sink.write_errno() == ENOSPC || sink.write_errno() == EDQUOT) return fail(job, UZ_DISK_FULL, "disk full");
        return fail(job, UZ_DISK_FULL, "cannot write: " + errno_text(sink.write_errno()));
    case DecodeStatus::input_failed: return fail(job, UZ_DATA_ERROR, "decryption failed");
    case DecodeStatus::no_memory: return fail(job, UZ_NO_MEMORY, "it needs more memory than is allowed to decompress");
    case DecodeStatus::unsupported: return fail(job, UZ_UNSUPPORTED, "its method is not supported");
    }
    if (sink.written() != m.uncompressed_size) return fail(job, UZ_DATA_ERROR, "it holds less data than its declared size");
    if (m.aes && (in->failed() || !aes.finish(mac.data())))
        return fail(job, UZ_DATA_ERROR, "authentication failed: the data is damaged");
    // AE-2 leaves the CRC out on purpose; the authentication code stands in for it.
    bool crc_stored = !(m.aes && m.aes_vendor_version == 2);
    if (crc_stored && sink.crc() != m.crc) {
        char buf[96];
        snprintf(buf, sizeof(buf), "CRC error (stored %08x, found %08x)%s", m.crc, sink.crc(),
                 weak_password ? ", or a wrong password" : "");
        return fail(job, UZ_DATA_ERROR, buf);
    }

    if (!job.extract) {
        job.text = "OK";
        return;
    }
    if (job.symlink) {
        if (job.link_target.find('\0') != std::string::npos || !link_target_stays_inside(job.folders, job.link_target))
            return fail(job, UZ_WARNING, "link to " + printable(job.link_target) +
                                             " leads outside the extraction folder; not created");
        job.needs_commit = true;
        return;
    }
    unsigned mode = m.unix_mode() & 0777;  // never set-user-ID, set-group-ID or sticky
    if (!job.temp->finish(member_mtime(m), mode, error)) return fail(job, UZ_DISK_FULL, error);
    if (job.commit_here) {
        bool exists = false;
        if (job.temp->commit(job.leaf, job.replace, exists, error)) {
            job.committed = true;
            job.text = "extracted";
            return;
        }
        if (!exists) return fail(job, UZ_DISK_FULL, error);
    }
    job.needs_commit = true;
}

// ---- the worker pool ------------------------------------------------------------------------

class Pool {
public:
    Pool(unsigned threads, std::span<const uint8_t> archive, bool mapped, const std::atomic<bool> &cancel)
        : archive_(archive), mapped_(mapped), cancel_(cancel) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    }
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        for (auto &t : threads_) t.join();
    }
    bool inline_only() const { return threads_.empty(); }
    void submit(JobRef job) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(job));
        }
        wake_.notify_one();
    }
    void wait(Job &job) {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return job.done.load(); });
    }
    static void run(Job &job, std::span<const uint8_t> archive, bool mapped, Scratch &scratch,
                    const std::atomic<bool> &cancel) {
        try {
            run_data(job, archive, mapped, scratch, cancel);
        } catch (const std::bad_alloc &) {
            fail(job, UZ_NO_MEMORY, "out of memory");
        } catch (...) {
            fail(job, UZ_NO_MEMORY, "out of memory or another internal failure");
        }
    }

private:
    void work() {
        std::unique_ptr<Scratch> scratch;
        for (;;) {
            JobRef job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
                if (queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            try {
                if (!scratch) scratch = std::make_unique<Scratch>();
                run(*job, archive_, mapped_, *scratch, cancel_);
            } catch (...) {
                fail(*job, UZ_NO_MEMORY, "out of memory");
            }
            {
                std::lock_guard lock(mutex_);
                job->done = true;
            }
            finished_.notify_all();
        }
    }

    std::span<const uint8_t> archive_;
    bool mapped_;
    const std::atomic<bool> &cancel_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::deque<JobRef> queue_;
    bool closing_ = false;
};

// ---- the calling thread's side ---------------------------------------------------------------

// Handing a member to a worker costs a few microseconds, creating a file some tens, and
// files created in parallel in one folder contend for its lock: so workers are added only
// for work that outweighs them (measured on ext4: 2,000 small files test fastest on one
// thread and extract fastest on four; large members gain up to one worker per core).
unsigned workers_for(size_t members, uint64_t bytes, bool extracting) {
    unsigned cores = std::min(16u, std::max(1u, std::thread::hardware_concurrency()));
    double ms = double(bytes) / 500e3 + double(members) * (extracting ? 0.04 : 0.002);
    unsigned wanted = unsigned(std::clamp(ms / 10.0, 1.0, double(cores)));
    if (extracting && members > 0 && bytes / members < (uint64_t(256) << 10)) wanted = std::min(wanted, 4u);
    return wanted;
}

class Run {
public:
    Run(std::span<const uint8_t> data, const Request &req, const UnzipCallbacks *cb) : data_(data), req_(req) {
        if (cb) cb_ = *cb;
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
        return cb_.service(m.name.c_str(), size) == 0;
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
    bool obtain_password(const Member &m, Job &job);
    void dispatch(JobRef job);
    void finish_front();
    void drain() {
        while (!in_flight_.empty()) finish_front();
    }
    void finish(Job &job);
    void commit(Job &job);

    std::span<const uint8_t> data_;
    const Request &req_;
    UnzipCallbacks cb_{};
    Archive archive_;
    int32_t code_ = 0;
    std::atomic<bool> cancel_{false};
    bool stopped_ = false;
    std::unique_ptr<Pool> pool_;
    std::unique_ptr<Scratch> inline_scratch_;
    std::deque<JobRef> in_flight_;
    size_t window_ = 1;
    size_t heavy_in_flight_ = 0;
    FolderTree tree_;
    ReplacePolicy policy_ = ReplacePolicy::ask;
    std::set<std::string> targets_;  // relative paths written by this call
    std::optional<std::string> last_password_;
    bool password_declined_ = false;
    size_t password_skips_ = 0, decrypted_ = 0;
    size_t ok_ = 0, skipped_ = 0, failed_ = 0;
};

std::vector<const Member *> Run::select() {
    std::vector<const Member *> out;
    std::vector<bool> used(req_.includes.size(), false);
    for (const Member &m : archive_.members) {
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
        print(req_.archive_label + ": the archive holds no members");
        note(UZ_WARNING);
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
        if (cb_.list)
            cb_.list(int64_t(m.uncompressed_size), int64_t(m.compressed_size), ratio, int16_t(month), int16_t(day),
                     int16_t(year), int16_t(hour), int16_t(minute), flag, m.name.c_str(), method_name(m.method), m.crc,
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
    auto data = data_.subspan(m.data_offset, m.compressed_size);
    if (last_password_ && password_fits(m, data, *last_password_)) {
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
        if (cb_.password(buffer, int32_t(sizeof(buffer)), prompt.c_str(), m.name.c_str()) != 0) {
            password_declined_ = true;
            return skip("skipped: it is encrypted and no password was given");
        }
        std::string password(buffer, strnlen(buffer, sizeof(buffer) - 1));
        if (password_fits(m, data, password)) {
            last_password_ = password;
            job.password = std::move(password);
            return true;
        }
        print(job.label + (attempt < kPasswordAttempts ? ": wrong password, asking again" : ": wrong password"));
    }
    return skip("skipped: no right password was given");
}

JobRef Run::prepare(const Member &m) {
    auto job = std::make_shared<Job>();
    Job &j = *job;
    j.member = &m;
    j.label = printable(m.name);
    j.done = true;  // until it turns out to need a worker
    const bool extract = !req_.test;
    std::string error;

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
            if (p.folders.empty()) fail(j, UZ_WARNING, "skipped: it has no usable name");
            else if (!tree_.open(p.folders, true, error)) fail(j, UZ_WARNING, error);
            else j.text = "folder created";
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
        fail(j, UZ_UNSUPPORTED, std::string("its compression method (") + method_name(m.method) + ", " +
                                    std::to_string(m.method) + ") is not supported");
        return job;
    }
    if (m.encrypted()) {
        uint64_t overhead = m.aes ? WinZipAes::salt_size(m.aes_strength) + WinZipAes::kVerifierSize + WinZipAes::kMacSize
                                  : kZipCryptoHeader;
        if (m.compressed_size < overhead) {
            fail(j, UZ_FORMAT_ERROR, "its encrypted data is too short to be real");
            return job;
        }
    }
    j.run_data = true;
    j.extract = extract;
    j.symlink = extract && m.is_symlink();
    j.heavy = (m.method == kLzma || m.method == kXz || m.method == kZstd || m.method == kZstdOld) &&
              m.uncompressed_size > kHeavyMemberSize;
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
        j.folder = tree_.open(p.folders, true, error);
        if (!j.folder) {
            fail(j, UZ_WARNING, error);
            return job;
        }
        std::string relative = p.joined();
        std::string dir = req_.extract_dir;
        if (!dir.empty() && dir.back() != '/') dir += '/';
        j.display_path = dir + relative;
        // A second member for the same path must be decided in order, by this thread.
        bool first_for_path = targets_.insert(relative).second;
        j.commit_here = first_for_path && !j.symlink;
        j.replace = req_.overwrite || policy_ == ReplacePolicy::all;
        j.folders = std::move(p.folders);
        j.leaf = std::move(p.leaf);
    }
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
        if (pool_->inline_only()) {
            if (!inline_scratch_) inline_scratch_ = std::make_unique<Scratch>();
            Pool::run(*job, data_, req_.mapped_file, *inline_scratch_, cancel_);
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

void Run::finish_front() {
    JobRef job = std::move(in_flight_.front());
    in_flight_.pop_front();
    if (!job->done) pool_->wait(*job);
    if (job->heavy && job->submitted) --heavy_in_flight_;
    if (!stopped_) finish(*job);
}

void Run::commit(Job &job) {
    bool exists = false;
    std::string error;
    auto attempt = [&](bool replace) {
        return job.symlink ? make_symlink(*job.folder, job.leaf, job.link_target, replace, exists, error)
                           : job.temp->commit(job.leaf, replace, exists, error);
    };
    const char *done_text = job.symlink ? "link created" : "extracted";
    if (attempt(req_.overwrite || policy_ == ReplacePolicy::all)) {
        job.text = done_text;
        return;
    }
    if (!exists) return fail(job, UZ_WARNING, error);
    bool replace = false;
    if (policy_ != ReplacePolicy::none && cb_.replace) {
        switch (cb_.replace(job.display_path.c_str())) {
        case UZ_REPLACE_YES: replace = true; break;
        case UZ_REPLACE_ALL: replace = true; policy_ = ReplacePolicy::all; break;
        case UZ_REPLACE_NONE: policy_ = ReplacePolicy::none; break;
        default: break;  // UZ_REPLACE_NO, and anything unknown, keeps the file
        }
    }
    if (!replace) {
        if (job.temp) job.temp->discard();
        job.text = "skipped: the existing file is kept";
        return;
    }
    if (attempt(true)) job.text = done_text;
    else fail(job, UZ_WARNING, error);
}

void Run::finish(Job &job) {
    const Member &m = *job.member;
    if (job.silent) return;
    if (!job.note.empty()) {
        print(job.label + ": " + job.note);
        note(job.note_code);
    }
    if (job.decrypted) ++decrypted_;
    if (job.code == 0 && job.needs_commit) commit(job);
    note(job.code);
    print(job.label + ": " + job.text);
    if (job.code == 0) ++ok_;
    else if (job.code == UZ_WARNING) ++skipped_;
    else ++failed_;
    if (!service(m)) stop();
}

int32_t Run::go() {
    OpenResult opened = read_central_directory(data_);
    if (!opened.archive) {
        print(req_.archive_label + ": " + opened.error.text);
        return opened.error.code;
    }
    archive_ = std::move(*opened.archive);
    std::vector<const Member *> selected = select();
    if (selected.empty()) return code_;
    if (req_.list) return list(selected);
    if (!req_.test && !tree_.open_root(req_.extract_dir)) {
        print(req_.archive_label + ": cannot open the extraction folder " + req_.extract_dir + ": " + errno_text(errno));
        return fold_code(code_, UZ_DISK_FULL);
    }

    size_t with_data = 0;
    uint64_t bytes = 0;
    for (const Member *m : selected) {
        if (m->is_directory() || m->fault != MemberFault::none) continue;
        ++with_data;
        bytes += m->uncompressed_size;
    }
    unsigned threads = req_.threads ? req_.threads : workers_for(with_data, bytes, !req_.test);
    threads = unsigned(std::min<size_t>(threads, with_data));
    pool_ = std::make_unique<Pool>(threads >= 2 ? threads : 0, data_, req_.mapped_file, cancel_);
    window_ = threads >= 2 ? 2 * size_t(threads) + 2 : 1;

    for (const Member *m : selected) {
        if (stopped_) break;
        dispatch(prepare(*m));
    }
    if (stopped_) cancel_ = true;
    drain();
    pool_.reset();  // joins the workers before the archive goes away

    // Encrypted members were met but not one could be opened: say so with its own code.
    if (password_skips_ > 0 && decrypted_ == 0) note(UZ_BAD_PASSWORD);
    if (!stopped_) {
        const char *verb = req_.test ? "tested" : "extracted";
        char buf[160];
        size_t n = ok_ + skipped_ + failed_;
        if (skipped_ == 0 && failed_ == 0)
            snprintf(buf, sizeof(buf), ": %zu member%s %s, no errors", n, n == 1 ? "" : "s", verb);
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
