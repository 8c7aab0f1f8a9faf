// volume_set.h: what the block headers of a RAR archive say that the decoders do not tell:
// the format, the volume and solid flags, the other volumes, and which entries are
// encrypted or go on in a volume that is missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace unrar {

enum class RarFormat { kUnknown, kRar4, kRar5 };

// One file header of the set, in archive order; the continuation headers of a split
// entry (in the volumes after its first) are left out, so that entry i here is the i-th
// entry the decoders report.
struct EntryFacts {
    bool encrypted = false;
    bool continues_in_missing_volume = false;
    // The CRC-32 of the whole unpacked data, from the header of the entry's last part,
    // and the size that header declares (to confirm that entry i is the decoders' i-th).
    bool crc_known = false;
    uint32_t crc32 = 0;
    uint64_t unpacked_size = 0;
    std::string name;  // from the header, for entries that no decoder lists
    bool folder = false;
    // How the data is packed: "store" (the data area holds the file's bytes as they are)
    // or compressed; the decoder is chosen by it, and by the size.
    bool stored = false;
    // Where the entry lies: the volume (index into VolumeSet::volumes) and offset of its
    // first file header, and, for an entry in one part, where its data area starts and
    // how long it is.
    size_t volume = 0;
    uint64_t header_offset = 0;
    bool one_part = false;
    uint64_t data_offset = 0;
    uint64_t packed_size = 0;
};

struct VolumeSet {
    RarFormat format = RarFormat::kUnknown;
    bool is_volume = false;  // the first volume's main header says "volume"
    // The file opened is a later volume of a set: its main header lacks the first-volume
    // mark of the format, or its first entry goes on from a volume before it.
    bool later_volume = false;
    bool solid = false;
    bool headers_encrypted = false;
    std::vector<std::string> volumes;  // the first volume, then each one found beside it
    std::vector<EntryFacts> entries;   // as far as the headers could be walked
    // Entries whose headers lie in volumes found after a missing one: none can be decoded,
    // and they are listed after the others so that each gets its line.
    std::vector<EntryFacts> beyond_gap;
};

// Reads the signature and main header of `first_volume`, looks for the other volumes when
// it is one, and walks the block headers of every volume found. Never fails: what cannot
// be read is left at its default and the decoders report the fault when they meet it.
// Returns false only when the file cannot be opened.
bool ProbeVolumeSet(const std::string &first_volume, VolumeSet &set);

// The volume that follows `name` in its naming style (name.part1.rar -> name.part2.rar,
// keeping the width of the number; name.rar -> name.r00 -> name.r01 ... name.r99 -> name.s00),
// or the empty text when there is none.
std::string NextVolumeName(const std::string &name, const std::string &first_volume);

}  // namespace unrar
