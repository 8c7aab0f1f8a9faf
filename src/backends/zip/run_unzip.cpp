// run_unzip.cpp: one call of the unzip library, built from UnzipRequest.
#include <cstring>
#include <limits>

#include "backends/zip/mod_unzip.h"
#include "backends/zip/unzip_callbacks.h"
#include "backends/zip/unzip_library.h"
#include "toolkit/ui.h"

namespace zelk {
namespace {

// The callbacks' record stays in place between calls.
UnzipCallbacks callbacks_record;

// Codes beyond the 16-bit range saturate rather than wrap: 65536 must not become 0.
int16_t SaturateTo16Bits(int32_t code) {
    if (code > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    if (code < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
    return static_cast<int16_t>(code);
}

// The texts of one name list, copied so that they stay put while the library reads
// them, whatever a prompt's event handling does to UnzipRequest meanwhile.
struct NameListTexts {
    UnzipNameTable texts;
    UnzipNameList record{};

    explicit NameListTexts(const UnzipNameTable &names) : texts(names) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            record.names[i] = texts[i] ? texts[i]->c_str() : nullptr;
        }
    }
    NameListTexts(const NameListTexts &) = delete;
    NameListTexts &operator=(const NameListTexts &) = delete;
};

void SetBlankText(char *field, std::size_t blanks) {
    std::memset(field, ' ', blanks);
    field[blanks] = '\0';
}

}  // namespace

const char *UnzipResultReason(int code) {
    switch (code) {
        case 1:
            return "warnings: some members were skipped or kept";
        case 2:
            return "damaged data";
        case 3:
            return "the archive's structure is damaged";
        case 4:
            return "out of memory";
        case 9:
            return "not a zip archive, or a part of it is missing";
        case 10:
            return "bad arguments";
        case 11:
            return "no member matched";
        case 50:
            return "a member or folder could not be written";
        case 51:
            return "unexpected end of the archive";
        case 80:
            return "stopped";
        case 81:
            return "an unsupported method or encryption";
        case 82:
            return "bad or missing password";
        case 90:
            return "an internal failure of the zip library";
        case kUnzipLibraryUnavailable:
            return "the zip library could not be loaded";
        default:
            return "";
    }
}

int32_t CallUnzipLibrary(const UnzipEntryPoints &library, const UnzipRequestRecord &request,
                         UnzipCallbacks &callbacks) {
    // 1. The options: the flags widened with their sign, the two texts as bytes.
    const std::string zip_file_name = request.zip_file_name;
    const std::string extract_dir = request.extract_dir;
    UnzipOptions options{};
    options.extract_only_newer = request.extract_only_newer;
    options.space_to_underscore = request.space_to_underscore;
    options.prompt_to_overwrite = request.prompt_to_overwrite;
    options.quiet = request.quiet;
    options.to_stdout = request.to_stdout;
    options.test = request.test;
    options.list = request.list;
    options.freshen = request.freshen;
    options.show_comment = request.show_comment;
    options.honor_dirs = request.honor_dirs;
    options.overwrite = request.overwrite;
    options.convert_crlf = request.convert_crlf;
    options.zipinfo_verbose = request.zipinfo_verbose;
    options.case_insensitive = request.case_insensitive;
    options.privilege = request.privilege;
    options.zip_file_name = zip_file_name.c_str();
    options.extract_dir = extract_dir.c_str();

    // 2. The version query; its answer is not used.
    UnzipVersionInfo version_record{};
    version_record.length = sizeof(UnzipVersionInfo);
    SetBlankText(version_record.version_text, 9);
    SetBlankText(version_record.date_text, 19);
    SetBlankText(version_record.inflate_version_text, 9);
    library.UzpVersion2(&version_record);

    // 3. Both name lists, all 100 entries each.
    NameListTexts include(request.include_names);
    NameListTexts exclude(request.exclude_names);
    const int32_t include_count = request.include_count;
    const int32_t exclude_count = request.exclude_count;

    // 4. The staging, in the callbacks' record after the six addresses.
    const std::string staging_dir = request.staging_dir;
    const UnzipStaging staging{request.staging, staging_dir.c_str()};
    callbacks.staging = request.staging != UZ_STAGING_NONE ? &staging : nullptr;

    // 5. The call.
    return library.Wiz_SingleEntryUnzip(include_count, &include.record, exclude_count, &exclude.record, &options,
                                        &callbacks);
}

void StoreUnzipResult(int32_t code) {
    // Only a failure is stored: the last non-zero code stays until a caller clears it.
    if (code != 0) UnzipOutcome.result = SaturateTo16Bits(code);
}

void RunUnzip(Ui &ui) {
    UnzipMembers = UnzipMemberReport{};
    const UnzipEntryPoints *library = UnzipLibrary().Get(ui);
    if (!library) {
        UnzipOutcome.messages += UnzipLibrary().Error() + "\r\n";
        UnzipOutcome.result = kUnzipLibraryUnavailable;
        return;
    }

    // The callbacks, the second slot empty. The reserved tail keeps the zeros of static
    // storage: the program neither writes nor reads it.
    callbacks_record.print = &UnzipPrintCallback;
    callbacks_record.unused_slot = nullptr;
    callbacks_record.replace = &UnzipReplaceCallback;
    callbacks_record.password = &UnzipPasswordCallback;
    callbacks_record.list = &UnzipListCallback;
    callbacks_record.service = &UnzipServiceCallback;

    // The call; the callbacks ask `ui` meanwhile.
    int32_t code;
    {
        CallbackUiScope scope(ui);
        TakePendingCallbackException();
        code = CallUnzipLibrary(*library, UnzipRequest, callbacks_record);
    }
    StoreUnzipResult(code);

    if (std::exception_ptr failure = TakePendingCallbackException()) {
        std::rethrow_exception(failure);
    }
}

}  // namespace zelk
