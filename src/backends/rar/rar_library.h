// rar_library.h: the program's table of libunrar.so's entry points, loaded on first use.
#pragma once

#include <string>

#include "toolkit/ui.h"
#include "unrar.h"

namespace zelk {

struct RarLibrary {
    RarHandle (*RAROpenArchive)(RarOpenRecord *record);
    void (*RARSetPassword)(RarHandle handle, const char *password);
    int32_t (*RARReadHeader)(RarHandle handle, RarHeaderRecord *header);
    int32_t (*RARProcessFile)(RarHandle handle, int32_t operation, const char *dest_path,
                              const char *dest_name);
    int32_t (*RARCloseArchive)(RarHandle handle);
};

// The library's table, loading it from ui.ProgramFolder() (then the system's library
// path) on the first call. When the library or one of its entry points is missing, shows
// one message box that names it and returns nullptr; the next call tries again.
const RarLibrary *GetRarLibrary(Ui &ui);

// Why an entry failed, from a RARProcessFile code, for its progress line.
std::string RarFailureReason(int32_t code);

namespace rar_library_testing {
// Puts a fake table in the library's place; nullptr goes back to loading the library.
void UseTable(const RarLibrary *table);
// Loads another file name instead of libunrar.so, forgetting any library loaded.
void UseFileName(const std::string &file_name);
}  // namespace rar_library_testing

}  // namespace zelk
