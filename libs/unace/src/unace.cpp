// unace.cpp: the C entry points: handle checks, and no exception past the boundary.
#include "unace.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "archive.h"

namespace unace {
namespace {

// Handles are numbers handed out once, never addresses: a closed or made-up handle is
// simply not in the table.
class HandleTable {
public:
    AceHandle Add(std::unique_ptr<Archive> archive) {
        std::lock_guard<std::mutex> lock(mutex_);
        const uintptr_t id = next_++;
        archives_.emplace(id, std::move(archive));
        return reinterpret_cast<AceHandle>(id);
    }
    Archive *Find(AceHandle handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = archives_.find(reinterpret_cast<uintptr_t>(handle));
        return it == archives_.end() ? nullptr : it->second.get();
    }
    std::unique_ptr<Archive> Remove(AceHandle handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = archives_.find(reinterpret_cast<uintptr_t>(handle));
        if (it == archives_.end()) return nullptr;
        std::unique_ptr<Archive> archive = std::move(it->second);
        archives_.erase(it);
        return archive;
    }

private:
    std::mutex mutex_;
    std::unordered_map<uintptr_t, std::unique_ptr<Archive>> archives_;
    uintptr_t next_ = 0xACE00001;
};

HandleTable &Handles() {
    static HandleTable *table = new HandleTable;  // never destroyed: calls may come during exit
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
        if (record->archive_name == nullptr || record->open_mode != 1) return ACE_ERROR_BAD_ARGUMENT;
        auto archive = std::make_unique<Archive>();
        const unace::Status status = archive->Open(record->archive_name);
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
