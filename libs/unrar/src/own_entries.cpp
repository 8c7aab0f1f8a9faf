// own_entries.cpp: the entries of an archive from the library's own header reader and
// decoders: the listing read at the first header (so that a password set after opening reaches
// encrypted headers), entries in order, solid streams carried through one window, file
// copies decoded again from the entry they copy, and every check made before a file is
// given its name.
#include <fcntl.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "archive_sink.h"
#include "rar_archive.h"
#include "unpack/old_ciphers.h"

namespace unrar {
namespace {

constexpr size_t kReadBlock = 256 * 1024;
// Entries after the first one decoded add up to at least this for other cores to help.
constexpr uint64_t kWorthDecodingAhead = 2 * 1024 * 1024;

}  // namespace

// How an entry's data is decrypted: RAR 5 starts AES-256 anew in every part with the IV of
// its header; RAR 3's AES-128 runs on from part to part from one IV; RAR 2.0's block
// cipher and RAR 1.5's byte cipher run on from the password alone.
struct DataKey {
    enum class Cipher { kNone, kAes, kRar20, kRar15 };
    Cipher cipher = Cipher::kNone;
    bool on = false;  // off: the data is in the clear
    uint8_t key[32] = {};
    size_t key_size = 0;
    bool per_part = false;
    uint8_t iv[16] = {};
    std::string password;  // RAR 2.0 and 1.5
};

namespace {

// The packed data of one entry: its parts, volume after volume, decrypted with `key`.
class PartsSource final : public PackedSource {
public:
    PartsSource(const std::vector<DataPart> &parts, const std::vector<int> &fds, const DataKey &key)
        : parts_(parts), fds_(fds), key_(key), buffer_(kReadBlock) {
        if (key.cipher == DataKey::Cipher::kRar20) rar20_ = std::make_unique<Rar20Decryptor>(key.password);
        if (key.cipher == DataKey::Cipher::kRar15) rar15_ = std::make_unique<Rar15Decryptor>(key.password);
    }

    ptrdiff_t Read(uint8_t *out, size_t n) override {
        while (at_ == filled_) {
            if (!Refill()) return failed_ ? -1 : 0;
        }
        const size_t give = std::min(n, filled_ - at_);
        std::memcpy(out, buffer_.data() + at_, give);
        at_ += give;
        return static_cast<ptrdiff_t>(give);
    }
    bool failed() const { return failed_; }

private:
    // Fills the buffer with the next bytes of the data, decrypted. A RAR 3 stream runs on
    // across parts, so a block cut by a volume's end is completed from the next part.
    bool Refill() {
        at_ = filled_ = 0;
        size_t n = carry_;
        std::memmove(buffer_.data(), buffer_.data() + carry_at_, carry_);
        carry_ = 0;
        while (n < kReadBlock) {
            while (part_ < parts_.size() && done_ == parts_[part_].size) {
                ++part_;
                done_ = 0;
            }
            if (part_ >= parts_.size()) break;
            const DataPart &part = parts_[part_];
            if (key_.cipher == DataKey::Cipher::kAes && key_.per_part && done_ == 0) {
                if (n > 0) break;  // the part before is decrypted first
                uint8_t iv[16];
                std::memcpy(iv, part.iv.data(), 16);
                if (!aes_.Start(key_.key, key_.key_size, iv)) return Fail();
                started_ = true;
            }
            if (part.volume >= fds_.size() || fds_[part.volume] < 0) return Fail();
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadBlock - n, part.size - done_));
            const ssize_t r =
                ::pread(fds_[part.volume], buffer_.data() + n, want, static_cast<off_t>(part.offset + done_));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return Fail();
            n += static_cast<size_t>(r);
            done_ += static_cast<uint64_t>(r);
            if (key_.on && key_.per_part && done_ == part.size) break;
        }
        if (!key_.on || rar15_) {
            if (rar15_) rar15_->Decrypt(buffer_.data(), n);  // a byte cipher: every byte as it comes
            filled_ = n;
            return n > 0;
        }
        if (!started_ && !rar20_) {
            if (!aes_.Start(key_.key, key_.key_size, key_.iv)) return Fail();
            started_ = true;
        }
        // Whole blocks only; the rest waits for the bytes that complete it (a ciphertext
        // that ends in a part of a block cannot be decrypted and is dropped).
        const size_t whole = n - n % 16;
        if (rar20_ ? rar20_->Decrypt(buffer_.data(), whole) != whole : !aes_.Decrypt(buffer_.data(), whole))
            return Fail();
        carry_ = n - whole;
        carry_at_ = whole;
        const bool more =
            part_ < parts_.size() && !(key_.per_part && done_ == parts_[part_].size && part_ + 1 == parts_.size());
        if (carry_ && (!more || key_.per_part)) carry_ = 0;
        filled_ = whole;
        if (whole == 0 && carry_ > 0) return Refill();
        return whole > 0;
    }
    bool Fail() {
        failed_ = true;
        return false;
    }

    const std::vector<DataPart> &parts_;
    const std::vector<int> &fds_;
    const DataKey &key_;
    std::vector<uint8_t> buffer_;
    size_t at_ = 0, filled_ = 0;
    size_t carry_ = 0, carry_at_ = 0;  // ciphertext of a block not yet whole, at buffer_[carry_at_]
    size_t part_ = 0;
    uint64_t done_ = 0;
    bool started_ = false;
    bool failed_ = false;
    AesCbcDecryptor aes_;
    std::unique_ptr<Rar20Decryptor> rar20_;
    std::unique_ptr<Rar15Decryptor> rar15_;
};

// The decoder's output into an archive sink, which may refuse it.
class SinkAdapter final : public UnpackedSink {
public:
    explicit SinkAdapter(RarArchive::Sink *sink) : sink_(sink) {}
    bool Write(const uint8_t *data, size_t n) override {
        if (!sink_) return true;
        result_ = sink_->Write(data, n);
        return result_ == RAR_OK;
    }
    int result() const { return result_; }

private:
    RarArchive::Sink *sink_;
    int result_ = RAR_OK;
};

int ResultOfUnpack(const UnpackResult &r, int sink_result) {
    switch (r.status) {
        case UnpackStatus::kOk:
            return RAR_OK;
        case UnpackStatus::kDataError:
        case UnpackStatus::kTruncated:
            return RAR_E_BAD_DATA;
        case UnpackStatus::kUnsupported:
            return RAR_E_UNSUPPORTED_FILTER;
        case UnpackStatus::kDictionaryTooLarge:
            return RAR_E_DICTIONARY_TOO_LARGE;
        case UnpackStatus::kSourceFailed:
            return RAR_E_READ;
        case UnpackStatus::kSinkStopped:
            return sink_result != RAR_OK ? sink_result : RAR_E_WRITE;
        case UnpackStatus::kNoMemory:
            return RAR_E_NO_MEMORY;
    }
    return RAR_E_INTERNAL;
}

// Whether an entry's data is decoded, and so in a solid stream part of the window.
bool GoesThroughWindow(const ListedEntry &e) {
    return !e.folder && (e.link == LinkKind::kNone || e.target_in_data) && e.method != 0 && !e.parts.empty();
}

// The decoder of an entry's data by its format and version; none for a version no
// decoder here reads.
std::unique_ptr<Unpacker> MakeUnpacker(Family family, unsigned version, uint64_t dictionary) {
    if (family == Family::kRar5) return version <= 1 ? MakeRar50Unpacker(dictionary, version) : nullptr;
    if (version == 15) return MakeRar15Unpacker();
    if (version == 20 || version == 26) return MakeRar20Unpacker(dictionary);
    if (version == 29 || version == 36) return MakeRar29Unpacker(dictionary);
    return nullptr;
}

// Checks an entry must pass before its data is decoded.
int Decodable(const Listing &listing, const ListedEntry &e) {
    if (e.continues_in_missing_volume) return RAR_E_MISSING_VOLUME;
    if (e.parts_mismatch) return RAR_E_BAD_ARCHIVE;
    if (e.method > 5) return RAR_E_UNKNOWN_FORMAT;
    if (listing.family == Family::kRar5 && e.version > 1) return RAR_E_UNKNOWN_FORMAT;
    return RAR_OK;
}

// Makes or keeps a decoder for `version` with a window for `dictionary`: one window serves
// every entry that fits it, a larger one is made when needed.
int ReadyUnpacker(std::unique_ptr<Unpacker> &unpacker, uint64_t &has_dictionary, unsigned &has_version, Family family,
                  unsigned version, uint64_t dictionary) {
    if (dictionary > kMaxDictionarySize) return RAR_E_DICTIONARY_TOO_LARGE;
    if (!unpacker || has_dictionary < dictionary || has_version != version) {
        unpacker.reset();
        unpacker = MakeUnpacker(family, version, dictionary);
        has_dictionary = dictionary;
        has_version = version;
        if (!unpacker) return RAR_E_UNKNOWN_FORMAT;
    }
    return RAR_OK;
}

// Stored data, copied through (the padding of encrypted data left out).
int CopyStored(const ListedEntry &e, const std::vector<int> &fds, const DataKey &key, RarArchive::Sink &sink) {
    PartsSource source(e.parts, fds, key);
    uint8_t block[64 * 1024];
    uint64_t left = e.size;
    for (;;) {
        const ptrdiff_t got = source.Read(block, sizeof block);
        if (got < 0) return RAR_E_READ;
        if (got == 0) break;
        const size_t keep = static_cast<size_t>(std::min<uint64_t>(left, static_cast<uint64_t>(got)));
        if (keep > 0) {
            if (int w = sink.Write(block, keep); w != RAR_OK) return w;
        }
        left -= keep;
        if (!key.on && static_cast<size_t>(got) > keep) return RAR_E_BAD_DATA;
    }
    return left == 0 ? RAR_OK : RAR_E_BAD_DATA;
}

// Size and checksums of what went to `sink`, the MAC forms for RAR 5 encrypted entries.
int CheckWritten(const ListedEntry &e, const Rar5Keys *keys, RarArchive::Sink &sink) {
    if (sink.written() != e.size) return RAR_E_BAD_DATA;
    if (e.crc_known) {
        uint32_t crc = sink.crc();
        if (keys && e.crypt.use_mac) crc = Rar5MacOfCrc(keys->hash_key, crc);
        if (crc != e.crc32) return RAR_E_BAD_DATA;
    }
    if (e.blake2_known) {
        std::array<uint8_t, 32> hash = sink.blake2();
        if (keys && e.crypt.use_mac) hash = Rar5MacOfBlake2(keys->hash_key, hash);
        if (hash != e.blake2) return RAR_E_BAD_DATA;
    }
    return RAR_OK;
}

// RAR 3 stores nothing that checks the password: unless the headers were encrypted with
// it (which proved it), a wrong one shows only as data that does not decode or check.
int PasswordShown(const Listing &listing, const ListedEntry &e, int result) {
    if (result == RAR_E_BAD_DATA && e.encrypted && listing.family == Family::kRar4 && !listing.headers_encrypted)
        return RAR_E_BAD_PASSWORD;
    return result;
}

}  // namespace

// Entries of an archive that is not solid, decoded ahead on other cores while the caller
// works through the ones before: each worker has its own decoder and keeps a decoded entry
// in memory, checked, until the caller comes to it. Only entries of at most kMaxEntry
// bytes are taken, and only so many at a time that the windows and the entries held stay
// within the memory budget.
class Prefetcher {
public:
    static constexpr uint64_t kMaxEntry = 4 * 1024 * 1024;

    Prefetcher(const Listing &listing, const std::vector<int> &fds, unsigned workers) : listing_(listing), fds_(fds) {
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    }
    ~Prefetcher() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (auto &t : threads_) t.join();
    }
    size_t Held() {
        std::lock_guard<std::mutex> lock(mutex_);
        return jobs_.size();
    }
    void Add(size_t index, const DataKey &key, const Rar5Keys *keys) {
        auto job = std::make_shared<Job>();
        job->index = index;
        job->key = key;
        if (keys) job->keys = std::make_unique<Rar5Keys>(*keys);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_[index] = job;
            queue_.push_back(job);
        }
        work_.notify_one();
    }
    // Waits for entry `index` when it was taken; false when it was not.
    bool Take(size_t index, int &result, std::string &data) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto it = jobs_.find(index);
        if (it == jobs_.end()) return false;
        std::shared_ptr<Job> job = it->second;
        done_.wait(lock, [&] { return job->done; });
        jobs_.erase(it);
        result = job->result;
        data = std::move(job->data);
        return true;
    }
    // Drops what was decoded ahead of entries the caller passed over.
    void DropBefore(size_t index) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = jobs_.begin(); it != jobs_.end() && it->first < index;) {
            if (!it->second->done) break;  // a worker still has it: taken when it is done
            it = jobs_.erase(it);
        }
    }

private:
    struct Job {
        size_t index = 0;
        DataKey key;
        std::unique_ptr<Rar5Keys> keys;
        bool done = false;
        int result = RAR_OK;
        std::string data;
    };
    void Work() {
        std::unique_ptr<Unpacker> unpacker;
        uint64_t dictionary = 0;
        unsigned version = 0;
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                job = queue_.front();
                queue_.pop_front();
            }
            const ListedEntry &e = listing_.entries[job->index];
            RarArchive::Sink sink(&job->data, static_cast<size_t>(e.size));
            if (e.blake2_known) sink.TakeBlake2();
            int r = ReadyUnpacker(unpacker, dictionary, version, listing_.family, e.version, e.dictionary);
            if (r == RAR_OK) {
                PartsSource source(e.parts, fds_, job->key);
                SinkAdapter out(&sink);
                const UnpackResult u = unpacker->Unpack(source, e.size, false, out);
                r = ResultOfUnpack(u, out.result());
            }
            if (r == RAR_OK) r = CheckWritten(e, job->keys.get(), sink);
            job->result = PasswordShown(listing_, e, r);
            if (job->result != RAR_OK) job->data.clear();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                job->done = true;
            }
            done_.notify_all();
        }
    }

    const Listing &listing_;
    const std::vector<int> &fds_;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::map<size_t, std::shared_ptr<Job>> jobs_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

namespace {

// How many workers decode ahead: the cores the process may use, less one for the caller,
// and no more than keep the windows and the entries held under 100 MB (dictionaries up to
// 4 MiB) or 512 MB (larger ones).
unsigned PrefetchWorkers(const Listing &listing) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    if (cores < 2 || listing.solid) return 0;
    uint64_t dictionary = 0;
    for (const ListedEntry &e : listing.entries)
        if (GoesThroughWindow(e)) dictionary = std::max(dictionary, e.dictionary);
    uint64_t window = uint64_t{8} << 20;
    while (window < dictionary) window <<= 1;
    const uint64_t budget = dictionary <= (uint64_t{4} << 20) ? uint64_t{100} << 20 : uint64_t{512} << 20;
    // A worker's window, the entry it decodes and one it holds for the caller; the caller's
    // own window comes off the budget first.
    const uint64_t per_worker = window + 2 * Prefetcher::kMaxEntry;
    const uint64_t fit = budget > window ? (budget - window) / per_worker : 0;
    return static_cast<unsigned>(std::min<uint64_t>(fit, static_cast<uint64_t>(cores - 1)));
}

}  // namespace

void PrefetcherDeleter::operator()(Prefetcher *p) const { delete p; }

int RarArchive::OpenOwn() {
    // Read now without a password for what opening must tell; read again at the first
    // header when the headers are encrypted and a password comes.
    if (!ListArchive(path_, "", listing_)) return RAR_E_OPEN;
    if (listing_.later_volume) return RAR_E_NOT_FIRST_VOLUME;
    return RAR_OK;
}

int RarArchive::ReadLinkTarget() {
    std::string target;
    Sink sink(&target, 64 * 1024);
    if (int r = DecodeListed(current_.listed, sink); r != RAR_OK) return r;
    current_.link_target = target;
    return RAR_OK;
}

int RarArchive::ReadHeaderOwn(RarHeaderRecord &header) {
    if (sticky_error_ != RAR_OK) return sticky_error_;
    if (!listed_) {
        listed_ = true;
        if (listing_.headers_encrypted && !password_.empty() && !ListArchive(path_, password_, listing_)) {
            sticky_error_ = RAR_E_OPEN;
            return sticky_error_;
        }
        for (const auto &v : listing_.volumes) volume_fds_.push_back(::open(v.c_str(), O_RDONLY | O_CLOEXEC));
    }
    // Older versions of a file ("name;n") are passed over: only the newest is extracted.
    while (next_listed_ < listing_.entries.size() && listing_.entries[next_listed_].file_version != 0) ++next_listed_;
    if (next_listed_ >= listing_.entries.size()) {
        have_entry_ = false;
        if (listing_.error != RAR_OK) {
            sticky_error_ = listing_.error;
            return sticky_error_;
        }
        return RAR_E_END_ARCHIVE;
    }
    if (have_entry_ || processed_) ++index_;
    have_entry_ = true;
    processed_ = false;
    const size_t i = next_listed_++;
    const ListedEntry &e = listing_.entries[i];
    EntryInfo info;
    info.listed = i;
    info.name = e.name;
    info.kind = e.folder                        ? EntryKind::kFolder
                : e.link == LinkKind::kSymlink  ? EntryKind::kSymlink
                : e.link == LinkKind::kHardLink ? EntryKind::kHardLink
                : (e.mode & 0170000) == 0120000 ? EntryKind::kOther
                                                : EntryKind::kFile;
    if (info.kind == EntryKind::kSymlink || info.kind == EntryKind::kHardLink) info.link_target = e.link_target;
    info.target_in_data = e.target_in_data;
    info.size_known = !e.size_unknown;
    info.size = e.size;
    info.mode = e.mode & 07777;
    info.mtime = e.mtime;
    info.encrypted = e.encrypted;
    info.continues_in_missing_volume = e.continues_in_missing_volume;
    current_ = std::move(info);
    FillHeader(header);
    return RAR_OK;
}

int RarArchive::KeysFor(const ListedEntry &e, DataKey &key, const Rar5Keys *&keys) {
    key = DataKey{};
    keys = nullptr;
    if (!e.encrypted) return RAR_OK;
    if (password_.empty()) return RAR_E_ENCRYPTED;
    if (listing_.family == Family::kRar4) {
        if (!e.has_salt) {
            // Before RAR 3 (no salt): RAR 2.0's cipher from unpack version 20 on, else RAR 1.5's.
            key.cipher = e.version >= 20 ? DataKey::Cipher::kRar20 : DataKey::Cipher::kRar15;
            key.password = password_;
            key.on = true;
            return RAR_OK;
        }
        key.cipher = DataKey::Cipher::kAes;
        uint8_t key16[16];
        if (!Rar3KeyFromPassword(password_, e.salt, key16, key.iv, e.version)) return RAR_E_NO_MEMORY;
        std::memcpy(key.key, key16, 16);
        key.key_size = 16;
        key.on = true;
        return RAR_OK;
    }
    if (!keys_ || keys_password_ != password_ || keys_log2_ != e.crypt.log2_count ||
        std::memcmp(keys_salt_, e.crypt.salt, 16) != 0) {
        auto derived = std::make_unique<Rar5Keys>();
        if (!DeriveRar5Keys(password_, e.crypt.salt, e.crypt.log2_count, *derived)) return RAR_E_BAD_ARCHIVE;
        keys_ = std::move(derived);
        keys_password_ = password_;
        keys_log2_ = e.crypt.log2_count;
        std::memcpy(keys_salt_, e.crypt.salt, 16);
    }
    if (e.crypt.has_check && Rar5CheckRecordSound(e.crypt.check) &&
        std::memcmp(keys_->check.data(), e.crypt.check, 8) != 0)
        return RAR_E_BAD_PASSWORD;
    keys = keys_.get();
    key.cipher = DataKey::Cipher::kAes;
    std::memcpy(key.key, keys->key.data(), 32);
    key.key_size = 32;
    key.per_part = true;
    key.on = true;
    return RAR_OK;
}

// Decodes entry `index` through the archive's one window; in a solid stream the entries
// before it that the window holds are decoded first, to nowhere, unless the window ends
// with the one just before.
int RarArchive::DecodeThroughWindow(size_t index, Sink &sink) {
    const auto &entries = listing_.entries;
    const ListedEntry &e = entries[index];
    std::vector<size_t> chain;
    bool from_window = false;  // the window ends with the entry the chain goes on from
    if (e.solid) {
        for (size_t k = index; k-- > 0;) {
            if (!GoesThroughWindow(entries[k])) continue;
            if (k == unpacker_at_) {
                from_window = true;
                break;
            }
            chain.push_back(k);
            if (!entries[k].solid) break;
        }
        std::reverse(chain.begin(), chain.end());
    }
    chain.push_back(index);
    if (!from_window) {
        uint64_t dictionary = 0;
        for (size_t k : chain) dictionary = std::max(dictionary, entries[k].dictionary);
        // A solid stream's later entries may not ask for more than its first one got.
        for (size_t k = index + 1; k < entries.size() && entries[k].solid; ++k)
            if (GoesThroughWindow(entries[k])) dictionary = std::max(dictionary, entries[k].dictionary);
        if (int r = ReadyUnpacker(unpacker_, unpacker_dictionary_, unpacker_version_, listing_.family, e.version,
                                  dictionary);
            r != RAR_OK)
            return r;
    } else {
        // One solid stream is one compression version.
        for (size_t k : chain)
            if (entries[k].version != unpacker_version_) return RAR_E_BAD_DATA;
    }
    unpacker_at_ = SIZE_MAX;
    for (size_t k : chain) {
        const ListedEntry &c = entries[k];
        DataKey key;
        const Rar5Keys *keys = nullptr;
        if (int r = KeysFor(c, key, keys); r != RAR_OK) return r;
        PartsSource source(c.parts, volume_fds_, key);
        SinkAdapter out(k == index ? &sink : nullptr);
        const bool solid = from_window || k != chain.front();
        const UnpackResult r = unpacker_->Unpack(source, c.size, solid, out);
        if (r.status != UnpackStatus::kOk) return ResultOfUnpack(r, out.result());
        unpacker_at_ = k;
    }
    return RAR_OK;
}

int RarArchive::DecodeListed(size_t index, Sink &sink) {
    const ListedEntry &e = listing_.entries[index];
    return PasswordShown(listing_, e, DecodeAndCheck(index, sink));
}

int RarArchive::DecodeAndCheck(size_t index, Sink &sink) {
    const ListedEntry &e = listing_.entries[index];
    if (int r = Decodable(listing_, e); r != RAR_OK) return r;
    DataKey key;
    const Rar5Keys *keys = nullptr;
    if (int r = KeysFor(e, key, keys); r != RAR_OK) return r;
    if (e.blake2_known) sink.TakeBlake2();
    const int r = e.method == 0 ? CopyStored(e, volume_fds_, key, sink) : DecodeThroughWindow(index, sink);
    return r != RAR_OK ? r : CheckWritten(e, keys, sink);
}

// Hands the entries after `index` that a worker can decode alone to the workers, as many
// as the memory budget lets them hold.
void RarArchive::DecodeAhead(size_t index) {
    if (!prefetch_tried_) {
        prefetch_tried_ = true;
        // Threads and windows of their own cost more than they save on a few small entries.
        uint64_t ahead = 0;
        for (size_t k = index + 1; k < listing_.entries.size(); ++k)
            if (GoesThroughWindow(listing_.entries[k]) && listing_.entries[k].size <= Prefetcher::kMaxEntry)
                ahead += listing_.entries[k].size;
        if (ahead < kWorthDecodingAhead) return;
        prefetch_workers_ = PrefetchWorkers(listing_);
        if (prefetch_workers_ > 0) prefetch_.reset(new Prefetcher(listing_, volume_fds_, prefetch_workers_));
    }
    if (!prefetch_) return;
    prefetch_->DropBefore(index);
    if (next_ahead_ <= index) next_ahead_ = index + 1;
    const size_t most = 2 * size_t{prefetch_workers_};
    for (; next_ahead_ < listing_.entries.size() && prefetch_->Held() < most; ++next_ahead_) {
        const ListedEntry &e = listing_.entries[next_ahead_];
        if (!GoesThroughWindow(e) || e.target_in_data || e.file_version != 0 || e.size > Prefetcher::kMaxEntry ||
            Decodable(listing_, e) != RAR_OK)
            continue;
        DataKey key;
        const Rar5Keys *keys = nullptr;
        if (KeysFor(e, key, keys) != RAR_OK) continue;  // the caller's own decoding says why
        prefetch_->Add(next_ahead_, key, keys);
    }
}

int RarArchive::DecodeOwn(Sink &sink) {
    const size_t index = current_.listed;
    if (index >= listing_.entries.size()) return RAR_E_INTERNAL;
    const ListedEntry &e = listing_.entries[index];
    DecodeAhead(index);
    int result = RAR_OK;
    std::string data;
    if (prefetch_ && prefetch_->Take(index, result, data)) {
        // Decoded and checked by a worker: only written here.
        if (result != RAR_OK) return result;
        return data.empty() ? RAR_OK : sink.Write(data.data(), data.size());
    }
    if (e.link != LinkKind::kFileCopy) return DecodeListed(index, sink);
    // A file copy holds no data: the file it copies, an entry before it, is decoded again.
    for (size_t k = index; k-- > 0;) {
        const ListedEntry &source = listing_.entries[k];
        if (source.name == e.link_target && !source.folder && source.link == LinkKind::kNone) {
            if (source.size != e.size) return RAR_E_BAD_ARCHIVE;
            return DecodeListed(k, sink);
        }
    }
    return RAR_E_BAD_ARCHIVE;
}

}  // namespace unrar
