#pragma once

// Reading every message of a file with the chunks unpacked, checked and handed out on several
// threads. The result is the same as Reader::read_messages gives: the same messages, the same
// problems in the same order. What depends on file order (channel definitions, problems, the
// caller's in-order step) happens on the calling thread, in file order.

#include "mcap/reader.hpp"

#include <cstddef>
#include <functional>

namespace zavrin::mcap {

// The file is read in units: one chunk, or one record outside chunks. Each unit in flight owns
// a slot, numbered below `parallel_read_slots()`; the caller keeps its per-unit output per slot.
struct ParallelReadHandlers {
    // Any thread: the unit in `slot` starts handing out messages; forget what the slot held.
    // A unit may start again on the calling thread when a channel it uses was redefined.
    std::function<void(std::size_t slot)> on_unit_start;
    // Any thread, never two at once for one slot: the unit's messages, in file order.
    std::function<void(std::size_t slot, const MessageView& message)> on_message;
    // The calling thread, in file order, after every message of the unit was handed out and
    // every problem up to the unit's end was reported. Returning false stops the reading.
    std::function<bool(std::size_t slot)> on_unit_done;
};

// How many slots a parallel read uses: a few per thread, bounded so that the chunks in flight
// stay a small part of the memory a whole-file load needs.
std::size_t parallel_read_slots();

// As Reader::read_messages over `range`, with the handlers above. Exceptions thrown by a
// handler (exhausted memory) leave the call.
Status read_messages_parallel(Reader& reader, const ParallelReadHandlers& handlers,
                              const ProblemCallback& on_problem, TimeRange range = {});

}  // namespace zavrin::mcap
