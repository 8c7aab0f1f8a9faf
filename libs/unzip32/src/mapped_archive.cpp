// mapped_archive.cpp: the archive mapped read-only, and the SIGBUS handler that keeps a
// shrinking file from killing the process.
#include "mapped_archive.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace unzip32 {

namespace {

// The handler reads the slots without a lock (it may interrupt a thread that holds one), so
// they are a fixed array of atomics: a slot is filled before its `end` is published, and
// emptied by clearing `end` first.
struct Slot {
    std::atomic<uintptr_t> begin{0}, end{0};
    std::atomic<bool> changed{false};
};
constexpr int kSlots = 256;
Slot slots[kSlots];
std::mutex slots_mutex;
struct sigaction previous_action;
std::atomic<bool> previous_saved{false};

constexpr uintptr_t kPage = 4096;

void on_sigbus(int sig, siginfo_t *info, void *context) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot &s : slots) {
        uintptr_t end = s.end.load(std::memory_order_acquire);
        uintptr_t begin = s.begin.load(std::memory_order_relaxed);
        if (end == 0 || at < begin || at >= end) continue;
        // The rest of the mapping from the faulting page on becomes zeros: the read goes on,
        // and so does every later one, without another fault per page.
        uintptr_t from = at & ~(kPage - 1);
        void *p =
            mmap(reinterpret_cast<void *>(from), end - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (p == MAP_FAILED) break;
        s.changed.store(true, std::memory_order_release);
        return;
    }
    // Not ours: as if this handler were not there.
    if (previous_saved.load(std::memory_order_acquire) && (previous_action.sa_flags & SA_SIGINFO) &&
        previous_action.sa_sigaction) {
        previous_action.sa_sigaction(sig, info, context);
        return;
    }
    if (previous_saved.load(std::memory_order_acquire) && !(previous_action.sa_flags & SA_SIGINFO) &&
        previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
        previous_action.sa_handler(sig);
        return;
    }
    // The fault repeats once the handler returns, and now ends the process as it would have.
    signal(SIGBUS, SIG_DFL);
}

// Installed at every open, not once: a host program that set its own handler since is
// chained to, not overridden.
void install_handler() {
    struct sigaction current {};
    if (sigaction(SIGBUS, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == on_sigbus) return;
    struct sigaction ours {};
    ours.sa_sigaction = on_sigbus;
    ours.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    previous_saved.store(false, std::memory_order_release);
    previous_action = current;
    previous_saved.store(true, std::memory_order_release);
    sigaction(SIGBUS, &ours, nullptr);
}

int64_t mtime_ns(const struct stat &st) { return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

}  // namespace

int guard_mapping(const void *begin, size_t size) {
    std::lock_guard lock(slots_mutex);
    install_handler();
    for (int i = 0; i < kSlots; ++i) {
        Slot &s = slots[i];
        if (s.end.load(std::memory_order_relaxed) != 0) continue;
        s.changed.store(false, std::memory_order_relaxed);
        s.begin.store(reinterpret_cast<uintptr_t>(begin), std::memory_order_relaxed);
        s.end.store(reinterpret_cast<uintptr_t>(begin) + size, std::memory_order_release);
        return i;
    }
    return -1;
}

void unguard_mapping(int slot) {
    if (slot < 0) return;
    std::lock_guard lock(slots_mutex);
    slots[slot].end.store(0, std::memory_order_release);
}

const std::atomic<bool> &mapping_changed(int slot) { return slots[slot].changed; }

MappedArchive::~MappedArchive() {
    // The slot goes before the mapping, so that a fault cannot meet a slot whose pages are
    // gone; nothing reads the mapping any more by now.
    unguard_mapping(slot_);
    if (data_) munmap(data_, size_);
    if (fd_ >= 0) close(fd_);
    for (const Part &p : earlier_) close(p.fd);
}

int MappedArchive::adopt_earlier_parts(const std::vector<int> &fds, PartLayout &layout) {
    auto close_all = [&] {
        for (int fd : fds) close(fd);
    };
    std::vector<Part> parts;
    for (int fd : fds) {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            int err = errno;
            close_all();
            return err;
        }
        parts.push_back({fd, uint64_t(st.st_size), mtime_ns(st)});
    }
    parts.push_back({fd_, size_, mtime_ns_});
    // Each part from a page boundary on: its last page's rest reads as zeros.
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    layout = {};
    uint64_t at = 0;
    for (const Part &p : parts) {
        layout.starts.push_back(at);
        layout.sizes.push_back(p.size);
        at += (p.size + page - 1) / page * page;
    }
    const uint64_t view = layout.starts.back() + size_;
    if (view == 0 || view > SIZE_MAX) {
        close_all();
        return view == 0 ? 0 : EFBIG;
    }
    void *base = mmap(nullptr, size_t(view), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) {
        int err = errno;
        close_all();
        return err;
    }
    for (size_t k = 0; k < parts.size(); ++k) {
        if (parts[k].size == 0) continue;
        void *at_k = static_cast<uint8_t *>(base) + layout.starts[k];
        if (mmap(at_k, size_t(parts[k].size), PROT_READ, MAP_PRIVATE | MAP_FIXED, parts[k].fd, 0) == MAP_FAILED) {
            int err = errno;
            munmap(base, size_t(view));
            close_all();
            return err;
        }
    }
    // The view replaces the last part's own mapping; its descriptor stays open in fd_.
    unguard_mapping(slot_);
    if (data_) munmap(data_, size_);
    data_ = base;
    last_part_size_ = size_;
    size_ = size_t(view);
    parts.pop_back();
    earlier_ = std::move(parts);
    slot_ = guard_mapping(data_, size_);
    if (slot_ < 0) return EBUSY;
    madvise(data_, size_, MADV_SEQUENTIAL);
    return 0;
}

int MappedArchive::open(const char *path) {
    // Non-blocking, so that a FIFO given as the archive cannot hang the call.
    return adopt(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

int MappedArchive::adopt(int fd) {
    unguard_mapping(slot_);
    slot_ = -1;
    if (data_) munmap(data_, size_);
    if (fd_ >= 0) close(fd_);
    for (const Part &p : earlier_) close(p.fd);
    earlier_.clear();
    data_ = nullptr;
    size_ = 0;
    own_changed_ = false;
    fd_ = fd;
    if (fd_ < 0) return errno;
    struct stat st;
    if (fstat(fd_, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EISDIR;
    size_ = size_t(st.st_size);
    mtime_ns_ = mtime_ns(st);
    if (size_ == 0) return 0;
    void *p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p == MAP_FAILED) return errno;
    data_ = p;
    slot_ = guard_mapping(data_, size_);
    if (slot_ < 0) return EBUSY;  // 256 calls at once: not a case worth more than this
    madvise(data_, size_, MADV_SEQUENTIAL);
    return 0;
}

const std::atomic<bool> &MappedArchive::changed() const { return slot_ >= 0 ? mapping_changed(slot_) : own_changed_; }

bool MappedArchive::check_unchanged() {
    struct stat st;
    // The last part (or the only one) ends the view.
    const uint64_t own_size = earlier_.empty() ? size_ : last_part_size_;
    bool same = fstat(fd_, &st) == 0 && uint64_t(st.st_size) == own_size && mtime_ns(st) == mtime_ns_;
    for (const Part &p : earlier_)
        same = same && fstat(p.fd, &st) == 0 && uint64_t(st.st_size) == p.size && mtime_ns(st) == p.mtime_ns;
    if (!same) (slot_ >= 0 ? slots[slot_].changed : own_changed_).store(true, std::memory_order_release);
    return same && !changed().load(std::memory_order_acquire);
}

}  // namespace unzip32
