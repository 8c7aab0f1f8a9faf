// fake_unzip_library.cpp: the scripted stand-in for libunzip32.so.
#include "fake_unzip_library.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "backends/zip/mod_unzip.h"
#include "backends/zip/unzip_library.h"

namespace zelk {
namespace {

FakeUnzipLibrary *active = nullptr;

std::optional<std::string> NameOrAbsent(const char *name) {
    if (!name) return std::nullopt;
    return std::string(name);
}

}  // namespace

FakeUnzipScript &FakeUnzipScript::Print(std::string message) {
    steps_.push_back([message](const UnzipCallbacks &callbacks, FakeUnzipCall &) {
        callbacks.print(message.c_str(), static_cast<uint32_t>(message.size()));
        return true;
    });
    return *this;
}

FakeUnzipScript &FakeUnzipScript::List(FakeUnzipMember member) {
    steps_.push_back([member](const UnzipCallbacks &callbacks, FakeUnzipCall &) {
        callbacks.list(member.size, member.size / 2, 50, member.month, member.day, member.year, member.hour,
                       member.minute, ' ', member.name.c_str(), "Deflate", 0, 0);
        return true;
    });
    return *this;
}

FakeUnzipScript &FakeUnzipScript::AskReplace(std::string file_name) {
    steps_.push_back([file_name](const UnzipCallbacks &callbacks, FakeUnzipCall &call) {
        call.replace_answers.push_back(callbacks.replace(file_name.c_str()));
        return true;
    });
    return *this;
}

FakeUnzipScript &FakeUnzipScript::AskPassword(int32_t buffer_size) {
    steps_.push_back([buffer_size](const UnzipCallbacks &callbacks, FakeUnzipCall &call) {
        // Bytes the program must clear or leave alone are marked, so a test sees which.
        std::string buffer(static_cast<std::size_t>(std::max(buffer_size, 0)), '\xAA');
        FakeUnzipPasswordAnswer answer;
        answer.code = callbacks.password(buffer.data(), buffer_size, "Enter password: ", call.zip_file_name.c_str());
        answer.password = std::string(buffer.c_str(), strnlen(buffer.data(), buffer.size()));
        answer.buffer = buffer;
        call.password_answers.push_back(answer);
        return true;
    });
    return *this;
}

FakeUnzipScript &FakeUnzipScript::Service(std::string member_name, uint32_t size) {
    steps_.push_back([member_name, size](const UnzipCallbacks &callbacks, FakeUnzipCall &call) {
        const int32_t answer = callbacks.service(member_name.c_str(), size);
        call.service_answers.push_back(answer);
        return answer == 0;
    });
    return *this;
}

FakeUnzipScript &FakeUnzipScript::Then(std::function<void(const UnzipCallbacks &)> step) {
    steps_.push_back([step](const UnzipCallbacks &callbacks, FakeUnzipCall &) {
        step(callbacks);
        return true;
    });
    return *this;
}

FakeUnzipScript &FakeUnzipScript::Returns(int32_t code) {
    decide_ = [code](const FakeUnzipCall &) { return code; };
    return *this;
}

FakeUnzipScript &FakeUnzipScript::Returns(std::function<int32_t(const FakeUnzipCall &)> decide) {
    decide_ = std::move(decide);
    return *this;
}

int32_t FakeUnzipScript::Play(const UnzipCallbacks &callbacks, FakeUnzipCall &call) const {
    for (const auto &step : steps_) {
        if (!step(callbacks, call)) {
            // As the library does: a stop is the call's code unless what it found before
            // the stop is more severe (anything beyond a warning or no match).
            const int32_t found = decide_ ? decide_(call) : 0;
            return found == 0 || found == UZ_WARNING || found == UZ_NO_MATCH ? UZ_STOPPED : found;
        }
    }
    return decide_ ? decide_(call) : 0;
}

FakeUnzipLibrary::FakeUnzipLibrary() {
    if (active) throw std::logic_error("only one FakeUnzipLibrary at a time");
    active = this;
    UnzipEntryPoints table;
    table.UzpVersion2 = &FakeUnzipLibrary::UzpVersion2;
    table.Wiz_SingleEntryUnzip = &FakeUnzipLibrary::Wiz_SingleEntryUnzip;
    in_place_.emplace(UnzipLibrary(), table);
}

FakeUnzipLibrary::~FakeUnzipLibrary() {
    in_place_.reset();
    active = nullptr;
}

FakeUnzipScript &FakeUnzipLibrary::Archive(const std::string &name) { return scripts_[name]; }

const FakeUnzipScript &FakeUnzipLibrary::ScriptFor(const std::string &zip_file_name) const {
    if (auto found = scripts_.find(zip_file_name); found != scripts_.end()) return found->second;
    const std::size_t slash = zip_file_name.rfind('/');
    const std::string base = slash == std::string::npos ? zip_file_name : zip_file_name.substr(slash + 1);
    if (auto found = scripts_.find(base); found != scripts_.end()) return found->second;
    return default_script_;
}

int32_t FakeUnzipLibrary::UzpVersion2(UnzipVersionInfo *info) {
    ++active->version_queries;
    ++active->queries_since_call_;
    active->last_version_info_ = *info;
    // Answer as the library does, so that a caller relying on a stale record shows.
    info->flags = 1;
    std::strcpy(info->version_text, "1.0.0");
    std::strcpy(info->date_text, "fake");
    std::strcpy(info->inflate_version_text, "fake");
    return 0;
}

int32_t FakeUnzipLibrary::Wiz_SingleEntryUnzip(int32_t include_count, UnzipNameList *include_names,
                                               int32_t exclude_count, UnzipNameList *exclude_names,
                                               UnzipOptions *options, UnzipCallbacks *callbacks) {
    FakeUnzipLibrary &fake = *active;
    FakeUnzipCall call;
    call.zip_file_name_null = options->zip_file_name == nullptr;
    call.extract_dir_null = options->extract_dir == nullptr;
    call.zip_file_name = options->zip_file_name ? options->zip_file_name : "";
    call.extract_dir = options->extract_dir ? options->extract_dir : "";
    const int32_t flags[kFakeFlagCount] = {options->extract_only_newer,
                                           options->space_to_underscore,
                                           options->prompt_to_overwrite,
                                           options->quiet,
                                           options->to_stdout,
                                           options->test,
                                           options->list,
                                           options->freshen,
                                           options->show_comment,
                                           options->honor_dirs,
                                           options->overwrite,
                                           options->convert_crlf,
                                           options->zipinfo_verbose,
                                           options->case_insensitive,
                                           options->privilege};
    std::copy(std::begin(flags), std::end(flags), call.flags.begin());
    call.include_count = include_count;
    call.exclude_count = exclude_count;
    for (std::size_t i = 0; i < 100; ++i) {
        call.include_names[i] = NameOrAbsent(include_names->names[i]);
        call.exclude_names[i] = NameOrAbsent(exclude_names->names[i]);
    }
    call.callbacks_unused_slot_empty = callbacks->unused_slot == nullptr;
    call.callbacks_reserved_zero = true;
    for (uint8_t byte : callbacks->reserved) call.callbacks_reserved_zero &= byte == 0;
    call.version_queries = fake.queries_since_call_;
    call.version_info = fake.last_version_info_;
    fake.queries_since_call_ = 0;

    call.returned = fake.ScriptFor(call.zip_file_name).Play(*callbacks, call);
    fake.calls.push_back(call);
    return call.returned;
}

void ResetUnzipModuleState() {
    UnzipRequest = {};
    UnzipOutcome = {};
    PasswordDeclined = 0;
}

}  // namespace zelk
