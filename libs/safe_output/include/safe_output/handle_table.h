// handle_table.h: the handles the libraries give their callers: numbers handed out once,
// never addresses, so a closed, stale or made-up handle is looked up and not found.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace safe_output {

template <typename T>
class HandleTable {
public:
    // `first` makes one library's handles look unlike another's in a debugger.
    explicit HandleTable(uintptr_t first) : next_(first) {}

    void *Add(std::unique_ptr<T> object) {
        std::lock_guard<std::mutex> lock(mutex_);
        const uintptr_t id = next_++;
        objects_.emplace(id, std::move(object));
        return reinterpret_cast<void *>(id);
    }
    // The object, or nullptr. One handle is used by one thread at a time, so the object
    // stays alive while its caller works with it.
    T *Find(const void *handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        return it == objects_.end() ? nullptr : it->second.get();
    }
    // Takes the object out; the caller frees it outside the lock.
    std::unique_ptr<T> Remove(const void *handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        if (it == objects_.end()) return nullptr;
        std::unique_ptr<T> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

private:
    std::mutex mutex_;
    std::unordered_map<uintptr_t, std::unique_ptr<T>> objects_;
    uintptr_t next_;
};

}  // namespace safe_output
