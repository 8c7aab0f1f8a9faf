// unzip_callbacks.cpp: what the unzip library reports, turned into UnzipOutcome, and
// its two questions put to the user.
#include "backends/zip/unzip_callbacks.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "archive_names.h"
#include "backends/zip/mod_unzip.h"
#include "toolkit/ui.h"

namespace zelk {
namespace {

Ui *current_ui = nullptr;
std::exception_ptr pending_exception;

// The list callback's sizes are 32 bits wide; for a member of 4 GiB or more the library
// passes 0xFFFFFFFF and prints "NAME: N bytes" just before the member's list call.
constexpr uint32_t kSizeTooLargeForTheCall = 0xFFFFFFFFu;
struct LargeSize {
    std::string name;
    uint64_t size = 0;
};
std::optional<LargeSize> announced_size;

// The library's last line, without its line feed: for a member, "NAME: what became of it".
std::string last_line;

// What the line of the member `name` (the library's last line) says became of it.
void TallyMember(const std::string &name, uint32_t size) {
    UnzipMemberReport &report = UnzipMembers;
    if (last_line.size() < name.size() + 2 || last_line.compare(name.size(), 2, ": ") != 0) return;
    const std::string_view what = std::string_view(last_line).substr(name.size() + 2);
    report.member_bytes += size;
    if (what == "OK") {
        ++report.tested;
    } else if (what == "extracted" || what == "link created" || what == "folder created" ||
               what == "folder already there") {
        ++report.extracted;
    } else if (what == "skipped: the existing file is kept") {
        ++report.kept;
    } else if (what.starts_with("skipped")) {
        ++report.skipped;
    } else {
        const bool may_be_password =
            what.ends_with(", or a wrong password") || what == "the data is damaged or the password is wrong";
        report.failures_may_be_password = (report.failed == 0 || report.failures_may_be_password) && may_be_password;
        ++report.failed;
        report.failed_names.push_back(name);
        if (what == "disk full") report.disk_full = true;
    }
}

// A line the library says of the whole archive ("ARCHIVE: empty archive", "ARCHIVE:
// warning: TEXT"): the run's record gets it as well as the log. Only a line that starts
// with the archive's own path counts, so no member name can pose as one.
void NoteArchiveLine(const std::string &line) {
    const std::string label = UnzipRequest.zip_file_name + ": ";
    if (!line.starts_with(label)) return;
    const std::string_view said = std::string_view(line).substr(label.size());
    constexpr std::string_view kWarning = "warning: ";
    if (said == "empty archive")
        UnzipMembers.empty_archive = true;
    else if (said.starts_with(kWarning))
        UnzipMembers.warnings.emplace_back(said.substr(kWarning.size()));
}

// "NAME: N bytes" (with or without its line feed), or nothing.
std::optional<LargeSize> ParseSizeLine(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    constexpr std::string_view kBytes = " bytes";
    if (!text.ends_with(kBytes)) return std::nullopt;
    text.remove_suffix(kBytes.size());
    const std::size_t colon = text.rfind(": ");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view digits = text.substr(colon + 2);
    uint64_t size = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return LargeSize{std::string(text.substr(0, colon)), size};
}

// The library's zero-terminated text, cut at `max_bytes`.
std::string ReadLibraryText(const char *text, std::size_t max_bytes) {
    if (!text) return {};
    return std::string(text, strnlen(text, max_bytes));
}

// The last `count` characters of an ASCII text (all of it when shorter).
std::string Right(const std::string &text, std::size_t count) {
    return text.size() <= count ? text : text.substr(text.size() - count);
}

// Length of the UTF-8 sequence that starts at text[at], or 1 when the bytes there are
// not one: such a byte then stands for one character of its own.
std::size_t CharacterBytes(const std::string &text, std::size_t at) {
    return std::max<std::size_t>(1, archive_names::utf8_sequence_length(text, at));
}

// Runs a callback's body; an exception is kept for RunUnzip instead of unwinding into
// the library's C frames, and the callback gives `fallback`.
template <typename Result, typename Body>
Result Guarded(Result fallback, Body body) {
    if (pending_exception) return fallback;
    try {
        return body();
    } catch (...) {
        pending_exception = std::current_exception();
        return fallback;
    }
}

}  // namespace

CallbackUiScope::CallbackUiScope(Ui &ui) : previous_(current_ui) { current_ui = &ui; }
CallbackUiScope::~CallbackUiScope() { current_ui = previous_; }

std::exception_ptr TakePendingCallbackException() {
    std::exception_ptr taken = pending_exception;
    pending_exception = nullptr;
    return taken;
}

std::string UnzipListingHeader() {
    std::string line(80, ' ');
    line.replace(0, 9, "Filename:");
    line.replace(52, 4, "Size");
    line.replace(61, 4, "Date");
    line.replace(70, 4, "Time");
    return line;
}

std::string UnzipListingLine(const std::string &name, int64_t size, int16_t month, int16_t day, int16_t year,
                             int16_t hour, int16_t minute) {
    // Columns 1-50: the name's first 50 characters, blanks after a shorter one.
    std::size_t bytes = 0, characters = 0;
    while (bytes < name.size() && characters < 50) {
        bytes += CharacterBytes(name, bytes);
        ++characters;
    }
    std::string line = name.substr(0, bytes);
    line.append(50 - characters, ' ');

    // Columns 51-80, all ASCII.
    std::string tail(30, ' ');
    auto two_digits = [](int16_t value) { return Right("0" + std::to_string(value), 2); };
    tail.replace(0, 7, Right(std::string(7, ' ') + std::to_string(size), 7));
    tail.replace(9, 2, two_digits(month));
    tail.replace(11, 1, "/");
    tail.replace(12, 2, two_digits(day));
    tail.replace(14, 1, "/");
    tail.replace(15, 2, two_digits(year));
    tail.replace(19, 2, Right(" " + std::to_string(hour), 2));
    tail.replace(21, 1, ":");
    tail.replace(22, 2, two_digits(minute));
    return line + tail;
}

int32_t UnzipPrintCallback(const char *message, uint32_t length) {
    return Guarded<int32_t>(0, [&] {
        std::string text = ReadLibraryText(message, std::min<std::size_t>(length, kPrintMessageMaxBytes));
        announced_size = ParseSizeLine(text);
        last_line = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
        NoteArchiveLine(last_line);
        if (!text.empty() && text.front() == '\n') text = "\r\n";
        if (!text.empty() && text.back() == '\n') {
            std::erase(text, '\n');
            text += "\r\n";
        }
        UnzipOutcome.messages += text;
        return 0;
    });
}

int32_t UnzipReplaceCallback(const char *name) {
    return Guarded<int32_t>(UZ_REPLACE_NONE, [&] {
        if (!current_ui) return int32_t{UZ_REPLACE_NO};
        const std::string file = ReadLibraryText(name, kReplaceNameMaxBytes);
        const int answer = current_ui->MsgBox("Overwrite " + file + "?", kExclamation + kYesNoCancel,
                                              "VBUnZip32 - File Already Exists!");
        if (answer == kAnswerNo) return int32_t{UZ_REPLACE_NO};
        if (answer == kAnswerCancel) return int32_t{UZ_REPLACE_NONE};
        return int32_t{UZ_REPLACE_YES};
    });
}

int32_t UnzipPasswordCallback(char *buffer, int32_t size, const char * /*prompt*/, const char * /*name*/) {
    return Guarded<int32_t>(1, [&] {
        if (PasswordDeclined != 0) return 1;
        // A buffer that cannot hold even the terminating zero takes no password.
        if (!buffer || size < 1 || !current_ui) return 1;
        // The prompt names the archive: in a run over a whole set the box would not say
        // which archive asks otherwise.
        const std::string &archive = UnzipRequest.zip_file_name;
        const std::string shown_name = archive.substr(archive.find_last_of('/') + 1);
        const std::string answer =
            current_ui->InputBox("Please Enter The Password!" + (shown_name.empty() ? "" : "\r\n" + shown_name), "", "",
                                 /*secret=*/true);
        if (answer.empty()) {
            PasswordDeclined = 1;
            return 1;
        }
        // The answer's UTF-8 bytes as they are; a zero byte always follows them.
        std::memset(buffer, 0, static_cast<std::size_t>(std::min(size, kPasswordBufferMaxBytes)));
        const std::size_t stored =
            std::min<std::size_t>(answer.size(), static_cast<std::size_t>(std::min(size, kPasswordBufferMaxBytes) - 1));
        std::memcpy(buffer, answer.data(), stored);
        return 0;
    });
}

void UnzipListCallback(uint32_t uncompressed_size, uint32_t /*compressed_size*/, int32_t /*ratio_percent*/,
                       int16_t month, int16_t day, int16_t year, int16_t hour, int16_t minute, char /*flag*/,
                       const char *name, const char * /*method_name*/, uint32_t /*crc32*/, char /*encrypted*/) {
    const std::optional<LargeSize> announced = std::exchange(announced_size, std::nullopt);
    Guarded<int>(0, [&] {
        UnzipOutcomeRecord &outcome = UnzipOutcome;
        // A count below zero cannot index the names; it starts a fresh listing instead.
        if (outcome.entry_count < 0) outcome.entry_count = 0;
        if (outcome.entry_count == 0) outcome.listing = UnzipListingHeader() + "\r\n";
        const std::string member = ReadLibraryText(name, kListNameMaxBytes);
        const auto position = static_cast<std::size_t>(outcome.entry_count) + 1;
        outcome.entry_names.resize(position + 1);
        outcome.entry_names[position] = member;
        uint64_t size = uncompressed_size;
        if (size == kSizeTooLargeForTheCall && announced && announced->name == member) size = announced->size;
        outcome.listing +=
            UnzipListingLine(member, int64_t(std::min<uint64_t>(size, INT64_MAX)), month, day, year, hour, minute) +
            "\r\n";
        ++outcome.entry_count;
        UnzipMembers.listed_bytes += size;
        UnzipMembers.largest_listed = std::max(UnzipMembers.largest_listed, size);
        return 0;
    });
}

int32_t UnzipServiceCallback(const char *name, uint32_t size) {
    Guarded<int>(0, [&] {
        TallyMember(ReadLibraryText(name, kListNameMaxBytes), size);
        return 0;
    });
    // Non-zero when a callback failed or the disk is full: the library then stops this call.
    return pending_exception || UnzipMembers.disk_full ? 1 : 0;
}

}  // namespace zelk
