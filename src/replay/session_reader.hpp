#pragma once

// Reading a session file back: whole (`read_session`) or as a stream of packets
// (`stream_all`).

#include "domain/raw_packet.hpp"
#include "replay/session_contents.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace zavrin::replay {

// Packets read so far and bytes of message payload read so far (camera messages included).
// Called every 20,000 packets and once at the end.
using SessionProgress = std::function<void(std::uint64_t packets, std::uint64_t payload_bytes)>;
using PacketCallback = std::function<void(domain::RawPacket&&)>;
// Bytes of memory the process may still use; nothing when unknown.
using AvailableMemoryQuery = std::function<std::optional<std::uint64_t>()>;

// Loads the whole session. A missing, unreadable or damaged file is reported in `error`, never
// thrown. A session that would not fit in the memory still available is refused with a
// sentence in `error` instead of being loaded until the system kills the program.
SessionContents read_session(const std::filesystem::path& path, const SessionProgress& progress = {});

// As read_session, with the memory query given (tests).
SessionContents read_session(const std::filesystem::path& path, const SessionProgress& progress,
                             const AvailableMemoryQuery& available_memory);

// Hands every packet message to `on_packet` in file order without keeping any. Problems go to
// standard error as "[replay]" lines.
void stream_all(const std::filesystem::path& path, const PacketCallback& on_packet,
                const SessionProgress& progress = {});

}  // namespace zavrin::replay
