// output_file.cpp: writing one entry safely: no link followed inside the entry's own path,
// a temporary name until the data checks, never an existing file replaced.
#include "output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <vector>

#include "names.h"

namespace unace {
namespace {

struct Target {
    std::string base;                 // the caller's folder ("" for the current one)
    std::vector<std::string> folders; // entry folders to create below it
    std::string leaf;                 // last part (the file, or the folder entry itself)
};

bool SplitDestination(const std::string &destination, const std::string &entry_name, Target &target) {
    std::string relative;
    const size_t n = entry_name.size();
    if (n > 0 && destination.size() >= n && destination.compare(destination.size() - n, n, entry_name) == 0 &&
        (destination.size() == n || destination[destination.size() - n - 1] == '/')) {
        target.base = destination.substr(0, destination.size() - n);
        relative = entry_name;
    } else {
        const size_t slash = destination.rfind('/');
        target.base = slash == std::string::npos ? "" : destination.substr(0, slash + 1);
        relative = slash == std::string::npos ? destination : destination.substr(slash + 1);
    }
    std::vector<std::string> parts = NameParts(relative);
    if (parts.empty()) return false;
    for (const std::string &part : parts)
        if (part == "..") return false;
    target.leaf = parts.back();
    parts.pop_back();
    target.folders = std::move(parts);
    return true;
}

// Opens the caller's folder (creating it), then each entry folder below it without
// following links. Returns the folder descriptor or -1 with `status` set.
int OpenFolders(const Target &target, Status &status) {
    const std::string base = target.base.empty() ? "." : target.base;
    std::error_code ignored;
    std::filesystem::create_directories(base, ignored);
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        status = ACE_ERROR_WRITE;
        return -1;
    }
    for (const std::string &part : target.folders) {
        if (::mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
            ::close(fd);
            status = ACE_ERROR_WRITE;
            return -1;
        }
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(fd);
        if (next < 0) {
            status = (error == ELOOP || error == ENOTDIR) ? ACE_ERROR_LINK : ACE_ERROR_WRITE;
            return -1;
        }
        fd = next;
    }
    status = ACE_OK;
    return fd;
}

std::string TemporaryName() {
    static std::atomic<unsigned> counter{0};
    char name[64];
    snprintf(name, sizeof name, ".unace-%d-%u.tmp", static_cast<int>(getpid()), counter.fetch_add(1));
    return name;
}

bool DosTimeToTimespec(uint32_t dos, struct timespec &out) {
    struct tm tm = {};
    tm.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
    tm.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
    tm.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((dos >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>(dos & 0x1F) * 2;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday == 0 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
        return false;  // an impossible time is no time
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1)) return false;
    out.tv_sec = t;
    out.tv_nsec = 0;
    return true;
}

}  // namespace

Status OutputFile::Create(const std::string &destination, const std::string &entry_name) {
    Target target;
    if (!SplitDestination(destination, entry_name, target)) return ACE_ERROR_BAD_ARGUMENT;
    Status status;
    folder_ = OpenFolders(target, status);
    if (folder_ < 0) return status;
    struct stat st;
    if (::fstatat(folder_, target.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return ACE_ERROR_EXISTS;
    final_name_ = target.leaf;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_name_ = TemporaryName();
        file_ = ::openat(folder_, temporary_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (file_ >= 0 || errno != EEXIST) break;
    }
    if (file_ < 0) {
        temporary_name_.clear();
        return ACE_ERROR_WRITE;
    }
    return ACE_OK;
}

Status OutputFile::Write(const uint8_t *data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(file_, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return ACE_ERROR_WRITE;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return ACE_OK;
}

Status OutputFile::Commit(uint32_t dos_time) {
    struct timespec when[2];
    if (DosTimeToTimespec(dos_time, when[1])) {
        when[0] = when[1];
        ::futimens(file_, when);
    }
    const int closed = ::close(file_);
    file_ = -1;
    if (closed != 0) {
        Discard();
        return ACE_ERROR_WRITE;
    }
    // The final name appears only now, and only if nothing took it in the meantime.
    int renamed = ::renameat2(folder_, temporary_name_.c_str(), folder_, final_name_.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {  // file systems without it
        renamed = ::linkat(folder_, temporary_name_.c_str(), folder_, final_name_.c_str(), 0);
        if (renamed == 0) ::unlinkat(folder_, temporary_name_.c_str(), 0);
    }
    if (renamed != 0) {
        const Status status = errno == EEXIST ? ACE_ERROR_EXISTS : ACE_ERROR_WRITE;
        Discard();
        return status;
    }
    temporary_name_.clear();
    ::close(folder_);
    folder_ = -1;
    return ACE_OK;
}

void OutputFile::Discard() {
    if (file_ >= 0) ::close(file_);
    file_ = -1;
    if (folder_ >= 0) {
        if (!temporary_name_.empty()) ::unlinkat(folder_, temporary_name_.c_str(), 0);
        ::close(folder_);
    }
    folder_ = -1;
    temporary_name_.clear();
}

Status CreateEntryFolder(const std::string &destination, const std::string &entry_name) {
    Target target;
    if (!SplitDestination(destination, entry_name, target)) return ACE_ERROR_BAD_ARGUMENT;
    target.folders.push_back(target.leaf);
    Status status;
    const int fd = OpenFolders(target, status);
    if (fd >= 0) ::close(fd);
    return status;
}

}  // namespace unace
