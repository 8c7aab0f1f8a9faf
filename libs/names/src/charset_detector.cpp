// charset_detector.cpp: libuchardet opened with dlopen on the first text that needs it.
//
// The code page choice asks libuchardet only about 64 bytes or more of non-ASCII names, and
// most archives have plain ASCII names. Linked normally, libuchardet and the C++ runtime it
// needs would be loaded into every process that opens an archive, a cost that dominates
// testing a small one. Where it cannot be opened there is no verdict, which the choice
// already meets on texts too short for the detector (its own scoring decides).
#include "charset_detector.h"

#include <dlfcn.h>
#include <uchardet/uchardet.h>

namespace archive_names {
namespace {

struct Detector {
    uchardet_t (*create)() = nullptr;
    void (*destroy)(uchardet_t) = nullptr;
    int (*handle_data)(uchardet_t, const char *, size_t) = nullptr;
    void (*data_end)(uchardet_t) = nullptr;
    const char *(*get_charset)(uchardet_t) = nullptr;
};

template <typename Fn>
bool Find(void *library, const char *name, Fn &fn) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    return fn != nullptr;
}

Detector Open() {
    void *library = dlopen("libuchardet.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return {};
    Detector found;
    if (Find(library, "uchardet_new", found.create) && Find(library, "uchardet_delete", found.destroy) &&
        Find(library, "uchardet_handle_data", found.handle_data) &&
        Find(library, "uchardet_data_end", found.data_end) && Find(library, "uchardet_get_charset", found.get_charset))
        return found;  // kept open for the life of the process
    dlclose(library);
    return {};
}

}  // namespace

std::string DetectCharset(std::string_view text) {
    static const Detector d = Open();
    std::string answer;
    if (!d.create) return answer;
    if (uchardet_t ud = d.create()) {
        if (d.handle_data(ud, text.data(), text.size()) == 0) {
            d.data_end(ud);
            if (const char *c = d.get_charset(ud)) answer = c;
        }
        d.destroy(ud);
    }
    return answer;
}

}  // namespace archive_names
