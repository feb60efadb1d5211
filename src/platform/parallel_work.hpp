#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace zavrin::platform {

// The parallel loops and background tasks of the cloud editor and the point readers. They run on
// oneTBB's shared pool. A ThreadSanitizer build runs them on threads of this library instead: the
// Debian libtbb is not built for the checker, which therefore cannot see how TBB hands a loop's
// pieces between its threads and back, and held to one TBB thread it would never see two of our
// pieces side by side. Plain threads, started and joined in instrumented code, order everything
// the checker needs to know and leave every access of the pieces themselves checked.

// Whether this build runs the loops below on its own threads (a ThreadSanitizer build).
bool parallel_work_on_own_threads();

// How many pieces of a loop may run at once from here: the concurrency of the caller's TBB arena,
// which the shared pool limit and any arena the caller runs in set.
std::size_t parallel_width();

// Calls body(begin, end) for consecutive ranges that together cover [0, count) once each, side by
// side; a range holds at least grain indices unless it is the last. What a body throws is thrown
// here once every running piece has ended.
void parallel_ranges(std::size_t count, std::size_t grain,
                     const std::function<void(std::size_t begin, std::size_t end)>& body);

// Calls body(i) once for every i in [0, count), side by side.
void parallel_each(std::size_t count, const std::function<void(std::size_t i)>& body);

// Tasks that run beside their starter until waited for. wait() throws what a task threw.
// Not thread-safe itself: one thread starts the tasks and waits for them.
class TaskGroup {
public:
    TaskGroup();
    ~TaskGroup();  // waits for the tasks still running; what they threw is dropped
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void run(std::function<void()> task);
    void wait();

private:
    struct Tasks;
    std::unique_ptr<Tasks> tasks_;
};

}  // namespace zavrin::platform
