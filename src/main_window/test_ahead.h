// test_ahead.h: the later archives of a test run tested on idle cores while the run is at
// an earlier one, their results replayed in the archives' order.
//
// Invariant: whatever the threads do, the run sees each archive's callbacks in its own turn,
// exactly as a call made then would have made them (unzip_recording.h): the log, the
// lines, the marks and the captions are those of a run that tests one archive after the
// other. An archive that would ask a question is not answered ahead: its turn runs it as
// usual. Testing writes nothing, so a run stopped early leaves nothing of later archives.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backends/zip/unzip_recording.h"

namespace zelk {

class TestAhead {
public:
    // Tests `paths[first]` to `paths[last]` (indices as the run counts its archives) with
    // `request` (its archive name replaced), on `threads` threads, at most `depth` archives
    // ahead of the last one taken.
    TestAhead(const UnzipEntryPoints &library, const UnzipRequestRecord &request, std::vector<std::string> paths,
              int first, int last, unsigned threads, int depth);
    ~TestAhead();  // stops the calls under way and waits for them
    TestAhead(const TestAhead &) = delete;
    TestAhead &operator=(const TestAhead &) = delete;

    // The recording of archive `index`, waiting while it is under way; nullptr when it was
    // not tested ahead, or wanted an answer: the caller then runs it itself. An index not
    // started yet is taken away from the threads.
    std::unique_ptr<UnzipRecording> Take(int index);

private:
    void Work();

    const UnzipEntryPoints &library_;
    const UnzipRequestRecord request_;
    const std::vector<std::string> paths_;
    const int last_, depth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int next_;       // the next archive a thread starts
    int taken_ = 0;  // the last archive the run took
    std::map<int, std::unique_ptr<UnzipRecording>> done_;
    std::map<int, bool> running_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace zelk
