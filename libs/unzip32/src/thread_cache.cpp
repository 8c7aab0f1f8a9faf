// thread_cache.cpp: parked threads that run the engine's tasks.
#include "thread_cache.h"

#include <deque>
#include <memory>
#include <thread>

namespace unzip32 {

namespace {

struct Task {
    std::function<void()> run;
    TaskGroup *group;
};

class ThreadCache {
public:
    unsigned start(TaskGroup &group, unsigned n, const std::function<void()> &task) {
        unsigned started = 0;
        std::unique_lock lock(mutex_);
        for (; started < n; ++started) {
            if (idle_ <= queue_.size()) {
                try {
                    std::thread(&ThreadCache::work, this).detach();
                    ++idle_;
                } catch (...) {
                    break;  // no thread: the caller does the work itself
                }
            }
            group.one_more();
            queue_.push_back({task, &group});
        }
        lock.unlock();
        if (started == 1)
            wake_.notify_one();
        else if (started > 1)
            wake_.notify_all();
        return started;
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            Task task = std::move(queue_.front());
            queue_.pop_front();
            --idle_;
            lock.unlock();
            try {
                task.run();
            } catch (...) {
                // Tasks report their own failures; nothing may end a cached thread.
            }
            task.group->one_done();
            lock.lock();
            ++idle_;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    size_t idle_ = 0;  // threads parked or about to take a queued task
};

// Never destroyed: detached threads wait on it until the process ends.
ThreadCache &cache() {
    static ThreadCache *c = new ThreadCache;
    return *c;
}

}  // namespace

void TaskGroup::wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return running_ == 0; });
}

void TaskGroup::one_done() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) done_.notify_all();
}

unsigned start_tasks(TaskGroup &group, unsigned n, std::function<void()> task) { return cache().start(group, n, task); }

}  // namespace unzip32
