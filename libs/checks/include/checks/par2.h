// par2.h: PAR 2.0 recovery files: their packets read and checked, the recovery set they
// describe verified against the folder, and the missing slices rebuilt.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "checks/digests.h"

namespace checks::par2 {

using Md5 = std::array<unsigned char, 16>;

// Bounds that a hostile file cannot push past: what is larger is refused, not allocated.
inline constexpr uint64_t kMaxSliceSize = uint64_t(1) << 30;
inline constexpr uint64_t kMaxSlices = 32768;          // input slices of one set, as PAR 2.0's constants allow
inline constexpr uint64_t kMaxPacketLength = 1 << 20;  // of any packet but a recovery slice
inline constexpr uint32_t kMaxExponent = 65534;

// Where the bytes of a PAR2 file come from: a file, or memory (the fuzz target).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads `size` bytes at `offset`; false when they are not all there.
    virtual bool Read(uint64_t offset, void *out, size_t size) const = 0;
};
std::unique_ptr<ByteSource> OpenFileSource(const std::string &path, std::string &error);
std::unique_ptr<ByteSource> MemorySource(const void *data, size_t size);

struct FileEntry {
    Md5 id{};
    Md5 md5{};
    Md5 md5_16k{};
    uint64_t length = 0;
    std::string name;
    std::vector<SliceSum> slices;  // from the input file slice checksum packet
    bool described = false;
    bool summed = false;
};

struct RecoveryBlock {
    uint32_t exponent = 0;
    const ByteSource *source = nullptr;  // the PAR2 file it is in
    uint64_t offset = 0;                 // of its data
    uint64_t size = 0;
    // Read lazily (PacketStore's `check_recovery` off), a block's packet checksum is
    // computed only when the block is needed: RecoveryBlockIntact.
    bool checked = true;
    uint64_t packet_offset = 0;
    Md5 packet_md5{};
};
// True when the block was checked when read, or its packet checksum matches now.
bool RecoveryBlockIntact(const RecoveryBlock &block);

// One recovery set, as the packets of every PAR2 file in the folder describe it.
struct RecoverySet {
    Md5 id{};
    bool has_main = false;
    uint64_t slice_size = 0;
    std::vector<Md5> file_ids;  // the recovery set's files, in the main packet's order
    std::map<Md5, FileEntry> files;
    std::map<uint32_t, RecoveryBlock> recovery;  // by exponent
    std::string creator;
};

// What reading one PAR2 file came to: its packets taken and the refused ones by reason.
struct PacketReport {
    uint64_t packets = 0;
    uint64_t refused = 0;
    std::map<std::string, uint64_t> reasons;
    // "3 packets refused: 2 with a wrong checksum, 1 with slice size 0"; empty when none was.
    std::string Summary() const;
};

// The packets read from PAR2 files, gathered into their recovery sets.
class PacketStore {
public:
    // With `check_recovery` off, recovery slices are taken unchecked: they are nearly all
    // of a PAR2 file's bytes, and a whole set never needs them.
    explicit PacketStore(bool check_recovery = true) : check_recovery_(check_recovery) {}
    // Reads every packet of `source` (kept alive by the store). Damaged stretches are
    // skipped to the next packet header, as PAR 2.0 asks.
    PacketReport Read(std::unique_ptr<ByteSource> source);
    // The complete sets, checked: a main packet with a slice size in bounds, every file
    // of the recovery set described and summed with as many slices as its length needs,
    // recovery blocks of the slice size. A set that fails is left out with a reason.
    struct Checked {
        std::vector<RecoverySet> sets;
        std::vector<std::string> refused;  // one line per set left out
    };
    Checked Finish();

private:
    bool check_recovery_;
    std::vector<std::unique_ptr<ByteSource>> sources_;
    std::map<Md5, RecoverySet> sets_;
};

// Verification of one set against the folder's files.
enum class FileState { kComplete, kDamaged, kMissing, kElsewhere };
struct SliceLocation {
    std::string path;  // empty: not found
    uint64_t offset = 0;
};
struct FileVerdict {
    FileState state = FileState::kMissing;
    std::string path;      // the file of that name, when there is one
    std::string found_as;  // kElsewhere: the complete file under another name
    uint64_t slices = 0;
    uint64_t good_slices = 0;  // found anywhere
};
struct SetVerdict {
    std::vector<FileVerdict> files;     // in the main packet's order
    std::vector<SliceLocation> slices;  // every input slice of the set, in constant order
    uint64_t slices_found = 0;
    uint64_t recovery_blocks = 0;
    uint64_t Missing() const { return slices.size() - slices_found; }
    bool Complete() const;
    bool Repairable() const { return Missing() <= recovery_blocks; }
};

// Adds what verifying the set needs of the file of `entry` (read at `path`) to `needs`,
// which the caller merges with the other checks' needs of the same file.
void AddNeeds(const RecoverySet &set, FileNeeds &needs);

// The verdict from the digests of the named files (`digests_of(path)`, nullptr when not
// read). Slices not found where they belong are looked for at every offset of the
// damaged files and of `other_files` (the folder's files no check names), so a shifted
// or renamed volume still counts.
SetVerdict Verify(const RecoverySet &set, const std::function<std::string(const std::string &)> &path_of,
                  const std::function<const FileDigests *(const std::string &)> &digests_of,
                  const std::vector<std::string> &other_files, unsigned threads = 0);

// Rebuilding the set's damaged and missing files in `folder`.
struct RepairOptions {
    bool replace = false;  // else the damaged file is kept as NAME.damaged (.1, .2, ...)
    unsigned threads = 0;
    std::function<void(uint64_t done, uint64_t total)> progress;
};
struct RepairedFile {
    std::string name;
    bool repaired = false;
    std::string kept_as;  // where the damaged file went, when kept
    std::string error;
};
struct RepairResult {
    bool ok = false;
    std::string error;  // the reason the set was not repaired at all
    std::vector<RepairedFile> files;
};
RepairResult Repair(const RecoverySet &set, const SetVerdict &verdict, const std::string &folder,
                    const RepairOptions &options);

std::string ToHex(const Md5 &md5);

}  // namespace checks::par2
