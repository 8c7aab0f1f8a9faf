// split_set.cpp: the parts of a split archive found and opened, and the offset map of the
// view they are mapped into.
//
// Read in place: each part is mapped where the view puts it (mapped_archive.cpp), nothing is
// copied, so a set of any size costs no temporary space and no writes.
#include "split_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace unzip32 {

uint64_t PartLayout::advance(uint64_t pos, uint64_t n) const {
    auto saturating = [](uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
    if (starts.empty()) return saturating(pos, n);
    size_t k = part_at(pos);
    for (;;) {
        const uint64_t end = starts[k] + sizes[k];
        const uint64_t left = pos < end ? end - pos : 0;
        if (n <= left || k + 1 == starts.size()) return saturating(pos, n);
        n -= left;
        pos = starts[++k];
    }
}

size_t PartLayout::part_at(uint64_t pos) const {
    auto after = std::upper_bound(starts.begin(), starts.end(), pos);
    return after == starts.begin() ? 0 : size_t(after - starts.begin() - 1);
}

uint64_t PartLayout::skip_page_end(uint64_t pos) const {
    if (starts.empty()) return pos;
    const size_t k = part_at(pos);
    if (k + 1 < starts.size() && pos >= starts[k] + sizes[k]) return starts[k + 1];
    return pos;
}

const char *kind_of_file(unsigned mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

namespace {

// The name in `folder` that equals `name` whatever the case, or `name` itself.
std::string find_ignoring_case(const std::string &folder, const std::string &name) {
    struct stat st;
    if (lstat((folder + name).c_str(), &st) == 0) return name;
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

// Opens a part for reading. Its kind is looked at before it is opened (opening a FIFO or a
// device may wait or act), and again on the descriptor, which a swapped name cannot change.
int open_part(const std::string &path, int &fd, std::string &why) {
    fd = -1;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) {
        why = kind_of_file(st.st_mode);
        return EINVAL;
    }
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = errno;
        why = S_ISREG(st.st_mode) ? "" : kind_of_file(st.st_mode);
        close(fd);
        fd = -1;
        return why.empty() ? err : EINVAL;
    }
    return 0;
}

}  // namespace

bool open_split_parts(const std::string &last_part, uint32_t last_disk, SplitParts &parts, PartProblem &problem) {
    size_t slash = last_part.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : last_part.substr(0, slash + 1);
    std::string leaf = last_part.substr(folder.size());
    size_t dot = leaf.rfind('.');
    std::string stem = dot == std::string::npos ? leaf : leaf.substr(0, dot);

    // Part by part, so that a number from a damaged or hostile end record ends at the
    // first part that is not there rather than costing a search for each it names.
    for (uint64_t disk = 0; disk < last_disk; ++disk) {
        std::string number = std::to_string(disk + 1);
        if (number.size() < 2) number.insert(0, "0");
        const std::string name = find_ignoring_case(folder, stem + ".z" + number);
        int fd = -1;
        std::string why;
        if (int err = open_part(folder + name, fd, why)) {
            for (int open_fd : parts.fds) close(open_fd);
            parts.fds.clear();
            problem = {err, name, why};
            return false;
        }
        parts.fds.push_back(fd);
    }
    return true;
}

}  // namespace unzip32
