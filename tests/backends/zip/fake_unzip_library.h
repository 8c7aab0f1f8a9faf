// fake_unzip_library.h: a stand-in for libunzip32.so that replays a script per archive
// — messages, listed members, overwrite and password questions, then a return code —
// and records what each call received and what the program answered.
//
//     FakeUnzipLibrary fake;                       // in place until it goes out of scope
//     fake.Archive("bad.zip").Print("testing: a.txt   bad CRC\n").Returns(UZ_DATA_ERROR);
//     fake.Archive("secret.zip").AskPassword().Returns([](const FakeUnzipCall &call) {
//         return call.password_answers.at(0).password == "open" ? 0 : UZ_BAD_PASSWORD;
//     });
//     RunUnzip(ui);                                // plays the script of zip_file_name
//     EXPECT_EQ(fake.calls.at(0).flags[kFakeFlagTest], 1);
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backends/zip/unzip_library.h"
#include "unzip32.h"

namespace zelk {

// Indexes of FakeUnzipCall::flags, in the order of the library's option record.
enum FakeUnzipFlag {
    kFakeFlagExtractOnlyNewer,
    kFakeFlagSpaceToUnderscore,
    kFakeFlagPromptToOverwrite,
    kFakeFlagQuiet,
    kFakeFlagToStdout,
    kFakeFlagTest,
    kFakeFlagList,
    kFakeFlagFreshen,
    kFakeFlagShowComment,
    kFakeFlagHonorDirs,
    kFakeFlagOverwrite,
    kFakeFlagConvertCrlf,
    kFakeFlagZipinfoVerbose,
    kFakeFlagCaseInsensitive,
    kFakeFlagPrivilege,
    kFakeFlagCount
};

struct FakeUnzipPasswordAnswer {
    int32_t code = 0;      // what the password callback returned
    std::string password;  // the buffer up to its first zero byte
    std::string buffer;    // every byte of the buffer after the callback (it starts 0xAA)
};

// One Wiz_SingleEntryUnzip call: what the program passed, and its answers.
struct FakeUnzipCall {
    std::string zip_file_name;
    std::string extract_dir;
    bool zip_file_name_null = false, extract_dir_null = false;
    std::array<int32_t, kFakeFlagCount> flags{};
    int32_t include_count = 0, exclude_count = 0;
    std::array<std::optional<std::string>, 100> include_names, exclude_names;
    bool callbacks_unused_slot_empty = false;
    bool callbacks_reserved_zero = false;
    // UzpVersion2 queries since the previous call, and the record as the program set it
    // for the last of them.
    int version_queries = 0;
    UnzipVersionInfo version_info{};

    std::vector<int32_t> replace_answers;
    std::vector<FakeUnzipPasswordAnswer> password_answers;
    std::vector<int32_t> service_answers;
    int32_t returned = 0;
};

struct FakeUnzipMember {
    std::string name;
    uint32_t size = 0;
    int16_t month = 1, day = 1, year = 2000, hour = 0, minute = 0;
};

// What the fake does for one archive, step by step, in the order the steps were added.
class FakeUnzipScript {
public:
    // The message reaches the print callback with its own length.
    FakeUnzipScript &Print(std::string message);
    // One member reaches the list callback.
    FakeUnzipScript &List(FakeUnzipMember member);
    // Asks whether `file_name` may be overwritten.
    FakeUnzipScript &AskReplace(std::string file_name);
    // Asks for a password into a buffer of `buffer_size` bytes.
    FakeUnzipScript &AskPassword(int32_t buffer_size = 81);
    // Reports a member as done; a non-zero answer stops the call with UZ_STOPPED, or with
    // the call's own code when that is more severe, as the library does.
    FakeUnzipScript &Service(std::string member_name, uint32_t size = 0);
    // Any other use of the callbacks, or something the user does while the library works.
    FakeUnzipScript &Then(std::function<void(const UnzipCallbacks &)> step);

    // The call's return code, fixed or decided from the answers the program gave.
    FakeUnzipScript &Returns(int32_t code);
    FakeUnzipScript &Returns(std::function<int32_t(const FakeUnzipCall &)> decide);

private:
    friend class FakeUnzipLibrary;
    // Plays the steps into `call`; returns the call's code.
    int32_t Play(const UnzipCallbacks &callbacks, FakeUnzipCall &call) const;

    std::vector<std::function<bool(const UnzipCallbacks &, FakeUnzipCall &)>> steps_;
    std::function<int32_t(const FakeUnzipCall &)> decide_;
};

// Puts itself in place of the library while it lives (one at a time); afterwards the
// binding is as it was before.
class FakeUnzipLibrary {
public:
    FakeUnzipLibrary();
    ~FakeUnzipLibrary();
    FakeUnzipLibrary(const FakeUnzipLibrary &) = delete;
    FakeUnzipLibrary &operator=(const FakeUnzipLibrary &) = delete;

    // The script of an archive, by its full path or by its file name; the full path wins.
    FakeUnzipScript &Archive(const std::string &name);
    // The script of every archive without one of its own: by default it returns 0.
    FakeUnzipScript &Default() { return default_script_; }

    std::vector<FakeUnzipCall> calls;
    int version_queries = 0;  // all UzpVersion2 queries

private:
    static int32_t UzpVersion2(UnzipVersionInfo *info);
    static int32_t Wiz_SingleEntryUnzip(int32_t include_count, UnzipNameList *include_names, int32_t exclude_count,
                                        UnzipNameList *exclude_names, UnzipOptions *options, UnzipCallbacks *callbacks);
    const FakeUnzipScript &ScriptFor(const std::string &zip_file_name) const;

    std::map<std::string, FakeUnzipScript> scripts_;
    FakeUnzipScript default_script_;
    int queries_since_call_ = 0;
    UnzipVersionInfo last_version_info_{};
    std::optional<LibraryBinding<UnzipEntryPoints>::ScopedFake> in_place_;
};

// Puts UnzipRequest, UnzipOutcome and PasswordDeclined back as the program starts them.
void ResetUnzipModuleState();

}  // namespace zelk
