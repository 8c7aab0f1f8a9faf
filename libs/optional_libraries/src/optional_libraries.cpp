// optional_libraries.cpp: the rarely needed libraries opened with dlopen on first use.
#include "optional_libraries/optional_libraries.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

namespace optional_libraries {

namespace {

// The sonames of the versions whose headers the callers are built against.
static_assert(ARCHIVE_VERSION_NUMBER >= 3000000 && ARCHIVE_VERSION_NUMBER < 4000000);
constexpr const char *kLibarchive = "libarchive.so.13";
static_assert(OPENSSL_VERSION_MAJOR == 3);
constexpr const char *kLibcrypto = "libcrypto.so.3";
// libbz2 has kept its soname since 1.0 and says no version in its header.
constexpr const char *kLibbz2 = "libbz2.so.1.0";
static_assert(LZMA_VERSION_MAJOR == 5);
constexpr const char *kLiblzma = "liblzma.so.5";
static_assert(ZSTD_VERSION_MAJOR == 1);
constexpr const char *kLibzstd = "libzstd.so.1";

template <typename Fn>
bool find(void *library, const char *name, Fn &fn) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    return fn != nullptr;
}

template <typename Api, typename Fill>
Api *open(const char *soname, Fill fill) {
    void *library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    auto *api = new Api;
    if (fill(library, *api)) return api;
    delete api;
    dlclose(library);
    return nullptr;
}

#define OPTIONAL_FIND(name) &&find(library, #name, api.name)

}  // namespace

// One accessor per library: its functions found when it is opened, once, on the first call.
#define OPTIONAL_ACCESSOR(Api, accessor, soname, FUNCTIONS)                                           \
    const Api *accessor() {                                                                           \
        static const Api *api =                                                                       \
            open<Api>(soname, [](void *library, Api &api) { return true FUNCTIONS(OPTIONAL_FIND); }); \
        return api;                                                                                   \
    }

OPTIONAL_ACCESSOR(Libarchive, libarchive, kLibarchive, OPTIONAL_LIBARCHIVE_FUNCTIONS)
OPTIONAL_ACCESSOR(Libcrypto, libcrypto, kLibcrypto, OPTIONAL_LIBCRYPTO_FUNCTIONS)
OPTIONAL_ACCESSOR(Libbz2, libbz2, kLibbz2, OPTIONAL_LIBBZ2_FUNCTIONS)
OPTIONAL_ACCESSOR(Liblzma, liblzma, kLiblzma, OPTIONAL_LIBLZMA_FUNCTIONS)
OPTIONAL_ACCESSOR(Libzstd, libzstd, kLibzstd, OPTIONAL_LIBZSTD_FUNCTIONS)

}  // namespace optional_libraries
