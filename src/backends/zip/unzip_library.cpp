// unzip_library.cpp: loads libunzip32.so once and keeps its entry points.
#include "backends/zip/unzip_library.h"

#include <memory>

#include "backends/library_loader.h"

namespace zelk {
namespace {

enum class LoadState { kNotTried, kLoaded, kFailed };

struct LibraryState {
    LoadState state = LoadState::kNotTried;
    UnzipEntryPoints table;
    std::string error;
    // Kept for the life of the process: the library stays mapped (see LoadedLibrary).
    std::unique_ptr<LoadedLibrary> library;
};

LibraryState &State() {
    static LibraryState state;
    return state;
}

}  // namespace

const UnzipEntryPoints *UnzipLibrary(const std::string &program_folder, std::string &error,
                                     bool &first_failure) {
    LibraryState &s = State();
    first_failure = false;
    if (s.state == LoadState::kLoaded) return &s.table;
    if (s.state == LoadState::kFailed) {
        error = s.error;
        return nullptr;
    }

    // Each failure below is final for this run.
    s.state = LoadState::kFailed;
    first_failure = true;
    auto library = std::make_unique<LoadedLibrary>();
    UnzipEntryPoints table;
    if (!library->Open(program_folder, kUnzipLibraryFileName) ||
        !library->Resolve("UzpVersion2", table.UzpVersion2) ||
        !library->Resolve("Wiz_SingleEntryUnzip", table.Wiz_SingleEntryUnzip)) {
        s.error = library->Error();
        error = s.error;
        s.library = std::move(library);
        return nullptr;
    }
    s.table = table;
    s.library = std::move(library);
    s.state = LoadState::kLoaded;
    first_failure = false;
    return &s.table;
}

void UseUnzipEntryPoints(const UnzipEntryPoints &fake) {
    LibraryState &s = State();
    s.table = fake;
    s.error.clear();
    s.state = LoadState::kLoaded;
}

void ResetUnzipLibrary() {
    LibraryState &s = State();
    s.table = {};
    s.error.clear();
    s.state = LoadState::kNotTried;
    // LoadedLibrary never unmaps: a library opened earlier stays in place.
    s.library.reset();
}

}  // namespace zelk
