// split_set.cpp: a split archive joined into one unnamed file, so that the reader sees
// one archive whose parts lie end to end.
//
// Why a copy: the reader works on one contiguous mapping, and a member may run from one
// part into the next. The parts cannot be mapped side by side (their sizes are not
// multiples of the page size), so they are copied, by the kernel where it can, into a
// file without a name in the temporary folder, which vanishes with its descriptor.
#include "split_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace unzip32 {
namespace {

// The name in `folder` that equals `name` whatever the case, or `name` itself.
std::string find_ignoring_case(const std::string &folder, const std::string &name) {
    struct stat st;
    if (stat((folder + name).c_str(), &st) == 0) return name;
    std::string found = name;
    if (DIR *d = opendir(folder.empty() ? "." : folder.c_str())) {
        while (struct dirent *e = readdir(d)) {
            if (strcasecmp(e->d_name, name.c_str()) == 0) {
                found = e->d_name;
                break;
            }
        }
        closedir(d);
    }
    return found;
}

int open_part(const std::string &path, int &fd) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISREG(st.st_mode) ? errno : EISDIR;
        close(fd);
        fd = -1;
        return err;
    }
    return 0;
}

int make_unnamed_file() {
    const char *tmp = getenv("TMPDIR");
    for (const char *folder : {tmp && *tmp ? tmp : "/tmp", "/tmp"}) {
        int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
    }
    return memfd_create("unzip32-split-set", MFD_CLOEXEC);
}

// Appends all of `in` to `out`; returns 0 or errno.
int append(int in, int out) {
    for (;;) {
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n == 0) return 0;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
        break;  // no kernel copy between these two: copy through a buffer
    }
    std::vector<char> buffer(size_t(1) << 20);
    for (;;) {
        ssize_t n = read(in, buffer.data(), buffer.size());
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            done += w;
        }
    }
}

}  // namespace

int join_split_set(const std::string &last_part, uint32_t last_disk, JoinedSet &joined, std::string &missing) {
    size_t slash = last_part.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : last_part.substr(0, slash + 1);
    std::string leaf = last_part.substr(folder.size());
    size_t dot = leaf.rfind('.');
    std::string stem = dot == std::string::npos ? leaf : leaf.substr(0, dot);

    // Part by part, so that a number from a damaged or hostile end record ends at the
    // first part that is not there rather than costing a search for each it names.
    auto part_name = [&](uint64_t disk) {
        if (disk == last_disk) return last_part;
        std::string number = std::to_string(disk + 1);
        if (number.size() < 2) number.insert(0, "0");
        return folder + find_ignoring_case(folder, stem + ".z" + number);
    };
    int out = make_unnamed_file();
    if (out < 0) return errno;
    uint64_t at = 0;
    for (uint64_t disk = 0; disk <= last_disk; ++disk) {
        const std::string part = part_name(disk);
        int in = -1;
        int err = open_part(part, in);
        if (err == 0) {
            joined.disk_starts.push_back(at);
            err = append(in, out);
            struct stat st;
            if (err == 0 && fstat(out, &st) == 0) at = uint64_t(st.st_size);
            close(in);
        }
        if (err != 0) {
            if (err == ENOENT) missing = part.substr(folder.size());
            close(out);
            joined.disk_starts.clear();
            return err;
        }
    }
    joined.fd = out;
    return 0;
}

}  // namespace unzip32
