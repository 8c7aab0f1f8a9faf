// thread_cache.h: the engine's threads, started once and kept for the process's life.
//
// Invariant: a task given to `start` runs exactly once, on a thread of the cache, and
// `TaskGroup::wait` returns only after every task of the group has returned. Threads are
// never ended: a batch run calls the engine once per archive, and starting and ending
// workers and helpers for every archive cost more system time than their work on small
// archives; parked threads cost nothing but their stacks. (The shared object is linked
// with -z nodelete, so that no dlclose can pull the code from under them.)
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace unzip32 {

// Tasks started together, waited for together.
class TaskGroup {
public:
    TaskGroup() = default;
    ~TaskGroup() { wait(); }
    TaskGroup(const TaskGroup &) = delete;
    TaskGroup &operator=(const TaskGroup &) = delete;
    void wait();

    // For the cache: a task of the group queued, a task of the group returned.
    void one_more() {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    void one_done();

private:
    std::mutex mutex_;
    std::condition_variable done_;
    size_t running_ = 0;
};

// Runs `task` on `n` threads of the cache (starting threads when too few are parked).
// Returns how many started: fewer only when the system refuses a new thread.
unsigned start_tasks(TaskGroup &group, unsigned n, std::function<void()> task);

}  // namespace unzip32
