#include "platform/thread_priority.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zavrin::platform {

int nice_value_for(ThreadPriority priority) {
    switch (priority) {
    case ThreadPriority::Lowest:
        return 19;
    case ThreadPriority::BelowNormal:
        return 5;
    case ThreadPriority::Normal:
        return 0;
    case ThreadPriority::AboveNormal:
        return -5;
    case ThreadPriority::Highest:
        return -10;
    }
    return 0;
}

bool set_current_thread_priority(ThreadPriority priority) {
    // On Linux a thread's nice value is set through its thread id with PRIO_PROCESS.
    const auto thread_id = static_cast<id_t>(syscall(SYS_gettid));
    return setpriority(PRIO_PROCESS, thread_id, nice_value_for(priority)) == 0;
}

}  // namespace zavrin::platform
