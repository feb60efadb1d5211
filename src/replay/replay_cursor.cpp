/*
 * Keeps two indices into a session inside `count`; a move that would leave the range is dropped,
 * so the position stays where it was.
 */
#include "replay/replay_cursor.hpp"

#include <algorithm>

namespace zavrin::replay {

void ReplayCursor::reset(std::uint64_t n) {
    count = n;
    current = 0;
    submitted = 0;
}

void ReplayCursor::seek(std::uint64_t i) {
    if (i < count) current = i;
}

void ReplayCursor::step_back() {
    if (current != 0) --current;
}

void ReplayCursor::step_forward() {
    if (current + 1 < count) ++current;
}

std::uint64_t ReplayCursor::shown_position() const {
    if (count == 0) return 0;
    return std::min(count, current + 1);
}

std::optional<PacketRange> ReplayCursor::next_step() {
    if (count == 0) return std::nullopt;
    if (submitted == current && submitted < count) {
        const PacketRange range{submitted, submitted + 1};
        ++submitted;
        // On the last packet `current` stays put while `submitted` reaches `count`: with count 3
        // and both at 2, the range is [2, 3).
        if (current + 1 < count) ++current;
        return range;
    }
    step_forward();
    return std::nullopt;
}

void ReplayCursor::clamp_submitted(std::uint64_t n) {
    submitted = std::min(count, n);
}

}  // namespace zavrin::replay
