// digests.cpp: one read of a file feeding every digest wanted of it.
#include "checks/digests.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <thread>

#include "crc32.h"
#include "file_io.h"

namespace checks {
namespace {

// Large enough that the system call costs nothing next to the digests; page-aligned, since
// read() from the page cache into a misaligned buffer is several times slower.
constexpr size_t kReadBlock = 1 << 20;
constexpr size_t kPage = 4096;
constexpr size_t kQuickSize = 16 * 1024;

// libcrypto's digest of an algorithm; null for CRC-32, which is libdeflate's.
MdKind MdOf(Algorithm algorithm) {
    switch (algorithm) {
        case Algorithm::kMd5:
            return &optional_libraries::Libcrypto::EVP_md5;
        case Algorithm::kSha1:
            return &optional_libraries::Libcrypto::EVP_sha1;
        case Algorithm::kSha256:
            return &optional_libraries::Libcrypto::EVP_sha256;
        case Algorithm::kSha512:
            return &optional_libraries::Libcrypto::EVP_sha512;
        case Algorithm::kCrc32:
            break;
    }
    return nullptr;
}

std::string FinalOf(const Md &md) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (!MdFinal(md, out, size)) size = 0;
    return std::string(reinterpret_cast<char *>(out), size);
}

// The running checksums of one slice size over a file.
class SliceSummer {
public:
    SliceSummer(const SliceSpec &slices, std::vector<SliceSum> &out)
        : spec_(slices), out_(out), md_(slices.md5 ? NewMd(&optional_libraries::Libcrypto::EVP_md5) : nullptr) {}
    void Feed(const unsigned char *data, size_t size) {
        while (size > 0 && out_.size() < spec_.max_slices) {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(size, spec_.slice_size - filled_));
            if (md_) MdUpdate(md_, data, piece);
            crc_ = Crc32(crc_, data, piece);
            filled_ += piece;
            data += piece;
            size -= piece;
            if (filled_ == spec_.slice_size) EndSlice();
        }
    }
    // The last slice, padded with zeros.
    void Finish() {
        if (filled_ == 0 || out_.size() >= spec_.max_slices) return;
        static const std::vector<unsigned char> zeros(kReadBlock, 0);
        while (filled_ < spec_.slice_size) {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(zeros.size(), spec_.slice_size - filled_));
            if (md_) MdUpdate(md_, zeros.data(), piece);
            crc_ = Crc32(crc_, zeros.data(), piece);
            filled_ += piece;
        }
        EndSlice();
    }

private:
    void EndSlice() {
        SliceSum sum;
        unsigned size = 0;
        if (md_) {
            MdFinal(md_, sum.md5.data(), size);
            Crypto()->EVP_DigestInit_ex(md_.get(), Crypto()->EVP_md5(), nullptr);
        }
        sum.crc = crc_;
        out_.push_back(sum);
        crc_ = 0;
        filled_ = 0;
    }
    const SliceSpec spec_;
    std::vector<SliceSum> &out_;
    Md md_;
    uint32_t crc_ = 0;
    uint64_t filled_ = 0;
};

struct FreeBuffer {
    void operator()(unsigned char *p) const { std::free(p); }
};

FileDigests DigestOpenFile(int fd, const FileNeeds &needs, const ReadProgress &progress) {
    FileDigests result;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        result.error = std::strerror(errno);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error = "not a regular file";
        return result;
    }
    if (NeedsLibcrypto(needs) && !Crypto()) {
        result.error = kLibcryptoCannotBeLoaded;
        return result;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // One buffer per thread, reused for every file it reads.
    thread_local std::unique_ptr<unsigned char, FreeBuffer> buffer(
        static_cast<unsigned char *>(std::aligned_alloc(kPage, kReadBlock)));
    if (!buffer) {
        result.error = "out of memory";
        return result;
    }
    std::array<Md, kAlgorithmCount> mds;
    for (int a = 0; a < kAlgorithmCount; ++a) {
        if (needs.algorithms[static_cast<size_t>(a)] && MdOf(static_cast<Algorithm>(a)))
            mds[static_cast<size_t>(a)] = NewMd(MdOf(static_cast<Algorithm>(a)));
    }
    const bool want_crc = needs.algorithms[static_cast<size_t>(Algorithm::kCrc32)];
    Md quick = needs.md5_16k ? NewMd(&optional_libraries::Libcrypto::EVP_md5) : nullptr;
    result.slices.resize(needs.slices.size());
    for (const SliceSpec &spec : needs.slices) result.slice_sizes.push_back(spec.slice_size);
    std::vector<SliceSummer> summers;
    summers.reserve(needs.slices.size());
    for (size_t i = 0; i < needs.slices.size(); ++i) summers.emplace_back(needs.slices[i], result.slices[i]);

    uint32_t crc = 0;
    uint64_t done = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), kReadBlock);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result.error = std::strerror(errno);
            return result;
        }
        if (got == 0) break;
        const size_t size = static_cast<size_t>(got);
        const unsigned char *data = buffer.get();
        for (Md &md : mds) {
            if (md) MdUpdate(md, data, size);
        }
        if (want_crc) crc = Crc32(crc, data, size);
        if (quick && done < kQuickSize)
            MdUpdate(quick, data, static_cast<size_t>(std::min<uint64_t>(size, kQuickSize - done)));
        for (SliceSummer &summer : summers) summer.Feed(data, size);
        done += size;
        if (progress) progress(size);
    }
    for (SliceSummer &summer : summers) summer.Finish();
    for (size_t a = 0; a < mds.size(); ++a) {
        if (mds[a]) result.digests[a] = FinalOf(mds[a]);
    }
    if (want_crc) {
        const unsigned char bytes[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                        static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
        result.digests[static_cast<size_t>(Algorithm::kCrc32)] = std::string(reinterpret_cast<const char *>(bytes), 4);
    }
    if (quick) result.md5_16k = FinalOf(quick);
    result.size = done;
    result.read = true;
    return result;
}

FileDigests DigestFileReporting(const std::string &path, const FileNeeds &needs, const ReadProgress &progress) {
    // O_NONBLOCK: a pipe put in a file's place must not hold the check forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        FileDigests result;
        result.error = std::strerror(errno);
        return result;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FileDigests result = DigestOpenFile(fd, needs, progress);
    ::close(fd);
    return result;
}

}  // namespace

bool NeedsLibcrypto(const FileNeeds &needs) {
    for (int a = 0; a < kAlgorithmCount; ++a) {
        if (needs.algorithms[static_cast<size_t>(a)] && MdOf(static_cast<Algorithm>(a))) return true;
    }
    for (const SliceSpec &slices : needs.slices) {
        if (slices.md5) return true;
    }
    return needs.md5_16k;
}

FileDigests DigestFile(const std::string &path, const FileNeeds &needs) { return DigestFileReporting(path, needs, {}); }

unsigned UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)> &work) {
    if (threads == 0) threads = UsableCpus();
    threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(count, 1)));
    std::atomic<size_t> next{0};
    auto loop = [&] {
        for (size_t i = next++; i < count; i = next++) work(i);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(loop);
    loop();
    for (std::thread &t : pool) t.join();
}

std::vector<FileDigests> DigestFiles(const std::vector<DigestJob> &jobs, unsigned threads,
                                     const ReadProgress &progress) {
    std::vector<FileDigests> results(jobs.size());
    std::vector<uint64_t> sizes(jobs.size(), 0);
    for (size_t i = 0; i < jobs.size(); ++i) {
        struct stat st;
        if (::stat(jobs[i].path.c_str(), &st) == 0) sizes[i] = static_cast<uint64_t>(st.st_size);
    }
    std::vector<size_t> order(jobs.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    ParallelFor(order.size(), threads, [&](size_t k) {
        const size_t i = order[k];
        results[i] = DigestFileReporting(jobs[i].path, jobs[i].needs, progress);
    });
    return results;
}

}  // namespace checks
