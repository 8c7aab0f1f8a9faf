// destination.cpp: every path below the destination folder is walked with openat and
// O_NOFOLLOW, so no entry can be written through a link, whoever made the link.
#include "destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "unrar.h"

namespace unrar {
namespace {

// Read once: calling umask() to learn it would change it for other threads meanwhile.
mode_t ProcessUmask() {
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        return static_cast<mode_t>(022);
    }();
    return mask;
}

// A name beside `leaf` that no archive entry is likely to have; O_EXCL settles clashes.
std::string TemporaryName(const std::string &leaf) {
    static std::atomic<uint64_t> counter{0};
    uint64_t n = counter.fetch_add(1) ^
                 static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 (static_cast<uint64_t>(::getpid()) << 40);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".unrar-%012llx", static_cast<unsigned long long>(n & 0xffffffffffffULL));
    // Keep within NAME_MAX even for the longest leaf.
    std::string head = leaf.size() > 200 ? leaf.substr(0, 200) : leaf;
    return "." + head + suffix;
}

// Puts `temp` in place as `leaf` unless something has that name already: an existing file
// is never replaced. File systems without RENAME_NOREPLACE get link-then-unlink, which
// refuses an existing name just as well.
int RenameWithoutReplacing(int folder, const char *temp, const char *leaf) {
    if (::renameat2(folder, temp, folder, leaf, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (::linkat(folder, temp, folder, leaf, 0) != 0) return -1;
    ::unlinkat(folder, temp, 0);
    return 0;
}

int ResultOfRenameError(int err) {
    return err == EISDIR || err == ENOTEMPTY || err == EEXIST || err == ENOTDIR ? RAR_E_EXISTS
                                                                               : RAR_E_CREATE;
}

// Makes a link under a fresh temporary name with `make`, then puts it in place as `leaf`,
// so the name shows the complete new link or nothing.
template <typename MakeLink>
int MakeLinkThroughTemporaryName(int folder, const std::string &leaf, MakeLink make) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string temp = TemporaryName(leaf);
        if (make(temp) != 0) {
            if (errno == EEXIST) continue;
            return RAR_E_CREATE;
        }
        if (RenameWithoutReplacing(folder, temp.c_str(), leaf.c_str()) != 0) {
            int err = errno;
            ::unlinkat(folder, temp.c_str(), 0);
            return ResultOfRenameError(err);
        }
        return RAR_OK;
    }
    return RAR_E_CREATE;
}

}  // namespace

void UniqueFd::Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int OpenDestinationFolder(const std::string &path, UniqueFd &out) {
    std::string folder = path.empty() ? "." : path;
    // mkdir -p, following links: every prefix is the caller's own.
    for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        std::string prefix = folder.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) break;
        if (slash == std::string::npos) break;
    }
    out = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return out ? RAR_OK : RAR_E_CREATE;
}

int OpenFolderBelow(int base, const std::vector<std::string> &folders, bool create, UniqueFd &out) {
    UniqueFd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    if (!current) return RAR_E_CREATE;
    for (const auto &name : folders) {
        int fd = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return RAR_E_CREATE;
            fd = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            struct stat st;
            if (::fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                return S_ISLNK(st.st_mode) ? RAR_E_UNSAFE_LINK : RAR_E_EXISTS;
            return RAR_E_CREATE;
        }
        current = UniqueFd(fd);
    }
    out = std::move(current);
    return RAR_OK;
}

int MakeFolderEntry(int base, const std::vector<std::string> &components) {
    UniqueFd folder;
    return OpenFolderBelow(base, components, true, folder);
}

int MakeSymlinkEntry(int folder, const std::string &leaf, const std::string &target) {
    return MakeLinkThroughTemporaryName(folder, leaf, [&](const std::string &temp) {
        return ::symlinkat(target.c_str(), folder, temp.c_str());
    });
}

int MakeHardLinkEntry(int base, const std::vector<std::string> &target, int folder,
                      const std::string &leaf) {
    if (target.empty()) return RAR_E_UNSAFE_LINK;
    std::vector<std::string> target_folders(target.begin(), target.end() - 1);
    UniqueFd target_folder;
    if (int r = OpenFolderBelow(base, target_folders, false, target_folder); r != RAR_OK) return r;
    struct stat st;
    // Only to a plain file: a link to a link would let the pair point outside.
    if (::fstatat(target_folder.get(), target.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return RAR_E_CREATE;
    if (!S_ISREG(st.st_mode)) return RAR_E_UNSAFE_LINK;
    return MakeLinkThroughTemporaryName(folder, leaf, [&](const std::string &temp) {
        return ::linkat(target_folder.get(), target.back().c_str(), folder, temp.c_str(), 0);
    });
}

int PendingFile::Create(int folder, const std::string &leaf) {
    Discard();
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string temp = TemporaryName(leaf);
        int fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return RAR_E_CREATE;
        }
        folder_ = folder;
        leaf_ = leaf;
        temp_ = std::move(temp);
        fd_ = UniqueFd(fd);
        return RAR_OK;
    }
    return RAR_E_CREATE;
}

int PendingFile::Write(const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = ::write(fd_.get(), p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return RAR_E_WRITE;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return RAR_OK;
}

int PendingFile::Restart() {
    if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) return RAR_E_WRITE;
    return RAR_OK;
}

int PendingFile::Commit(mode_t mode, time_t mtime) {
    if (!fd_) return RAR_E_CREATE;
    ::fchmod(fd_.get(), mode & 0777 & ~ProcessUmask());
    if (mtime != 0) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
        ::futimens(fd_.get(), times);
    }
    if (::close(fd_.Release()) != 0) return RAR_E_CLOSE;
    if (RenameWithoutReplacing(folder_, temp_.c_str(), leaf_.c_str()) != 0) return ResultOfRenameError(errno);
    temp_.clear();
    return RAR_OK;
}

void PendingFile::Discard() {
    fd_.Reset();
    if (!temp_.empty()) ::unlinkat(folder_, temp_.c_str(), 0);
    temp_.clear();
}

}  // namespace unrar
