// drives.cpp: the drive list and the folder list.
#include "toolkit/drives.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "toolkit/folder_listing.h"

namespace zelk {
namespace {

// File systems that hold no user files.
const std::set<std::string> kPseudoFileSystems = {
    "proc",        "sysfs",    "devtmpfs",      "devpts",   "tmpfs",      "ramfs",  "cgroup",    "cgroup2",
    "securityfs",  "debugfs",  "tracefs",       "configfs", "fusectl",    "mqueue", "hugetlbfs", "pstore",
    "bpf",         "autofs",   "binfmt_misc",   "efivarfs", "rpc_pipefs", "nsfs",   "selinuxfs", "fuse.gvfsd-fuse",
    "fuse.portal", "squashfs", "overlay_lower",
};

// Mount points escape blanks and a few other bytes as \ooo.
std::string UnescapeMountField(const std::string &field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(field[i + 1]) && std::isdigit(field[i + 2]) &&
            std::isdigit(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The next field of a mounts line from `at`, which moves past it; "" at the line's end.
std::string NextField(const char *&at) {
    while (*at && std::isspace(static_cast<unsigned char>(*at))) ++at;
    const char *start = at;
    while (*at && !std::isspace(static_cast<unsigned char>(*at))) ++at;
    return std::string(start, at);
}

// The parts of a path between its slashes, empty ones dropped.
std::vector<std::string> PathParts(const std::string &path) {
    std::vector<std::string> parts;
    for (size_t start = 0; start < path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

bool IsUnder(const std::string &path, const std::string &folder) {
    if (folder == "/") return !path.empty() && path[0] == '/';
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

std::string CurrentFolder() {
    std::vector<char> buffer(4096);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return "/";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

}  // namespace

std::vector<std::string> ReadMountPoints(const std::string &mounts_file) {
    std::vector<std::string> points;
    // Read with stdio, not a stream: the terminal program reads this table at every start,
    // and a stream would set up the C++ locales for it alone.
    std::FILE *in = std::fopen(mounts_file.c_str(), "re");
    char *line = nullptr;
    size_t capacity = 0;
    while (in && ::getline(&line, &capacity, in) >= 0) {
        const char *at = line;
        NextField(at);  // the source
        std::string point = NextField(at);
        const std::string type = NextField(at);
        if (type.empty()) continue;
        if (kPseudoFileSystems.count(type)) continue;
        point = UnescapeMountField(point);
        if (point.rfind("/proc", 0) == 0 || point.rfind("/sys", 0) == 0 || point.rfind("/dev", 0) == 0 ||
            (point.rfind("/run", 0) == 0 && point.rfind("/run/media", 0) != 0))
            continue;
        if (std::find(points.begin(), points.end(), point) == points.end()) points.push_back(point);
    }
    std::free(line);
    if (in) std::fclose(in);
    // "/" first, then the others in order of their paths.
    std::sort(points.begin(), points.end(), [](const std::string &a, const std::string &b) {
        if (a == "/" || b == "/") return a == "/" && b != "/";
        return a < b;
    });
    if (points.empty() || points.front() != "/") points.insert(points.begin(), "/");
    return points;
}

std::string DriveOfPath(const std::vector<std::string> &drives, const std::string &path) {
    std::string best = "/";
    for (const std::string &drive : drives) {
        if (IsUnder(path, drive) && drive.size() >= best.size()) best = drive;
    }
    return best;
}

std::string NormalizePath(const std::string &path) {
    std::string absolute = path.empty() || path[0] != '/' ? CurrentFolder() + "/" + path : path;
    std::vector<std::string> parts;
    for (const std::string &part : PathParts(absolute)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const std::string &p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

DriveList::DriveList(std::string name, Control *parent, Geometry geometry, std::vector<std::string> drives)
    : Control(std::move(name), parent, geometry), drives_(std::move(drives)) {
    if (drives_.empty()) drives_.push_back("/");
    drive_ = DriveOfPath(drives_, NormalizePath("."));
}

void DriveList::SetDrives(std::vector<std::string> drives) {
    drives_ = std::move(drives);
    if (drives_.empty()) drives_.push_back("/");
    drive_ = DriveOfPath(drives_, drive_);
    Changed();
}

void DriveList::SetDrive(const std::string &path) {
    std::string drive = DriveOfPath(drives_, NormalizePath(path));
    if (drive == drive_) return;
    drive_ = drive;
    Changed();
    if (on_change) on_change();
}

void DriveList::Pick(int index) {
    if (index < 0 || index >= static_cast<int>(drives_.size())) return;
    if (drives_[static_cast<size_t>(index)] == drive_) return;
    drive_ = drives_[static_cast<size_t>(index)];
    Changed();
    if (on_change) on_change();
}

FolderList::FolderList(std::string name, Control *parent, Geometry geometry)
    : Control(std::move(name), parent, geometry), path_(NormalizePath(".")) {
    Rebuild();
}

bool FolderList::SetPath(const std::string &path) {
    std::string target = NormalizePath(path);
    if (!IsReadableFolder(target)) return false;
    bool moved = target != path_;
    path_ = target;
    Rebuild();
    if (moved && on_change) on_change();
    return true;
}

bool FolderList::GoToDrive(const std::string &drive) {
    std::vector<std::string> drives = ReadMountPoints();
    if (std::find(drives.begin(), drives.end(), drive) == drives.end()) drives.push_back(drive);
    if (DriveOfPath(drives, path_) == drive) return IsReadableFolder(drive) && SetPath(path_);
    auto remembered = std::find_if(shown_.rbegin(), shown_.rend(),
                                   [&](const std::string &shown) { return DriveOfPath(drives, shown) == drive; });
    if (remembered != shown_.rend() && IsReadableFolder(*remembered)) return SetPath(*remembered);
    return SetPath(drive);
}

void FolderList::Refresh() { Rebuild(); }

bool FolderList::DoubleClickEntry(int index) {
    const std::vector<Entry> &entries = Entries();
    if (index < 0 || index >= static_cast<int>(entries.size())) return false;
    return SetPath(entries[static_cast<size_t>(index)].path);
}

const std::vector<FolderList::Entry> &FolderList::Entries() const {
    if (!sub_folders_read_) {
        sub_folders_read_ = true;
        const int depth = entries_.back().depth;
        std::string prefix = path_ == "/" ? "/" : path_ + "/";
        for (const std::string &sub : SubFolders(path_)) entries_.push_back({prefix + sub, sub, depth + 1, false});
    }
    return entries_;
}

void FolderList::Rebuild() {
    entries_.clear();
    entries_.push_back({"/", "/", 0, true});
    std::string walked;
    int depth = 0;
    for (const std::string &part : PathParts(path_)) {
        walked += "/" + part;
        entries_.push_back({walked, part, ++depth, true});
    }
    current_index_ = static_cast<int>(entries_.size()) - 1;
    sub_folders_read_ = false;
    shown_.erase(std::remove(shown_.begin(), shown_.end(), path_), shown_.end());
    shown_.push_back(path_);
    Changed();
}

}  // namespace zelk
