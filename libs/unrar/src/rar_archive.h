// rar_archive.h: one open RAR archive or volume set, read entry by entry through
// libarchive, with libunarr decoding what libarchive gets wrong in RAR 1.5-4.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "crypto.h"
#include "headers.h"
#include "safe_output/output.h"
#include "unpack/unpack.h"
#include "unrar.h"
#include "volume_set.h"

struct archive;
struct archive_entry;
typedef struct ar_stream_s ar_stream;
typedef struct ar_archive_s ar_archive;

namespace unrar {

struct DataKey;    // own_entries.cpp
class Prefetcher;  // own_entries.cpp
struct PrefetcherDeleter {
    void operator()(Prefetcher *p) const;
};

enum class EntryKind { kFile, kFolder, kSymlink, kHardLink, kOther };

struct EntryInfo {
    std::string name;         // UTF-8, '/'-separated
    std::string link_target;  // symbolic or hard link
    EntryKind kind = EntryKind::kFile;
    bool size_known = false;
    uint64_t size = 0;
    uint32_t mode = 0;
    int64_t mtime = 0;
    bool encrypted = false;
    bool continues_in_missing_volume = false;
    bool crc_known = false;  // from the block headers, checked on top of the decoders' own checks
    uint32_t crc32 = 0;
    // From the block headers: libarchive is known to get this entry wrong, so libunarr
    // decodes it first.
    bool libarchive_misdecodes = false;
    // Stored in one part of a single-volume archive, its CRC-32 known: the data area is
    // the file's bytes, read from here.
    bool stored_in_place = false;
    uint64_t data_offset = 0;
    // Read by this library's own decoders: the entry's index in the listing, and whether
    // a symbolic link's target is its data (RAR 1.5-4).
    size_t listed = SIZE_MAX;
    bool target_in_data = false;
};

// Whether libarchive 3.6.2 decodes the entry that `facts` describes wrong, going by its
// headers alone. Its RAR 1.5-4 reader keeps the window for LZSS and PPMd output at the
// entry's size rounded up to a power of two, but at most 4 MiB; an entry longer than its
// window wraps round it, and there the reader overwrites bytes it has not yet handed out
// (and after a PPMd block it sizes the LZSS runs by the PPMd model's memory instead of
// the window). So every compressed RAR 1.5-4 entry of more than 4 MiB is at risk, and the
// fixtures' two such entries both fail; entries that fit their window decode right.
bool LibarchiveMisdecodes(RarFormat format, const EntryFacts &facts);

class RarArchive {
public:
    ~RarArchive();
    RarArchive(const RarArchive &) = delete;
    RarArchive &operator=(const RarArchive &) = delete;

    // Returns a RarResult; on RAR_OK `out` holds the open archive. `replace_existing`:
    // extracted entries replace what exists at their names (RAR_OM_REPLACE_EXISTING).
    static int Open(const std::string &path, bool replace_existing, std::unique_ptr<RarArchive> &out);

    // Moves to the next entry and fills `header`. A RarResult.
    int ReadHeader(RarHeaderRecord &header);
    // Skips, tests or extracts the current entry, once. A RarResult.
    int Process(int operation, const char *dest_path, const char *dest_name);

    const EntryInfo &Current() const { return current_; }
    // Where an entry's data goes (archive_sink.h).
    class Sink;
    // The password for encrypted entries and headers; set before the first header is read
    // for it to open encrypted headers.
    void SetPassword(const std::string &password) { password_ = password; }

private:
    RarArchive() = default;

    int Decode(Sink &sink);
    int DecodeWithLibarchive(Sink &sink);
    int DecodeWithUnarr(Sink &sink);
    int ReadStoredInPlace(Sink &sink);
    char *Buffer();
    // Opens libunarr, on the archive or the joined set, at the current entry; true when
    // it is ready to decode it.
    bool OpenUnarrNow();
    int Extract(const char *dest_path, const char *dest_name);
    void KeepUnarrInStep();
    bool NextEntryBeyondGap();
    void FillHeader(RarHeaderRecord &header);
    // For a RAR 4 volume set: libunarr opened on the set joined into one archive, and
    // brought to the current entry. False when that cannot be done.
    bool OpenUnarrOnJoinedSet();
    // For a single RAR 1.5-4 archive: libunarr opened on it and put at the current entry.
    bool OpenUnarrOnArchive();
    bool ParseUnarrAtCurrentHeader();

    // Archives read by this library's own header reader and decoders (own_entries.cpp):
    // every RAR 5 archive, and the RAR 1.5-4 ones whose entries all have a decoder here.
    // OpenOwn gives a RarResult, or kNotOwn for an archive left to libarchive.
    static constexpr int kNotOwn = -1;
    int OpenOwn();
    int ReadLinkTarget();
    int ReadHeaderOwn(RarHeaderRecord &header);
    int DecodeOwn(Sink &sink);
    int DecodeListed(size_t index, Sink &sink);
    int DecodeAndCheck(size_t index, Sink &sink);
    void DecodeAhead(size_t index);
    int DecodeThroughWindow(size_t index, Sink &sink);
    // The key of an entry's data, and for RAR 5 the keys its checksums are MACs with.
    int KeysFor(const ListedEntry &entry, DataKey &key, const Rar5Keys *&keys);
    bool own_ = false;
    std::string password_;
    bool listed_ = false;
    Listing listing_;
    size_t next_listed_ = 0;
    std::vector<int> volume_fds_;
    std::unique_ptr<Unpacker> unpacker_;
    size_t unpacker_at_ = SIZE_MAX;  // the entry whose data the unpacker's window ends with
    uint64_t unpacker_dictionary_ = 0;
    unsigned unpacker_version_ = 0;
    // Entries of an archive that is not solid decoded ahead on other cores.
    std::unique_ptr<Prefetcher, PrefetcherDeleter> prefetch_;
    bool prefetch_tried_ = false;
    unsigned prefetch_workers_ = 0;
    size_t next_ahead_ = 0;
    std::unique_ptr<Rar5Keys> keys_;  // the last keys derived, and from what
    std::string keys_password_;
    uint8_t keys_salt_[16] = {};
    unsigned keys_log2_ = 0;

    std::string path_;
    bool replace_existing_ = false;
    safe_output::FolderTree tree_;  // the destination folder of the last extracted entry
    VolumeSet set_;
    struct archive *reader_ = nullptr;
    int archive_fd_ = -1;             // a single-volume archive, for its stored entries
    std::unique_ptr<char[]> buffer_;  // for stored data and libunarr's output, made on first use
    ar_stream *unarr_stream_ = nullptr;
    ar_archive *unarr_ = nullptr;
    bool unarr_in_step_ = false;    // unarr_'s current entry is current_
    bool use_unarr_ = false;        // libunarr is open and has kept in step so far
    bool unarr_first_ = false;      // libarchive got an entry of this archive wrong
    bool join_pending_ = false;     // a RAR 4 volume set libunarr has not been given yet
    bool unarr_on_demand_ = false;  // a single RAR 1.5-4 archive libunarr has not been opened on yet
    bool unarr_joined_ = false;     // libunarr reads the joined set, whose offsets are its own
    void *joined_ = nullptr;        // the joined set, mapped
    size_t joined_size_ = 0;
    size_t files_seen_ = 0;      // entries other than folders read so far
    int sticky_error_ = RAR_OK;  // a header read failed: the archive cannot go on
    bool have_entry_ = false;
    bool processed_ = false;
    bool name_cut_ = false;       // the name did not fit the header record
    size_t index_ = 0;            // of current_, from 0
    bool in_beyond_gap_ = false;  // the entries after a missing volume are being listed
    size_t beyond_index_ = 0;     // the next of them
    EntryInfo current_;
};

}  // namespace unrar
