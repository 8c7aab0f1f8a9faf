// rar_archive.h: one open RAR archive or volume set, read entry by entry by the library's
// own header reader and decoders.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto.h"
#include "headers.h"
#include "safe_output/output.h"
#include "unpack/unpack.h"
#include "unrar.h"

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
    // The entry's index in the listing, and whether a symbolic link's target is its data
    // (RAR 1.5-4).
    size_t listed = SIZE_MAX;
    bool target_in_data = false;
};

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
    // The archive comment as stored, empty when there is none (or it could not be read).
    const std::string &Comment() const { return listing_.comment; }
    // Where an entry's data goes (archive_sink.h).
    class Sink;
    // The password for encrypted entries and headers; set before the first header is read
    // for it to open encrypted headers.
    void SetPassword(const std::string &password) { password_ = password; }

private:
    RarArchive() = default;

    // Streams the current file entry's data to `sink`, checking size and checksums.
    int Decode(Sink &sink);
    int Extract(const char *dest_path, const char *dest_name);
    void FillHeader(RarHeaderRecord &header);

    // The entries, from the header reader (own_entries.cpp).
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

    std::string path_;
    bool replace_existing_ = false;
    std::string password_;
    safe_output::FolderTree tree_;  // the destination folder of the last extracted entry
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

    int sticky_error_ = RAR_OK;  // a header read failed: the archive cannot go on
    bool have_entry_ = false;
    bool processed_ = false;
    bool name_cut_ = false;  // the name did not fit the header record
    size_t index_ = 0;       // of current_, from 0
    EntryInfo current_;
};

}  // namespace unrar
