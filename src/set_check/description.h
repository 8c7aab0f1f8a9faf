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

// What is shown in place of a description that is a link or not a regular file (a FIFO,
// a device, a folder): set makers' folders are not to be trusted, and a link may lead out
// of the folder, a FIFO would hold the program forever.
inline constexpr const char *kDescriptionIsALink = "the description is a link: not shown";
inline constexpr const char *kDescriptionNotARegularFile = "the description is not a regular file: not shown";

// Reads the file `name` of `folder` for display: at most the first
// kDescriptionDisplayLimit bytes, decoded as above, each line (ended by CR, CR LF or LF)
// followed by CR LF. Nothing when the file cannot be read, or is refused (a link among the
// parts of `name`, or anything but a regular file); `error` then says why.
std::optional<std::string> ReadDescriptionIn(const std::string &folder, const std::string &name, std::string &error);

// True when `name` of `folder` would be read by ReadDescriptionIn: a regular file reached
// through no link. What is refused for showing is not opened in an editor either.
bool IsReadableDescription(const std::string &folder, const std::string &name);

// The same for the file at `path`, whose last part is the name.
std::optional<std::string> ReadDescription(const std::string &path, std::string &error);

// The start of member `member_name` (as the engine lists it) of the zip archive at
// `zip_path` for display as ReadDescription gives it, when the member is larger than
// kDescriptionDisplayLimit: only what is shown is decompressed, straight into memory, so
// that a huge member costs neither its size on disk nor its decoding time. Nothing when it
// is no larger (extracting it costs little, and checks it whole), is not found, or uses a
// method or a cipher that libarchive does not read, or when libarchive, opened on first use,
// cannot be loaded: the caller then extracts it.
std::optional<std::string> ReadLargeMemberStart(const std::string &zip_path, const std::string &member_name);

// True when `path` names a file (or a link to one) — not a folder.
bool IsFile(const std::string &path);

// True when something other than a folder stands at `path`, a link not being followed: a
// file to show, or a link or FIFO to refuse with its reason.
bool IsNonFolderEntry(const std::string &path);

// True when the member name, put after the extraction folder, stays inside it: no ".."
// among its parts. The engine never writes such a name as it stands, so the file found
// there would not be the member's.
bool StaysInside(const std::string &member_name);

}  // namespace zelk
