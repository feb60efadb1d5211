/*
 * Splits loops and background tasks over threads, with one of two back ends chosen at compile
 * time. The usual build hands ranges and tasks to oneTBB; a ThreadSanitizer build starts plain
 * threads, which claim loop pieces from a shared counter. In that second build a failure is parked
 * in a FirstFailure by whichever thread meets it, and rethrown in the caller after the threads are
 * joined. parallel_each and the TaskGroup constructor and destructor are shared by both, so each
 * back end must supply parallel_ranges, TaskGroup::Tasks, run and wait.
 */
#include "platform/parallel_work.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define ZAVRIN_PARALLEL_ON_OWN_THREADS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZAVRIN_PARALLEL_ON_OWN_THREADS 1
#endif
#endif

namespace zavrin::platform {

// The lower bound is applied while the value is still signed, so the result is at least 1 and a
// loop has a thread to run on.
std::size_t parallel_width() {
    return static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
}

void parallel_each(std::size_t count, const std::function<void(std::size_t i)>& body) {
    parallel_ranges(count, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i != end; ++i) body(i);
    });
}

#ifndef ZAVRIN_PARALLEL_ON_OWN_THREADS

bool parallel_work_on_own_threads() {
    return false;
}

void parallel_ranges(std::size_t count, std::size_t grain,
                     const std::function<void(std::size_t begin, std::size_t end)>& body) {
    // blocked_range requires a positive grain size, so a grain of 0 is raised to 1.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, std::max<std::size_t>(grain, 1)),
        [&](const tbb::blocked_range<std::size_t>& range) { body(range.begin(), range.end()); });
}

struct TaskGroup::Tasks {
    tbb::task_group group;
};

void TaskGroup::run(std::function<void()> task) {
    tasks_->group.run(std::move(task));
}

void TaskGroup::wait() {
    tasks_->group.wait();
}

#else

bool parallel_work_on_own_threads() {
    return true;
}

namespace {

// The first failure of the pieces of one loop or group; the others are dropped, as TBB does.
class FirstFailure {
public:
    void keep_current() {
        const std::lock_guard hold(lock_);
        if (!failure_) failure_ = std::current_exception();
        failed_.store(true);
    }
    bool failed() const { return failed_.load(); }
    // Takes the failure out under the lock and rethrows after releasing it. The exchange also
    // resets the state, so a group that has thrown once can be used again.
    void throw_if_any() {
        std::exception_ptr failure;
        {
            const std::lock_guard hold(lock_);
            failure = std::exchange(failure_, nullptr);
            failed_.store(false);
        }
        if (failure) std::rethrow_exception(failure);
    }

private:
    std::mutex lock_;
    std::exception_ptr failure_;
    std::atomic<bool> failed_{false};
};

}  // namespace

void parallel_ranges(std::size_t count, std::size_t grain,
                     const std::function<void(std::size_t begin, std::size_t end)>& body) {
    grain = std::max<std::size_t>(grain, 1);
    // Division rounded up without adding to count first, which could overflow. With count 10 and
    // grain 4 this gives 3 pieces: [0, 4), [4, 8) and [8, 10). A count of 0 gives no pieces and
    // body is not called.
    const std::size_t pieces = count / grain + (count % grain != 0 ? 1 : 0);
    const std::size_t threads = std::min(pieces, parallel_width());
    std::atomic<std::size_t> next_piece{0};
    FirstFailure failure;
    // Each thread takes whichever piece is next, so a slow piece does not hold up the others.
    const auto take_pieces = [&] {
        // An exception leaving a std::thread's function would end the program, so it is kept here.
        // Once failed() is true the other threads take no further piece, though one already
        // running finishes.
        try {
            for (std::size_t piece = next_piece++; piece < pieces && !failure.failed();
                 piece = next_piece++) {
                const std::size_t begin = piece * grain;
                body(begin, std::min(count, begin + grain));
            }
        } catch (...) {
            failure.keep_current();
        }
    };
    std::vector<std::thread> helpers;
    try {
        // Counts from 1 because the calling thread takes pieces too.
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(take_pieces);
    } catch (const std::system_error&) {
        // With fewer threads than asked for, the ones there are take every piece.
    }
    take_pieces();
    for (std::thread& helper : helpers) helper.join();
    failure.throw_if_any();
}

struct TaskGroup::Tasks {
    struct Running {
        std::thread thread;
        // Shared with the thread itself, so the flag stays valid when the vector moves its entries
        // or erases them.
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::vector<Running> running;
    FirstFailure failure;

    // A group restarted many times keeps only the threads still running.
    void join_ended() {
        std::erase_if(running, [](Running& task) {
            if (!task.ended->load()) return false;
            // A std::thread must be joined before it is destroyed or assigned over, so this comes
            // before the erase. The flag is already set, so the join is short.
            task.thread.join();
            return true;
        });
    }
};

void TaskGroup::run(std::function<void()> task) {
    tasks_->join_ended();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The thread refers to the Tasks object, not to the TaskGroup. That object outlives the thread
    // because the destructor waits first.
    Tasks& tasks = *tasks_;
    std::thread thread([&tasks, ended, task = std::move(task)] {
        try {
            task();
        } catch (...) {
            tasks.failure.keep_current();
        }
        ended->store(true);
    });
    tasks_->running.push_back({std::move(thread), std::move(ended)});
}

void TaskGroup::wait() {
    for (Tasks::Running& task : tasks_->running) task.thread.join();
    // Cleared before the possible throw, so a later wait() does not join the same threads twice.
    tasks_->running.clear();
    tasks_->failure.throw_if_any();
}

#endif

TaskGroup::TaskGroup() : tasks_(std::make_unique<Tasks>()) {}

TaskGroup::~TaskGroup() {
    // A destructor that lets an exception out ends the program, and wait() rethrows what a task
    // threw.
    try {
        wait();
    } catch (...) {
        // Nobody is left to hear of it.
    }
}

}  // namespace zavrin::platform
