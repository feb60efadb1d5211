// Linked into every test program of a ThreadSanitizer build. The Debian libtbb is not built with
// the checker, so the hand-over of a parallel loop's work between its threads and back to the
// caller happens where the checker cannot see it, and every result a loop writes reads as a race.
// With one thread allowed, TBB runs each loop on the thread that starts it; the hand-overs between
// our own threads (rings, pump, recorder, mapping worker, stores, jobs) stay fully checked. The
// editor's parallel edits and the point readers' block decoders go through
// platform/parallel_work.hpp, which in this build runs them on plain threads side by side, so
// their pieces are checked against each other too.
#include <oneapi/tbb/global_control.h>

namespace {

const tbb::global_control one_tbb_thread(tbb::global_control::max_allowed_parallelism, 1);

}  // namespace
