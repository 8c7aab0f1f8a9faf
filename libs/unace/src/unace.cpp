// unace.cpp: the C entry points: handle checks, and no exception past the boundary.
#include "unace.h"

#include <cstring>
#include <memory>
#include <new>

#include "archive.h"
#include "safe_output/handle_table.h"

namespace unace {
namespace {

safe_output::HandleTable<Archive> &Handles() {
    static auto *table =
        new safe_output::HandleTable<Archive>(0xACE00001);  // never destroyed: calls may come during exit
    return *table;
}

// Runs `fn`, turning anything it throws into a code.
template <typename Fn>
int32_t Guarded(Fn &&fn) noexcept {
    try {
        return fn();
    } catch (const std::bad_alloc &) {
        return ACE_ERROR_MEMORY;
    } catch (...) {
        return ACE_ERROR_INTERNAL;
    }
}

}  // namespace
}  // namespace unace

using unace::Archive;
using unace::Guarded;
using unace::Handles;

extern "C" {

UNACE_API AceHandle ACEOpenArchive(AceOpenRecord *record) {
    if (record == nullptr) return nullptr;
    AceHandle handle = nullptr;
    record->open_result = static_cast<uint32_t>(Guarded([&]() -> int32_t {
        const uint32_t mode = record->open_mode & ~uint32_t(ACE_OPEN_REPLACE_EXISTING);
        if (record->archive_name == nullptr || mode != ACE_OPEN_EXTRACT) return ACE_ERROR_BAD_ARGUMENT;
        auto archive = std::make_unique<Archive>();
        const bool replace = (record->open_mode & ACE_OPEN_REPLACE_EXISTING) != 0;
        const unace::Status status = archive->Open(record->archive_name, replace);
        if (status != ACE_OK) return status;
        handle = Handles().Add(std::move(archive));
        return ACE_OK;
    }));
    return record->open_result == ACE_OK ? handle : nullptr;
}

UNACE_API int32_t ACECloseArchive(AceHandle handle) {
    return Guarded([&]() -> int32_t { return Handles().Remove(handle) ? ACE_OK : ACE_ERROR_BAD_HANDLE; });
}

UNACE_API int32_t ACEReadHeader(AceHandle handle, AceHeaderRecord *header) {
    return Guarded([&]() -> int32_t {
        Archive *archive = Handles().Find(handle);
        if (!archive) return ACE_ERROR_BAD_HANDLE;
        if (!header) return ACE_ERROR_BAD_ARGUMENT;
        return archive->ReadHeader(*header);
    });
}

UNACE_API int32_t ACEProcessFile(AceHandle handle, int32_t operation, const char *dest_name) {
    return Guarded([&]() -> int32_t {
        Archive *archive = Handles().Find(handle);
        if (!archive) return ACE_ERROR_BAD_HANDLE;
        return archive->ProcessFile(operation, dest_name);
    });
}

UNACE_API int32_t ACESetPassword(AceHandle handle, const char *password) {
    return Guarded([&]() -> int32_t {
        Archive *archive = Handles().Find(handle);
        if (!archive) return ACE_ERROR_BAD_HANDLE;
        archive->SetPassword(password);
        return ACE_OK;
    });
}

}  // extern "C"
