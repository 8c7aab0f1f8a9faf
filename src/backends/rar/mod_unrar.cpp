// mod_unrar.cpp: the RAR back-end's one operation.
#include "backends/rar/mod_unrar.h"

#include "backends/entry_by_entry.h"
#include "backends/rar/rar_library.h"
#include "settings/program_values.h"

namespace zelk {
namespace {

struct RarTraits {
    using Library = RarLibrary;
    using Handle = RarHandle;
    using OpenRecord = RarOpenRecord;
    using HeaderRecord = RarHeaderRecord;
    using Count = int16_t;
    static constexpr Count kNotOpened = -1;
    static constexpr int32_t kEndOfArchive = RAR_E_END_ARCHIVE;
    static constexpr uint32_t kOpenExtract = RAR_OM_EXTRACT;
    static constexpr uint32_t kReplaceExisting = RAR_OM_REPLACE_EXISTING;
    static constexpr bool kLineBeforeEntry = true;

    static Handle Open(const Library &rar, OpenRecord &record) { return rar.RAROpenArchive(&record); }
    static void SetPassword(const Library &rar, Handle h, const char *password) { rar.RARSetPassword(h, password); }
    static int32_t ReadHeader(const Library &rar, Handle h, HeaderRecord &header) {
        return rar.RARReadHeader(h, &header);
    }
    // An empty destination path: the whole name is the destination name.
    static int32_t Process(const Library &rar, Handle h, const std::string &dest_name) {
        return rar.RARProcessFile(h, RAR_EXTRACT, "", dest_name.c_str());
    }
    static void Close(const Library &rar, Handle h) { rar.RARCloseArchive(h); }
    static std::string DestinationName(const std::string &destination, const std::string &name) {
        return destination + name;
    }
    static std::string FailureReason(int32_t code) { return RarFailureReason(code); }
};

}  // namespace

bool RarNeedsPassword(const std::string &archive, Ui &ui) {
    const RarLibrary *rar = RarLibraryBinding().Get(ui);
    if (!rar) return false;
    RarOpenRecord open{};
    open.archive_name = archive.c_str();
    open.open_mode = RAR_OM_LIST;
    RarHandle handle = rar->RAROpenArchive(&open);
    if (open.open_result != 0) return open.open_result == RAR_E_ENCRYPTED;
    RarHeaderRecord header{};
    bool encrypted = false;
    int32_t read = 0;
    while (!encrypted && (read = rar->RARReadHeader(handle, &header)) == 0)
        encrypted = (header.flags & RAR_HEADER_ENCRYPTED) != 0;
    if (read == RAR_E_ENCRYPTED) encrypted = true;
    rar->RARCloseArchive(handle);
    return encrypted;
}

int16_t ExtractRar(const std::string &archive, const std::string &destination, const std::string &password,
                   ListBox &IhM_info, Ui &ui, const bool *stop, int32_t *open_result) {
    if (open_result) *open_result = 0;
    const RarLibrary *rar = RarLibraryBinding().Get(ui);
    if (!rar) return RarTraits::kNotOpened;
    const EntryExtraction job{archive, destination, password, OverwriteExisting == -1, stop, open_result};
    return ExtractEntries<RarTraits>(*rar, job, IhM_info, ui);
}

}  // namespace zelk
