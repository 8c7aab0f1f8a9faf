// test_ahead.cpp: threads that test the run's later archives and keep their recordings.
#include "main_window/test_ahead.h"

#include "backends/zip/unzip_library.h"

namespace zelk {

TestAhead::TestAhead(const UnzipEntryPoints &library, const UnzipRequestRecord &request, std::vector<std::string> paths,
                     int first, int last, unsigned threads, int depth)
    : library_(library), request_(request), paths_(std::move(paths)), last_(last), depth_(depth), next_(first) {
    taken_ = first - 1;
    for (unsigned i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (...) {
            break;  // fewer threads: the run does the rest itself
        }
    }
}

TestAhead::~TestAhead() {
    stop_ = true;
    {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }
    for (std::thread &t : threads_) t.join();
}

void TestAhead::Work() {
    for (;;) {
        int index;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || next_ > last_ || next_ <= taken_ + depth_; });
            if (stop_ || next_ > last_) return;
            index = next_++;
            running_[index] = true;
        }
        auto recording = std::make_unique<UnzipRecording>();
        UnzipRequestRecord request = request_;
        request.zip_file_name = paths_[static_cast<size_t>(index)];
        RecordUnzipCall(&library_, request, stop_, *recording);
        {
            std::lock_guard lock(mutex_);
            running_.erase(index);
            done_[index] = std::move(recording);
        }
        changed_.notify_all();
    }
}

std::unique_ptr<UnzipRecording> TestAhead::Take(int index) {
    std::unique_lock lock(mutex_);
    taken_ = std::max(taken_, index);
    if (index >= next_) {
        // Not started: the run's own; the threads go on after it.
        next_ = index + 1;
        changed_.notify_all();
        return nullptr;
    }
    changed_.notify_all();
    changed_.wait(lock, [&] { return !running_.contains(index); });
    auto found = done_.find(index);
    if (found == done_.end()) return nullptr;
    std::unique_ptr<UnzipRecording> recording = std::move(found->second);
    done_.erase(found);
    if (recording->asked || recording->stopped) return nullptr;
    return recording;
}

}  // namespace zelk
