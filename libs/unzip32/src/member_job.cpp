// member_job.cpp: one member's work: decryption, decompression, checks, the file in place.
#include "member_job.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "crypto.h"
#include "unzip32.h"
#include "zip_format.h"

namespace unzip32 {

namespace {

// A member's data that runs from one part of a split set into the next, part by part:
// each part's bytes end before the zeros that fill its last page in the view.
class PartedInput final : public Input {
public:
    PartedInput(std::span<const uint8_t> view, const PartLayout &parts, uint64_t begin, uint64_t size, bool mapped)
        : view_(view), parts_(parts), pos_(begin), left_(size), size_(size), mapped_(mapped) {}
    std::span<const uint8_t> next() override {
        if (mapped_ && !last_.empty()) release_mapped(last_);
        last_ = {};
        if (left_ == 0) return {};
        pos_ = parts_.skip_page_end(pos_);
        const size_t k = parts_.part_at(pos_);
        const uint64_t part_end = std::min<uint64_t>(parts_.starts[k] + parts_.sizes[k], view_.size());
        if (pos_ >= part_end) return {};  // the records were checked: not met
        const uint64_t n = std::min({left_, part_end - pos_, kSlice});
        last_ = view_.subspan(size_t(pos_), size_t(n));
        pos_ += n;
        left_ -= n;
        return last_;
    }
    uint64_t size() const override { return size_; }

private:
    static constexpr uint64_t kSlice = uint64_t(4) << 20;
    std::span<const uint8_t> view_;
    const PartLayout &parts_;
    uint64_t pos_, left_, size_;
    bool mapped_;
    std::span<const uint8_t> last_;
};

// The stored bytes of a member, from `begin` on (in the member's own data), `size` of them:
// straight from the mapping, or part by part where they run into the next part.
class MemberData {
public:
    MemberData(const Member &m, std::span<const uint8_t> view, const PartLayout *parts, bool mapped)
        : m_(m), view_(view), parts_(parts), mapped_(mapped) {}
    bool contiguous() const { return m_.data_end - m_.data_offset == m_.compressed_size; }
    // `n` bytes at `at`, copied (headers and codes of a few bytes).
    std::vector<uint8_t> copy(uint64_t at, size_t n) const {
        if (contiguous() || !parts_) {
            auto bytes = view_.subspan(size_t(m_.data_offset + at), n);
            return {bytes.begin(), bytes.end()};
        }
        std::vector<uint8_t> out;
        PartedInput in(view_, *parts_, position(at), n, false);
        for (auto chunk = in.next(); !chunk.empty(); chunk = in.next())
            out.insert(out.end(), chunk.begin(), chunk.end());
        return out;
    }
    Input &input(uint64_t at, uint64_t size) {
        if (contiguous() || !parts_) {
            plain_.emplace(view_.subspan(size_t(m_.data_offset + at), size_t(size)), mapped_);
            return *plain_;
        }
        parted_.emplace(view_, *parts_, position(at), size, mapped_);
        return *parted_;
    }

private:
    uint64_t position(uint64_t at) const { return parts_ ? parts_->advance(m_.data_offset, at) : m_.data_offset + at; }
    const Member &m_;
    std::span<const uint8_t> view_;
    const PartLayout *parts_;
    bool mapped_;
    std::optional<PlainInput> plain_;
    std::optional<PartedInput> parted_;
};

// Decryption inputs: the stored data decrypted chunk by chunk into a reused buffer.

class ZipCryptoInput final : public Input {
public:
    ZipCryptoInput(Input &stored, ZipCrypto cipher, AlignedBuffer &buf) : in_(stored), cipher_(cipher), buf_(buf) {}
    std::span<const uint8_t> next() override {
        if (pending_.empty()) pending_ = in_.next();
        size_t n = std::min(pending_.size(), buf_.size());
        std::memcpy(buf_.data(), pending_.data(), n);
        cipher_.decrypt(buf_.data(), n);
        pending_ = pending_.subspan(n);
        return {buf_.data(), n};
    }
    uint64_t size() const override { return in_.size(); }

private:
    Input &in_;
    ZipCrypto cipher_;
    AlignedBuffer &buf_;
    std::span<const uint8_t> pending_;
};

class AesInput final : public Input {
public:
    AesInput(Input &stored, WinZipAes &aes, AlignedBuffer &buf) : in_(stored), aes_(aes), buf_(buf) {}
    std::span<const uint8_t> next() override {
        if (failed_) return {};
        if (pending_.empty()) pending_ = in_.next();
        size_t n = std::min(pending_.size(), buf_.size());
        std::memcpy(buf_.data(), pending_.data(), n);
        if (n && !aes_.decrypt(buf_.data(), n)) {
            failed_ = true;
            return {};
        }
        pending_ = pending_.subspan(n);
        return {buf_.data(), n};
    }
    bool failed() const override { return failed_; }
    uint64_t size() const override { return in_.size(); }

private:
    Input &in_;
    WinZipAes &aes_;
    AlignedBuffer &buf_;
    std::span<const uint8_t> pending_;
    bool failed_ = false;
};

uint8_t zipcrypto_check_byte(const Member &m) {
    return (m.flags & kFlagDataDescriptor) ? uint8_t(m.dos_time >> 8) : uint8_t(m.crc >> 24);
}

}  // namespace

bool password_fits(const Member &m, std::span<const uint8_t> archive, const PartLayout *parts,
                   const std::string &password) {
    MemberData data(m, archive, parts, false);
    if (m.aes) {
        WinZipAes aes;
        size_t salt = WinZipAes::salt_size(m.aes_strength);
        const std::vector<uint8_t> head = data.copy(0, salt + WinZipAes::kVerifierSize);
        return aes.start(password, m.aes_strength, head.data(), head.data() + salt);
    }
    const std::vector<uint8_t> head = data.copy(0, kZipCryptoHeader);
    return zipcrypto_password_fits(password, head.data(), zipcrypto_check_byte(m));
}

// Control characters would break the one-line-per-member log.
std::string printable(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (uint8_t(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

namespace {
// DOS times are local times. mktime would do, but it looks at /etc/localtime again on every
// call (a stat per member); localtime_r reads the zone once. The fields are read as UTC,
// then moved by the zone's offset at that moment, taken twice so that a date on the other
// side of a daylight-saving change gets its own offset.
int64_t dos_to_unix(uint16_t date, uint16_t time) {
    struct tm tm {};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    const time_t as_utc = timegm(&tm);
    time_t t = as_utc;
    for (int pass = 0; pass < 2; ++pass) {
        struct tm local {};
        if (!localtime_r(&t, &local)) break;
        t = as_utc - local.tm_gmtoff;
    }
    return int64_t(t);
}

}  // namespace

int64_t member_mtime(const Member &m) { return m.mtime_utc ? *m.mtime_utc : dos_to_unix(m.dos_date, m.dos_time); }

void fail(Job &job, int32_t code, std::string text) {
    job.code = code;
    job.text = std::move(text);
}

std::string write_failure(const safe_output::Error &error) {
    return error.err == ENOSPC || error.err == EDQUOT ? "disk full" : error.text;
}

void run_member(Job &job, std::span<const uint8_t> archive, bool mapped, Scratch &scratch,
                const std::atomic<bool> &cancel) {
    const Member &m = *job.member;
    MemberData data(m, archive, job.parts, mapped);
    // The thread the engine counted for this job is free again when it ends.
    struct Release {
        ThreadBudget *budget;
        ~Release() {
            if (budget) budget->release();
        }
    } release{job.budget};
    // A failed member's file goes at once, not when its line is printed: the worker may run
    // the next members first, and on a full disk they would find its blocks still taken.
    struct DiscardOnFailure {
        Job &job;
        ~DiscardOnFailure() {
            job.disk_full = job.code == UZ_DISK_FULL && job.text == "disk full";
            if (job.code != 0 && job.temp) job.temp->Discard();
        }
    } discard_on_failure{job};

    std::optional<ZipCryptoInput> zipcrypto;
    std::optional<AesInput> aes_input;
    WinZipAes aes;
    Input *in = nullptr;
    std::vector<uint8_t> mac;
    if (!m.encrypted()) {
        in = &data.input(0, m.compressed_size);
    } else if (m.aes) {
        size_t salt = WinZipAes::salt_size(m.aes_strength);
        size_t head = salt + WinZipAes::kVerifierSize;
        const std::vector<uint8_t> header = data.copy(0, head);
        if (!aes.start(job.password, m.aes_strength, header.data(), header.data() + salt))
            return fail(job, UZ_BAD_PASSWORD, "wrong password");
        mac = data.copy(m.compressed_size - WinZipAes::kMacSize, WinZipAes::kMacSize);
        aes_input.emplace(data.input(head, m.compressed_size - head - WinZipAes::kMacSize), aes, scratch.input);
        in = &*aes_input;
    } else {
        ZipCrypto cipher(job.password);
        const std::vector<uint8_t> header = data.copy(0, kZipCryptoHeader);
        if (!cipher.start(header.data(), zipcrypto_check_byte(m))) return fail(job, UZ_BAD_PASSWORD, "wrong password");
        zipcrypto.emplace(data.input(kZipCryptoHeader, m.compressed_size - kZipCryptoHeader), cipher, scratch.input);
        in = &*zipcrypto;
    }
    job.decrypted = m.encrypted();

    safe_output::Error error;
    int fd = -1;
    if (job.extract && !job.symlink) {
        job.temp = std::make_unique<safe_output::PendingFile>();
        if (!job.temp->Create(job.folder, error, m.unix_mode() & 0777))
            return fail(job, UZ_DISK_FULL, write_failure(error));
        fd = job.temp->fd();
    }
    Sink sink(m.uncompressed_size, fd, &cancel, job.symlink ? &job.link_target : nullptr);
    if (fd >= 0 && m.uncompressed_size >= kWriteBehindSize && m.uncompressed_size / 2 >= m.compressed_size &&
        job.budget && job.budget->borrow(1) == 1)
        sink.write_behind(job.budget);
    // Plain data only: the parallel inflate needs the whole stream in memory unchanged.
    ParallelHint hint;
    hint.budget = job.budget;
    const ParallelHint *parallel = !m.encrypted() && job.budget ? &hint : nullptr;
    DecodeStatus status = decode(m.method, *in, m.uncompressed_size, sink, scratch, parallel, m.flags);
    // Written behind the decoder: all of it must be in the file before the checks below.
    if (!sink.flush() && status == DecodeStatus::ok) status = DecodeStatus::sink_stopped;
    if (cancel.load(std::memory_order_relaxed)) return fail(job, UZ_STOPPED, "stopped");
    // Part of what was read may have been zeros standing in for vanished pages: whatever
    // the decoder made of them, this member's data is not the archive's.
    if (job.archive_changed && job.archive_changed->load(std::memory_order_acquire))
        return fail(job, UZ_DATA_ERROR, "the archive changed while it was read");
    // AES authenticates everything it was given, so read to the end even when the
    // stream ended early.
    if (m.aes && status == DecodeStatus::ok)
        while (!in->next().empty()) {
        }

    const bool weak_password = m.encrypted() && !m.aes;
    // Traditional encryption lets about one wrong password in 256 through its check byte:
    // the data it then gives fails in any of these ways, and the reason says so.
    auto data_error = [&](std::string text) {
        return fail(job, UZ_DATA_ERROR, weak_password ? text + ", or a wrong password" : text);
    };
    switch (status) {
        case DecodeStatus::ok:
            break;
        case DecodeStatus::corrupt:
            return fail(
                job, UZ_DATA_ERROR,
                weak_password ? "the data is damaged or the password is wrong" : "the compressed data is damaged");
        case DecodeStatus::truncated:
            return data_error("the compressed data ends early");
        case DecodeStatus::sink_stopped:
            if (sink.too_long()) return data_error("it holds more data than its declared size");
            if (sink.write_errno() == ENOSPC || sink.write_errno() == EDQUOT)
                return fail(job, UZ_DISK_FULL, "disk full");
            return fail(job, UZ_DISK_FULL, "cannot write: " + safe_output::ErrnoText(sink.write_errno()));
        case DecodeStatus::input_failed:
            return fail(job, UZ_DATA_ERROR, "decryption failed");
        case DecodeStatus::no_memory:
            return fail(job, UZ_NO_MEMORY, "it needs more memory than is allowed to decompress");
        case DecodeStatus::unsupported:
            return fail(job, UZ_UNSUPPORTED, "its method is not supported");
        case DecodeStatus::no_library:
            return fail(job, UZ_UNSUPPORTED, "the library that decodes its method cannot be loaded");
    }
    if (sink.written() != m.uncompressed_size) return data_error("it holds less data than its declared size");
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
        if (!safe_output::LinkTargetStaysInside(job.folders, job.link_target))
            return fail(job, UZ_DISK_FULL,
                        "link to " + printable(job.link_target) + " leads outside the extraction folder; not created");
        job.needs_commit = true;
        return;
    }
    unsigned mode = m.unix_mode() & 0777;  // never set-user-ID, set-group-ID or sticky
    // DOS read-only: the file's usual permissions (as the umask left them) without write.
    struct stat st;
    if (mode == 0 && m.dos_read_only() && fstat(job.temp->fd(), &st) == 0) mode = (st.st_mode & 0777) & ~0222u;
    if (!job.temp->Finish(job.mtime, mode, error)) return fail(job, UZ_DISK_FULL, write_failure(error));
    if (job.commit_here) {
        if (job.temp->Commit(job.leaf, job.replace, error)) {
            job.text = "extracted";
            return;
        }
        if (error.problem != safe_output::Problem::kExists) return fail(job, UZ_DISK_FULL, write_failure(error));
    }
    job.needs_commit = true;
}

void clear_results(Job &job) {
    job.code = 0;
    job.text.clear();
    job.decrypted = job.disk_full = job.needs_commit = false;
    job.temp.reset();
    job.link_target.clear();
    job.budget = nullptr;  // given back when the job first ended
}

}  // namespace unzip32
