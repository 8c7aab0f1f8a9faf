// archives_ahead.h: the later archives of a run worked on by idle cores while the run is at
// an earlier one; each archive's results still come in its own turn, in the archives' order.
//
// A test run tests archives ahead and records their calls (unzip_recording.h): the turn
// replays the recording, which leaves the records exactly as a call made then. An
// extraction decodes archives ahead into a staging folder of their own in the output
// folder (".zelk-stage-PID-N", see safe_output), writing nothing else; the turn is then the
// usual extraction, which takes each member's staged file instead of decoding it again (the
// library's UZ_STAGING_USE), so its lines, questions, counts and files are those of the
// plain call by construction.
//
// Invariants: no question is asked ahead (a call that would ask is void and the turn runs
// it); nothing of an archive is in the output tree before its turn; a staging folder is
// gone after its archive's turn, and every one is gone, every thread joined, when this
// object is destroyed (a stop, a full disk, the run's end).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backends/zip/unzip_recording.h"

namespace zelk {

// Where an extraction stages its archives ahead: the output folder, held open by the run.
struct StagingPlace {
    int output_fd = -1;              // the output folder (the run's; not closed here)
    std::string output_for_library;  // the same folder as the library reaches it, ending in '/'
    // Bytes each archive states it unpacks to (index as the run counts), and the least an
    // archive must state to be staged at all: below it, staging costs more than it saves.
    std::vector<uint64_t> stated;
    uint64_t least_staged = 0;
};

class ArchivesAhead {
public:
    // Works on `paths[first]` to `paths[last]` (indices as the run counts its archives) with
    // `request` (its archive name replaced), on `threads` threads, at most `depth` archives
    // ahead of the last one taken. Without `staging`, tests them; with it, stages them.
    ArchivesAhead(const UnzipEntryPoints &library, const UnzipRequestRecord &request, std::vector<std::string> paths,
                  int first, int last, unsigned threads, int depth, std::optional<StagingPlace> staging);
    ~ArchivesAhead();  // stops the calls under way, waits for them, removes every staging folder
    ArchivesAhead(const ArchivesAhead &) = delete;
    ArchivesAhead &operator=(const ArchivesAhead &) = delete;

    // What was done ahead for archive `index`, waiting while it is under way. An index not
    // started yet is taken away from the threads.
    struct Ahead {
        std::unique_ptr<UnzipRecording> recording;  // a test's whole call; nullptr: run it
        std::string staging_dir;                    // an extraction's staging, as the library reaches it; "": none
    };
    Ahead Take(int index);
    // The turn of `index` is over: its staging folder goes, with what the turn left in it.
    void Done(int index);

    // The least room kept free beside what the archives state, for what files take beyond
    // their bytes (the blocks they round up to, folders): staging ahead never eats into it.
    static uint64_t Margin(uint64_t stated) { return (uint64_t(16) << 20) + stated / 8; }
    // Free bytes on the output's file system, or nothing when it cannot be told.
    std::optional<uint64_t> FreeBytes() const;

private:
    struct Identity {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        int64_t mtime_ns = 0;
        bool operator==(const Identity &) const = default;
    };
    struct Staged {
        std::string name;  // in the output folder
        std::optional<Identity> identity;
        bool usable = false;
    };
    void Work();
    void Test(int index);
    void Stage(int index);
    bool RoomToStage(int index) const;  // under mutex_
    void Remove(const std::string &name);
    static std::optional<Identity> IdentityOf(const std::string &path);

    const UnzipEntryPoints &library_;
    const UnzipRequestRecord request_;
    const std::vector<std::string> paths_;
    const int last_, depth_;
    const std::optional<StagingPlace> staging_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int next_;                   // the next archive a thread starts
    int taken_ = 0;              // the last archive the run took
    uint64_t staged_bytes_ = 0;  // stated bytes of the archives staged and not yet taken
    bool space_short_ = false;   // a staging met a full disk: no more staging
    std::map<int, std::unique_ptr<UnzipRecording>> done_;
    std::map<int, Staged> staged_;
    std::set<int> running_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace zelk
