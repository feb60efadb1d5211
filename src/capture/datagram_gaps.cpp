#include "capture/datagram_gaps.hpp"

#include "domain/packet_format.hpp"

#include <optional>

namespace zavrin::capture {
namespace {

// A stamp that jumps further than this is the device's clock being set (a time sync), not a
// loss: the ring and the socket together hold only seconds of data.
constexpr std::uint64_t kClockJumpNs = 10'000'000'000ull;

std::optional<std::size_t> stream_of(std::uint8_t data_type) {
    switch (static_cast<domain::DataType>(data_type)) {
    case domain::DataType::SingleReturnPoints:
        return 0;
    case domain::DataType::DualReturnPoints:
        return 1;
    case domain::DataType::TripleReturnPoints:
        return 2;
    case domain::DataType::ImuReading:
        return 3;
    default:
        return std::nullopt;
    }
}

std::uint64_t stamp_of(const domain::RawPacket& packet) {
    std::uint64_t stamp = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        stamp |= static_cast<std::uint64_t>(packet.bytes[domain::kTimestampOffset + i]) << (8 * i);
    }
    return stamp;
}

}  // namespace

std::uint64_t DatagramGaps::note(const domain::RawPacket& packet) {
    if (packet.bytes.size() < domain::kPacketHeaderSize) {
        return 0;
    }
    const std::optional<std::size_t> index = stream_of(packet.bytes[domain::kDataTypeOffset]);
    if (!index) {
        return 0;
    }
    Stream& stream = streams_[*index];
    const std::uint8_t timestamp_type = packet.bytes[domain::kTimestampTypeOffset];
    const std::uint64_t stamp = stamp_of(packet);
    const bool continues = stream.seen && stream.timestamp_type == timestamp_type &&
                           stamp > stream.last_stamp && stamp - stream.last_stamp <= kClockJumpNs;
    std::uint64_t lost = 0;
    if (continues) {
        const std::uint64_t advance = stamp - stream.last_stamp;
        if (stream.step == 0 || advance < stream.step) {
            stream.step = advance;
        }
        // Rounded to whole steps, so that a jitter of under half a step is no loss.
        const std::uint64_t steps = (advance + stream.step / 2) / stream.step;
        lost = steps > 1 ? steps - 1 : 0;
    } else if (stream.seen && stream.timestamp_type != timestamp_type) {
        stream.step = 0;
    }
    stream.seen = true;
    stream.timestamp_type = timestamp_type;
    stream.last_stamp = stamp;
    missing_ += lost;
    return lost;
}

void DatagramGaps::restart() {
    streams_ = {};
}

}  // namespace zavrin::capture
