/*
 * Turns raw session packets into the IMU and GNSS rows that a timeline is built from. It goes over
 * the packets twice: first to count by type byte, then to decode the packets of those two types.
 * Rows come out in packet order, so sorting by time is left to TelemetryTimeline::assign.
 */
#include "replay/telemetry_collection.hpp"

#include "domain/packet_decoder.hpp"
#include "domain/packet_format.hpp"

namespace zavrin::replay {

namespace {

constexpr std::uint8_t kImuType = domain::data_type_byte(domain::DataType::ImuReading);
constexpr std::uint8_t kGnssFixType = domain::data_type_byte(domain::DataType::GnssFix);

// A packet shorter than the header gives -1, which no type byte can equal, so neither pass counts
// or decodes it.
int data_type_of(const domain::RawPacket& packet) {
    if (packet.bytes.size() < domain::kPacketHeaderSize) return -1;
    return packet.bytes[domain::kDataTypeOffset];
}

}  // namespace

TelemetryRows collect_telemetry(std::span<const domain::RawPacket> packets) {
    // One cheap pass over the type bytes sizes both lists exactly: point packets, the bulk of
    // a session, never reach the decoder.
    std::size_t imu = 0, fixes = 0;
    for (const auto& packet : packets) {
        const int type = data_type_of(packet);
        imu += type == kImuType;
        fixes += type == kGnssFixType;
    }
    TelemetryRows rows;
    rows.imu_samples.reserve(imu);
    rows.gnss_rows.reserve(fixes);
    for (const auto& packet : packets) {
        const int type = data_type_of(packet);
        if (type != kImuType && type != kGnssFixType) continue;
        const auto decoded = domain::decode_packet(packet.bytes, packet.host_time_ns);
        if (!decoded) continue;
        if (const auto* reading = std::get_if<domain::ImuReading>(&*decoded)) {
            rows.imu_samples.push_back(domain::to_imu_sample(*reading));
        } else if (const auto* fix = std::get_if<domain::GnssFixReading>(&*decoded)) {
            // The host time comes from the packet, since the timeline sorts and looks up fixes by
            // it.
            rows.gnss_rows.push_back(GnssFixRow{fix->fix, packet.host_time_ns});
        }
    }
    return rows;
}

}  // namespace zavrin::replay
