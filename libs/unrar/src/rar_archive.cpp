// rar_archive.cpp: one open RAR archive or volume set: its entries from the library's own
// header reader (own_entries.cpp), and each one tested or extracted through the safe
// output, its file given its name only once its data has been checked.
#include "rar_archive.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "archive_sink.h"
#include "entry_path.h"
#include "safe_output/output.h"

namespace unrar {
namespace {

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
            return RAR_E_FILE_IN_PATH;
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

}  // namespace

RarArchive::~RarArchive() {
    prefetch_.reset();  // its workers read the volumes and the listing
    for (int fd : volume_fds_)
        if (fd >= 0) close(fd);
}

int RarArchive::Open(const std::string &path, bool replace_existing, std::unique_ptr<RarArchive> &out) {
    std::unique_ptr<RarArchive> self(new RarArchive());
    self->path_ = path;
    self->replace_existing_ = replace_existing;
    // A RAR archive, a self-extracting one too (its signature behind the stub).
    uint64_t signature_at = 0;
    const int family = FindSignature(path, signature_at);
    if (family < 0) return RAR_E_OPEN;
    if (family != 4 && family != 5) return RAR_E_BAD_ARCHIVE;
    if (const int r = self->OpenOwn(); r != RAR_OK) return r;
    out = std::move(self);
    return RAR_OK;
}

int RarArchive::ReadHeader(RarHeaderRecord &header) { return ReadHeaderOwn(header); }

void RarArchive::FillHeader(RarHeaderRecord &header) {
    bool cut = false;
    CopyCut(header.archive_name, path_, cut);
    CopyCut(header.file_name, current_.name, name_cut_);
    header.flags = (current_.encrypted ? RAR_HEADER_ENCRYPTED : 0) |
                   (listing_.solid && index_ > 0 ? RAR_HEADER_SOLID : 0) |
                   (current_.kind == EntryKind::kFolder ? RAR_HEADER_DIRECTORY : 0);
    header.packed_size = 0;
    header.unpacked_size = static_cast<uint32_t>(std::min<uint64_t>(current_.size, UINT32_MAX));
    header.host_os = 3;
    header.file_crc = 0;
    header.file_time = DosTime(current_.mtime);
    header.unpack_version = listing_.family == Family::kRar5 ? 50 : 29;
    header.method = 0;
    header.file_attributes = current_.mode;
    header.comment_size = 0;
    header.comment_state = 0;
}

int RarArchive::Decode(Sink &sink) { return DecodeOwn(sink); }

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
