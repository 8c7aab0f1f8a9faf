// mod_unrar.cpp: the RAR back-end's one operation.
#include "backends/rar/mod_unrar.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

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

namespace {

bool IsFile(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EndsWithNoCase(const std::string &s, const std::string &suffix) {
    return s.size() >= suffix.size() && std::equal(suffix.begin(), suffix.end(), s.end() - suffix.size(),
                                                   [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

}  // namespace

std::string FirstMissingRarVolume(const std::string &archive) {
    const bool sfx = EndsWithNoCase(archive, ".exe") || EndsWithNoCase(archive, ".sfx");
    if (!sfx && !EndsWithNoCase(archive, ".rar")) return "";
    const std::string stem = archive.substr(0, archive.size() - 4);
    // name.partN.rar: the numbers after N, as wide as N at least.
    size_t digits = stem.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(stem[digits - 1]))) --digits;
    if (digits < stem.size() && EndsWithNoCase(stem.substr(0, digits), ".part")) {
        const size_t width = stem.size() - digits;
        for (unsigned long n = std::stoul(stem.substr(digits)) + 1; n < 100000; ++n) {
            std::string number = std::to_string(n);
            if (number.size() < width) number.insert(0, width - number.size(), '0');
            const std::string name = stem.substr(0, digits) + number + ".rar";
            if (!IsFile(name)) return name;
        }
        return "";
    }
    // name.rar, name.r00 ... name.r99, name.s00 ...
    for (int n = 0; n < 900; ++n) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, ".%c%02d", 'r' + n / 100, n % 100);
        if (!IsFile(stem + suffix)) return stem + suffix;
    }
    return "";
}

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
                   ListBox &IhM_info, Ui &ui, const bool *stop, int32_t *open_result, ExtractionOutcome *outcome) {
    if (open_result) *open_result = 0;
    const RarLibrary *rar = RarLibraryBinding().Get(ui);
    if (!rar) return RarTraits::kNotOpened;
    const EntryExtraction job{archive, destination, password, OverwriteExisting == -1, stop, open_result, outcome};
    return ExtractEntries<RarTraits>(*rar, job, IhM_info, ui);
}

}  // namespace zelk
