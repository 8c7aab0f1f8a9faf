// par2_verify.cpp: a recovery set's files checked slice by slice, and the slices that are
// not where they belong looked for at every offset of the other files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "checks/par2.h"
#include "file_io.h"
#include "crc32.h"

namespace checks::par2 {
namespace {

// The slice scan keeps a slice and a read block in memory; slices larger than this are
// looked for only where they belong.
constexpr uint64_t kMaxScannedSlice = uint64_t(64) << 20;
constexpr size_t kScanBlock = 1 << 20;

bool SameSum(const SliceSum &a, const SliceSum &b) { return a.crc == b.crc && a.md5 == b.md5; }

struct Wanted {
    size_t index;  // in the set's constant order
    SliceSum sum;
};

// The slices still missing, by CRC, with a bit filter in front of the hash table: the scan
// asks at every byte, and nearly every answer is no.
class SliceTable {
public:
    explicit SliceTable(std::vector<Wanted> wanted) : filter_(kFilterBits / 64, 0) {
        for (const Wanted &w : wanted) {
            by_crc_.emplace(w.sum.crc, w);
            filter_[(w.sum.crc & (kFilterBits - 1)) / 64] |= uint64_t(1) << (w.sum.crc & 63);
        }
    }
    bool Maybe(uint32_t crc) const { return filter_[(crc & (kFilterBits - 1)) / 64] >> (crc & 63) & 1; }
    // The slices with this CRC and MD5.
    template <typename F>
    void ForEach(uint32_t crc, const Md5 &md5, F found) const {
        auto [first, last] = by_crc_.equal_range(crc);
        for (auto it = first; it != last; ++it) {
            if (it->second.sum.md5 == md5) found(it->second.index);
        }
    }
    bool empty() const { return by_crc_.empty(); }

private:
    static constexpr uint32_t kFilterBits = 1u << 20;
    std::unordered_multimap<uint32_t, Wanted> by_crc_;
    std::vector<uint64_t> filter_;
};

struct Hit {
    size_t index;
    uint64_t offset;
};

// Every full slice of `table` at any offset of the file, and the set's short last slices
// (`tails`: their lengths) at its end.
std::vector<Hit> ScanFile(const std::string &path, uint64_t slice_size, const SliceTable &table,
                          const RollingCrc &rolling, const std::vector<std::pair<uint64_t, Wanted>> &tails) {
    std::vector<Hit> hits;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return hits;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return hits;
    }
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);
    const size_t window = static_cast<size_t>(slice_size);
    if (file_size >= slice_size && !table.empty()) {
        std::vector<unsigned char> buffer(window + kScanBlock);
        uint64_t base = 0;  // the file offset of buffer[0]
        size_t filled = ReadAt(fd, buffer.data(), buffer.size(), 0);
        size_t start = 0;   // the window's start in the buffer
        bool fresh = true;  // the CRC is to be computed anew
        uint32_t crc = 0;
        for (;;) {
            // Keep the window and the byte after it in the buffer.
            if (start + window + 1 > filled && base + filled < file_size) {
                std::memmove(buffer.data(), buffer.data() + start, filled - start);
                base += start;
                filled -= start;
                start = 0;
                filled += ReadAt(fd, buffer.data() + filled, buffer.size() - filled, base + filled);
            }
            if (start + window > filled) break;
            if (fresh) {
                crc = Crc32(0, buffer.data() + start, window);
                fresh = false;
            }
            bool matched = false;
            if (table.Maybe(crc)) {
                const Md5 md5 = Md5OfBytes(buffer.data() + start, window);
                table.ForEach(crc, md5, [&](size_t index) {
                    hits.push_back({index, base + start});
                    matched = true;
                });
            }
            if (matched) {
                // A slice found: the next one can only start after it.
                start += window;
                fresh = true;
                continue;
            }
            if (start + window >= filled) break;  // the file's end
            crc = rolling.Slide(crc, buffer[start + window], buffer[start]);
            ++start;
        }
    }
    // A file's last slice is shorter, summed with zeros after it: looked for at the end.
    std::vector<unsigned char> padded;
    for (const auto &[length, wanted] : tails) {
        if (length > file_size) continue;
        padded.assign(window, 0);
        if (ReadAt(fd, padded.data(), static_cast<size_t>(length), file_size - length) != length) continue;
        if (Crc32(0, padded.data(), window) == wanted.sum.crc && Md5OfBytes(padded.data(), window) == wanted.sum.md5)
            hits.push_back({wanted.index, file_size - length});
    }
    ::close(fd);
    return hits;
}

}  // namespace

bool SetVerdict::Complete() const {
    return std::all_of(files.begin(), files.end(),
                       [](const FileVerdict &f) { return f.state == FileState::kComplete; });
}

void AddNeeds(const RecoverySet &set, FileNeeds &needs) {
    needs.algorithms[static_cast<size_t>(Algorithm::kMd5)] = true;
    needs.md5_16k = true;
    uint64_t most = 0;
    for (const auto &[id, entry] : set.files) most = std::max<uint64_t>(most, entry.slices.size());
    for (SliceSpec &spec : needs.slices) {
        if (spec.slice_size == set.slice_size) {
            spec.max_slices = std::max(spec.max_slices, most);
            return;
        }
    }
    // The CRC-32 of each slice only: a whole file is known by its MD5, and a damaged one is
    // read again for its slices' MD5.
    needs.slices.push_back({set.slice_size, most, false});
}

SetVerdict Verify(const RecoverySet &set, const std::function<std::string(const std::string &)> &path_of,
                  const std::function<const FileDigests *(const std::string &)> &digests_of,
                  const std::vector<std::string> &other_files, unsigned threads) {
    SetVerdict verdict;
    verdict.recovery_blocks = set.recovery.size();
    const uint64_t s = set.slice_size;
    std::vector<size_t> first_slice;  // of each file, in constant order
    std::vector<std::string> scan;    // damaged files, scanned for slices out of place
    for (const Md5 &id : set.file_ids) {
        const FileEntry &entry = set.files.at(id);
        first_slice.push_back(verdict.slices.size());
        verdict.slices.resize(verdict.slices.size() + entry.slices.size());
        FileVerdict file;
        file.slices = entry.slices.size();
        file.path = path_of(entry.name);
        const FileDigests *digests = file.path.empty() ? nullptr : digests_of(file.path);
        if (!digests || !digests->read) {
            file.state = FileState::kMissing;
            verdict.files.push_back(file);
            continue;
        }
        const std::string &md5 = digests->digests[static_cast<size_t>(Algorithm::kMd5)];
        const bool whole =
            digests->size == entry.length && md5.size() == 16 && std::memcmp(md5.data(), entry.md5.data(), 16) == 0;
        file.state = whole ? FileState::kComplete : FileState::kDamaged;
        for (size_t i = 0; whole && i < entry.slices.size(); ++i)
            verdict.slices[first_slice.back() + i] = {file.path, i * s};
        if (!whole) scan.push_back(file.path);
        verdict.files.push_back(file);
    }
    // A damaged file's slices where they belong: read again for their MD5, on every core.
    ParallelFor(verdict.files.size(), threads, [&](size_t f) {
        const FileVerdict &file = verdict.files[f];
        if (file.state != FileState::kDamaged) return;
        const FileEntry &entry = set.files.at(set.file_ids[f]);
        FileNeeds needs;
        needs.slices.push_back({s, entry.slices.size(), true});
        const FileDigests again = DigestFile(file.path, needs);
        if (!again.read) return;
        const std::vector<SliceSum> &sums = again.slices[0];
        for (size_t i = 0; i < entry.slices.size() && i < sums.size(); ++i) {
            if (SameSum(sums[i], entry.slices[i])) verdict.slices[first_slice[f] + i] = {file.path, i * s};
        }
    });
    auto count_found = [&] {
        verdict.slices_found = static_cast<uint64_t>(std::count_if(
            verdict.slices.begin(), verdict.slices.end(), [](const SliceLocation &l) { return !l.path.empty(); }));
    };
    count_found();
    if (verdict.Missing() > 0 && s <= kMaxScannedSlice) {
        std::vector<Wanted> wanted;
        std::vector<std::pair<uint64_t, Wanted>> tails;
        for (size_t f = 0; f < set.file_ids.size(); ++f) {
            const FileEntry &entry = set.files.at(set.file_ids[f]);
            for (size_t i = 0; i < entry.slices.size(); ++i) {
                const size_t index = first_slice[f] + i;
                if (!verdict.slices[index].path.empty()) continue;
                const bool last = i + 1 == entry.slices.size();
                if (last && entry.length % s) tails.push_back({entry.length % s, {index, entry.slices[i]}});
                wanted.push_back({index, entry.slices[i]});
            }
        }
        const SliceTable table(std::move(wanted));
        const RollingCrc rolling(s);
        // A renamed volume is the size of one of the set's files, give or take what was
        // damaged: a folder's unrelated large files are not worth a scan.
        uint64_t largest = 0;
        for (const auto &[id, entry] : set.files) largest = std::max(largest, entry.length);
        for (const std::string &other : other_files) {
            struct stat st;
            if (::stat(other.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) <= 2 * largest + s)
                scan.push_back(other);
        }
        std::mutex mutex;
        ParallelFor(scan.size(), threads, [&](size_t k) {
            std::vector<Hit> hits = ScanFile(scan[k], s, table, rolling, tails);
            std::lock_guard<std::mutex> lock(mutex);
            for (const Hit &hit : hits) {
                SliceLocation &location = verdict.slices[hit.index];
                if (location.path.empty()) location = {scan[k], hit.offset};
            }
        });
        count_found();
    }
    for (size_t f = 0; f < verdict.files.size(); ++f) {
        FileVerdict &file = verdict.files[f];
        std::string single;  // the one file all its slices were found in, at their places
        bool in_place = true;
        for (size_t i = 0; i < file.slices; ++i) {
            const SliceLocation &location = verdict.slices[first_slice[f] + i];
            if (location.path.empty()) {
                in_place = false;
                continue;
            }
            ++file.good_slices;
            if (i == 0) single = location.path;
            if (location.path != single || location.offset != i * s) in_place = false;
        }
        if (file.state == FileState::kMissing && in_place && file.slices > 0 && single != file.path) {
            file.state = FileState::kElsewhere;
            file.found_as = single;
        }
    }
    return verdict;
}

}  // namespace checks::par2
