// unzip_library.cpp: libunzip32.so, bound on first use.
#include "backends/zip/unzip_library.h"

namespace zelk {
namespace {

bool ResolveUnzip(LoadedLibrary &library, UnzipEntryPoints &table) {
    return library.Resolve("UzpVersion2", table.UzpVersion2) &&
           library.Resolve("Wiz_SingleEntryUnzip", table.Wiz_SingleEntryUnzip);
}

}  // namespace

LibraryBinding<UnzipEntryPoints> &UnzipLibrary() {
    static LibraryBinding<UnzipEntryPoints> binding(kUnzipLibraryFileName, &ResolveUnzip,
                                                    "Zip archives cannot be tested or extracted without it.");
    return binding;
}

}  // namespace zelk
