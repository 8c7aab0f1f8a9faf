// par2_packets.cpp: PAR 2.0 packets, one field at a time, each refused with its reason.
//
// A packet is a 64-byte header — magic "PAR2\0PKT", length (u64, a multiple of 4, header
// included), MD5 of everything after this field's end (from the set ID on), recovery set
// ID, type — followed by its body. All numbers are little-endian.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "checks/par2.h"
#include "file_io.h"

namespace checks::par2 {
namespace {

constexpr unsigned char kMagic[8] = {'P', 'A', 'R', '2', 0, 'P', 'K', 'T'};
constexpr size_t kHeaderSize = 64;
using Type = std::array<unsigned char, 16>;
constexpr Type TypeOf(const char (&text)[17]) {
    Type type{};
    for (size_t i = 0; i < 16; ++i) type[i] = static_cast<unsigned char>(text[i]);
    return type;
}
constexpr Type kMainType = TypeOf("PAR 2.0\0Main\0\0\0\0");
constexpr Type kFileDescType = TypeOf("PAR 2.0\0FileDesc");
constexpr Type kSliceSumType = TypeOf("PAR 2.0\0IFSC\0\0\0\0");
constexpr Type kRecoveryType = TypeOf("PAR 2.0\0RecvSlic");
constexpr Type kCreatorType = TypeOf("PAR 2.0\0Creator\0");

uint64_t Le64(const unsigned char *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
uint32_t Le32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

Md5 Md5At(const unsigned char *p) {
    Md5 md5;
    std::memcpy(md5.data(), p, 16);
    return md5;
}

class FileSource : public ByteSource {
public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { ::close(fd_); }
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, void *out, size_t size) const override {
        auto *p = static_cast<unsigned char *>(out);
        while (size > 0) {
            const ssize_t got = ::pread(fd_, p, size, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            p += got;
            offset += static_cast<uint64_t>(got);
            size -= static_cast<size_t>(got);
        }
        return true;
    }

private:
    int fd_;
    uint64_t size_;
};

class BytesSource : public ByteSource {
public:
    BytesSource(const void *data, size_t size)
        : bytes_(static_cast<const unsigned char *>(data), static_cast<const unsigned char *>(data) + size) {}
    uint64_t Size() const override { return bytes_.size(); }
    bool Read(uint64_t offset, void *out, size_t size) const override {
        if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
        std::memcpy(out, bytes_.data() + offset, size);
        return true;
    }

private:
    std::vector<unsigned char> bytes_;
};

// The MD5 of `size` bytes of `source` from `offset`, read in pieces.
bool Md5Of(const ByteSource &source, uint64_t offset, uint64_t size, Md5 &md5) {
    const Md ctx = NewMd(&optional_libraries::Libcrypto::EVP_md5);
    if (!ctx) return false;
    std::vector<unsigned char> buffer(static_cast<size_t>(std::min<uint64_t>(size, 1 << 20)));
    while (size > 0) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
        if (!source.Read(offset, buffer.data(), piece)) return false;
        MdUpdate(ctx, buffer.data(), piece);
        offset += piece;
        size -= piece;
    }
    unsigned got = 0;
    return MdFinal(ctx, md5.data(), got);
}

// Where the next packet header starts at or after `from`, or the source's size.
uint64_t FindMagic(const ByteSource &source, uint64_t from) {
    constexpr size_t kWindow = 1 << 16;
    std::vector<unsigned char> buffer(kWindow + sizeof kMagic);
    const uint64_t size = source.Size();
    while (from + sizeof kMagic <= size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - from));
        if (!source.Read(from, buffer.data(), want)) return size;
        const unsigned char *hit = std::search(buffer.data(), buffer.data() + want, kMagic, kMagic + sizeof kMagic);
        if (hit != buffer.data() + want) return from + static_cast<uint64_t>(hit - buffer.data());
        from += want - sizeof kMagic + 1;
    }
    return size;
}

// The body of a packet read whole (any but a recovery slice), by type.
struct Body {
    const unsigned char *data;
    size_t size;
};

const char *ReadMain(RecoverySet &set, Body body) {
    // slice size (u64), file count (u32), recovery set file IDs, non-recovery set file IDs.
    if (body.size < 12 || (body.size - 12) % 16) return "a main packet of a wrong length";
    const uint64_t slice_size = Le64(body.data);
    const uint32_t count = Le32(body.data + 8);
    if (slice_size == 0 || slice_size % 4) return "a main packet with a slice size that is not a multiple of 4";
    if (slice_size > kMaxSliceSize) return "a main packet with a slice size over 1 GiB";
    if (count > (body.size - 12) / 16) return "a main packet naming more files than it holds";
    if (count > kMaxSlices) return "a main packet naming more than 32768 files";
    // The set ID is the MD5 of the main packet's body.
    if (Md5OfBytes(body.data, body.size) != set.id) return "a main packet that is not its set's";
    if (set.has_main) return nullptr;  // every PAR2 file repeats it
    set.has_main = true;
    set.slice_size = slice_size;
    for (uint32_t i = 0; i < count; ++i) set.file_ids.push_back(Md5At(body.data + 12 + 16 * size_t(i)));
    return nullptr;
}

const char *ReadFileDesc(RecoverySet &set, Body body) {
    // file ID, MD5 of the file, MD5 of its first 16 KiB, length (u64), name (NUL-padded).
    if (body.size < 56) return "a file description of a wrong length";
    const Md5 id = Md5At(body.data);
    std::string name(reinterpret_cast<const char *>(body.data + 56), body.size - 56);
    name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
    // The file ID is the MD5 of the 16 KiB MD5, the length and the name.
    if (Md5OfBytes(body.data + 32, body.size - 32) != id && Md5OfBytes(body.data + 32, 24 + name.size()) != id)
        return "a file description whose file ID does not match it";
    if (name.empty()) return "a file description without a name";
    FileEntry &entry = set.files[id];
    if (entry.described) return nullptr;
    entry.id = id;
    entry.md5 = Md5At(body.data + 16);
    entry.md5_16k = Md5At(body.data + 32);
    entry.length = Le64(body.data + 48);
    entry.name = std::move(name);
    entry.described = true;
    return nullptr;
}

const char *ReadSliceSums(RecoverySet &set, Body body) {
    // file ID, then MD5 (16) and CRC-32 (4) per slice.
    if (body.size < 16 || (body.size - 16) % 20) return "a slice checksum packet of a wrong length";
    const uint64_t count = (body.size - 16) / 20;
    if (count > kMaxSlices) return "a slice checksum packet of more than 32768 slices";
    FileEntry &entry = set.files[Md5At(body.data)];
    if (entry.summed) return nullptr;
    entry.id = Md5At(body.data);
    entry.slices.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
        const unsigned char *p = body.data + 16 + 20 * i;
        std::memcpy(entry.slices[i].md5.data(), p, 16);
        entry.slices[i].crc = Le32(p + 16);
    }
    entry.summed = true;
    return nullptr;
}

std::string Plural(uint64_t n, const char *word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const std::string &path, std::string &error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FileSource>(fd, static_cast<uint64_t>(st.st_size));
}

std::unique_ptr<ByteSource> MemorySource(const void *data, size_t size) {
    return std::make_unique<BytesSource>(data, size);
}

std::string ToHex(const Md5 &md5) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : md5) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

std::string PacketReport::Summary() const {
    if (refused == 0) return {};
    std::string text = Plural(refused, "packet") + " refused: ";
    bool first = true;
    for (const auto &[reason, count] : reasons) {
        if (!first) text += ", ";
        first = false;
        text += std::to_string(count) + " " + reason;
    }
    return text;
}

PacketReport PacketStore::Read(std::unique_ptr<ByteSource> owned) {
    PacketReport report;
    const ByteSource &source = *owned;
    sources_.push_back(std::move(owned));
    auto refuse = [&](const std::string &reason) {
        ++report.refused;
        ++report.reasons[reason];
    };
    const uint64_t size = source.Size();
    // Recovery slices are nearly all of a PAR2 file's bytes: their checksums are computed
    // first, on every core, for the packets a walk from header to header finds; the
    // reading below takes them from there (and computes any the walk missed itself).
    std::map<uint64_t, bool> recovery_checked;
    if (check_recovery_) {
        std::vector<std::pair<uint64_t, uint64_t>> walk;  // offset, length
        for (uint64_t at = FindMagic(source, 0); at + kHeaderSize <= size;) {
            unsigned char header[kHeaderSize];
            if (!source.Read(at, header, kHeaderSize)) break;
            const uint64_t length = Le64(header + 8);
            if (length < kHeaderSize || length % 4 || length > size - at) break;
            if (Md5At(header + 48) == kRecoveryType && length <= kHeaderSize + 4 + kMaxSliceSize)
                walk.emplace_back(at, length);
            at += length;
        }
        std::vector<char> ok(walk.size(), 0);
        ParallelFor(walk.size(), 0, [&](size_t i) {
            unsigned char header[kHeaderSize];
            Md5 md5{};
            ok[i] = source.Read(walk[i].first, header, kHeaderSize) &&
                    Md5Of(source, walk[i].first + 32, walk[i].second - 32, md5) && md5 == Md5At(header + 16);
        });
        for (size_t i = 0; i < walk.size(); ++i) recovery_checked[walk[i].first] = ok[i];
    }
    std::vector<unsigned char> packet;
    for (uint64_t at = FindMagic(source, 0); at + kHeaderSize <= size;) {
        unsigned char header[kHeaderSize];
        if (!source.Read(at, header, kHeaderSize)) break;
        const uint64_t length = Le64(header + 8);
        const Md5 packet_md5 = Md5At(header + 16);
        const Md5 set_id = Md5At(header + 32);
        const Type type = Md5At(header + 48);
        // Length: the header at least, whole words, and within the file.
        const bool recovery = type == kRecoveryType;
        const char *wrong = nullptr;
        if (length < kHeaderSize || length % 4)
            wrong = "of a wrong length";
        else if (length > size - at)
            wrong = "cut short";
        else if (!recovery && length > kHeaderSize + kMaxPacketLength)
            wrong = "over 1 MiB long";
        else if (recovery && length > kHeaderSize + 4 + kMaxSliceSize)
            wrong = "with a recovery slice over 1 GiB";
        if (wrong) {
            refuse(wrong);
            at = FindMagic(source, at + 1);
            continue;
        }
        // The checksum covers the set ID, the type and the body.
        Md5 md5{};
        bool read = false, valid = false;
        if (recovery && !check_recovery_) {
            read = valid = true;  // CheckRecoveryBlock, when the block is needed
        } else if (recovery) {
            if (auto it = recovery_checked.find(at); it != recovery_checked.end()) {
                read = true;
                valid = it->second;
            } else {
                read = Md5Of(source, at + 32, length - 32, md5);
                valid = read && md5 == packet_md5;
            }
        } else {
            packet.resize(static_cast<size_t>(length));
            read = source.Read(at, packet.data(), packet.size());
            valid = read && Md5OfBytes(packet.data() + 32, packet.size() - 32) == packet_md5;
        }
        if (!valid) {
            refuse(read ? "with a wrong checksum" : "that could not be read");
            at = FindMagic(source, at + 1);
            continue;
        }
        RecoverySet &set = sets_[set_id];
        set.id = set_id;
        // Recovery slices are never read whole: their body is only for the other types.
        const Body body =
            recovery ? Body{nullptr, 0} : Body{packet.data() + kHeaderSize, static_cast<size_t>(length - kHeaderSize)};
        const char *problem = nullptr;
        if (recovery) {
            unsigned char exponent[4];
            if (length < kHeaderSize + 4 || !source.Read(at + kHeaderSize, exponent, 4)) {
                problem = "a recovery slice of a wrong length";
            } else if (Le32(exponent) > kMaxExponent) {
                problem = "a recovery slice with an exponent over 65534";
            } else {
                RecoveryBlock block{
                    Le32(exponent), &source, at + kHeaderSize + 4, length - kHeaderSize - 4, check_recovery_, at,
                    packet_md5};
                set.recovery.try_emplace(block.exponent, block);
            }
        } else if (type == kMainType) {
            problem = ReadMain(set, body);
        } else if (type == kFileDescType) {
            problem = ReadFileDesc(set, body);
        } else if (type == kSliceSumType) {
            problem = ReadSliceSums(set, body);
        } else if (type == kCreatorType) {
            if (set.creator.empty()) {
                set.creator.assign(reinterpret_cast<const char *>(body.data), std::min<size_t>(body.size, 256));
                set.creator.erase(std::find(set.creator.begin(), set.creator.end(), '\0'), set.creator.end());
            }
        }  // other types are optional packets this reader does not need
        if (problem)
            refuse(problem);
        else
            ++report.packets;
        const uint64_t packet_at = at;
        at += length;
        if (at + kHeaderSize <= size) {
            // Packets follow one another; anything else is skipped to the next header. An
            // unchecked recovery slice may have had a wrong length: the search then starts
            // inside it, so that no packet is lost behind it.
            unsigned char magic[sizeof kMagic];
            if (!source.Read(at, magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0)
                at = FindMagic(source, recovery && !check_recovery_ ? packet_at + 1 : at);
        }
    }
    return report;
}

bool RecoveryBlockIntact(const RecoveryBlock &block) {
    if (block.checked) return true;
    unsigned char header[kHeaderSize];
    Md5 md5{};
    const uint64_t length = block.offset - block.packet_offset + block.size;
    if (!block.source->Read(block.packet_offset, header, kHeaderSize) ||
        !Md5Of(*block.source, block.packet_offset + 32, length - 32, md5))
        return false;
    return md5 == block.packet_md5;
}

PacketStore::Checked PacketStore::Finish() {
    Checked checked;
    for (auto &[id, set] : sets_) {
        const std::string label = "recovery set " + ToHex(id).substr(0, 8);
        // A set whose every packet was refused has left its reasons in the file's report.
        if (!set.has_main && set.files.empty() && set.recovery.empty()) continue;
        if (!set.has_main) {
            checked.refused.push_back(label + ": no main packet, not verified");
            continue;
        }
        std::string problem;
        uint64_t slices = 0;
        for (const Md5 &file_id : set.file_ids) {
            auto it = set.files.find(file_id);
            if (it == set.files.end() || !it->second.described) {
                problem = "a file without a description packet";
                break;
            }
            FileEntry &entry = it->second;
            const uint64_t needed = entry.length / set.slice_size + (entry.length % set.slice_size ? 1 : 0);
            if (needed > kMaxSlices) {
                problem = "more than 32768 slices";
                break;
            }
            if (!entry.summed || entry.slices.size() != needed) {
                problem = entry.summed ? "a file whose slice checksums do not fit its length"
                                       : "a file without slice checksums";
                break;
            }
            slices += needed;
            if (slices > kMaxSlices) {
                problem = "more than 32768 slices";
                break;
            }
        }
        if (!problem.empty()) {
            checked.refused.push_back(label + ": " + problem + ", not verified");
            continue;
        }
        // Recovery blocks of another size cannot take part.
        for (auto it = set.recovery.begin(); it != set.recovery.end();) {
            it = it->second.size == set.slice_size ? std::next(it) : set.recovery.erase(it);
        }
        checked.sets.push_back(std::move(set));
    }
    sets_.clear();
    return checked;
}

}  // namespace checks::par2
