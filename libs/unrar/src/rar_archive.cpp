// rar_archive.cpp: libarchive reads every header and decodes; libunarr decodes the RAR 1.5-4
// entries that libarchive gets wrong; stored data is read from the file as it is.
//
// Why two decoders: Debian 12's libarchive 3.6.2 decodes some sound RAR 4 entries wrong
// (long compressed ones: see LibarchiveMisdecodes), and libunarr 1.0.1 reads those right;
// libunarr reads neither RAR 5 nor volume sets, gives no folder entries, link targets or
// name conversion, and is about half as fast, so libarchive stays the reader of the
// headers and the first decoder of every other entry. Each entry is decoded once when its
// first decoder gets it right; both read the archive through their own file handle, so a
// failed entry of one leaves the other's position alone, and the entry fails only when
// both fail on it.
#include "rar_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <unarr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include "archive_sink.h"
#include "entry_path.h"
#include "joined_volumes.h"
#include "safe_output/output.h"

namespace unrar {
namespace {

constexpr size_t kBlockSize = 64 * 1024;
// Stored data is read, and libunarr's output taken, in blocks that stay in the cache
// between the read and the CRC.
constexpr size_t kDataBlock = 256 * 1024;
// libarchive 3.6.2's largest window for RAR 1.5-4 output (its DICTIONARY_MAX_SIZE).
constexpr uint64_t kLibarchiveRar4Window = 4 * 1024 * 1024;

uint32_t DosTime(int64_t unix_time) {
    if (unix_time <= 0) return 0;
    time_t t = static_cast<time_t>(unix_time);
    struct tm tm;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) return 0;
    return static_cast<uint32_t>((tm.tm_year - 80) << 25 | (tm.tm_mon + 1) << 21 | tm.tm_mday << 16 | tm.tm_hour << 11 |
                                 tm.tm_min << 5 | tm.tm_sec / 2);
}

void CopyCut(char (&field)[260], const std::string &text, bool &cut) {
    size_t n = std::min(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, sizeof field - n);
    cut = n < text.size();
}

// Read once: calling umask() to learn it would change it for other threads meanwhile.
mode_t ProcessUmask() {
    static const mode_t mask = [] {
        mode_t found = 022;
        if (FILE *status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, status))
                if (std::strncmp(line, "Umask:", 6) == 0)
                    found = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
            std::fclose(status);
        }
        return found;
    }();
    return mask;
}

// What the safe output's refusals are as codes of this library.
int ResultOf(const safe_output::Error &error, int otherwise) {
    using safe_output::Problem;
    switch (error.problem) {
        case Problem::kNone:
            return RAR_OK;
        case Problem::kLinkInPath:
            return RAR_E_UNSAFE_LINK;
        case Problem::kFileInPath:
        case Problem::kExists:
        case Problem::kFolderInTheWay:
            return RAR_E_EXISTS;
        case Problem::kNameTooLong:
            return RAR_E_NAME_TOO_LONG;
        case Problem::kNoSpace:
            return RAR_E_WRITE;
        case Problem::kOther:
            return otherwise;
    }
    return otherwise;
}

int ResultOfLibarchiveError(struct archive *a) {
    int err = archive_errno(a);
    if (err == ENOMEM) return RAR_E_NO_MEMORY;
    if (err == EIO) return RAR_E_READ;
    return RAR_E_BAD_DATA;
}

}  // namespace

bool LibarchiveMisdecodes(RarFormat format, const EntryFacts &facts) {
    return format == RarFormat::kRar4 && !facts.folder && !facts.encrypted && !facts.stored &&
           facts.unpacked_size > kLibarchiveRar4Window;
}

RarArchive::~RarArchive() {
    prefetch_.reset();  // its workers read the volumes and the listing
    if (reader_) archive_read_free(reader_);
    if (archive_fd_ >= 0) close(archive_fd_);
    if (unarr_) ar_close_archive(unarr_);
    if (unarr_stream_) ar_close(unarr_stream_);
    if (joined_) munmap(joined_, joined_size_);
    for (int fd : volume_fds_)
        if (fd >= 0) close(fd);
}

int RarArchive::Open(const std::string &path, bool replace_existing, std::unique_ptr<RarArchive> &out) {
    std::unique_ptr<RarArchive> self(new RarArchive());
    self->path_ = path;
    self->replace_existing_ = replace_existing;
    // This library's own reader takes RAR 5 archives, self-extracting ones too, and the
    // RAR 1.5-4 archives it has every decoder for.
    uint64_t signature_at = 0;
    if (const int family = FindSignature(path, signature_at); family == 4 || family == 5) {
        if (const int r = self->OpenOwn(); r != kNotOwn) {
            if (r != RAR_OK) return r;
            out = std::move(self);
            return RAR_OK;
        }
        self->listing_ = Listing{};
    }
    if (!ProbeVolumeSet(path, self->set_)) return RAR_E_OPEN;
    if (self->set_.format == RarFormat::kUnknown) return RAR_E_BAD_ARCHIVE;
    // Read from a later volume, the set would start mid-entry and fail as damaged data.
    if (self->set_.later_volume) return RAR_E_NOT_FIRST_VOLUME;
    if (self->set_.headers_encrypted) return RAR_E_ENCRYPTED;

    self->reader_ = archive_read_new();
    if (!self->reader_) return RAR_E_NO_MEMORY;
    archive_read_support_format_rar(self->reader_);
    archive_read_support_format_rar5(self->reader_);
    std::vector<const char *> names;
    for (const auto &v : self->set_.volumes) names.push_back(v.c_str());
    names.push_back(nullptr);
    if (archive_read_open_filenames(self->reader_, names.data(), kBlockSize) != ARCHIVE_OK)
        return archive_errno(self->reader_) == ENOENT || archive_errno(self->reader_) == EACCES ? RAR_E_OPEN
                                                                                                : RAR_E_BAD_ARCHIVE;

    if (self->set_.volumes.size() == 1) self->archive_fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);

    // libunarr is opened only for an entry libarchive gets wrong: it writes its notes on every
    // folder and encrypted entry it parses to standard error, with no way to turn them off,
    // and most archives never need it.
    self->unarr_on_demand_ =
        self->set_.format == RarFormat::kRar4 && self->set_.volumes.size() == 1 && !self->set_.is_volume;
    // A volume set is joined for libunarr only when libarchive fails one of its entries:
    // most sets it reads right, and joining costs a copy of the whole set.
    self->join_pending_ = self->set_.format == RarFormat::kRar4 && self->set_.volumes.size() > 1;
    out = std::move(self);
    return RAR_OK;
}

// libunarr lists the same file headers as libarchive in the same order, leaving out
// folders; its entry must also start at or after libarchive's header position and, for a
// file, declare the same size. The first mismatch ends its use for the whole archive.
void RarArchive::KeepUnarrInStep() {
    unarr_in_step_ = false;
    if (!use_unarr_ || current_.kind == EntryKind::kFolder) return;
    // In a single archive libunarr goes straight to libarchive's header, so an entry that
    // no decoder will read (encrypted) is not parsed at all; the joined set is walked.
    if (!unarr_joined_ && current_.encrypted) return;
    if (!(unarr_joined_ ? ar_parse_entry(unarr_) : ParseUnarrAtCurrentHeader())) {
        use_unarr_ = false;
        return;
    }
    bool same = unarr_joined_ || ar_entry_get_offset(unarr_) >= archive_read_header_position(reader_);
    if (current_.kind == EntryKind::kFile)
        same = same && current_.size_known && ar_entry_get_size(unarr_) == current_.size;
    if (!same) {
        use_unarr_ = false;
        return;
    }
    unarr_in_step_ = true;
}

// An entry known only from a volume after a missing one: it gets its header, and fails
// when tested or extracted without anything being written.
bool RarArchive::NextEntryBeyondGap() {
    if (beyond_index_ >= set_.beyond_gap.size()) return false;
    const EntryFacts &facts = set_.beyond_gap[beyond_index_++];
    EntryInfo info;
    info.name = facts.name;
    while (info.name.size() > 1 && info.name.back() == '/') info.name.pop_back();
    info.kind = facts.folder ? EntryKind::kFolder : EntryKind::kFile;
    info.size_known = true;
    info.size = facts.unpacked_size;
    info.mode = facts.folder ? 0755 : 0644;
    info.encrypted = facts.encrypted;
    info.continues_in_missing_volume = true;
    current_ = std::move(info);
    unarr_in_step_ = false;
    return true;
}

int RarArchive::ReadHeader(RarHeaderRecord &header) {
    if (own_) return ReadHeaderOwn(header);
    if (in_beyond_gap_) {
        if (!NextEntryBeyondGap()) {
            have_entry_ = false;
            return RAR_E_END_ARCHIVE;
        }
        if (have_entry_ || processed_) ++index_;
        have_entry_ = true;
        processed_ = false;
        FillHeader(header);
        return RAR_OK;
    }
    if (sticky_error_ != RAR_OK) return sticky_error_;
    struct archive_entry *entry = nullptr;
    int r = archive_read_next_header(reader_, &entry);
    // The volumes before a missing one end here, whether the reader sees an end or stumbles
    // on the entry cut off by the gap; the entries after the gap follow.
    if ((r == ARCHIVE_EOF && !set_.beyond_gap.empty()) ||
        ((r < ARCHIVE_WARN || !entry) && have_entry_ && current_.continues_in_missing_volume)) {
        in_beyond_gap_ = true;
        return ReadHeader(header);
    }
    if (r == ARCHIVE_EOF) {
        have_entry_ = false;
        return RAR_E_END_ARCHIVE;
    }
    if (r < ARCHIVE_WARN || !entry) {
        have_entry_ = false;
        sticky_error_ = archive_errno(reader_) == ENOMEM ? RAR_E_NO_MEMORY : RAR_E_BAD_ARCHIVE;
        return sticky_error_;
    }
    if (have_entry_ || processed_) ++index_;
    have_entry_ = true;
    processed_ = false;

    EntryInfo info;
    const char *name = archive_entry_pathname_utf8(entry);
    if (!name) name = archive_entry_pathname(entry);
    info.name = name ? name : "";
    while (info.name.size() > 1 && info.name.back() == '/') info.name.pop_back();
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
            info.kind = EntryKind::kFile;
            break;
        case AE_IFDIR:
            info.kind = EntryKind::kFolder;
            break;
        case AE_IFLNK:
            info.kind = EntryKind::kSymlink;
            break;
        default:
            info.kind = EntryKind::kOther;
            break;
    }
    const char *hardlink = archive_entry_hardlink_utf8(entry);
    if (!hardlink) hardlink = archive_entry_hardlink(entry);
    if (hardlink && info.kind != EntryKind::kFolder) {
        info.kind = EntryKind::kHardLink;
        info.link_target = hardlink;
    } else if (info.kind == EntryKind::kSymlink) {
        const char *target = archive_entry_symlink_utf8(entry);
        if (!target) target = archive_entry_symlink(entry);
        info.link_target = target ? target : "";
    }
    info.size_known = archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0;
    info.size = info.size_known ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
    info.mode = archive_entry_perm(entry);
    info.mtime = archive_entry_mtime_is_set(entry) ? archive_entry_mtime(entry) : 0;
    info.encrypted = archive_entry_is_encrypted(entry);
    // A size that differs means that the walk and libarchive see different entries here;
    // then nothing the walk found is this entry's.
    if (index_ < set_.entries.size() && (!info.size_known || set_.entries[index_].unpacked_size == info.size)) {
        const EntryFacts &facts = set_.entries[index_];
        info.encrypted = info.encrypted || facts.encrypted;
        info.continues_in_missing_volume = facts.continues_in_missing_volume;
        info.crc_known = facts.crc_known && info.size_known;
        info.crc32 = facts.crc32;
        info.libarchive_misdecodes = LibarchiveMisdecodes(set_.format, facts);
        // The walk's entry is libarchive's when its header lies where libarchive read one
        // (which it gives as 0 for the first).
        const la_int64_t position = archive_read_header_position(reader_);
        const bool same_header = position > 0 ? static_cast<uint64_t>(position) == facts.header_offset : index_ == 0;
        info.stored_in_place = archive_fd_ >= 0 && same_header && facts.stored && facts.one_part && !info.encrypted &&
                               info.crc_known && info.kind == EntryKind::kFile && facts.packed_size == info.size;
        info.data_offset = facts.data_offset;
    }
    current_ = std::move(info);
    if (current_.kind != EntryKind::kFolder) ++files_seen_;
    KeepUnarrInStep();
    FillHeader(header);
    return RAR_OK;
}

void RarArchive::FillHeader(RarHeaderRecord &header) {
    bool cut = false;
    CopyCut(header.archive_name, path_, cut);
    CopyCut(header.file_name, current_.name, name_cut_);
    header.flags = (current_.encrypted ? RAR_HEADER_ENCRYPTED : 0) | (set_.solid && index_ > 0 ? RAR_HEADER_SOLID : 0) |
                   (current_.kind == EntryKind::kFolder ? RAR_HEADER_DIRECTORY : 0);
    header.packed_size = 0;
    header.unpacked_size = static_cast<uint32_t>(std::min<uint64_t>(current_.size, UINT32_MAX));
    header.host_os = 3;
    header.file_crc = 0;
    header.file_time = DosTime(current_.mtime);
    header.unpack_version = set_.format == RarFormat::kRar5 ? 50 : 29;
    header.method = 0;
    header.file_attributes = current_.mode;
    header.comment_size = 0;
    header.comment_state = 0;
}

// libarchive's position of the first header is 0 rather than its offset; any later one is
// the offset itself.
bool RarArchive::ParseUnarrAtCurrentHeader() {
    const la_int64_t position = archive_read_header_position(reader_);
    if (position > 0) return ar_parse_entry_at(unarr_, static_cast<off64_t>(position));
    return files_seen_ == 1 && ar_parse_entry(unarr_);
}

bool RarArchive::OpenUnarrOnArchive() {
    unarr_stream_ = ar_open_file(path_.c_str());
    if (unarr_stream_) unarr_ = ar_open_rar_archive(unarr_stream_);
    if (!unarr_) return false;
    use_unarr_ = true;
    KeepUnarrInStep();
    return unarr_in_step_;
}

bool RarArchive::OpenUnarrOnJoinedSet() {
    int fd = JoinRar4Volumes(set_.volumes);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
        close(fd);
        return false;
    }
    void *p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return false;
    joined_ = p;
    joined_size_ = static_cast<size_t>(st.st_size);
    unarr_stream_ = ar_open_memory(joined_, joined_size_);
    if (unarr_stream_) unarr_ = ar_open_rar_archive(unarr_stream_);
    if (!unarr_) return false;
    // To the current entry: libunarr lists the same entries, folders left out.
    for (size_t i = 0; i < files_seen_; ++i)
        if (!ar_parse_entry(unarr_)) return false;
    if (current_.kind == EntryKind::kFile && (!current_.size_known || ar_entry_get_size(unarr_) != current_.size))
        return false;
    unarr_joined_ = true;
    use_unarr_ = true;
    return true;
}

char *RarArchive::Buffer() {
    // Not cleared: every byte is written before it is read.
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kDataBlock);
    return buffer_.get();
}

int RarArchive::DecodeWithUnarr(Sink &sink) {
    char *buffer = Buffer();
    uint64_t left = current_.size;
    while (left > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, kDataBlock));
        // libunarr checks the entry's CRC when the last byte has been decoded.
        if (!ar_entry_uncompress(unarr_, buffer, n)) return RAR_E_BAD_DATA;
        if (int r = sink.Write(buffer, n); r != RAR_OK) return r;
        left -= n;
    }
    return RAR_OK;
}

int RarArchive::DecodeWithLibarchive(Sink &sink) {
    // A gap between blocks is written as zeros; a block before the end of what was
    // written, or past the declared size, is damage.
    uint64_t written = 0;
    for (;;) {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(reader_, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return ResultOfLibarchiveError(reader_);
        if (offset < 0 || static_cast<uint64_t>(offset) < written) return RAR_E_BAD_DATA;
        uint64_t end = static_cast<uint64_t>(offset) + size;
        if (current_.size_known && end > current_.size) return RAR_E_BAD_DATA;
        if (written < static_cast<uint64_t>(offset)) {
            // Made on the first gap: most archives have none.
            static const std::vector<char> zeros(kBlockSize, 0);
            while (written < static_cast<uint64_t>(offset)) {
                size_t n = static_cast<size_t>(std::min<uint64_t>(offset - written, zeros.size()));
                if (int w = sink.Write(zeros.data(), n); w != RAR_OK) return w;
                written += n;
            }
        }
        if (size > 0) {
            if (int w = sink.Write(block, size); w != RAR_OK) return w;
        }
        written = end;
    }
    // libarchive 3.6.2 ends an entry whose data lies in a missing volume early and
    // without an error; the size tells.
    if (current_.size_known && written != current_.size) return RAR_E_BAD_DATA;
    return RAR_OK;
}

int RarArchive::ReadStoredInPlace(Sink &sink) {
    char *buffer = Buffer();
    uint64_t at = current_.data_offset, left = current_.size;
    while (left > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kDataBlock));
        const ssize_t got = pread(archive_fd_, buffer, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return RAR_E_READ;
        if (got == 0) return RAR_E_BAD_DATA;  // the archive ends inside the entry
        if (int w = sink.Write(buffer, static_cast<size_t>(got)); w != RAR_OK) return w;
        at += static_cast<uint64_t>(got);
        left -= static_cast<uint64_t>(got);
    }
    return RAR_OK;
}

bool RarArchive::OpenUnarrNow() {
    const bool joined = join_pending_;
    join_pending_ = unarr_on_demand_ = false;
    if (!joined) return OpenUnarrOnArchive();
    unarr_in_step_ = OpenUnarrOnJoinedSet();
    return unarr_in_step_;
}

int RarArchive::Decode(Sink &sink) {
    if (own_) return DecodeOwn(sink);
    if (current_.encrypted) return RAR_E_ENCRYPTED;
    if (current_.continues_in_missing_volume) return RAR_E_MISSING_VOLUME;
    // libarchive 3.6.2 does not check the CRC of stored RAR 4 data, so the header's CRC is
    // checked here for whichever decoder wrote the data.
    auto verified = [&](int r) {
        return r == RAR_OK && current_.crc_known && sink.crc() != current_.crc32 ? RAR_E_BAD_DATA : r;
    };
    // Stored data needs no decoder: read once, checked once. libarchive would hand it out
    // in 64 KiB blocks with a zlib CRC-32 of its own, which for RAR 4 it never compares.
    // Should the read fail, the decoders below read the same bytes and say what is wrong.
    if (current_.stored_in_place) {
        int r = verified(ReadStoredInPlace(sink));
        if (r == RAR_OK || r == RAR_E_WRITE) return r;
        if (int s = sink.Restart(); s != RAR_OK) return s;
    }
    // An entry that the headers show libarchive gets wrong goes to libunarr first, so
    // that it is decoded once; libarchive stays the second choice.
    if (current_.libarchive_misdecodes && !unarr_in_step_ && (join_pending_ || unarr_on_demand_)) OpenUnarrNow();
    bool unarr_ready = unarr_in_step_;
    unarr_in_step_ = false;
    if (!unarr_ready) {
        int r = verified(DecodeWithLibarchive(sink));
        if (r == RAR_OK || r == RAR_E_WRITE || !(join_pending_ || unarr_on_demand_)) return r;
        if (!OpenUnarrNow()) return r;
        if (int s = sink.Restart(); s != RAR_OK) return s;
        unarr_in_step_ = false;
        int second = verified(DecodeWithUnarr(sink));
        if (second != RAR_OK) return second;
        unarr_first_ = true;
        return RAR_OK;
    }

    bool unarr_went_first = unarr_first_ || current_.libarchive_misdecodes;
    int r = verified(unarr_went_first ? DecodeWithUnarr(sink) : DecodeWithLibarchive(sink));
    if (r == RAR_OK || r == RAR_E_WRITE) return r;
    if (int s = sink.Restart(); s != RAR_OK) return s;
    r = verified(unarr_went_first ? DecodeWithLibarchive(sink) : DecodeWithUnarr(sink));
    // libarchive got an entry wrong that libunarr got right: the archive has a shape that
    // libarchive mis-decodes, so libunarr goes first from here on rather than every entry
    // being decoded twice.
    if (r == RAR_OK && !unarr_went_first) unarr_first_ = true;
    return r;
}

int RarArchive::Process(int operation, const char *dest_path, const char *dest_name) {
    if (operation != RAR_SKIP && operation != RAR_TEST && operation != RAR_EXTRACT) return RAR_E_BAD_CALL;
    if (!have_entry_ || processed_) return RAR_E_BAD_CALL;
    processed_ = true;
    if (operation == RAR_SKIP) return RAR_OK;
    if (operation == RAR_EXTRACT) return Extract(dest_path, dest_name);
    switch (current_.kind) {
        case EntryKind::kFile: {
            Sink discard(nullptr);
            return Decode(discard);
        }
        case EntryKind::kOther:
            return RAR_E_UNKNOWN_FORMAT;
        default:
            // A link whose target is its data: testing decodes and checks that data.
            return current_.target_in_data ? ReadLinkTarget() : RAR_OK;
    }
}

int RarArchive::Extract(const char *dest_path, const char *dest_name) {
    std::vector<std::string> components;
    if (!SplitEntryName(current_.name, components)) return RAR_E_UNSAFE_NAME;
    if (current_.target_in_data && current_.link_target.empty()) {
        if (int r = ReadLinkTarget(); r != RAR_OK) return r;
    }

    // The full path, and the part of it that is the caller's destination folder.
    std::string full;
    if (dest_name && *dest_name) {
        if (name_cut_) return RAR_E_NAME_TOO_LONG;
        full = dest_name;
    } else if (dest_path && *dest_path) {
        full = dest_path;
        if (full.back() != '/') full += '/';
        full += current_.name;
    } else {
        return RAR_E_BAD_CALL;
    }
    std::string base;
    const std::string &name = current_.name;
    if (full.size() >= name.size() && full.compare(full.size() - name.size(), name.size(), name) == 0 &&
        (full.size() == name.size() || full[full.size() - name.size() - 1] == '/')) {
        base = full.substr(0, full.size() - name.size());
    } else {
        // The caller chose another name: only its last component is the entry's.
        size_t slash = full.find_last_of('/');
        base = slash == std::string::npos ? "" : full.substr(0, slash + 1);
        std::string leaf = slash == std::string::npos ? full : full.substr(slash + 1);
        if (leaf.empty() || leaf == "." || leaf == "..") return RAR_E_BAD_CALL;
        components = {leaf};
    }

    if (current_.kind == EntryKind::kOther) return RAR_E_UNKNOWN_FORMAT;
    if (current_.kind == EntryKind::kFile && current_.encrypted && !own_) return RAR_E_ENCRYPTED;
    if (current_.kind == EntryKind::kFile && current_.continues_in_missing_volume) return RAR_E_MISSING_VOLUME;
    std::vector<std::string> hard_target;
    if (current_.kind == EntryKind::kSymlink && !LinkTargetStaysInside(components, current_.link_target))
        return RAR_E_UNSAFE_LINK;
    if (current_.kind == EntryKind::kHardLink && !SplitEntryName(current_.link_target, hard_target))
        return RAR_E_UNSAFE_LINK;

    safe_output::Error error;
    if (!tree_.OpenRoot(base, error)) return ResultOf(error, RAR_E_CREATE);
    if (current_.kind == EntryKind::kFolder)
        return tree_.Open(components, true, error) ? RAR_OK : ResultOf(error, RAR_E_CREATE);

    std::vector<std::string> folders(components.begin(), components.end() - 1);
    safe_output::FolderRef folder = tree_.Open(folders, true, error);
    if (!folder) return ResultOf(error, RAR_E_CREATE);
    const std::string &leaf = components.back();
    if (current_.kind == EntryKind::kSymlink) {
        return safe_output::MakeSymlink(*folder, leaf, current_.link_target, replace_existing_, error)
                   ? RAR_OK
                   : ResultOf(error, RAR_E_CREATE);
    }
    if (current_.kind == EntryKind::kHardLink) {
        std::vector<std::string> target_folders(hard_target.begin(), hard_target.end() - 1);
        safe_output::FolderRef target_folder = tree_.Open(target_folders, false, error);
        if (!target_folder) return ResultOf(error, RAR_E_CREATE);
        return safe_output::MakeHardLink(*target_folder, hard_target.back(), *folder, leaf, replace_existing_, error)
                   ? RAR_OK
                   : ResultOf(error, RAR_E_CREATE);
    }

    safe_output::PendingFile file;
    if (!file.Create(folder, error)) return ResultOf(error, RAR_E_CREATE);
    Sink sink(&file);
    if (int r = Decode(sink); r != RAR_OK) return r;
    // The mode as the archive gives it, less what the user's umask takes away; never the
    // set-user-ID, set-group-ID or sticky bits.
    const unsigned mode = current_.mode & 0777 & ~ProcessUmask();
    std::optional<int64_t> mtime;
    if (current_.mtime != 0) mtime = current_.mtime;
    if (!file.Finish(mtime, mode, error)) return ResultOf(error, RAR_E_WRITE);
    // The data has been checked: only now does the entry's name show it, replacing what
    // was there when the caller asked for that.
    return file.Commit(leaf, replace_existing_, error) ? RAR_OK : ResultOf(error, RAR_E_CREATE);
}

}  // namespace unrar
