// output.h: writing below the extraction folder without ever following a link.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace unzip32 {

// An open folder below the extraction folder; closed when the last user lets go.
struct Folder {
    explicit Folder(int f) : fd(f) {}
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    int fd;
};
using FolderRef = std::shared_ptr<Folder>;

// Opens (and creates) folders component by component from the extraction folder with
// O_NOFOLLOW, so that no link, planted beforehand or by an earlier member, is traversed.
class FolderTree {
public:
    // Opens `root`, creating it (and its parents) when missing. Returns false with errno set.
    bool open_root(const std::string &root);
    // The folder at `path` below the root; nullptr with `error` filled when it cannot be
    // made (a link or a file in the way, a permission problem).
    FolderRef open(const std::vector<std::string> &path, bool create, std::string &error);
    const FolderRef &root() const { return root_; }

private:
    FolderRef root_;
    std::map<std::string, FolderRef> cache_;
};

// A file being written in its final folder, without a name until it is complete (O_TMPFILE,
// linked in at the end), or under a temporary name where the file system lacks that.
class TempFile {
public:
    TempFile() = default;
    ~TempFile();  // removes the file unless committed
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    bool create(FolderRef folder, std::string &error);
    int fd() const { return fd_; }
    // Sets the modification time (seconds since the epoch) and permission bits (0: leave as
    // created). False on a failure, with `error` filled.
    bool finish(int64_t mtime, unsigned mode, std::string &error);
    // Puts the file in place under `name`. `replace` false refuses an existing name: returns
    // false with `exists` true then, and the file stays ready for another attempt.
    bool commit(const std::string &name, bool replace, bool &exists, std::string &error);
    void discard();
    const FolderRef &folder() const { return folder_; }

private:
    bool link_anonymous(const std::string &name);
    FolderRef folder_;
    std::string name_;   // the temporary name; empty for an anonymous file
    int fd_ = -1;
    bool anonymous_ = false;
};

// True when a name exists in the folder (as anything, links included, not followed).
bool entry_exists(const Folder &folder, const std::string &name);
// Creates a symbolic link through a temporary name and a rename, like a file.
bool make_symlink(const Folder &folder, const std::string &name, const std::string &target, bool replace,
                  bool &exists, std::string &error);
// A link target that, resolved from `link_folders` below the root, stays below the root.
bool link_target_stays_inside(const std::vector<std::string> &link_folders, const std::string &target);

std::string errno_text(int err);

}  // namespace unzip32
