// mod_unace.cpp: modUnACE, the program's side of the ACE library: extracts one archive
// entry by entry and shows each entry as a line of the unace dialog's list.
#include "backends/ace/mod_unace.h"

#include "backends/ace/ace_library.h"
#include "backends/entry_by_entry.h"
#include "settings/program_values.h"

namespace zelk {
namespace {

struct AceTraits {
    using Library = AceLibrary;
    using Handle = AceHandle;
    using OpenRecord = AceOpenRecord;
    using HeaderRecord = AceHeaderRecord;
    using Count = int32_t;
    static constexpr Count kNotOpened = 0;
    static constexpr int32_t kEndOfArchive = ACE_END_OF_ARCHIVE;
    static constexpr uint32_t kOpenExtract = ACE_OPEN_EXTRACT;
    static constexpr uint32_t kReplaceExisting = ACE_OPEN_REPLACE_EXISTING;
    // The line follows the entry's extraction and the selection, then the repaint, then
    // the events.
    static constexpr bool kLineBeforeEntry = false;

    static Handle Open(const Library &ace, OpenRecord &record) { return ace.ACEOpenArchive(&record); }
    static void SetPassword(const Library &ace, Handle h, const char *password) { ace.ACESetPassword(h, password); }
    static int32_t ReadHeader(const Library &ace, Handle h, HeaderRecord &header) {
        return ace.ACEReadHeader(h, &header);
    }
    static int32_t Process(const Library &ace, Handle h, const std::string &dest_name) {
        return ace.ACEProcessFile(h, ACE_EXTRACT, dest_name.c_str());
    }
    static void Close(const Library &ace, Handle h) { ace.ACECloseArchive(h); }
    // The destination with or without its trailing '/' gives the same name.
    static std::string DestinationName(const std::string &destination, const std::string &name) {
        std::string dest_name = destination;
        if (dest_name.empty() || dest_name.back() != '/') dest_name += '/';
        return dest_name + name;
    }
    static std::string FailureReason(int32_t code) { return AceFailureReason(code); }
};

}  // namespace

int32_t ExtractAce(const std::string &archive, const std::string &destination, const std::string &password,
                   ListBox &IhM_info, Ui &ui, const bool *stop, int32_t *open_result, ExtractionOutcome *outcome) {
    if (open_result) *open_result = 0;
    const AceLibrary *ace = AceLibraryBinding().Get(ui);
    if (!ace) return AceTraits::kNotOpened;
    const EntryExtraction job{archive, destination, password, OverwriteExisting == -1, stop, open_result, outcome};
    return ExtractEntries<AceTraits>(*ace, job, IhM_info, ui);
}

}  // namespace zelk
