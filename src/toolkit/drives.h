// drives.h: the drive list and the folder list, the two controls that pick a folder.
//
// A drive is a mounted file system; its text is its mount point. The folder list shows the
// path's ancestors, then the current folder's sub-folders, and keeps, for each drive, the
// folder it last showed there, so that going to a drive returns to that folder.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "toolkit/control.h"

namespace zelk {

// The mount points of real file systems, "/" first, from a mounts table in the format of
// /proc/self/mounts.
std::vector<std::string> ReadMountPoints(const std::string &mounts_file = "/proc/self/mounts");
// The mount point of `drives` that holds `path` (the longest one that is a prefix).
std::string DriveOfPath(const std::vector<std::string> &drives, const std::string &path);

class DriveList : public Control {
public:
    // Starts on the drive that holds the process's current folder, where a folder list
    // starts, so that the two agree before either is set.
    DriveList(std::string name, Control *parent, Geometry geometry,
              std::vector<std::string> drives = ReadMountPoints());

    const std::vector<std::string> &Drives() const { return drives_; }
    void SetDrives(std::vector<std::string> drives);
    const std::string &Drive() const { return drive_; }
    // Selects the drive that holds `path`; runs the change handler when the drive changes.
    void SetDrive(const std::string &path);
    // The user's pick from the list.
    void Pick(int index);

    std::function<void()> on_change;

protected:
    void KeepOwnLayout() override { layout_drive_ = drive_; }
    void RestoreOwnLayout() override { drive_ = DriveOfPath(drives_, layout_drive_); }

private:
    std::vector<std::string> drives_;
    std::string drive_;
    std::string layout_drive_;
};

class FolderList : public Control {
public:
    struct Entry {
        std::string path;   // the folder the entry stands for
        std::string label;  // its name as shown
        int depth;          // 0 for the root
        bool open;          // an ancestor or the current folder, shown as an open folder
    };

    // Starts on the process's current folder.
    FolderList(std::string name, Control *parent, Geometry geometry);

    // The current folder: no trailing '/' except at the root.
    const std::string &Path() const { return path_; }
    // Moves to `path` (relative paths count from the current folder of the process) and
    // runs the change handler when the folder shown changes. Fails, changing nothing, when
    // the folder cannot be listed.
    bool SetPath(const std::string &path);
    // Moves to the folder last shown on `drive`, or to its mount point. Fails as SetPath.
    bool GoToDrive(const std::string &drive);
    // Reads the sub-folders again.
    void Refresh();

    // Read on first use after each move: a terminal run, which never shows the list, does
    // not read a large output folder for it.
    const std::vector<Entry> &Entries() const;
    // The entry of the current folder.
    int CurrentIndex() const { return current_index_; }
    // The user's double click on an entry: enters that folder.
    bool DoubleClickEntry(int index);

    std::function<void()> on_change;

protected:
    void KeepOwnLayout() override { layout_path_ = path_; }
    void RestoreOwnLayout() override {
        path_ = layout_path_;
        Rebuild();
    }

private:
    void Rebuild();

    std::string path_;
    std::string layout_path_;
    mutable std::vector<Entry> entries_;
    mutable bool sub_folders_read_ = false;
    int current_index_ = 0;
    // The folders shown, the latest last (each once): GoToDrive finds among them the one
    // last shown on a drive, so that a move reads no mount table.
    std::vector<std::string> shown_;
};

// `path` made absolute and clean: no ".", "..", doubled or trailing '/' (except "/").
std::string NormalizePath(const std::string &path);

}  // namespace zelk
