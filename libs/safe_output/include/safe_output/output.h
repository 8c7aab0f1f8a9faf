// output.h: writing archive entries below an extraction folder: no link followed, no
// half-written file under a final name, an existing file replaced only when asked.
//
// One copy for the three archive libraries, so that the rules below hold for each of them:
// - every folder below the extraction folder is entered with O_NOFOLLOW, one level at a
//   time, so no link, planted beforehand or made by an earlier entry, is traversed;
// - a file is written without a name (O_TMPFILE) and linked in only when complete, so a
//   killed run leaves nothing behind; file systems without O_TMPFILE get a temporary name
//   of our own (".zelk-tmp-PID-N"), and such names left by a dead process are removed
//   when the process first enters a folder;
// - an existing name is kept unless the caller asks to replace it; replacing is one
//   rename, so the name shows the old file or the whole new one, never a mixture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace safe_output {

// What went wrong, in the terms the libraries map onto their own codes.
enum class Problem {
    kNone,
    kLinkInPath,      // a folder of the path is a symbolic link: refused
    kFileInPath,      // a folder of the path is a file
    kExists,          // something of the final name exists; it was kept
    kFolderInTheWay,  // a folder stands at the final name of a file or link
    kNameTooLong,     // the file system refuses the name's length
    kNoSpace,         // disk full or quota exceeded
    kOther,           // any other failure of the file system
};

struct Error {
    Problem problem = Problem::kNone;
    int err = 0;       // errno, where one applies
    std::string text;  // for a log line: what failed and why
};

std::string ErrnoText(int err);

// How an extraction folder is named in messages. A caller that opened its folder once (so
// that a link swapped into its path cannot lead later writes elsewhere) passes it as
// "/proc/self/fd/N/..."; that is shown as the path the folder has now, the one the files
// really go to. Any other path is shown as it is.
std::string ShownFolder(const std::string &path);

// Writes all `size` bytes to `fd`, in pieces of at most kWritePiece, retrying after a signal;
// false with errno's value in `err`. The pieces are for the page cache: the kernel backs one
// write() with folios as large as the write allows, and on a virtual machine that hands free
// memory back to its host, fresh large folios cost several times more to clear than small
// ones taken from recently freed pages (measured here: 250 MB of stored members on two
// cores, 0.21-0.27 s in 4 MiB writes, 0.11-0.16 s in 256 KiB ones, and 0.09 s both when the
// pages were freed just before). Smaller pieces cost more system calls than they save.
inline constexpr size_t kWritePiece = size_t(256) << 10;
bool WriteFully(int fd, const void *data, size_t size, int &err);

// An open folder below the extraction folder; closed when the last user lets go.
struct Folder {
    explicit Folder(int f) : fd(f) {}
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    int fd;
};
using FolderRef = std::shared_ptr<Folder>;

class FolderTree {
public:
    // Opens `root` (created with its parents when missing; links in it are followed, it is
    // the caller's own choice). Reopening the same root keeps the open folders. False with
    // `error` filled when it cannot be opened.
    bool OpenRoot(const std::string &root, Error &error);
    // The folder at `path` below the root, each part entered without following a link and
    // created first when `create` is set. nullptr with `error` filled: kLinkInPath,
    // kFileInPath, kNameTooLong, kNoSpace or kOther.
    FolderRef Open(const std::vector<std::string> &path, bool create, Error &error);
    const FolderRef &root() const { return root_; }
    // True when Open created the last folder it returned (it did not exist before).
    bool created_last() const { return created_last_; }

private:
    std::string root_path_;
    FolderRef root_;
    std::map<std::string, FolderRef> cache_;
    bool created_last_ = false;
};

// One file being written into its final folder.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile();  // removes the file unless committed
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    // Creates the file with the permission bits `mode` (0: 0666), less the umask; Finish
    // sets the bits it is given exactly, which costs no call when creating gave them already.
    bool Create(FolderRef folder, Error &error, unsigned mode = 0);
    int fd() const { return fd_; }
    bool Write(const void *data, size_t size, Error &error);
    // Empties the file to start it over (a second decoder after the first one failed).
    bool Restart(Error &error);
    // Sets the permission bits (0: leave them as created; the caller drops set-user-ID,
    // set-group-ID and sticky) and the modification time, when given.
    bool Finish(std::optional<int64_t> mtime, unsigned mode, Error &error);
    // Gives the file its final name `leaf` in its folder. With `replace` false an existing
    // name is kept: false with kExists (kFolderInTheWay when it is a folder), and the file
    // stays ready for a second attempt with `replace` true. With `replace` true an existing
    // file or link is replaced in one rename; a folder is never replaced.
    bool Commit(const std::string &leaf, bool replace, Error &error);
    // Takes over the finished file `name` of the folder `from` (a staging folder of the same
    // file system): it is moved into `folder` under a temporary name of this library's
    // naming, ready for Commit as if it had been written there. False with `error` filled
    // when it cannot be moved (EXDEV across file systems); the file then stays where it was.
    bool Adopt(FolderRef folder, int from, const std::string &name, Error &error);
    void Discard();
    const FolderRef &folder() const { return folder_; }

private:
    bool LinkAnonymous(const std::string &name);
    FolderRef folder_;
    std::string name_;  // the temporary name; empty while the file has none
    int fd_ = -1;
    int created_mode_ = -1;  // the permission bits the file got at its creation; -1 unknown
    bool anonymous_ = false;
};

// True when `leaf` exists in the folder (as anything, links included, not followed).
bool Exists(const Folder &folder, const std::string &leaf);
// A symbolic link `leaf` -> `target` (checked by the caller), put in place like a file.
bool MakeSymlink(const Folder &folder, const std::string &leaf, const std::string &target, bool replace, Error &error);
// A hard link `leaf` to the regular file `target_leaf` of `target_folder`, put in place
// like a file. A target that is not a regular file is refused with kLinkInPath.
bool MakeHardLink(const Folder &target_folder, const std::string &target_leaf, const Folder &folder,
                  const std::string &leaf, bool replace, Error &error);
// A relative link target that, resolved from the link's folder (`link_folders` below the
// root), stays below the root. Only leading ".." parts are allowed: they climb real
// folders, opened without following links; a ".." after a name could climb out of
// wherever a link among those names leads, which the text alone cannot tell.
bool LinkTargetStaysInside(const std::vector<std::string> &link_folders, const std::string &target);

// Removes temporaries of our own naming (this library's, and the libraries' older ones:
// ".unzip32-PID-N.tmp", ".unace-PID-N.tmp", ".NAME.unrar-HHHHHHHHHHHH") that a process no
// longer running left in the folder: for names with a process id, that process is gone;
// for the RAR form, which has none, no one has the file open. FolderTree calls it for each
// folder the process enters first (once per folder for the process's life, not once per
// archive). Staging folders of a process that is gone go too, whole. Returns how many
// names it removed.
int RemoveStaleTemporaries(int folder_fd);

// The name of a staging folder of this process, ".zelk-stage-PID-N": a folder that a batch
// run decodes an archive into ahead of its turn. RemoveStaleTemporaries removes such a
// folder whole once its process is gone. The caller makes N unguessable: an archive's
// members are written below the same output folder, and one that named a staging folder
// could plant a file there for a later archive's turn to take.
std::string StagingFolderName(uint64_t n);
// Removes the folder `name` of `parent_fd` and all it holds, without following a link (a
// link inside is removed as a link). False when something of it stays.
bool RemoveFolderWhole(int parent_fd, const std::string &name);

}  // namespace safe_output
