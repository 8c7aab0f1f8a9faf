// unzip_callbacks.h: the five callbacks through which the unzip library reports into
// UnzipOutcome and asks the user for passwords and overwrites.
//
// The library calls them from C, synchronously, during Wiz_SingleEntryUnzip. No
// exception leaves them: one thrown by the Ui is kept for RunUnzip (see
// TakePendingCallbackException), and the service callback then asks the library to stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "unzip32.h"

namespace zelk {

class Ui;

// The most bytes each callback reads of a text the library passes.
inline constexpr std::size_t kPrintMessageMaxBytes = 32801;
inline constexpr std::size_t kReplaceNameMaxBytes = 256;
inline constexpr std::size_t kListNameMaxBytes = 256;
// The password callback clears at most this many bytes of the library's buffer and
// stores at most one fewer.
inline constexpr int32_t kPasswordBufferMaxBytes = 257;

int32_t UnzipPrintCallback(const char *message, uint32_t length);
int32_t UnzipReplaceCallback(const char *name);
int32_t UnzipPasswordCallback(char *buffer, int32_t size, const char *prompt, const char *name);
void UnzipListCallback(uint32_t uncompressed_size, uint32_t compressed_size, int32_t ratio_percent, int16_t month,
                       int16_t day, int16_t year, int16_t hour, int16_t minute, char flag, const char *name,
                       const char *method_name, uint32_t crc32, char encrypted);
int32_t UnzipServiceCallback(const char *name, uint32_t size);

// The listing's header line and a member line: 80 columns each, without CR LF. Columns
// count characters; a name's bytes that are not UTF-8 count one column each.
std::string UnzipListingHeader();
std::string UnzipListingLine(const std::string &name, int64_t size, int16_t month, int16_t day, int16_t year,
                             int16_t hour, int16_t minute);

// Makes `ui` the one the replace and password callbacks ask, for the scope's life.
// Without one they give the safe answers: keep the file, no password.
class CallbackUiScope {
public:
    explicit CallbackUiScope(Ui &ui);
    ~CallbackUiScope();
    CallbackUiScope(const CallbackUiScope &) = delete;
    CallbackUiScope &operator=(const CallbackUiScope &) = delete;

private:
    Ui *previous_;
};

// The exception a callback caught during the current library call, if any; clears it.
std::exception_ptr TakePendingCallbackException();

}  // namespace zelk
