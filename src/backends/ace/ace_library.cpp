// ace_library.cpp: libunace.so found by file name when first needed, so that the program
// starts and runs without it.
#include "backends/ace/ace_library.h"

namespace zelk {
namespace {

bool ResolveAce(LoadedLibrary &library, AceLibrary &table) {
    return library.Resolve("ACEOpenArchive", table.ACEOpenArchive) &&
           library.Resolve("ACESetPassword", table.ACESetPassword) &&
           library.Resolve("ACEReadHeader", table.ACEReadHeader) &&
           library.Resolve("ACEProcessFile", table.ACEProcessFile) &&
           library.Resolve("ACECloseArchive", table.ACECloseArchive);
}

}  // namespace

LibraryBinding<AceLibrary> &AceLibraryBinding() {
    static LibraryBinding<AceLibrary> binding("libunace.so", &ResolveAce,
                                              "ACE archives cannot be extracted without it.");
    return binding;
}

std::string AceFailureReason(int32_t result) {
    switch (result) {
        case ACE_ERROR_CRC:
            return "crc error";
        case ACE_ERROR_CORRUPT:
            return "damaged data";
        case ACE_ERROR_TRUNCATED:
            return "the archive is cut short";
        case ACE_ERROR_BROKEN_HEADER:
            return "damaged header";
        case ACE_ERROR_VOLUME_MISSING:
            return "the next volume is missing";
        case ACE_ERROR_UNSUPPORTED:
            return "unsupported method";
        case ACE_ERROR_PASSWORD_REQUIRED:
            return "encrypted: a password is needed";
        case ACE_ERROR_BAD_PASSWORD:
            return "wrong password or damaged data";
        case ACE_ERROR_SOLID_BROKEN:
            return "an earlier entry of this solid archive failed";
        case ACE_ERROR_UNSAFE_NAME:
            return "refused: the name leaves the destination folder";
        case ACE_ERROR_NAME_TOO_LONG:
            return "refused: the name is too long";
        case ACE_ERROR_LINK:
            return "refused: a link or a file stands in the path";
        case ACE_ERROR_EXISTS:
            return "kept: the file exists already";
        case ACE_ERROR_WRITE:
            return "the file cannot be written";
        case ACE_ERROR_MEMORY:
            return "out of memory";
        case ACE_ERROR_INTERNAL:
            return "an internal error of the ACE library";
        default:
            return "error " + std::to_string(result);
    }
}

}  // namespace zelk
