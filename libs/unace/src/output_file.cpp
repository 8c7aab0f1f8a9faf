// output_file.cpp: one entry written through the shared safe output.
#include "output_file.h"

#include <ctime>
#include <optional>
#include <vector>

#include "safe_output/entry_name.h"

namespace unace {
namespace {

struct Target {
    std::string base;                  // the caller's folder ("" for the current one)
    std::vector<std::string> folders;  // entry folders to create below it
    std::string leaf;                  // last part (the file, or the folder entry itself)
};

bool SplitDestination(const std::string &destination, const std::string &entry_name, Target &target) {
    std::string relative;
    const size_t n = entry_name.size();
    if (n > 0 && destination.size() >= n && destination.compare(destination.size() - n, n, entry_name) == 0 &&
        (destination.size() == n || destination[destination.size() - n - 1] == '/')) {
        target.base = destination.substr(0, destination.size() - n);
        relative = entry_name;
    } else {
        const size_t slash = destination.rfind('/');
        target.base = slash == std::string::npos ? "" : destination.substr(0, slash + 1);
        relative = slash == std::string::npos ? destination : destination.substr(slash + 1);
    }
    safe_output::EntryName split = safe_output::SplitEntryName(relative);
    if (split.parts.empty() || split.parent) return false;
    target.leaf = split.parts.back();
    split.parts.pop_back();
    target.folders = std::move(split.parts);
    return true;
}

Status StatusOf(const safe_output::Error &error) {
    using safe_output::Problem;
    switch (error.problem) {
        case Problem::kNone:
            return ACE_OK;
        case Problem::kLinkInPath:
        case Problem::kFileInPath:
            return ACE_ERROR_LINK;
        case Problem::kExists:
        case Problem::kFolderInTheWay:
            return ACE_ERROR_EXISTS;
        case Problem::kNameTooLong:
            return ACE_ERROR_NAME_TOO_LONG;
        case Problem::kNoSpace:
        case Problem::kOther:
            return ACE_ERROR_WRITE;
    }
    return ACE_ERROR_WRITE;
}

std::optional<int64_t> DosTimeToUnix(uint32_t dos) {
    struct tm tm = {};
    tm.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
    tm.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
    tm.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((dos >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>(dos & 0x1F) * 2;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday == 0 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
        return std::nullopt;  // an impossible time is no time
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1)) return std::nullopt;
    return int64_t(t);
}

}  // namespace

Status OutputFile::Create(const std::string &destination, const std::string &entry_name) {
    Target target;
    if (!SplitDestination(destination, entry_name, target)) return ACE_ERROR_BAD_ARGUMENT;
    safe_output::Error error;
    if (!tree_.OpenRoot(target.base, error)) return StatusOf(error);
    safe_output::FolderRef folder = tree_.Open(target.folders, true, error);
    if (!folder) return StatusOf(error);
    if (!file_.Create(std::move(folder), error)) return StatusOf(error);
    leaf_ = target.leaf;
    return ACE_OK;
}

Status OutputFile::Write(const uint8_t *data, size_t size) {
    safe_output::Error error;
    return file_.Write(data, size, error) ? ACE_OK : ACE_ERROR_WRITE;
}

Status OutputFile::Commit(uint32_t dos_time, bool replace) {
    safe_output::Error error;
    if (!file_.Finish(DosTimeToUnix(dos_time), 0, error) || !file_.Commit(leaf_, replace, error)) {
        Discard();
        return StatusOf(error);
    }
    return ACE_OK;
}

Status CreateEntryFolder(safe_output::FolderTree &tree, const std::string &destination, const std::string &entry_name) {
    Target target;
    if (!SplitDestination(destination, entry_name, target)) return ACE_ERROR_BAD_ARGUMENT;
    target.folders.push_back(target.leaf);
    safe_output::Error error;
    if (!tree.OpenRoot(target.base, error)) return StatusOf(error);
    return tree.Open(target.folders, true, error) ? ACE_OK : StatusOf(error);
}

}  // namespace unace
