#include "replay/session_memory.hpp"

#include "domain/raw_packet.hpp"
#include "platform/byte_order.hpp"
#include "platform/memory_info.hpp"

#include <algorithm>
#include <cstring>

namespace zavrin::replay {

namespace {

// What one loaded message costs beyond its payload: its RawPacket and the allocator's header.
constexpr std::uint64_t kPerMessageOverhead = sizeof(domain::RawPacket) + 16;

// What the mapping holds before its map grows: the odometry's filter and voxel map, the start
// trials' own, the scheduler's threads and the reader's chunk in flight. "process" over a 60 s
// recording of the Avia-rate rig took about 20 MiB over the loaded outline until its first
// keyframe.
constexpr std::uint64_t kMappingWorkingSet = 24ull * 1024 * 1024;
// What writing a map point takes beyond the mapping's own store: the copy the files are written
// from (position, intensity, flag, time: 34 bytes), its positions in the writers' form (24) and
// the writer's own share; a colour adds 12.
constexpr std::uint64_t kBytesPerWrittenPoint = 64;
constexpr std::uint64_t kBytesPerWrittenColour = 12;

// The file was closed with a summary section: it ends in the magic, and the footer before it
// (20 bytes of body) names where the summary starts.
bool has_summary_section(mcap::Input& input) {
    constexpr std::uint64_t kFooterAndMagic = mcap::kRecordPrefixSize + mcap::kFooterBodySize + 8;
    std::uint8_t tail[kFooterAndMagic];
    if (input.size() < 8 + kFooterAndMagic ||
        !input.read(input.size() - kFooterAndMagic, kFooterAndMagic, tail)) {
        return false;
    }
    if (std::memcmp(tail + kFooterAndMagic - 8, mcap::kMagic, 8) != 0) return false;
    return platform::load_le<std::uint64_t>(tail + mcap::kRecordPrefixSize) != 0;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t saturating_multiply(std::uint64_t count, std::uint64_t each) {
    return each != 0 && count > UINT64_MAX / each ? UINT64_MAX : count * each;
}

std::uint64_t megabytes(std::uint64_t bytes) {
    return bytes / (1024 * 1024) + (bytes % (1024 * 1024) != 0 ? 1 : 0);
}

// "this <what> needs about N MB of memory to <use>, but only M MB is available; ..."; empty when
// it fits or when the available memory is unknown.
std::string refusal_for(const char* what, const char* use, const char* elsewhere, std::uint64_t needed,
                        std::optional<std::uint64_t> available) {
    if (!available || needed <= *available) return {};
    return std::string("this ") + what + " needs about " + std::to_string(megabytes(needed)) +
           " MB of memory to " + use + ", but only " + std::to_string(*available / (1024 * 1024)) +
           " MB is available; close other programs or " + elsewhere + " it on a computer with more memory";
}

}  // namespace

bool read_closing_summary(mcap::Reader& reader) {
    mcap::Input* input = reader.input();
    if (input == nullptr || !has_summary_section(*input)) return false;
    return reader.read_summary([](const mcap::Status&) {}).ok() && reader.summary().from_summary_section;
}

SessionFootprint estimate_session_footprint(mcap::Reader& reader) {
    SessionFootprint footprint;
    mcap::Input* input = reader.input();
    if (input == nullptr) return footprint;
    footprint.bytes = input->size();
    // Without a summary section the library would rebuild one by reading the whole file, which
    // would double the cost of the load.
    if (!read_closing_summary(reader)) return footprint;
    const mcap::Summary& summary = reader.summary();
    std::uint64_t unpacked = 0;
    for (const auto& chunk : summary.chunk_indexes)
        unpacked = saturating_add(unpacked, chunk.uncompressed_size);
    if (summary.chunk_indexes.empty()) unpacked = input->size();
    const std::uint64_t messages = summary.statistics ? summary.statistics->message_count : 0;
    footprint.bytes = saturating_add(unpacked, saturating_multiply(messages, kPerMessageOverhead));
    footprint.message_count = messages;
    footprint.from_summary = true;
    return footprint;
}

std::optional<std::uint64_t> system_available_memory() {
    const auto memory = platform::physical_memory();
    if (!memory) return std::nullopt;
    return memory->available_bytes;
}

std::string memory_refusal(std::uint64_t needed, std::optional<std::uint64_t> available) {
    return refusal_for("session", "load", "open", needed, available);
}

std::uint64_t streamed_processing_footprint(const SessionOutline& outline, std::uint64_t frame_bytes,
                                            std::uint64_t packets_in_flight) {
    std::uint64_t needed = saturating_add(frame_bytes, kMappingWorkingSet + kSessionLoadMemoryFloor);
    if (outline.packet_count == 0) return needed;
    const std::uint64_t mean_packet = outline.packet_bytes / outline.packet_count + kPerMessageOverhead;
    const std::uint64_t in_flight = std::min(packets_in_flight, outline.packet_count);
    return saturating_add(needed, in_flight * mean_packet);
}

std::string map_writing_memory_refusal(std::uint64_t map_points, bool coloured,
                                       std::optional<std::uint64_t> available) {
    const std::uint64_t per_point = kBytesPerWrittenPoint + (coloured ? kBytesPerWrittenColour : 0);
    const std::uint64_t needed =
        saturating_add(saturating_multiply(map_points, per_point), kSessionLoadMemoryFloor);
    if (!available || needed <= *available) return {};
    return "memory ran out: writing the map of " + std::to_string(map_points) + " points needs about " +
           std::to_string(megabytes(needed)) + " MB more, but only " +
           std::to_string(*available / (1024 * 1024)) +
           " MB is left; close other programs or process it on a computer with more memory";
}

std::string processing_memory_refusal(std::uint64_t needed, std::optional<std::uint64_t> available) {
    return refusal_for("recording", "process", "process", needed, available);
}

std::string processing_memory_exhausted_text(std::uint64_t mapped, std::uint64_t packets) {
    return "memory ran out after " + std::to_string(mapped) + " of this recording's " +
           std::to_string(packets) +
           " packets were mapped; close other programs or process it on a computer with more memory";
}

std::string memory_exhausted_text(std::uint64_t packets_read) {
    return "memory ran out after " + std::to_string(packets_read) +
           " packets of this session; close other programs or open it on a computer with more memory";
}

}  // namespace zavrin::replay
