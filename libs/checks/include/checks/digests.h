// digests.h: every digest a file is checked against, from one read of the file, and all the
// files of a check read on all the cores the process may use.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "checks/check_file.h"

namespace checks {

// The PAR2 checksums of a file's slices: each slice's MD5 and CRC-32, the last slice padded
// with zero bytes to the slice size as PAR2 defines them.
struct SliceSpec {
    uint64_t slice_size = 0;
    uint64_t max_slices = 0;  // the slices the recovery set describes; the rest is not summed
    // The slices' MD5 too. Without it only their CRC-32 is computed: enough to tell a whole
    // file, whose MD5 the file's own digest confirms, at the cost of one MD5 instead of two.
    bool md5 = true;
};
struct SliceSum {
    std::array<unsigned char, 16> md5{};
    uint32_t crc = 0;
};

// What is wanted of one file.
struct FileNeeds {
    std::array<bool, kAlgorithmCount> algorithms{};
    bool md5_16k = false;           // the MD5 of its first 16 KiB (PAR2's quick match)
    std::vector<SliceSpec> slices;  // one per PAR2 slice size that names the file
};

struct FileDigests {
    bool read = false;
    std::string error;  // why it could not be read
    uint64_t size = 0;
    std::array<std::string, kAlgorithmCount> digests;  // raw bytes, for the wanted algorithms
    std::string md5_16k;
    std::vector<std::vector<SliceSum>> slices;  // in the order of FileNeeds::slices
    std::vector<uint64_t> slice_sizes;          // of each of them
};

// Why a file or a folder is not checked when its MD5, SHA or PAR2 checks need libcrypto,
// which is opened on first use, and it cannot be.
inline constexpr const char *kLibcryptoCannotBeLoaded =
    "libcrypto, which computes the MD5 and SHA digests, cannot be loaded";

// True when `needs` asks for one of libcrypto's digests (anything but CRC-32).
bool NeedsLibcrypto(const FileNeeds &needs);

// Reads the file at `path` once and computes what `needs` asks for. Anything but a regular
// file is refused unread, and a file whose needs take libcrypto when it cannot be loaded.
FileDigests DigestFile(const std::string &path, const FileNeeds &needs);

struct DigestJob {
    std::string path;
    FileNeeds needs;
};
// Called, from any thread, with the bytes read so far.
using ReadProgress = std::function<void(uint64_t bytes_done)>;
// DigestFile for every job, `threads` at a time (0: one per CPU the process may use), the
// largest files first so that no core waits for one long file at the end. Results are in
// the jobs' order.
std::vector<FileDigests> DigestFiles(const std::vector<DigestJob> &jobs, unsigned threads = 0,
                                     const ReadProgress &progress = {});

// The CPUs this process may run on (taskset, cgroups), not all those of the machine.
unsigned UsableCpus();

// Runs `work(i)` for i in [0, count) on `threads` threads taking the next i as they go.
void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)> &work);

}  // namespace checks
