#include "replay/session_memory.hpp"

#include "domain/raw_packet.hpp"
#include "platform/byte_order.hpp"

#include <cstring>

namespace zavrin::replay {

namespace {

// What one loaded message costs beyond its payload: its RawPacket and the allocator's header.
constexpr std::uint64_t kPerMessageOverhead = sizeof(domain::RawPacket) + 16;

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

std::string memory_refusal(std::uint64_t needed, std::optional<std::uint64_t> available) {
    if (!available || needed <= *available) return {};
    return "this session needs about " + std::to_string(megabytes(needed)) +
           " MB of memory to load, but only " + std::to_string(*available / (1024 * 1024)) +
           " MB is available; close other programs or open it on a computer with more memory";
}

std::string memory_exhausted_text(std::uint64_t packets_read) {
    return "memory ran out after " + std::to_string(packets_read) +
           " packets of this session; close other programs or open it on a computer with more memory";
}

}  // namespace zavrin::replay
