#pragma once

namespace zavrin::platform {

enum class ThreadPriority { Lowest, BelowNormal, Normal, AboveNormal, Highest };

// Sets the calling thread's scheduling priority, best effort: lowering always works, raising
// needs privileges the process may not have. Returns whether the system accepted it.
bool set_current_thread_priority(ThreadPriority priority);

// The nice value used for a priority (lower is more urgent).
int nice_value_for(ThreadPriority priority);

}  // namespace zavrin::platform
