// folder_listing.h: lists the names of a folder that match a pattern, one name per call.
//
// A pattern is a folder path and a name pattern: "/in/*.zip". Matching ignores case; '*'
// stands for any run of characters, '?' for one character. Names beginning with '.' count
// as hidden and are never listed, nor are devices, sockets and pipes. A pattern that ends
// with '/' lists the whole folder, its "." and ".." entries first. Names come in a stable
// order (case ignored), so that a numbered set lists as set01, set02, ...
#pragma once

#include <string>
#include <vector>

namespace zelk {

class FolderListing {
public:
    enum class Kinds { kFiles, kFilesAndFolders };

    // Reads the folder and returns the first matching name, without its folder, or the
    // empty text when none matches.
    std::string First(const std::string &pattern, Kinds kinds);
    // The next name of the last First, or the empty text when none is left.
    std::string Next();
    // True when the last First could not read its folder (missing, no right to read).
    bool Failed() const { return failed_; }

    static bool Matches(const std::string &name, const std::string &pattern);

private:
    std::vector<std::string> names_;
    size_t next_ = 0;
    bool failed_ = false;
};

// The files of `folder` whose names match one of `patterns`, in listing order, from one
// read of the folder: for callers that look for several kinds of name in a large folder.
std::vector<std::string> FilesMatchingAny(const std::string &folder, const std::vector<std::string> &patterns);

// True when `path` names a folder that can be listed.
bool IsReadableFolder(const std::string &path);

// What making the folder `path` (its name exactly as given) came to. `error` is the
// system's reason when the outcome is kNotAFolder (EEXIST) or kFailed.
enum class MakeFolderOutcome { kMade, kAlreadyAFolder, kNotAFolder, kFailed };
MakeFolderOutcome MakeFolder(const std::string &path, int &error);

class Ui;

// A MakeDir button's folder: made, with the one set of messages both windows show for
// what stands in the way ("dir allready exists" for a folder that is there, which is then
// used all the same). True when `path` is a folder now.
bool MakeAskedFolder(Ui &ui, const std::string &path);

// The sub-folders of `folder` (not hidden), in listing order; links to folders included.
std::vector<std::string> SubFolders(const std::string &folder);

}  // namespace zelk
