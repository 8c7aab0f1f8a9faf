// unzip_recording.cpp: the recording callbacks, and the replay through RunUnzip's own.
#include "backends/zip/unzip_recording.h"

#include <chrono>
#include <cstring>

#include "backends/zip/unzip_callbacks.h"
#include "backends/zip/unzip_library.h"

namespace zelk {
namespace {

// The library's callbacks carry no context: each recording thread says where its calls go.
struct Recorder {
    UnzipRecording *recording;
    const std::atomic<bool> *stop;
    std::size_t bytes = 0;  // recorded so far
};
thread_local Recorder *recorder = nullptr;

std::string Text(const char *text, std::size_t max_bytes) {
    return text ? std::string(text, strnlen(text, max_bytes)) : std::string();
}

// A recording larger than this is given up (and its archive run in its turn), so that
// archives of hundreds of thousands of members tested ahead cannot add up in memory.
constexpr std::size_t kMostRecordedBytes = std::size_t(4) << 20;

UnzipRecording::Call &Record(UnzipRecording::Call::Kind kind, std::string text, uint32_t size) {
    recorder->bytes += sizeof(UnzipRecording::Call) + text.size();
    if (recorder->bytes > kMostRecordedBytes) recorder->recording->stopped = true;
    UnzipRecording::Call &call = recorder->recording->calls.emplace_back();
    call.kind = kind;
    call.text = std::move(text);
    call.size = size;
    return call;
}

int32_t RecordPrint(const char *message, uint32_t length) {
    Record(UnzipRecording::Call::Kind::kPrint, Text(message, length), length);
    return 0;
}

int32_t RecordReplace(const char *) {
    recorder->recording->asked = true;
    return UZ_REPLACE_NONE;
}

int32_t RecordPassword(char *, int32_t, const char *, const char *) {
    recorder->recording->asked = true;
    return 1;
}

void RecordList(uint32_t uncompressed_size, uint32_t compressed_size, int32_t ratio_percent, int16_t month, int16_t day,
                int16_t year, int16_t hour, int16_t minute, char flag, const char *name, const char *method_name,
                uint32_t crc32, char encrypted) {
    UnzipRecording::Call &call =
        Record(UnzipRecording::Call::Kind::kList, Text(name, kListNameMaxBytes), uncompressed_size);
    call.compressed_size = compressed_size;
    call.ratio_percent = ratio_percent;
    call.month = month, call.day = day, call.year = year, call.hour = hour, call.minute = minute;
    call.flag = flag;
    call.method_name = Text(method_name, kListNameMaxBytes);
    call.crc32 = crc32;
    call.encrypted = encrypted;
}

int32_t RecordService(const char *name, uint32_t size) {
    Record(UnzipRecording::Call::Kind::kService, Text(name, kListNameMaxBytes), size);
    // A void recording need not go on.
    if (recorder->stop->load(std::memory_order_relaxed)) recorder->recording->stopped = true;
    return recorder->recording->asked || recorder->recording->stopped ? 1 : 0;
}

}  // namespace

void RecordUnzipCall(const UnzipEntryPoints *library, const UnzipRequestRecord &request, const std::atomic<bool> &stop,
                     UnzipRecording &recording) {
    recording = UnzipRecording{};
    if (!library) {
        recording.stopped = true;
        return;
    }
    UnzipCallbacks callbacks{};
    callbacks.print = &RecordPrint;
    callbacks.replace = &RecordReplace;
    callbacks.password = &RecordPassword;
    callbacks.list = &RecordList;
    callbacks.service = &RecordService;
    Recorder mine{&recording, &stop, 0};
    recorder = &mine;
    const auto start = std::chrono::steady_clock::now();
    recording.code = CallUnzipLibrary(*library, request, callbacks);
    recording.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    recorder = nullptr;
    if (stop.load(std::memory_order_relaxed)) recording.stopped = true;
}

namespace {
thread_local const std::atomic<bool> *staging_stop = nullptr;
int32_t StagingService(const char *, uint32_t) { return staging_stop->load(std::memory_order_relaxed) ? 1 : 0; }
}  // namespace

int32_t StageUnzipCall(const UnzipEntryPoints &library, const UnzipRequestRecord &request,
                       const std::atomic<bool> &stop) {
    UnzipCallbacks callbacks{};
    callbacks.service = &StagingService;
    staging_stop = &stop;
    const int32_t code = CallUnzipLibrary(library, request, callbacks);
    staging_stop = nullptr;
    return code;
}

void ReplayUnzipRecording(const UnzipRecording &recording) {
    UnzipMembers = UnzipMemberReport{};
    for (const UnzipRecording::Call &call : recording.calls) {
        switch (call.kind) {
            case UnzipRecording::Call::Kind::kPrint:
                UnzipPrintCallback(call.text.c_str(), call.size);
                break;
            case UnzipRecording::Call::Kind::kList:
                UnzipListCallback(call.size, call.compressed_size, call.ratio_percent, call.month, call.day, call.year,
                                  call.hour, call.minute, call.flag, call.text.c_str(), call.method_name.c_str(),
                                  call.crc32, call.encrypted);
                break;
            case UnzipRecording::Call::Kind::kService:
                UnzipServiceCallback(call.text.c_str(), call.size);
                break;
        }
    }
    StoreUnzipResult(recording.code);
}

}  // namespace zelk
