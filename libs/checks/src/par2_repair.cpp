// par2_repair.cpp: the missing input slices rebuilt from the recovery blocks, and every
// damaged or missing file of the set written anew beside the others.
//
// Recovery block e holds sum_i c_i^e * D_i over GF(2^16), word by word, c_i the constant of
// input slice i (gf16::InputConstants). With the k missing slices M and k recovery blocks
// E: sum_j c_Mj^e * D_Mj = R_e + sum_{i present} c_i^e * D_i for each e in E, a k × k
// system A D_M = B. With A^-1, each missing slice is a sum over the present slices and the
// recovery blocks, each with one coefficient, so the data is gone through once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "checks/par2.h"
#include "file_io.h"
#include "gf16.h"
#include "safe_output/entry_name.h"
#include "safe_output/output.h"

namespace checks::par2 {
namespace {

// Memory for the rebuilt slices' pieces and a batch of source pieces at a time.
constexpr uint64_t kWorkingMemory = uint64_t(96) << 20;
constexpr size_t kBatch = 32;
// The missing slices one repair rebuilds at most: inverting the system costs k^3 field
// operations, about half a minute at this bound on 15 cores.
constexpr size_t kMaxRebuilt = 4096;

// The files slices are read from, each opened once.
class OpenFiles {
public:
    ~OpenFiles() {
        for (auto &[path, fd] : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    int Get(const std::string &path) {
        auto [it, added] = fds_.try_emplace(path, -1);
        if (added) it->second = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        return it->second;
    }

private:
    std::map<std::string, int> fds_;
};

// A piece of one source: an input slice found in a file, or a recovery block; bytes past
// the end of a file read as zeros, as PAR2 pads a file's last slice.
struct Source {
    int fd = -1;                           // an input slice's file
    const RecoveryBlock *block = nullptr;  // or a recovery block
    uint64_t offset = 0;
    bool Read(unsigned char *out, size_t size, uint64_t at) const {
        if (block) return block->source->Read(block->offset + at, out, size);
        const size_t got = fd < 0 ? 0 : ReadAt(fd, out, size, offset + at);
        std::memset(out + got, 0, size - got);
        return true;
    }
};

bool WriteAt(int fd, const unsigned char *data, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<size_t>(put);
        offset += static_cast<uint64_t>(put);
    }
    return true;
}

// The file being written is write-only; it is read back through a descriptor of its own.
bool Md5OfWritten(int written_fd, uint64_t length, Md5 &md5) {
    const std::string self = "/proc/self/fd/" + std::to_string(written_fd);
    const int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const Md ctx = NewMd(&optional_libraries::Libcrypto::EVP_md5);
    if (!ctx) return false;
    std::vector<unsigned char> buffer(1 << 20);
    for (uint64_t at = 0; at < length;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - at));
        if (ReadAt(fd, buffer.data(), want, at) != want) return false;
        MdUpdate(ctx, buffer.data(), want);
        at += want;
    }
    unsigned size = 0;
    return MdFinal(ctx, md5.data(), size);
}

// The damaged file's new name: NAME.damaged, else NAME.damaged.1, .2, ...
bool KeepDamaged(int folder_fd, const std::string &leaf, std::string &kept) {
    for (int n = 0; n < 1000; ++n) {
        kept = leaf + ".damaged" + (n ? "." + std::to_string(n) : "");
        if (::renameat2(folder_fd, leaf.c_str(), folder_fd, kept.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

struct Target {
    const FileEntry *entry;
    size_t first_slice;
    std::vector<std::string> folder_parts;
    std::string leaf;
    std::unique_ptr<safe_output::PendingFile> file;
    RepairedFile *report;
    bool failed = false;
};

}  // namespace

RepairResult Repair(const RecoverySet &set, const SetVerdict &verdict, const std::string &folder,
                    const RepairOptions &options) {
    RepairResult result;
    if (!verdict.Repairable()) {
        result.error =
            "not repairable: " + std::to_string(verdict.Missing() - verdict.recovery_blocks) + " more blocks needed";
        return result;
    }
    const uint64_t s = set.slice_size;
    const size_t total = verdict.slices.size();

    // The files to write, each a nameless file in its folder until it checks.
    safe_output::FolderTree tree;
    safe_output::Error error;
    if (!tree.OpenRoot(folder, error)) {
        result.error = error.text;
        return result;
    }
    std::vector<Target> targets;
    result.files.reserve(verdict.files.size());
    for (size_t f = 0, first = 0; f < verdict.files.size(); ++f) {
        const FileEntry &entry = set.files.at(set.file_ids[f]);
        const size_t this_first = first;
        first += entry.slices.size();
        if (verdict.files[f].state == FileState::kComplete) continue;
        result.files.push_back({entry.name, false, {}, {}});
        safe_output::EntryName name = safe_output::SplitEntryName(entry.name);
        if (!name.safe()) {
            result.files.back().error = "the name leaves the folder: not written";
            continue;
        }
        Target target{&entry, this_first, {}, name.parts.back(), nullptr, &result.files.back()};
        target.folder_parts.assign(name.parts.begin(), name.parts.end() - 1);
        safe_output::FolderRef dir = tree.Open(target.folder_parts, true, error);
        target.file = std::make_unique<safe_output::PendingFile>();
        if (!dir || !target.file->Create(dir, error)) {
            result.files.back().error = error.text;
            continue;
        }
        targets.push_back(std::move(target));
    }
    // Which target file and slice each input slice is.
    std::vector<std::pair<Target *, uint64_t>> owner(total, {nullptr, 0});
    for (Target &t : targets) {
        for (uint64_t i = 0; i < t.entry->slices.size(); ++i) owner[t.first_slice + i] = {&t, i};
    }

    OpenFiles files;
    std::vector<size_t> missing;
    std::vector<Source> sources;  // the present slices, then the recovery blocks used
    std::vector<size_t> present;
    for (size_t i = 0; i < total; ++i) {
        if (verdict.slices[i].path.empty()) {
            missing.push_back(i);
        } else {
            present.push_back(i);
            sources.push_back({files.Get(verdict.slices[i].path), nullptr, verdict.slices[i].offset});
        }
    }
    const size_t k = missing.size();
    std::vector<uint32_t> exponents;
    for (auto it = set.recovery.begin(); exponents.size() < k && it != set.recovery.end(); ++it) {
        if (!RecoveryBlockIntact(it->second)) continue;  // a damaged block cannot take part
        exponents.push_back(it->first);
        sources.push_back({-1, &it->second, 0});
    }
    if (exponents.size() < k) {
        result.error = "not repairable: " + std::to_string(k - exponents.size()) + " more blocks needed";
        return result;
    }

    // The k × k system, inverted once; each recovery block's sum over the present slices
    // is formed first (B_r = R_r + sum_p c_p^e_r D_p), then each missing slice is a sum of
    // those k (D_Mj = sum_r A^-1[j][r] B_r). The coefficients are powers, never a k × n
    // table, so a large set costs its data, not k^2 n field operations.
    if (k > kMaxRebuilt) {
        result.error = std::to_string(k) + " blocks to rebuild, more than the " + std::to_string(kMaxRebuilt) +
                       " one repair takes";
        return result;
    }
    std::vector<uint16_t> inverse;
    std::vector<uint16_t> constants;
    if (k > 0) {
        constants = gf16::InputConstants(total);
        inverse.resize(k * k);
        for (size_t r = 0; r < k; ++r) {
            for (size_t j = 0; j < k; ++j) inverse[r * k + j] = gf16::Power(constants[missing[j]], exponents[r]);
        }
        if (!gf16::Invert(inverse, k)) {
            result.error = "the recovery blocks do not determine the missing slices";
            return result;
        }
    }
    // How much source n (a present slice, then the recovery blocks) adds to B_r.
    auto coefficient = [&](size_t r, size_t n) -> uint16_t {
        if (n < present.size()) return gf16::Power(constants[present[n]], exponents[r]);
        return n - present.size() == r ? 1 : 0;
    };

    // Slices are processed a piece at a time: the k rebuilt pieces and a batch of source
    // pieces fit in kWorkingMemory whatever the slice size.
    uint64_t piece = std::max<uint64_t>(4096, kWorkingMemory / (2 * k + kBatch));
    piece = std::min<uint64_t>(piece & ~uint64_t(3), s);
    const unsigned threads = options.threads ? options.threads : UsableCpus();
    std::vector<std::vector<unsigned char>> rebuilt(k, std::vector<unsigned char>(static_cast<size_t>(piece)));
    std::vector<std::vector<unsigned char>> sums(k, std::vector<unsigned char>(static_cast<size_t>(piece)));
    std::vector<std::vector<unsigned char>> batch(std::min(kBatch, sources.size()),
                                                  std::vector<unsigned char>(static_cast<size_t>(piece)));
    std::atomic<bool> io_failed{false};
    const uint64_t steps = (s + piece - 1) / piece;
    for (uint64_t step = 0; step < steps; ++step) {
        const uint64_t at = step * piece;
        const size_t size = static_cast<size_t>(std::min<uint64_t>(piece, s - at));
        // Present slices go to their own files as they are; every source adds to the
        // rebuilt ones.
        for (size_t p = 0; p < present.size(); ++p) {
            const auto [target, slice] = owner[present[p]];
            if (!target || target->failed || k > 0) continue;
            // With nothing to rebuild, copies are all there is: done here, one piece each.
            std::vector<unsigned char> &buffer = batch[0];
            sources[p].Read(buffer.data(), size, at);
            const uint64_t where = slice * s + at;
            if (where < target->entry->length) {
                const size_t keep = static_cast<size_t>(std::min<uint64_t>(size, target->entry->length - where));
                if (!WriteAt(target->file->fd(), buffer.data(), keep, where)) target->failed = true;
            }
        }
        if (k == 0) continue;
        for (auto &r : rebuilt) std::fill(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(size), 0);
        for (auto &r : sums) std::fill(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(size), 0);
        // Each (rebuilt slice, stretch of words) is one task, so a single missing slice
        // still spreads over every core.
        const size_t words = size / 2;
        const size_t stretches = std::max<size_t>(1, std::min<size_t>((threads + k - 1) / k, words / 2048 + 1));
        for (size_t b0 = 0; b0 < sources.size(); b0 += batch.size()) {
            const size_t count = std::min(batch.size(), sources.size() - b0);
            ParallelFor(count, threads, [&](size_t n) {
                if (!sources[b0 + n].Read(batch[n].data(), size, at)) io_failed = true;
            });
            for (size_t n = 0; n < count && b0 + n < present.size(); ++n) {
                const auto [target, slice] = owner[present[b0 + n]];
                if (!target || target->failed) continue;
                const uint64_t where = slice * s + at;
                if (where >= target->entry->length) continue;
                const size_t keep = static_cast<size_t>(std::min<uint64_t>(size, target->entry->length - where));
                if (!WriteAt(target->file->fd(), batch[n].data(), keep, where)) target->failed = true;
            }
            ParallelFor(k * stretches, threads, [&](size_t task) {
                const size_t r = task / stretches, part = task % stretches;
                const size_t from = words * part / stretches, to = words * (part + 1) / stretches;
                for (size_t n = 0; n < count; ++n) {
                    const uint16_t c = coefficient(r, b0 + n);
                    if (c == 0) continue;
                    const gf16::MultiplyTable table(c);
                    gf16::MultiplyAdd(table, batch[n].data() + 2 * from, sums[r].data() + 2 * from, to - from);
                }
            });
        }
        ParallelFor(k * stretches, threads, [&](size_t task) {
            const size_t j = task / stretches, part = task % stretches;
            const size_t from = words * part / stretches, to = words * (part + 1) / stretches;
            for (size_t r = 0; r < k; ++r) {
                const gf16::MultiplyTable table(inverse[j * k + r]);
                gf16::MultiplyAdd(table, sums[r].data() + 2 * from, rebuilt[j].data() + 2 * from, to - from);
            }
        });
        for (size_t j = 0; j < k; ++j) {
            const auto [target, slice] = owner[missing[j]];
            if (!target || target->failed) continue;
            const uint64_t where = slice * s + at;
            if (where >= target->entry->length) continue;
            const size_t keep = static_cast<size_t>(std::min<uint64_t>(size, target->entry->length - where));
            if (!WriteAt(target->file->fd(), rebuilt[j].data(), keep, where)) target->failed = true;
        }
        if (options.progress) options.progress(step + 1, steps);
    }

    // Each file goes in place only when it is the file the set describes.
    result.ok = !io_failed;
    if (io_failed) result.error = "a recovery file could not be read";
    for (Target &t : targets) {
        RepairedFile &report = *t.report;
        Md5 md5{};
        if (t.failed || io_failed || ::ftruncate(t.file->fd(), static_cast<off_t>(t.entry->length)) != 0) {
            report.error = t.failed ? "cannot write the rebuilt file: " + safe_output::ErrnoText(errno) : "not rebuilt";
        } else if (!Md5OfWritten(t.file->fd(), t.entry->length, md5) || md5 != t.entry->md5) {
            report.error = "the rebuilt file does not match its MD5: not written";
        }
        if (!report.error.empty()) {
            t.file->Discard();
            result.ok = false;
            continue;
        }
        const int dir_fd = t.file->folder()->fd;
        struct stat st;
        const bool exists = ::fstatat(dir_fd, t.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && !options.replace && !KeepDamaged(dir_fd, t.leaf, report.kept_as)) {
            report.error = "cannot keep the damaged file: " + safe_output::ErrnoText(errno);
            t.file->Discard();
            result.ok = false;
            continue;
        }
        if (exists && !options.replace) {
            std::string shown;
            for (const std::string &part : t.folder_parts) shown += part + "/";
            report.kept_as = shown + report.kept_as;
        }
        if (!t.file->Finish(std::nullopt, 0644, error) || !t.file->Commit(t.leaf, options.replace, error)) {
            report.error = error.text;
            result.ok = false;
            continue;
        }
        report.repaired = true;
    }
    for (const RepairedFile &f : result.files) {
        if (!f.repaired) result.ok = false;
    }
    return result;
}

}  // namespace checks::par2
