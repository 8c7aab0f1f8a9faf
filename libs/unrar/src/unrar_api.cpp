// unrar_api.cpp: the five entry points: handle checks, the C boundary, the thread's locale.
#include <locale.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "rar_archive.h"
#include "safe_output/handle_table.h"
#include "unrar.h"

namespace {

using unrar::RarArchive;

safe_output::HandleTable<RarArchive> &Handles() {
    static auto *table =
        new safe_output::HandleTable<RarArchive>(0x5A500001);  // never destroyed: calls may come during exit
    return *table;
}

RarArchive *Lookup(RarHandle handle) { return Handles().Find(handle); }

// libarchive converts names to the thread's character set and fails on names that do not
// fit it; under the C locale every non-ASCII name would fail. The library works in UTF-8
// on the calling thread for the length of each call and leaves the process's locale alone.
class Utf8Scope {
public:
    Utf8Scope() {
        static locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (utf8) previous_ = uselocale(utf8);
    }
    ~Utf8Scope() {
        if (previous_) uselocale(previous_);
    }
    Utf8Scope(const Utf8Scope &) = delete;
    Utf8Scope &operator=(const Utf8Scope &) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(0);
};

// Nothing may unwind into a C caller.
template <typename Fn>
int32_t Guarded(Fn &&fn) noexcept {
    try {
        Utf8Scope scope;
        return fn();
    } catch (const std::bad_alloc &) {
        return RAR_E_NO_MEMORY;
    } catch (...) {
        // A fault of this library, not of the archive: said as such.
        return RAR_E_INTERNAL;
    }
}

}  // namespace

extern "C" {

UNRAR_API RarHandle RAROpenArchive(RarOpenRecord *record) {
    if (!record) return nullptr;
    RarHandle opened = nullptr;
    int32_t result = Guarded([&]() -> int32_t {
        record->comment_size = 0;
        record->comment_state = 0;
        const uint32_t mode = record->open_mode & ~uint32_t(RAR_OM_REPLACE_EXISTING);
        if (!record->archive_name || !*record->archive_name || mode > RAR_OM_LIST_INCSPLIT) return RAR_E_BAD_CALL;
        std::unique_ptr<RarArchive> archive;
        const bool replace = (record->open_mode & RAR_OM_REPLACE_EXISTING) != 0;
        if (int r = RarArchive::Open(record->archive_name, replace, archive); r != RAR_OK) return r;
        // The comment goes to the caller's buffer when one is given: cut to fit, with its
        // terminating zero counted in comment_size.
        const std::string &comment = archive->Comment();
        if (record->comment_buffer && record->comment_buffer_size > 0 && !comment.empty()) {
            const size_t room = record->comment_buffer_size - 1, n = std::min(comment.size(), room);
            std::memcpy(record->comment_buffer, comment.data(), n);
            record->comment_buffer[n] = '\0';
            record->comment_size = static_cast<uint32_t>(n + 1);
            record->comment_state = n < comment.size() ? RAR_E_SMALL_BUFFER : 1;
        }
        opened = Handles().Add(std::move(archive));
        return RAR_OK;
    });
    record->open_result = static_cast<uint32_t>(result);
    return result == RAR_OK ? opened : nullptr;
}

UNRAR_API int32_t RARCloseArchive(RarHandle handle) {
    return Guarded([&]() -> int32_t {
        std::unique_ptr<RarArchive> archive = Handles().Remove(handle);
        return archive ? RAR_OK : RAR_E_BAD_HANDLE;  // the archive is freed here, outside the lock
    });
}

UNRAR_API int32_t RARReadHeader(RarHandle handle, RarHeaderRecord *header) {
    return Guarded([&]() -> int32_t {
        RarArchive *archive = Lookup(handle);
        if (!archive) return RAR_E_BAD_HANDLE;
        if (!header) return RAR_E_BAD_CALL;
        return archive->ReadHeader(*header);
    });
}

UNRAR_API int32_t RARProcessFile(RarHandle handle, int32_t operation, const char *dest_path, const char *dest_name) {
    return Guarded([&]() -> int32_t {
        RarArchive *archive = Lookup(handle);
        if (!archive) return RAR_E_BAD_HANDLE;
        return archive->Process(operation, dest_path, dest_name);
    });
}

UNRAR_API void RARSetPassword(RarHandle handle, const char *password) {
    (void)Guarded([&]() -> int32_t {
        if (RarArchive *archive = Lookup(handle)) archive->SetPassword(password ? password : "");
        return RAR_OK;
    });
}

}  // extern "C"
