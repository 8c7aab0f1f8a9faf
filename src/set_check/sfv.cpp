// sfv.cpp: reading and checking an SFV file.
#include "set_check/sfv.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "set_check/description.h"
#include "toolkit/folder_listing.h"
#include "toolkit/usable_cpus.h"

namespace zelk {
namespace {

// Large enough that the system call costs nothing next to the CRC; page-aligned, since
// read() from the page cache into a misaligned buffer is several times slower.
constexpr size_t kReadBlock = 1 << 20;
constexpr size_t kPage = 4096;

std::string Trim(const std::string &text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

bool ParseCrc(const std::string &hex, uint32_t &crc) {
    if (hex.size() != 8) return false;
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    crc = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
    return true;
}

bool IsAbsolute(const std::string &name) { return !name.empty() && name[0] == '/'; }

// The file the entry names: as it stands, else the one whose name differs only in case.
std::string FindEntryFile(const std::string &folder, const std::string &name) {
    std::string path = folder + name;
    if (IsFile(path)) return path;
    size_t slash = name.rfind('/');
    std::string sub = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.find_first_of("*?") != std::string::npos) return {};  // a name, not a pattern
    FolderListing listing;
    std::string found = listing.First(folder + sub + base, FolderListing::Kinds::kFiles);
    return found.empty() ? std::string() : folder + sub + found;
}

struct FreeBuffer {
    void operator()(unsigned char *p) const { std::free(p); }
};

}  // namespace

bool ReadSfv(const std::string &path, SfvFile &sfv, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string text = Trim(line);
        if (text.empty() || text[0] == ';') continue;
        size_t blank = text.find_last_of(" \t");
        SfvEntry entry;
        entry.line = number;
        if (blank == std::string::npos || !ParseCrc(text.substr(blank + 1), entry.crc)) {
            sfv.bad_lines.push_back(line);
            continue;
        }
        entry.name = Trim(text.substr(0, blank));
        std::replace(entry.name.begin(), entry.name.end(), '\\', '/');
        sfv.entries.push_back(std::move(entry));
    }
    if (in.bad()) {
        error = "cannot be read";
        return false;
    }
    return true;
}

bool FileCrc32(const std::string &path, uint32_t &crc, std::string &error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // One buffer per thread, reused for every file it reads.
    thread_local std::unique_ptr<unsigned char, FreeBuffer> buffer(
        static_cast<unsigned char *>(std::aligned_alloc(kPage, kReadBlock)));
    if (!buffer) {
        ::close(fd);
        error = "out of memory";
        return false;
    }
    uint32_t value = 0;
    for (;;) {
        ssize_t got = ::read(fd, buffer.get(), kReadBlock);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        value = libdeflate_crc32(value, buffer.get(), static_cast<size_t>(got));
    }
    ::close(fd);
    crc = value;
    return true;
}

std::vector<SfvResult> CheckSfv(const std::string &folder, const std::vector<SfvEntry> &entries, unsigned threads) {
    std::vector<SfvResult> results(entries.size());
    if (threads == 0) threads = std::min(UsableCpus(), 16u);
    threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max<size_t>(entries.size(), 1)));

    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < entries.size(); i = next++) {
            const SfvEntry &entry = entries[i];
            SfvResult &result = results[i];
            if (IsAbsolute(entry.name) || !StaysInside(entry.name)) {
                result.outcome = SfvResult::Outcome::kOutside;
                continue;
            }
            std::string path = FindEntryFile(folder, entry.name);
            if (path.empty()) {
                result.outcome = SfvResult::Outcome::kMissing;
                continue;
            }
            if (!FileCrc32(path, result.crc_found, result.error)) {
                result.outcome = SfvResult::Outcome::kUnreadable;
                continue;
            }
            result.outcome = result.crc_found == entry.crc ? SfvResult::Outcome::kOk : SfvResult::Outcome::kCrcError;
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread &t : pool) t.join();
    return results;
}

std::string SfvResultLine(const SfvEntry &entry, const SfvResult &result) {
    switch (result.outcome) {
        case SfvResult::Outcome::kOk:
            return entry.name + "  crc ok";
        case SfvResult::Outcome::kCrcError:
            return entry.name + "  crc error";
        case SfvResult::Outcome::kMissing:
            return entry.name + "  Missing";
        case SfvResult::Outcome::kOutside:
            return entry.name + "  not checked: outside the folder";
        case SfvResult::Outcome::kUnreadable:
            return entry.name + "  cannot be read: " + result.error;
    }
    return entry.name;
}

}  // namespace zelk
