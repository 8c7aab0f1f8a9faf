// output.cpp: writing below the extraction folder without ever following a link.
#include "output.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace unzip32 {

std::string errno_text(int err) {
    char buf[128];
    return strerror_r(err, buf, sizeof(buf));
}

Folder::~Folder() {
    if (fd >= 0) ::close(fd);
}

bool FolderTree::open_root(const std::string &root) {
    // The extraction folder itself is the user's choice: links in its path are followed.
    std::string path = root;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        for (size_t i = 1; i <= path.size(); ++i) {
            if (i == path.size() || path[i] == '/') {
                std::string part = path.substr(0, i);
                if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
            }
        }
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return false;
    root_ = std::make_shared<Folder>(fd);
    return true;
}

FolderRef FolderTree::open(const std::vector<std::string> &path, bool create, std::string &error) {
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
        if (create && ::mkdirat(at->fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot create folder " + key + ": " + errno_text(errno);
            return nullptr;
        }
        int fd = ::openat(at->fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            int e = errno;
            if (e == ELOOP || e == ENOTDIR)
                error = "refused to write through " + key.substr(0, key.size() - 1) + ", which is a link or a file";
            else
                error = "cannot open folder " + key + ": " + errno_text(e);
            return nullptr;
        }
        at = std::make_shared<Folder>(fd);
        // Bounded: a huge archive of distinct folders keeps at most this many open.
        if (cache_.size() >= 512) cache_.clear();
        cache_.emplace(key, at);
    }
    return at;
}

namespace {
std::atomic<unsigned> temp_counter{0};

std::string temp_name() {
    char buf[64];
    snprintf(buf, sizeof(buf), ".unzip32-%ld-%u.tmp", long(getpid()), temp_counter.fetch_add(1));
    return buf;
}

bool rename_into_place(int dir, const std::string &from, const std::string &to, bool replace, bool &exists,
                       std::string &error) {
    exists = false;
    if (!replace) {
        if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EEXIST) {
            exists = true;
            return false;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            error = "cannot rename into place: " + errno_text(errno);
            return false;
        }
        // A file system without the no-replace rename: check first instead.
        struct stat st;
        if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            exists = true;
            return false;
        }
    }
    if (::renameat(dir, from.c_str(), dir, to.c_str()) == 0) return true;
    if (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST)
        error = "a folder of that name is in the way";
    else
        error = "cannot rename into place: " + errno_text(errno);
    return false;
}
}  // namespace

TempFile::~TempFile() { discard(); }

bool TempFile::create(FolderRef folder, std::string &error) {
    folder_ = std::move(folder);
    // Anonymous first: it takes the folder's lock once (at the link) instead of twice, which
    // is what bounds parallel extraction of many small files into one folder.
    fd_ = ::openat(folder_->fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
        anonymous_ = true;
        return true;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        name_ = temp_name();
        fd_ = ::openat(folder_->fd, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) return true;
        if (errno != EEXIST) break;
    }
    error = "cannot create a file: " + errno_text(errno);
    name_.clear();
    return false;
}

bool TempFile::finish(int64_t mtime, unsigned mode, std::string &error) {
    bool ok = true;
    if (mode != 0 && ::fchmod(fd_, mode) != 0) ok = false;
    struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(mtime), 0}};
    if (ok && ::futimens(fd_, times) != 0) ok = false;
    int e = errno;
    // An anonymous file lives only through its descriptor until it is linked.
    if (!anonymous_) {
        if (::close(fd_) != 0 && ok) {
            ok = false;
            e = errno;
        }
        fd_ = -1;
    }
    if (!ok) error = "cannot finish the file: " + errno_text(e);
    return ok;
}

bool TempFile::link_anonymous(const std::string &name) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/fd/%d", fd_);
    if (::linkat(AT_FDCWD, path, folder_->fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    // No /proc: the direct form, which needs the right to open files by descriptor.
    return ::linkat(fd_, "", folder_->fd, name.c_str(), AT_EMPTY_PATH) == 0;
}

bool TempFile::commit(const std::string &name, bool replace, bool &exists, std::string &error) {
    exists = false;
    if (anonymous_) {
        if (link_anonymous(name)) {
            discard();
            return true;
        }
        if (errno != EEXIST) {
            error = "cannot put the file in place: " + errno_text(errno);
            return false;
        }
        if (!replace) {
            exists = true;
            return false;
        }
        // Replacing: link under a temporary name, then rename over the old file in one step.
        for (int attempt = 0; attempt < 16 && name_.empty(); ++attempt) {
            std::string tmp = temp_name();
            if (link_anonymous(tmp)) name_ = tmp;
            else if (errno != EEXIST) break;
        }
        if (name_.empty()) {
            error = "cannot put the file in place: " + errno_text(errno);
            return false;
        }
        anonymous_ = false;
        ::close(fd_);
        fd_ = -1;
    }
    if (!rename_into_place(folder_->fd, name_, name, replace, exists, error)) return false;
    name_.clear();
    return true;
}

void TempFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!name_.empty() && folder_) ::unlinkat(folder_->fd, name_.c_str(), 0);
    name_.clear();
}

bool entry_exists(const Folder &folder, const std::string &name) {
    struct stat st;
    return ::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool make_symlink(const Folder &folder, const std::string &name, const std::string &target, bool replace,
                  bool &exists, std::string &error) {
    std::string tmp;
    for (int attempt = 0;; ++attempt) {
        tmp = temp_name();
        if (::symlinkat(target.c_str(), folder.fd, tmp.c_str()) == 0) break;
        if (errno != EEXIST || attempt == 15) {
            error = "cannot create the link: " + errno_text(errno);
            return false;
        }
    }
    if (rename_into_place(folder.fd, tmp, name, replace, exists, error)) return true;
    ::unlinkat(folder.fd, tmp.c_str(), 0);
    return false;
}

bool link_target_stays_inside(const std::vector<std::string> &link_folders, const std::string &target) {
    if (target.empty() || target[0] == '/') return false;
    // Only leading ".." components are allowed: they climb real folders that we opened
    // without following links. A ".." after a name could climb out of wherever a link
    // among those names leads, which cannot be judged from the text alone.
    size_t depth = link_folders.size();
    bool descended = false;
    size_t i = 0;
    while (i <= target.size()) {
        size_t j = target.find('/', i);
        if (j == std::string::npos) j = target.size();
        std::string part = target.substr(i, j - i);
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

}  // namespace unzip32
