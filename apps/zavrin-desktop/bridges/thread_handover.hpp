#pragma once

// Work a bridge hands to another thread through Qt (its thread pool, its event queue) is ordered
// by locks and counts inside Qt Core. Debian's Qt is not built with ThreadSanitizer, so the
// checker cannot see that ordering and would read every such hand-over as a race. These two calls
// tell it about the ordering Qt provides, at the two ends of one hand-over named by an address;
// in any other build they are nothing.
//
// Call hand_over(key) on the giving thread after the last write the other thread may read, and
// before the call into Qt that passes the work on; call take_over(key) on the receiving thread
// before its first read. The pair says nothing that Qt does not guarantee already.

#if defined(__SANITIZE_THREAD__)
#define ZAVRIN_THREAD_HANDOVER_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZAVRIN_THREAD_HANDOVER_CHECKED 1
#endif
#endif

#ifdef ZAVRIN_THREAD_HANDOVER_CHECKED
#include <sanitizer/tsan_interface.h>
#endif

namespace zavrin::desktop {

inline void hand_over([[maybe_unused]] const void* key) {
#ifdef ZAVRIN_THREAD_HANDOVER_CHECKED
    __tsan_release(const_cast<void*>(key));
#endif
}

inline void take_over([[maybe_unused]] const void* key) {
#ifdef ZAVRIN_THREAD_HANDOVER_CHECKED
    __tsan_acquire(const_cast<void*>(key));
#endif
}

}  // namespace zavrin::desktop
