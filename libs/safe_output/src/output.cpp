// output.cpp: writing archive entries below an extraction folder: no link followed, no
// half-written file under a final name, an existing file replaced only when asked.
#include "safe_output/output.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_set>

namespace safe_output {
namespace {

constexpr const char *kTemporaryPrefix = ".zelk-tmp-";
constexpr const char *kStagingPrefix = ".zelk-stage-";
// Staging folders are flat; anything deeper was not made by us and is left alone.
constexpr int kDeepestRemoved = 4;
// Enough to find a free temporary name when names clash; O_EXCL settles every clash.
constexpr int kNameAttempts = 16;

std::atomic<unsigned> temporary_counter{0};

std::string TemporaryName() {
    char buf[64];
    snprintf(buf, sizeof(buf), "%s%ld-%u", kTemporaryPrefix, long(getpid()), temporary_counter.fetch_add(1));
    return buf;
}

Problem ProblemOf(int err) {
    switch (err) {
        case ENAMETOOLONG:
            return Problem::kNameTooLong;
        case ENOSPC:
        case EDQUOT:
            return Problem::kNoSpace;
        default:
            return Problem::kOther;
    }
}

bool Fail(Error &error, Problem problem, int err, std::string text) {
    error.problem = problem;
    error.err = err;
    error.text = std::move(text);
    return false;
}

bool FailErrno(Error &error, int err, const std::string &what) {
    return Fail(error, ProblemOf(err), err, what + ": " + ErrnoText(err));
}

bool IsFolder(int dir, const std::string &leaf) {
    struct stat st;
    return ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool FailExists(int dir, const std::string &leaf, Error &error) {
    if (IsFolder(dir, leaf))
        return Fail(error, Problem::kFolderInTheWay, EISDIR, "a folder of that name is in the way");
    return Fail(error, Problem::kExists, EEXIST, "it exists already");
}

// Renames `from` to `to` in one folder; without `replace` an existing `to` is kept.
bool RenameIntoPlace(int dir, const std::string &from, const std::string &to, bool replace, Error &error) {
    if (!replace) {
        if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EEXIST) return FailExists(dir, to, error);
        if (errno != EINVAL && errno != ENOSYS) return FailErrno(error, errno, "cannot put it in place");
        // A file system without the no-replace rename: a hard link refuses an existing name
        // just as well (and links to a symbolic link itself, not to its target).
        if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) {
            if (errno == EEXIST) return FailExists(dir, to, error);
            return FailErrno(error, errno, "cannot put it in place");
        }
        ::unlinkat(dir, from.c_str(), 0);
        return true;
    }
    if (IsFolder(dir, to)) return Fail(error, Problem::kFolderInTheWay, EISDIR, "a folder of that name is in the way");
    if (::renameat(dir, from.c_str(), dir, to.c_str()) == 0) return true;
    if (errno == EISDIR || errno == ENOTEMPTY)
        return Fail(error, Problem::kFolderInTheWay, errno, "a folder of that name is in the way");
    return FailErrno(error, errno, "cannot put it in place");
}

// Makes something under a fresh temporary name with `make`, then renames it to `leaf`.
template <typename Make>
bool MakeThroughTemporaryName(int dir, const std::string &leaf, bool replace, Error &error, Make make) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string temp = TemporaryName();
        if (make(temp) != 0) {
            if (errno == EEXIST) continue;
            return FailErrno(error, errno, "cannot create it");
        }
        if (RenameIntoPlace(dir, temp, leaf, replace, error)) return true;
        ::unlinkat(dir, temp.c_str(), 0);
        return false;
    }
    return FailErrno(error, EEXIST, "cannot create it");
}

// The process id in one of our temporary names, or 0 when the name is not one of ours.
long OwnerOfTemporary(const char *name) {
    struct Form {
        const char *prefix;
        const char *suffix;
    };
    static const Form kForms[] = {{".zelk-tmp-", ""}, {".unzip32-", ".tmp"}, {".unace-", ".tmp"}, {kStagingPrefix, ""}};
    for (const Form &form : kForms) {
        const size_t p = strlen(form.prefix);
        if (strncmp(name, form.prefix, p) != 0) continue;
        char *end = nullptr;
        const long pid = strtol(name + p, &end, 10);
        if (pid <= 0 || end == name + p || *end != '-') return 0;
        const char *counter = end + 1;
        strtoull(counter, &end, 10);
        if (end == counter || strcmp(end, form.suffix) != 0) return 0;
        return pid;
    }
    return 0;
}

// The RAR library's older form, "." + the entry's name + ".unrar-" + 12 hex digits, which
// names no process.
bool IsOlderRarTemporary(const char *name) {
    constexpr std::string_view kMark = ".unrar-";
    const std::string_view n(name);
    if (n.size() < 1 + 1 + kMark.size() + 12 || n[0] != '.') return false;
    const std::string_view tail = n.substr(n.size() - 12);
    if (n.substr(n.size() - 12 - kMark.size(), kMark.size()) != kMark) return false;
    return std::all_of(tail.begin(), tail.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// True when no one else has the file open: the kernel grants a write lease only then. A
// file system without leases says nothing, and the file is left alone.
bool OpenByNoOneElse(int folder_fd, const char *name) {
    const int fd = ::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool alone = ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    if (alone) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    return alone;
}

// Removes stale temporaries from a folder the first time this process enters it. A batch run
// enters the same output folder once per archive, and listing it each time costs time that
// grows with what the folder already holds (1000 archives into a folder of 50,000 files spent
// most of their time in getdents64). A temporary that a dead process left is as stale the
// first time the folder is seen as later, and one that this process leaves it removes itself.
void RemoveStaleTemporariesOnce(int folder_fd) {
    // The birth time too: a folder removed and made anew may get the same inode number.
    struct statx st {};
    if (::statx(folder_fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return;
    const bool born = st.stx_mask & STATX_BTIME;
    const std::string key = std::to_string(st.stx_dev_major) + ':' + std::to_string(st.stx_dev_minor) + ':' +
                            std::to_string(st.stx_ino) + ':' + (born ? std::to_string(st.stx_btime.tv_sec) : "") + '.' +
                            (born ? std::to_string(st.stx_btime.tv_nsec) : "");
    static std::mutex mutex;
    static auto *cleaned = new std::unordered_set<std::string>;  // lives as long as the process
    {
        std::lock_guard lock(mutex);
        // Bounded: a process that enters a huge number of folders forgets them and lists
        // them once more, which costs time, never safety.
        if (cleaned->size() >= 65536) cleaned->clear();
        if (!cleaned->insert(key).second) return;
    }
    RemoveStaleTemporaries(folder_fd);
}

// The process's umask, read without changing it (umask(2) would, for every thread at once);
// -1 where the kernel does not say. Read once: the programs do not change it.
int ProcessUmask() {
    static const int mask = [] {
        FILE *status = fopen("/proc/self/status", "re");
        if (!status) return -1;
        int found = -1;
        char line[256];
        while (fgets(line, sizeof(line), status)) {
            unsigned value = 0;
            if (sscanf(line, "Umask: %o", &value) == 1) {
                found = int(value & 0777);
                break;
            }
        }
        fclose(status);
        return found;
    }();
    return mask;
}

}  // namespace

std::string ErrnoText(int err) {
    char buf[128];
    return strerror_r(err, buf, sizeof(buf));
}

std::string ShownFolder(const std::string &path) {
    constexpr std::string_view kPrefix = "/proc/self/fd/";
    if (path.compare(0, kPrefix.size(), kPrefix) != 0) return path;
    size_t end = kPrefix.size();
    while (end < path.size() && path[end] >= '0' && path[end] <= '9') ++end;
    if (end == kPrefix.size() || (end < path.size() && path[end] != '/')) return path;
    char target[4096];
    const ssize_t n = ::readlink(path.substr(0, end).c_str(), target, sizeof(target) - 1);
    if (n <= 0 || target[0] != '/') return path;
    return std::string(target, size_t(n)) + path.substr(end);
}

Folder::~Folder() {
    if (fd >= 0) ::close(fd);
}

int RemoveStaleTemporaries(int folder_fd) {
    const int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    int removed = 0;
    const pid_t self = getpid();
    while (struct dirent *entry = ::readdir(dir)) {
        const bool older_rar = IsOlderRarTemporary(entry->d_name);
        const long pid = older_rar ? 0 : OwnerOfTemporary(entry->d_name);
        if (!older_rar && (pid == 0 || pid == self)) continue;
        // Only a dead writer's own file: a live process (another run into the same
        // folder) is still writing it, and someone else's file is not ours to remove.
        if (!older_rar && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)) continue;
        struct stat st;
        if (::fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (st.st_uid != ::geteuid()) continue;
        const bool staging = strncmp(entry->d_name, kStagingPrefix, strlen(kStagingPrefix)) == 0;
        if (staging) {
            if (S_ISDIR(st.st_mode) && RemoveFolderWhole(folder_fd, entry->d_name)) ++removed;
            continue;
        }
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
        // A name without a process in it: a writer still at work has it open.
        if (older_rar && (!S_ISREG(st.st_mode) || !OpenByNoOneElse(folder_fd, entry->d_name))) continue;
        if (::unlinkat(folder_fd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

std::string StagingFolderName(uint64_t n) {
    char buf[64];
    snprintf(buf, sizeof(buf), "%s%ld-%llu", kStagingPrefix, long(getpid()), static_cast<unsigned long long>(n));
    return buf;
}

namespace {
bool RemoveFolderWholeAt(int parent_fd, const char *name, int depth) {
    const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool whole = true;
    while (struct dirent *entry = ::readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        if (::unlinkat(fd, entry->d_name, 0) == 0) continue;
        if ((errno == EISDIR || errno == EPERM) && depth < kDeepestRemoved &&
            RemoveFolderWholeAt(fd, entry->d_name, depth + 1))
            continue;
        whole = false;
    }
    ::closedir(dir);
    return whole && ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0;
}
}  // namespace

bool RemoveFolderWhole(int parent_fd, const std::string &name) {
    return RemoveFolderWholeAt(parent_fd, name.c_str(), 0);
}

bool FolderTree::OpenRoot(const std::string &root, Error &error) {
    std::string path = root.empty() ? "." : root;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (root_ && path == root_path_) return true;
    root_.reset();
    cache_.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        for (size_t i = 1; i <= path.size(); ++i) {
            if (i == path.size() || path[i] == '/') {
                const std::string part = path.substr(0, i);
                if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
                    return FailErrno(error, errno, "cannot create the folder " + part);
            }
        }
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return FailErrno(error, errno, "cannot open the folder " + path);
    root_ = std::make_shared<Folder>(fd);
    root_path_ = path;
    RemoveStaleTemporariesOnce(fd);
    return true;
}

FolderRef FolderTree::Open(const std::vector<std::string> &path, bool create, Error &error) {
    created_last_ = false;
    if (!root_) {
        Fail(error, Problem::kOther, EBADF, "no extraction folder is open");
        return nullptr;
    }
    FolderRef at = root_;
    std::string key;
    for (const auto &part : path) {
        key += part;
        key += '/';
        auto hit = cache_.find(key);
        if (hit != cache_.end()) {
            at = hit->second;
            continue;
        }
        bool made = false;
        if (create) {
            if (::mkdirat(at->fd, part.c_str(), 0777) == 0) {
                made = true;
            } else if (errno != EEXIST) {
                FailErrno(error, errno, "cannot create the folder " + key.substr(0, key.size() - 1));
                return nullptr;
            }
        }
        const int fd = ::openat(at->fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int e = errno;
            const std::string shown = key.substr(0, key.size() - 1);
            struct stat st;
            const bool is_link = ::fstatat(at->fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            if (e == ELOOP || is_link)
                Fail(error, Problem::kLinkInPath, e, "refused to write through " + shown + ", which is a link");
            else if (e == ENOTDIR)
                Fail(error, Problem::kFileInPath, e, "a file stands where a folder is needed: " + shown);
            else
                FailErrno(error, e, "cannot open the folder " + shown);
            return nullptr;
        }
        at = std::make_shared<Folder>(fd);
        if (!made) RemoveStaleTemporariesOnce(fd);
        // Bounded: a huge archive of distinct folders keeps at most this many open.
        if (cache_.size() >= 512) cache_.clear();
        cache_.emplace(key, at);
        created_last_ = made;
    }
    return at;
}

PendingFile::~PendingFile() { Discard(); }

bool PendingFile::Create(FolderRef folder, Error &error, unsigned mode) {
    Discard();
    folder_ = std::move(folder);
    const mode_t bits = mode != 0 ? mode_t(mode & 0777) : 0666;
    const int mask = ProcessUmask();
    created_mode_ = mask < 0 ? -1 : int(bits & ~mode_t(mask));
    // Without a name first: nothing is left behind if the process dies, and it takes the
    // folder's lock once (at the link) instead of twice, which is what bounds parallel
    // extraction of many small files into one folder.
    fd_ = ::openat(folder_->fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, bits);
    if (fd_ >= 0) {
        anonymous_ = true;
        return true;
    }
    anonymous_ = false;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        name_ = TemporaryName();
        fd_ = ::openat(folder_->fd, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits);
        if (fd_ >= 0) return true;
        if (errno != EEXIST) break;
    }
    const int e = errno;
    name_.clear();
    return FailErrno(error, e, "cannot create the file");
}

bool WriteFully(int fd, const void *data, size_t size, int &err) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, std::min(size, kWritePiece));
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool PendingFile::Write(const void *data, size_t size, Error &error) {
    int err = 0;
    return WriteFully(fd_, data, size, err) || FailErrno(error, err, "cannot write");
}

bool PendingFile::Restart(Error &error) {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return FailErrno(error, errno, "cannot write");
    return true;
}

bool PendingFile::Finish(std::optional<int64_t> mtime, unsigned mode, Error &error) {
    if (mode != 0 && int(mode) != created_mode_ && ::fchmod(fd_, mode) != 0)
        return FailErrno(error, errno, "cannot finish the file");
    if (mtime) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(*mtime), 0}};
        if (::futimens(fd_, times) != 0) return FailErrno(error, errno, "cannot finish the file");
    }
    return true;
}

bool PendingFile::LinkAnonymous(const std::string &name) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/fd/%d", fd_);
    if (::linkat(AT_FDCWD, path, folder_->fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    // No /proc: the direct form, which needs the right to open files by descriptor.
    return ::linkat(fd_, "", folder_->fd, name.c_str(), AT_EMPTY_PATH) == 0;
}

bool PendingFile::Adopt(FolderRef folder, int from, const std::string &name, Error &error) {
    Discard();
    folder_ = std::move(folder);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string temp = TemporaryName();
        if (::renameat2(from, name.c_str(), folder_->fd, temp.c_str(), RENAME_NOREPLACE) == 0) {
            name_ = temp;
            return true;
        }
        if (errno != EEXIST) break;
    }
    return FailErrno(error, errno, "cannot move the staged file");
}

bool PendingFile::Commit(const std::string &leaf, bool replace, Error &error) {
    // An adopted file has a name and no descriptor: it was finished where it was written.
    if (!folder_ || (fd_ < 0 && name_.empty())) return Fail(error, Problem::kOther, EBADF, "no file is being written");
    if (anonymous_) {
        if (LinkAnonymous(leaf)) {
            ::close(fd_);
            fd_ = -1;
            anonymous_ = false;
            return true;
        }
        if (errno != EEXIST) return FailErrno(error, errno, "cannot put the file in place");
        if (!replace) return FailExists(folder_->fd, leaf, error);
        if (IsFolder(folder_->fd, leaf))
            return Fail(error, Problem::kFolderInTheWay, EISDIR, "a folder of that name is in the way");
        // Replacing: a name of our own first, then one rename over the old file. A process
        // killed in between leaves that name, which the next run into this folder removes.
        for (int attempt = 0; attempt < kNameAttempts && name_.empty(); ++attempt) {
            const std::string temp = TemporaryName();
            if (LinkAnonymous(temp))
                name_ = temp;
            else if (errno != EEXIST)
                break;
        }
        if (name_.empty()) return FailErrno(error, errno, "cannot put the file in place");
        anonymous_ = false;
    }
    if (!RenameIntoPlace(folder_->fd, name_, leaf, replace, error)) return false;
    name_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return true;
}

void PendingFile::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!name_.empty() && folder_) ::unlinkat(folder_->fd, name_.c_str(), 0);
    name_.clear();
    anonymous_ = false;
}

bool Exists(const Folder &folder, const std::string &leaf) {
    struct stat st;
    return ::fstatat(folder.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool MakeSymlink(const Folder &folder, const std::string &leaf, const std::string &target, bool replace, Error &error) {
    return MakeThroughTemporaryName(folder.fd, leaf, replace, error, [&](const std::string &temp) {
        return ::symlinkat(target.c_str(), folder.fd, temp.c_str());
    });
}

bool MakeHardLink(const Folder &target_folder, const std::string &target_leaf, const Folder &folder,
                  const std::string &leaf, bool replace, Error &error) {
    struct stat st;
    if (::fstatat(target_folder.fd, target_leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return FailErrno(error, errno, "cannot find the link's target");
    // Only to a plain file: a link to a link would let the pair point outside.
    if (!S_ISREG(st.st_mode)) return Fail(error, Problem::kLinkInPath, EPERM, "the link's target is not a plain file");
    return MakeThroughTemporaryName(folder.fd, leaf, replace, error, [&](const std::string &temp) {
        return ::linkat(target_folder.fd, target_leaf.c_str(), folder.fd, temp.c_str(), 0);
    });
}

bool LinkTargetStaysInside(const std::vector<std::string> &link_folders, const std::string &target) {
    if (target.empty() || target[0] == '/' || target.find('\0') != std::string::npos) return false;
    size_t depth = link_folders.size();
    bool descended = false;
    size_t i = 0;
    while (i <= target.size()) {
        size_t j = target.find('/', i);
        if (j == std::string::npos) j = target.size();
        const std::string part = target.substr(i, j - i);
        if (part == "..") {
            if (depth == 0 || descended) return false;
            --depth;
        } else if (!part.empty() && part != ".") {
            descended = true;
        }
        i = j + 1;
    }
    return true;
}

}  // namespace safe_output
