// member_job.cpp: one member's work: decryption, decompression, checks, the file in place.
#include "member_job.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "crypto.h"
#include "unzip32.h"
#include "zip_format.h"

namespace unzip32 {

namespace {

// Decryption inputs: the mapped data decrypted chunk by chunk into a reused buffer.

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
    uint64_t size() const override { return data_.size(); }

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
    uint64_t size() const override { return data_.size(); }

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

}  // namespace

bool password_fits(const Member &m, std::span<const uint8_t> data, const std::string &password) {
    if (m.aes) {
        WinZipAes aes;
        size_t salt = WinZipAes::salt_size(m.aes_strength);
        return aes.start(password, m.aes_strength, data.data(), data.data() + salt);
    }
    return zipcrypto_password_fits(password, data.data(), zipcrypto_check_byte(m));
}

// Control characters would break the one-line-per-member log.
std::string printable(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (uint8_t(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

namespace {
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
    auto data = archive.subspan(m.data_offset, m.compressed_size);
    // The thread the engine counted for this job is free again when it ends.
    struct Release {
        ThreadBudget *budget;
        ~Release() {
            if (budget) budget->release();
        }
    } release{job.budget};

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
        if (!cipher.start(data.data(), zipcrypto_check_byte(m))) return fail(job, UZ_BAD_PASSWORD, "wrong password");
        zipcrypto.emplace(data.subspan(kZipCryptoHeader), cipher, scratch.input, mapped);
        in = &*zipcrypto;
    }
    job.decrypted = m.encrypted();

    safe_output::Error error;
    int fd = -1;
    if (job.extract && !job.symlink) {
        job.temp = std::make_unique<safe_output::PendingFile>();
        if (!job.temp->Create(job.folder, error)) return fail(job, UZ_DISK_FULL, write_failure(error));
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

}  // namespace unzip32
