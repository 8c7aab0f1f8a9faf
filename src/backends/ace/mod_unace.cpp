// mod_unace.cpp: modUnACE, the program's side of the ACE library: extracts one archive
// entry by entry and shows each entry as a line of the unace dialog's list.
#include "backends/ace/mod_unace.h"

#include <cstring>

#include "backends/library_loader.h"
#include "settings/program_values.h"

namespace zelk {
namespace {

const AceLibraryCalls *test_calls = nullptr;

// The real library, resolved once; it stays loaded for the life of the program.
const AceLibraryCalls *LoadAceLibrary(Ui &ui) {
    static LoadedLibrary library;
    static AceLibraryCalls calls;
    static bool resolved = false;
    if (resolved) return &calls;
    if (!library.IsOpen() && !library.Open(ui.ProgramFolder(), "libunace.so")) {
        ui.MsgBox(library.Error(), kCritical, "error");
        return nullptr;
    }
    AceLibraryCalls found;
    if (!library.Resolve("ACEOpenArchive", found.OpenArchive) ||
        !library.Resolve("ACESetPassword", found.SetPassword) ||
        !library.Resolve("ACEReadHeader", found.ReadHeader) ||
        !library.Resolve("ACEProcessFile", found.ProcessFile) ||
        !library.Resolve("ACECloseArchive", found.CloseArchive)) {
        ui.MsgBox(library.Error(), kCritical, "error");
        return nullptr;
    }
    calls = found;
    resolved = true;
    return &calls;
}

}  // namespace

void SetAceLibraryForTesting(const AceLibraryCalls *calls) { test_calls = calls; }

std::string AceFailureReason(int32_t result) {
    switch (result) {
    case ACE_ERROR_CRC: return "crc error";
    case ACE_ERROR_CORRUPT: return "damaged data";
    case ACE_ERROR_TRUNCATED: return "the archive is cut short";
    case ACE_ERROR_BROKEN_HEADER: return "damaged header";
    case ACE_ERROR_VOLUME_MISSING: return "the next volume is missing";
    case ACE_ERROR_UNSUPPORTED: return "unsupported method";
    case ACE_ERROR_PASSWORD_REQUIRED: return "encrypted: a password is needed";
    case ACE_ERROR_BAD_PASSWORD: return "wrong password or damaged data";
    case ACE_ERROR_SOLID_BROKEN: return "an earlier entry of this solid archive failed";
    case ACE_ERROR_UNSAFE_NAME: return "refused: the name leaves the destination folder";
    case ACE_ERROR_NAME_TOO_LONG: return "refused: the name is too long";
    case ACE_ERROR_LINK: return "refused: a link or a file stands in the path";
    case ACE_ERROR_EXISTS: return "kept: the file exists already";
    case ACE_ERROR_WRITE: return "the file cannot be written";
    case ACE_ERROR_MEMORY: return "out of memory";
    default: return "error " + std::to_string(result);
    }
}

int32_t ExtractAce(const std::string &archive, const std::string &destination, const std::string &password,
                   ListBox &IhM_info, Ui &ui, const bool *stop, int32_t *open_result) {
    if (open_result) *open_result = 0;
    const AceLibraryCalls *ace = test_calls ? test_calls : LoadAceLibrary(ui);
    if (!ace) return 0;

    AceOpenRecord open_record;
    std::memset(&open_record, 0, sizeof open_record);
    open_record.archive_name = archive.c_str();
    open_record.open_mode = 1;
    AceHandle handle = ace->OpenArchive(&open_record);
    if (open_record.open_result != 0) {
        if (open_result) *open_result = static_cast<int32_t>(open_record.open_result);
        return 0;
    }

    if (!password.empty()) ace->SetPassword(handle, password.c_str());

    int32_t count = 0;
    AceHeaderRecord header;
    std::memset(&header, 0, sizeof header);
    while (ace->ReadHeader(handle, &header) == 0) {
        const std::string name(header.file_name, strnlen(header.file_name, sizeof header.file_name));
        std::string dest_name = destination;
        if (dest_name.empty() || dest_name.back() != '/') dest_name += '/';
        dest_name += name;

        const int32_t result = ace->ProcessFile(handle, ACE_EXTRACT, dest_name.c_str());
        if (result == 0) ++count;
        // Selected before the entry's own line is added; while nothing was extracted the
        // line count - 2 does not exist and the selection stays as it is.
        if (count % 10 == 0 && count > 0) IhM_info.SetListIndex(count - 2);

        std::string line = "processing " + name;
        if (result != 0) line += "  (" + AceFailureReason(result) + ")";
        IhM_info.AddItem(std::move(line));
        IhM_info.Refresh();
        if (AllowCancel == -1) ui.DoEvents();
        if (stop && *stop) break;
    }
    ace->CloseArchive(handle);
    return count;
}

}  // namespace zelk
