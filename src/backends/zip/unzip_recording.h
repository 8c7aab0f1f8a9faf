// unzip_recording.h: a library call made away from the window's thread, its callbacks
// recorded, and replayed later on that thread as if the call were made then.
//
// A test run tests later archives ahead on idle cores. Their callbacks cannot touch the
// shared records (UnzipOutcome, UnzipMembers) or ask the user anything: they are recorded
// as the library makes them, and replaying them through the very callbacks RunUnzip uses,
// in the archive's turn, leaves the records exactly as a call in that turn would. A call
// that would ask a question (a password, a replace) is not answered: it is stopped and
// marked, and the archive is then run in its turn as usual.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "backends/zip/mod_unzip.h"
#include "backends/zip/unzip_library.h"

namespace zelk {

struct UnzipRecording {
    struct Call {
        enum class Kind { kPrint, kList, kService } kind = Kind::kPrint;
        std::string text;   // print: the message; list and service: the member's name
        uint32_t size = 0;  // print: the length passed; list, service: the uncompressed size
        // The list callback's other arguments.
        int16_t month = 0, day = 0, year = 0, hour = 0, minute = 0;
        uint32_t compressed_size = 0, crc32 = 0;
        int32_t ratio_percent = 0;
        char flag = 0, encrypted = 0;
        std::string method_name;
    };
    std::vector<Call> calls;  // in the order the library made them
    int32_t code = 0;         // the library's return code
    bool asked = false;       // the call wanted an answer from the user: it is void
    bool stopped = false;     // `stop` was raised, or the recording grew too large: it is void
    double seconds = 0;       // how long the call took
};

// One call of the real library (nullptr: not loaded; the recording is then void) for
// `request`, recorded. `stop` set during the call ends it at the next member.
void RecordUnzipCall(const UnzipEntryPoints *library, const UnzipRequestRecord &request, const std::atomic<bool> &stop,
                     UnzipRecording &recording);

// One staging call (request.staging UZ_STAGING_STAGE) of the real library: no callback
// touches shared state or asks anything, its lines are not kept; `stop` set during the call
// ends it at the next member. Returns the library's code.
int32_t StageUnzipCall(const UnzipEntryPoints &library, const UnzipRequestRecord &request,
                       const std::atomic<bool> &stop);

// What RunUnzip would leave in UnzipOutcome and UnzipMembers, from a whole recording.
void ReplayUnzipRecording(const UnzipRecording &recording);

}  // namespace zelk
