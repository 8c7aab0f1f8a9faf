// exports.cpp: pulls the entry points out of the engine's archive into the shared object.
#include "unzip32.h"

// The static engine library is linked only for what is referenced; these references make
// the linker keep both entry points, which the version script then exports.
extern "C" {
__attribute__((used)) static void *const unzip32_keep[] = {reinterpret_cast<void *>(&UzpVersion2),
                                                           reinterpret_cast<void *>(&Wiz_SingleEntryUnzip)};
}
