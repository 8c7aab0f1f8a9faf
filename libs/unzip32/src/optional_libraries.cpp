// optional_libraries.cpp: the decoders' rarely needed libraries opened with dlopen on first use.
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

const Libbz2 *libbz2() {
    static const Libbz2 *api =
        open<Libbz2>(kLibbz2, [](void *library, Libbz2 &api) { return true UNZIP32_LIBBZ2_FUNCTIONS(UNZIP32_FIND); });
    return api;
}

const Liblzma *liblzma() {
    static const Liblzma *api = open<Liblzma>(
        kLiblzma, [](void *library, Liblzma &api) { return true UNZIP32_LIBLZMA_FUNCTIONS(UNZIP32_FIND); });
    return api;
}

const Libzstd *libzstd() {
    static const Libzstd *api = open<Libzstd>(
        kLibzstd, [](void *library, Libzstd &api) { return true UNZIP32_LIBZSTD_FUNCTIONS(UNZIP32_FIND); });
    return api;
}

}  // namespace unzip32
