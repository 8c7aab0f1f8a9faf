// xml_library.cpp: libxml2 opened with dlopen on first use.
#include "configuration/xml_library.h"

#include <dlfcn.h>
#include <libxml/xmlversion.h>

namespace zelk {
namespace {

// The soname of the version whose headers the program is built against.
static_assert(LIBXML_VERSION >= 20900 && LIBXML_VERSION < 30000);
constexpr const char *kLibxml2 = "libxml2.so.2";

template <typename Fn>
bool Find(void *library, const char *name, Fn &fn) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    return fn != nullptr;
}

const Libxml2 *Open() {
    void *library = dlopen(kLibxml2, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    auto *api = new Libxml2;
#define ZELK_LIBXML2_FIND(name) &&Find(library, #name, api->name)
    bool found = true ZELK_LIBXML2_FUNCTIONS(ZELK_LIBXML2_FIND);
#undef ZELK_LIBXML2_FIND
    auto *free_function = static_cast<xmlFreeFunc *>(dlsym(library, "xmlFree"));
    if (found && free_function && *free_function) {
        api->Free = *free_function;
        return api;
    }
    delete api;
    dlclose(library);
    return nullptr;
}

}  // namespace

const Libxml2 *OpenLibxml2() {
    static const Libxml2 *api = Open();
    return api;
}

}  // namespace zelk
