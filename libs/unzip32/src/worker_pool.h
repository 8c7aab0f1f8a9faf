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
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        group_.wait();
    }
    bool inline_only() const { return workers_ == 0; }
    void submit(JobRef job) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(job));
        }
        wake_.notify_one();
    }
    void wait(Job &job) {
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
    Job *awaited_ = nullptr;
    bool closing_ = false;
};

}  // namespace unzip32
