// uchardet_on_demand.cpp: libuchardet opened on the first archive whose names need guessing.
//
// The code page choice (libs/names) asks libuchardet only about names with bytes above
// 0x7f, and only 64 bytes or more of them; most ACE archives have plain ASCII names. Linked
// normally, libuchardet and the C++ runtime it needs would be loaded into every process
// that opens an archive, a cost that dominates testing a small archive. These definitions
// stand in for the library's own in libunace.so alone (they are hidden there, and the
// library is linked --as-needed, so libuchardet drops out of its dependencies): the first
// call opens libuchardet.so.0 and forwards every call to it. Where it cannot be opened,
// uchardet_new() gives nothing, which the code page choice already treats as no verdict
// from the detector (its own scoring still decides).
#include <dlfcn.h>
#include <uchardet/uchardet.h>

namespace {

struct Detector {
    uchardet_t (*create)() = nullptr;
    void (*destroy)(uchardet_t) = nullptr;
    int (*handle_data)(uchardet_t, const char *, size_t) = nullptr;
    void (*data_end)(uchardet_t) = nullptr;
    void (*reset)(uchardet_t) = nullptr;
    const char *(*get_charset)(uchardet_t) = nullptr;
};

template <typename Fn>
bool Find(void *library, const char *name, Fn &fn) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    return fn != nullptr;
}

Detector Open() {
    Detector d;
    void *library = dlopen("libuchardet.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return d;
    Detector found;
    if (Find(library, "uchardet_new", found.create) && Find(library, "uchardet_delete", found.destroy) &&
        Find(library, "uchardet_handle_data", found.handle_data) && Find(library, "uchardet_data_end", found.data_end) &&
        Find(library, "uchardet_reset", found.reset) && Find(library, "uchardet_get_charset", found.get_charset))
        return found;  // kept open for the life of the process
    dlclose(library);
    return d;
}

const Detector &Library() {
    static const Detector detector = Open();
    return detector;
}

}  // namespace

extern "C" {

// Only this one is called without a detector in hand: the others receive what it made.
uchardet_t uchardet_new(void) {
    const Detector &d = Library();
    return d.create ? d.create() : nullptr;
}
void uchardet_delete(uchardet_t ud) { Library().destroy(ud); }
int uchardet_handle_data(uchardet_t ud, const char *data, size_t len) { return Library().handle_data(ud, data, len); }
void uchardet_data_end(uchardet_t ud) { Library().data_end(ud); }
void uchardet_reset(uchardet_t ud) { Library().reset(ud); }
const char *uchardet_get_charset(uchardet_t ud) { return Library().get_charset(ud); }

}  // extern "C"
