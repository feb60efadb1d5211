#pragma once

#include <cstdint>
#include <optional>

namespace zavrin::replay {

// Packets [first, end) of the session to hand to the mapping worker.
struct PacketRange {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

// Where playback stands (`current`, the packet shown) and how much of the session the mapping
// worker has been given (`submitted`, always a prefix). Browsing moves `current` only, so the
// mapped prefix never shrinks.
struct ReplayCursor {
    std::uint64_t count = 0;      // packets of the loaded session
    std::uint64_t current = 0;    // below `count` whenever `count` is not 0
    std::uint64_t submitted = 0;  // at most `count`

    void reset(std::uint64_t n);
    void seek(std::uint64_t i);
    void step_back();
    void step_forward();
    // 1-based position of the shown packet; 0 for an empty session.
    std::uint64_t shown_position() const;
    // Caught up: hands over the next packet and moves along with it. Otherwise only moves
    // `current` one packet forward (towards `submitted`, or on towards the end).
    std::optional<PacketRange> next_step();
    void clamp_submitted(std::uint64_t n);
};

}  // namespace zavrin::replay
