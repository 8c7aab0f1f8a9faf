// description.h: a set's description file — listing an archive's members, extracting the
// one picked, and reading it for display as its author drew it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelk {

class Ui;

// The name a set's description file carries inside its archives.
inline constexpr const char *kDescriptionName = "file_id.diz";

// Which of an archive's members (its listing, in order) is the set's description: the
// last whose whole stored name is file_id.diz, whatever its case (one inside a folder does
// not count). The dialog and zelk-cli check both ask this.
std::optional<size_t> FindDescriptionMember(const std::vector<std::string> &members);

// Lists the members of `zip_path` into UnzipOutcome.entry_names after those already there
// (the caller decides whether entry_count starts at 0). Sets the request fields a member
// listing needs and leaves the others as they were.
void ListArchiveMembers(Ui &ui, const std::string &zip_path, const std::string &extract_dir);

// Extracts member `selected` of `members` (the archive's listing, in order) from
// `zip_path` into `extract_dir`, below the folders stored with it, replacing a file of the
// same name. UnzipOutcome.result is left as it was before the call unless this one fails.
void ExtractMember(Ui &ui, const std::string &zip_path, const std::vector<std::string> &members, size_t selected,
                   const std::string &extract_dir);

// Shows this much of a description at most: a member picked by mistake may be a large
// binary file.
inline constexpr size_t kDescriptionDisplayLimit = 1 << 20;

// The bytes of a description as display text (UTF-8): kept when they are valid UTF-8,
// else decoded from code page 437, where NFO and DIZ files draw their boxes and blocks.
// A DOS end-of-file mark (Ctrl-Z) ends the text; NUL bytes show as blanks.
std::string DecodeDescription(const std::string &bytes);

// Reads the file at `path` for display: decoded as above, each line (ended by CR, CR LF
// or LF) followed by CR LF. Nothing when the file cannot be read; `error` then says why.
std::optional<std::string> ReadDescription(const std::string &path, std::string &error);

// True when `path` names a file (or a link to one) — not a folder.
bool IsFile(const std::string &path);

// True when the member name, put after the extraction folder, stays inside it: no ".."
// among its parts. The engine never writes such a name as it stands, so the file found
// there would not be the member's.
bool StaysInside(const std::string &member_name);

}  // namespace zelk
