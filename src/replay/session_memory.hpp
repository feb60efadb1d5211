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

// Reads the summary section of a file that was closed properly into the reader, so that its
// reading resumes at the next indexed chunk after damage; false for a file without one (an
// interrupted recording, which the library would otherwise scan whole to rebuild one).
bool read_closing_summary(mcap::Reader& reader);

// From the summary section when the file was closed properly (the chunks' unpacked sizes and
// the message count); otherwise the file's size, which is what it needs at least.
SessionFootprint estimate_session_footprint(mcap::Reader& reader);

// The memory this machine has left: MemAvailable, capped by the cgroup's limit; none when unknown.
std::optional<std::uint64_t> system_available_memory();

// The sentence refusing a load that needs `needed` bytes with `available` left; empty when
// it fits or when the available memory is unknown.
std::string memory_refusal(std::uint64_t needed, std::optional<std::uint64_t> available);

// The memory a processing run over a streamed session needs free when it starts: what it holds
// whatever the recording shows (the camera frames it keeps, the packets on their way from the
// file to the mapping, the mapping's working set before its map grows) and the floor it keeps
// free to its end. The map grows beyond that with the ground the recording covers, which no
// outline tells: the run watches the memory left as it maps (processing_memory_exhausted_text)
// and before it writes the map (map_writing_memory_refusal), and stops with a sentence rather
// than being ended by the system.
std::uint64_t streamed_processing_footprint(const SessionOutline& outline, std::uint64_t frame_bytes,
                                            std::uint64_t packets_in_flight);

// The sentence refusing to write the map of `map_points` points, whose copy and the files'
// buffers would not fit in the memory `available`; empty when they fit or it is unknown.
std::string map_writing_memory_refusal(std::uint64_t map_points, bool coloured,
                                       std::optional<std::uint64_t> available);

// The sentence refusing a processing run that needs `needed` bytes with `available` left; empty
// when it fits or when the available memory is unknown.
std::string processing_memory_refusal(std::uint64_t needed, std::optional<std::uint64_t> available);

// The sentence for a processing run stopped because memory ran out on the way, after `mapped`
// of the recording's `packets`.
std::string processing_memory_exhausted_text(std::uint64_t mapped, std::uint64_t packets);

// The sentence for a load stopped because memory ran out on the way.
std::string memory_exhausted_text(std::uint64_t packets_read);

}  // namespace zavrin::replay
