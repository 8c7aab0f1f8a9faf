// archives_ahead.cpp: threads that test or stage the run's later archives, and what they
// leave for each archive's turn.
#include "main_window/archives_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <random>

#include "backends/zip/unzip_library.h"
#include "safe_output/output.h"

namespace zelk {
namespace {

// Staged bytes waiting for their turns, at most: what the page cache and the disk hold for
// archives not yet reached stays bounded however far the threads could run ahead.
constexpr uint64_t kMostStagedBytes = uint64_t(2) << 30;

// A staging folder's number is drawn at random: the archives are outside input, and one
// whose member named a staging folder (its process id is easy to guess) could plant a file
// there that a later archive's turn would take for its own, unchecked.
uint64_t UnguessableNumber() {
    std::random_device random;
    return (uint64_t(random()) << 32) ^ uint64_t(random());
}

}  // namespace

ArchivesAhead::ArchivesAhead(const UnzipEntryPoints &library, const UnzipRequestRecord &request,
                             std::vector<std::string> paths, int first, int last, unsigned threads, int depth,
                             std::optional<StagingPlace> staging)
    : library_(library),
      request_(request),
      paths_(std::move(paths)),
      last_(last),
      depth_(depth),
      staging_(std::move(staging)),
      next_(first) {
    taken_ = first - 1;
    for (unsigned i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (...) {
            break;  // fewer threads: the run does the rest itself
        }
    }
}

ArchivesAhead::~ArchivesAhead() {
    stop_ = true;
    {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }
    for (std::thread &t : threads_) t.join();
    for (const auto &[index, staged] : staged_) Remove(staged.name);
}

std::optional<uint64_t> ArchivesAhead::FreeBytes() const {
    struct statvfs space;
    if (!staging_ || ::fstatvfs(staging_->output_fd, &space) != 0) return std::nullopt;
    return static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
}

// Staging archive `index` must leave room for everything from the archive in its turn up to
// it, as their directories state it (the library writes no byte past a stated size), with a
// margin: so a full disk is met by the same archive as in a run without staging.
bool ArchivesAhead::RoomToStage(int index) const {
    const std::optional<uint64_t> free = FreeBytes();
    if (!free) return false;
    uint64_t needed = 0;
    for (int i = std::max(taken_, 1); i <= index; ++i) needed += staging_->stated[static_cast<size_t>(i)];
    return *free >= needed + Margin(needed);
}

std::optional<ArchivesAhead::Identity> ArchivesAhead::IdentityOf(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Identity{st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void ArchivesAhead::Remove(const std::string &name) { safe_output::RemoveFolderWhole(staging_->output_fd, name); }

void ArchivesAhead::Work() {
    for (;;) {
        int index;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                return stop_ || space_short_ || next_ > last_ ||
                       (next_ <= taken_ + depth_ &&
                        (!staging_ || staged_bytes_ == 0 ||
                         staged_bytes_ + staging_->stated[static_cast<size_t>(next_)] <= kMostStagedBytes));
            });
            if (stop_ || space_short_ || next_ > last_) return;
            index = next_++;
            // Small archives are done sooner in their turn than staged and moved.
            if (staging_ &&
                (staging_->stated[static_cast<size_t>(index)] < staging_->least_staged || !RoomToStage(index)))
                continue;
            running_.insert(index);
            if (staging_) staged_bytes_ += staging_->stated[static_cast<size_t>(index)];
        }
        if (staging_)
            Stage(index);
        else
            Test(index);
        {
            std::lock_guard lock(mutex_);
            running_.erase(index);
            if (staging_ && !staged_.contains(index))
                staged_bytes_ -= std::min(staged_bytes_, staging_->stated[static_cast<size_t>(index)]);
        }
        changed_.notify_all();
    }
}

void ArchivesAhead::Test(int index) {
    auto recording = std::make_unique<UnzipRecording>();
    UnzipRequestRecord request = request_;
    request.zip_file_name = paths_[static_cast<size_t>(index)];
    RecordUnzipCall(&library_, request, stop_, *recording);
    std::lock_guard lock(mutex_);
    done_[index] = std::move(recording);
}

void ArchivesAhead::Stage(int index) {
    Staged staged;
    staged.name = safe_output::StagingFolderName(UnguessableNumber());
    // Taken before the archive is read: a change from here to its turn shows.
    staged.identity = IdentityOf(paths_[static_cast<size_t>(index)]);
    if (!staged.identity || ::mkdirat(staging_->output_fd, staged.name.c_str(), 0700) != 0) return;
    UnzipRequestRecord request = request_;
    request.zip_file_name = paths_[static_cast<size_t>(index)];
    request.staging = UZ_STAGING_STAGE;
    request.staging_dir = staging_->output_for_library + staged.name + "/";
    const int32_t code = StageUnzipCall(library_, request, stop_);
    // A full disk: what was staged goes at once, and nothing more is staged in this run.
    staged.usable = code != UZ_DISK_FULL && !stop_;
    std::lock_guard lock(mutex_);
    if (code == UZ_DISK_FULL) space_short_ = true;
    staged_[index] = std::move(staged);
    if (!staged_[index].usable) {
        Remove(staged_[index].name);
        staged_.erase(index);
    }
}

ArchivesAhead::Ahead ArchivesAhead::Take(int index) {
    std::unique_lock lock(mutex_);
    taken_ = std::max(taken_, index);
    if (index >= next_) {
        // Not started: the run's own; the threads go on after it.
        next_ = index + 1;
        changed_.notify_all();
        return {};
    }
    changed_.notify_all();
    changed_.wait(lock, [&] { return !running_.contains(index); });
    Ahead ahead;
    if (auto found = done_.find(index); found != done_.end()) {
        std::unique_ptr<UnzipRecording> recording = std::move(found->second);
        done_.erase(found);
        if (!recording->asked && !recording->stopped) ahead.recording = std::move(recording);
    }
    if (auto found = staged_.find(index); found != staged_.end()) {
        staged_bytes_ -= std::min(staged_bytes_, staging_->stated[static_cast<size_t>(index)]);
        changed_.notify_all();
        // An archive changed since it was staged is extracted from what it holds now.
        if (found->second.usable && found->second.identity == IdentityOf(paths_[static_cast<size_t>(index)])) {
            ahead.staging_dir = staging_->output_for_library + found->second.name + "/";
        } else {
            Remove(found->second.name);
            staged_.erase(found);
        }
    }
    return ahead;
}

void ArchivesAhead::Done(int index) {
    std::lock_guard lock(mutex_);
    if (auto found = staged_.find(index); found != staged_.end()) {
        Remove(found->second.name);
        staged_.erase(found);
    }
}

}  // namespace zelk
