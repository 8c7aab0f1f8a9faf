// own_files.cpp: opening the program's own files without blocking, without following a
// link for writing, and only when they are regular files.
#include "settings/own_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "safe_output/output.h"

namespace zelk {
namespace {

// Says in `why` what the failed call's errno means and closes `fd`, leaving errno as the
// failure set it for the caller.
void CloseAfterFailure(int fd, std::string &why) {
    const int saved = errno;
    why = std::strerror(saved);
    ::close(fd);
    errno = saved;
}

// O_NONBLOCK keeps a FIFO from blocking the open; once the file is known to be regular
// the flag is dropped again, though regular files ignore it.
int CheckedRegular(int fd, std::string &why) {
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        CloseAfterFailure(fd, why);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        why = S_ISDIR(info.st_mode) ? "it is a folder, not a file" : "it is not a regular file";
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace

int OpenOwnFileForReading(const std::string &path, std::string &why) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    return CheckedRegular(fd, why);
}

bool ReadOwnFile(const std::string &path, std::string &text, std::string &why) {
    int fd = OpenOwnFileForReading(path, why);
    if (fd < 0) return false;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            CloseAfterFailure(fd, why);
            return false;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    text = std::move(bytes);
    return true;
}

namespace {

// A new file beside `target` that will be renamed over it, named `temporary`; -1 with errno set.
int CreateTemporaryBeside(const std::string &target, mode_t mode, std::string &temporary) {
    temporary = target + ".new-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());  // one left behind by an earlier, killed run of ours
    return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
}

// A new, empty file in place of the regular file `old` (open, of `path`): made beside it with
// its owner and mode and renamed over it, so that the old data is dropped with its inode
// instead of being truncated. ext4 writes a file that was truncated to zero and written
// again back to disk as soon as it is closed (its guard against losing a file rewritten in
// place), which cost every run about 0.3 ms; a new file is written back when the system
// sees fit. Returns the new descriptor, or -1 when it could not be made as the old one is
// (a folder that cannot be written to, an owner only root could give it) or the old file
// has other names, which would keep the old text; the caller then empties the old file in
// place as before.
int FreshFileInPlaceOf(const std::string &path, int old) {
    struct stat info;
    if (::fstat(old, &info) != 0 || info.st_nlink != 1) return -1;
    std::string temporary;
    const int fd = CreateTemporaryBeside(path, 0600, temporary);
    if (fd < 0) return -1;
    struct stat made;
    const bool same_owner = ::fstat(fd, &made) == 0 && made.st_uid == info.st_uid && made.st_gid == info.st_gid;
    if ((same_owner || ::fchown(fd, info.st_uid, info.st_gid) == 0) && ::fchmod(fd, info.st_mode & 07777) == 0 &&
        ::rename(temporary.c_str(), path.c_str()) == 0)
        return fd;
    const int saved = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    errno = saved;
    return -1;
}

}  // namespace

int CreateOwnFileForWriting(const std::string &path, std::string &why) {
    // No O_TRUNC: the file is emptied only once it is known to be a regular file. Opening it
    // for writing also asks whether it may be written, as it did when it was emptied in place.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        int saved = errno;
        struct stat info;
        if (saved == ELOOP && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            why = "it is a link, which is not followed";
        } else if (saved == ENXIO) {
            why = "it is not a regular file";  // a FIFO that nobody reads
        } else {
            why = std::strerror(saved);
        }
        errno = saved;
        return -1;
    }
    fd = CheckedRegular(fd, why);
    if (fd < 0) return -1;
    struct stat info;
    if (::fstat(fd, &info) == 0 && info.st_size == 0) return fd;  // new, or empty already
    if (const int fresh = FreshFileInPlaceOf(path, fd); fresh >= 0) {
        ::close(fd);
        return fresh;
    }
    if (::ftruncate(fd, 0) != 0) {
        CloseAfterFailure(fd, why);
        return -1;
    }
    return fd;
}

namespace {

std::string FollowLinks(const std::string &path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 4095) + 1, '\0');
        ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) return path;
        target.resize(static_cast<size_t>(length));
        if (target.front() != '/') {
            size_t slash = current.rfind('/');
            if (slash != std::string::npos) target = current.substr(0, slash + 1) + target;
        }
        current = target;
    }
    return path;
}

void SetWhy(std::string *why, std::string text) {
    if (why) *why = std::move(text);
}

}  // namespace

bool ReplaceFileWhole(const std::string &path, std::string_view bytes, mode_t new_file_mode, std::string &why) {
    const std::string target = FollowLinks(path);
    struct stat info;
    bool exists = ::lstat(target.c_str(), &info) == 0;
    if (exists) {
        if (!S_ISREG(info.st_mode)) {
            SetWhy(&why, S_ISLNK(info.st_mode) ? "it is a loop of links" : "it is not a regular file");
            return false;
        }
        // A file without any write permission was made read-only on purpose; root would
        // replace it all the same, so the mode decides, not only access().
        if ((info.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) {
            SetWhy(&why, "it is read-only");
            return false;
        }
    } else if (errno != ENOENT) {
        SetWhy(&why, std::strerror(errno));
        return false;
    }

    std::string temporary;
    int fd = CreateTemporaryBeside(target, new_file_mode, temporary);
    if (fd < 0) {
        SetWhy(&why, std::strerror(errno));
        return false;
    }
    bool written = WriteAll(fd, bytes);
    if (written && exists) {
        // The replacement takes the place of the file as it was: same owner, same mode.
        // Only root can give the file back to another owner; anyone else owns it already.
        [[maybe_unused]] int owner_kept = ::fchown(fd, info.st_uid, info.st_gid);
        written = ::fchmod(fd, info.st_mode & 07777) == 0;
    }
    if (written) written = ::fsync(fd) == 0;
    int saved = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
        written = false;
        saved = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        SetWhy(&why, std::strerror(saved));
        return false;
    }
    return true;
}

bool WriteAll(int fd, std::string_view text) {
    // The libraries' own routine, so that one piece of code writes every byte zelk writes.
    int err = 0;
    if (safe_output::WriteFully(fd, text.data(), text.size(), err)) return true;
    errno = err;
    return false;
}

}  // namespace zelk
