#pragma once

// How much memory loading a whole session takes, judged before it is loaded.

#include "mcap/reader.hpp"
#include "replay/session_stream.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zavrin::replay {

// Below this much memory left the load stops rather than push the system into swapping or
// the out-of-memory killer.
inline constexpr std::uint64_t kSessionLoadMemoryFloor = 64ull * 1024 * 1024;

struct SessionFootprint {
    std::uint64_t bytes = 0;          // memory the loaded session needs, about
    std::uint64_t message_count = 0;  // messages the summary lists; 0 when unknown
    bool from_summary = false;        // false: a lower bound from the file size alone
};

// From the summary section when the file was closed properly (the chunks' unpacked sizes and
// the message count); otherwise the file's size, which is what it needs at least.
SessionFootprint estimate_session_footprint(mcap::Reader& reader);

// The memory this machine has left: MemAvailable, capped by the cgroup's limit; none when unknown.
std::optional<std::uint64_t> system_available_memory();

// The sentence refusing a load that needs `needed` bytes with `available` left; empty when
// it fits or when the available memory is unknown.
std::string memory_refusal(std::uint64_t needed, std::optional<std::uint64_t> available);

// Memory a processing run over a streamed session needs, about: the camera frames it keeps,
// the packets on their way from the file to the mapping, and the map with the copy of it the
// deliverables are written from. The map keeps a small share of the points the sensor sent
// (the scan and map voxels thin them), and never more than the mapping's point budget (0: none).
std::uint64_t streamed_processing_footprint(const SessionOutline& outline, std::uint64_t frame_bytes,
                                            std::uint64_t packets_in_flight, std::uint64_t map_point_budget);

// The sentence refusing a processing run that needs `needed` bytes with `available` left; empty
// when it fits or when the available memory is unknown.
std::string processing_memory_refusal(std::uint64_t needed, std::optional<std::uint64_t> available);

// The sentence for a load stopped because memory ran out on the way.
std::string memory_exhausted_text(std::uint64_t packets_read);

}  // namespace zavrin::replay
