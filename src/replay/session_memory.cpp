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

// A point of the sensor's packets takes at least this many bytes of payload.
constexpr std::uint64_t kBytesPerSensorPoint = 14;
// Points the sensor sends for each point the map keeps, at the least.
constexpr std::uint64_t kSensorPointsPerMapPoint = 16;
// What a map point costs while the deliverables are written: the mapping's own store (32 bytes),
// the copy the files are written from (34) and the writer's buffers.
constexpr std::uint64_t kBytesPerMapPoint = 80;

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

SessionFootprint estimate_session_footprint(mcap::Reader& reader) {
    SessionFootprint footprint;
    mcap::Input* input = reader.input();
    if (input == nullptr) return footprint;
    footprint.bytes = input->size();
    // Without a summary section the library would rebuild one by reading the whole file, which
    // would double the cost of the load.
    if (!has_summary_section(*input)) return footprint;
    if (!reader.read_summary([](const mcap::Status&) {}).ok()) return footprint;
    const mcap::Summary& summary = reader.summary();
    if (!summary.from_summary_section) return footprint;
    std::uint64_t unpacked = 0;
    for (const auto& chunk : summary.chunk_indexes)
        unpacked = saturating_add(unpacked, chunk.uncompressed_size);
    if (summary.chunk_indexes.empty()) unpacked = input->size();
    const std::uint64_t messages = summary.statistics ? summary.statistics->message_count : 0;
    const std::uint64_t overhead =
        messages > UINT64_MAX / kPerMessageOverhead ? UINT64_MAX : messages * kPerMessageOverhead;
    footprint.bytes = saturating_add(unpacked, overhead);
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
                                            std::uint64_t packets_in_flight, std::uint64_t map_point_budget) {
    if (outline.packet_count == 0) return frame_bytes;
    const std::uint64_t mean_packet = outline.packet_bytes / outline.packet_count + kPerMessageOverhead;
    const std::uint64_t in_flight = std::min(packets_in_flight, outline.packet_count);
    std::uint64_t map_points = outline.packet_bytes / kBytesPerSensorPoint / kSensorPointsPerMapPoint;
    if (map_point_budget != 0) map_points = std::min(map_points, map_point_budget);
    const std::uint64_t map = map_points * kBytesPerMapPoint;
    return saturating_add(saturating_add(frame_bytes, in_flight * mean_packet), map);
}

std::string processing_memory_refusal(std::uint64_t needed, std::optional<std::uint64_t> available) {
    return refusal_for("recording", "process", "process", needed, available);
}

std::string memory_exhausted_text(std::uint64_t packets_read) {
    return "memory ran out after " + std::to_string(packets_read) +
           " packets of this session; close other programs or open it on a computer with more memory";
}

}  // namespace zavrin::replay
