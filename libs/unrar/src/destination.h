// destination.h: creates an entry's folders, file or link under the destination folder
// without following links, and puts a file in place only once it is whole.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace unrar {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.Release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        if (this != &other) { Reset(); fd_ = other.Release(); }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int Release() { int fd = fd_; fd_ = -1; return fd; }
    void Reset();

private:
    int fd_ = -1;
};

// The destination folder, opened once per entry. It is the caller's choice, so it may lie
// behind links; it is created when missing. Returns a RarResult.
int OpenDestinationFolder(const std::string &path, UniqueFd &out);

// Opens the folder that `folders` name below `base`, one level at a time with O_NOFOLLOW,
// creating the missing ones when `create` is set. RAR_E_UNSAFE_LINK when one of them is a
// link, RAR_E_EXISTS when a file is in the way, RAR_E_CREATE otherwise.
int OpenFolderBelow(int base, const std::vector<std::string> &folders, bool create, UniqueFd &out);

// A folder entry: every component created, the last one too.
int MakeFolderEntry(int base, const std::vector<std::string> &components);

// A symbolic link `leaf` in `folder` pointing at `target` (already checked), put in place
// by a rename so that a failure keeps what was there.
int MakeSymlinkEntry(int folder, const std::string &leaf, const std::string &target);

// A hard link `leaf` in `folder` to the file at `target` below `base`.
int MakeHardLinkEntry(int base, const std::vector<std::string> &target, int folder,
                      const std::string &leaf);

// A file being written under a temporary name beside its final one. Destroying it without
// Commit removes the temporary file; the final name is never touched until Commit.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile() { Discard(); }
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    int Create(int folder, const std::string &leaf);
    int Write(const void *data, size_t size);
    // Starts the file over, for a second decoder after the first one failed.
    int Restart();
    // Applies the permission bits (setuid, setgid and sticky dropped, the umask applied)
    // and the modification time (when not 0), then renames it over the final name.
    int Commit(mode_t mode, time_t mtime);
    void Discard();

private:
    int folder_ = -1;
    std::string leaf_, temp_;
    UniqueFd fd_;
};

}  // namespace unrar
