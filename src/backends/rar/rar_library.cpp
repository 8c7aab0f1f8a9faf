// rar_library.cpp: libunrar.so found by file name when first needed, so that the program
// starts and runs without it.
#include "backends/rar/rar_library.h"

namespace zelk {
namespace {

bool ResolveRar(LoadedLibrary &library, RarLibrary &table) {
    return library.Resolve("RAROpenArchive", table.RAROpenArchive) &&
           library.Resolve("RARSetPassword", table.RARSetPassword) &&
           library.Resolve("RARReadHeader", table.RARReadHeader) &&
           library.Resolve("RARProcessFile", table.RARProcessFile) &&
           library.Resolve("RARCloseArchive", table.RARCloseArchive);
}

}  // namespace

LibraryBinding<RarLibrary> &RarLibraryBinding() {
    static LibraryBinding<RarLibrary> binding("libunrar.so", &ResolveRar,
                                              "RAR archives cannot be extracted without it.");
    return binding;
}

std::string RarFailureReason(int32_t code) {
    switch (code) {
        case RAR_E_UNSAFE_NAME:
            return "refused: the name leaves the destination folder";
        case RAR_E_UNSAFE_LINK:
            return "refused: a link leads out of the destination folder";
        case RAR_E_NAME_TOO_LONG:
            return "refused: the name is longer than 259 bytes";
        case RAR_E_ENCRYPTED:
            return "password needed";
        case RAR_E_BAD_PASSWORD:
            return "wrong password";
        case RAR_E_DICTIONARY_TOO_LARGE:
            return "dictionary too large";
        case RAR_E_UNSUPPORTED_FILTER:
            return "unsupported filter";
        case RAR_E_MISSING_VOLUME:
            return "goes on in a missing volume";
        case RAR_E_BAD_DATA:
            return "damaged data or checksum error";
        case RAR_E_BAD_ARCHIVE:
            return "damaged archive";
        case RAR_E_UNKNOWN_FORMAT:
            return "unsupported method or entry kind";
        case RAR_E_READ:
            return "cannot read the archive";
        case RAR_E_CREATE:
            return "cannot create the file";
        case RAR_E_WRITE:
            return "cannot write the file";
        case RAR_E_CLOSE:
            return "cannot close the file";
        case RAR_E_EXISTS:
            return "kept: a file of that name exists already";
        case RAR_E_FILE_IN_PATH:
            return "a file stands where a folder is needed";
        case RAR_E_NO_MEMORY:
            return "out of memory";
        case RAR_E_INTERNAL:
            return "an internal error of the RAR library";
        default:
            return "error " + std::to_string(code);
    }
}

}  // namespace zelk
