// own_files.cpp: opening the program's own files without blocking, without following a
// link for writing, and only when they are regular files.
#include "settings/own_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelk {
namespace {

// O_NONBLOCK keeps a FIFO from blocking the open; once the file is known to be regular
// the flag is dropped again, though regular files ignore it.
int CheckedRegular(int fd, std::string &why) {
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        int saved = errno;
        why = std::strerror(saved);
        ::close(fd);
        errno = saved;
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
            int saved = errno;
            why = std::strerror(saved);
            ::close(fd);
            errno = saved;
            return false;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    text = std::move(bytes);
    return true;
}

int CreateOwnFileForWriting(const std::string &path, std::string &why) {
    // No O_TRUNC: the file is emptied only once it is known to be a regular file.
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
    if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
        int saved = errno;
        why = std::strerror(saved);
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        if (written == 0) {
            errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace zelk
