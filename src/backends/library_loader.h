// library_loader.h: opens an archive library by file name on first use, from the
// executable's own side only, and resolves its entry points into a table.
#pragma once

#include <string>

namespace zelk {

class LoadedLibrary {
public:
    LoadedLibrary() = default;
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary &) = delete;
    LoadedLibrary &operator=(const LoadedLibrary &) = delete;

    // Opens `file_name` from `library_folder` when one is named (a test's; then also from
    // the system's search path, for a system library standing in), else from
    // beside the executable, else from lib/zelk/ beside its folder (an install). On failure
    // returns false and Error() says which library and why.
    bool Open(const std::string &library_folder, const std::string &file_name);
    bool IsOpen() const { return handle_ != nullptr; }

    // Resolves one entry point; on failure returns false and Error() names it.
    template <typename Fn>
    bool Resolve(const char *symbol, Fn &out) {
        void *address = ResolveAddress(symbol);
        out = reinterpret_cast<Fn>(address);
        return address != nullptr;
    }

    const std::string &Error() const { return error_; }

private:
    void *ResolveAddress(const char *symbol);

    void *handle_ = nullptr;
    std::string file_name_;
    std::string error_;
};

}  // namespace zelk
