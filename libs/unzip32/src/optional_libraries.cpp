// optional_libraries.cpp: libarchive and libcrypto opened with dlopen on first use.
#include "optional_libraries.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

namespace unzip32 {

namespace {

// The sonames of the versions whose headers the engine is built against.
static_assert(ARCHIVE_VERSION_NUMBER >= 3000000 && ARCHIVE_VERSION_NUMBER < 4000000);
constexpr const char *kLibarchive = "libarchive.so.13";
static_assert(OPENSSL_VERSION_MAJOR == 3);
constexpr const char *kLibcrypto = "libcrypto.so.3";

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

#define UNZIP32_FIND(name) &&find(library, #name, api.name)

}  // namespace

const Libarchive *libarchive() {
    static const Libarchive *api = open<Libarchive>(
        kLibarchive, [](void *library, Libarchive &api) { return true UNZIP32_LIBARCHIVE_FUNCTIONS(UNZIP32_FIND); });
    return api;
}

const Libcrypto *libcrypto() {
    static const Libcrypto *api = open<Libcrypto>(
        kLibcrypto, [](void *library, Libcrypto &api) { return true UNZIP32_LIBCRYPTO_FUNCTIONS(UNZIP32_FIND); });
    return api;
}

}  // namespace unzip32
