// read_ahead.cpp: the next archive of a run brought into the page cache.
#include "main_window/read_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk {

void ReadAhead(const std::string &path) {
    // Non-blocking, so that a FIFO among the archives cannot hold the run here.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) posix_fadvise(fd, 0, st.st_size, POSIX_FADV_WILLNEED);
    close(fd);
}

}  // namespace zelk
