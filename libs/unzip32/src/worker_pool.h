// worker_pool.h: the workers that run one call's member jobs, and the wait for one job's end.
//
// The workers are tasks on the process's cached threads (thread_cache.h): a call borrows
// them for its length, and their decoder state stays with the threads from call to call.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "member_job.h"
#include "thread_cache.h"

namespace unzip32 {

class Pool {
public:
    Pool(unsigned threads, std::span<const uint8_t> archive, bool mapped, const std::atomic<bool> &cancel)
        : archive_(archive), mapped_(mapped), cancel_(cancel) {
        if (threads > 0) workers_ = start_tasks(group_, threads, [this] { work(); });
    }
    ~Pool() {
        flush();
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        group_.wait();
    }
    bool inline_only() const { return workers_ == 0; }
    // Jobs are handed over in runs, as the workers take them: a wake-up for every small
    // member cost more than its work (20,000 tiny members tested three times slower on four
    // workers than on one, most of it futex calls). A run goes out once it is full, and
    // before the calling thread waits for any job.
    void submit(JobRef job) {
        pending_bytes_ += job->member->compressed_size;
        pending_.push_back(std::move(job));
        if (pending_.size() >= kBatchMembers || pending_bytes_ >= kBatchBytes) flush();
    }
    void flush() {
        if (pending_.empty()) return;
        {
            std::lock_guard lock(mutex_);
            for (JobRef &job : pending_) queue_.push_back(std::move(job));
        }
        pending_.clear();
        pending_bytes_ = 0;
        wake_.notify_one();
    }
    void wait(Job &job) {
        flush();
        std::unique_lock lock(mutex_);
        awaited_ = &job;
        finished_.wait(lock, [&] { return job.done.load(); });
        awaited_ = nullptr;
    }
    static void run(Job &job, std::span<const uint8_t> archive, bool mapped, Scratch &scratch,
                    const std::atomic<bool> &cancel) {
        try {
            run_member(job, archive, mapped, scratch, cancel);
        } catch (const std::bad_alloc &) {
            fail(job, UZ_NO_MEMORY, "out of memory");
        } catch (...) {
            fail(job, UZ_NO_MEMORY, "out of memory or another internal failure");
        }
    }

private:
    // Workers take runs of consecutive small members at once: handing over one member costs a
    // few microseconds, as much as inflating a small text file.
    static constexpr size_t kBatchMembers = 32;
    static constexpr uint64_t kBatchBytes = uint64_t(256) << 10;

    void work() {
        std::vector<JobRef> batch;
        for (;;) {
            batch.clear();
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
                if (queue_.empty()) return;
                uint64_t bytes = 0;
                while (!queue_.empty() && batch.size() < kBatchMembers && bytes < kBatchBytes) {
                    bytes += queue_.front()->member->compressed_size;
                    batch.push_back(std::move(queue_.front()));
                    queue_.pop_front();
                }
            }
            for (JobRef &job : batch) {
                try {
                    run(*job, archive_, mapped_, thread_scratch(), cancel_);
                } catch (...) {
                    fail(*job, UZ_NO_MEMORY, "out of memory");
                }
                bool wake;
                {
                    std::lock_guard lock(mutex_);
                    job->done = true;
                    wake = awaited_ == job.get();
                }
                // Only the job the calling thread waits for is worth a wake-up.
                if (wake) finished_.notify_all();
            }
        }
    }

    std::span<const uint8_t> archive_;
    bool mapped_;
    const std::atomic<bool> &cancel_;
    TaskGroup group_;
    unsigned workers_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::deque<JobRef> queue_;
    std::vector<JobRef> pending_;  // the calling thread's run not yet handed over
    uint64_t pending_bytes_ = 0;
    Job *awaited_ = nullptr;
    bool closing_ = false;
};

}  // namespace unzip32
