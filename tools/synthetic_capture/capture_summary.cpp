/*
 * Tallies packets one at a time and turns the tallies into a short text report. The raw type byte
 * is counted before decoding, so packets that fail to decode still appear under their type.
 * Formatting only reads the tallies and can be done at any point, even before the first packet.
 */
#include "capture_summary.hpp"

#include "domain/packet_codec.hpp"

#include <algorithm>
#include <cstdio>

namespace zavrin::tools {

namespace {

const char* data_type_label(std::uint8_t type) {
    switch (type) {
    case 2:
        return "points, one return";
    case 4:
        return "points, two returns";
    case 6:
        return "IMU";
    case 7:
        return "points, three returns";
    case 0xF0:
        return "odometry pose";
    case 0xF1:
        return "GNSS fix";
    case 0xF2:
        return "raw GNSS receiver bytes";
    default:
        return "unknown";
    }
}

// Text beyond 255 characters is cut. The values pass through C varargs, which is why callers cast
// their counts to match %llu and %u exactly.
std::string line(const char* format, auto... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

}  // namespace

void CaptureSummary::add(const domain::RawPacket& packet) {
    // Both times start at 0, and the minimum would stay there without this seeding; it must come
    // before the packet is counted.
    if (packets == 0) {
        first_time_ns = last_time_ns = packet.host_time_ns;
    }
    ++packets;
    first_time_ns = std::min(first_time_ns, packet.host_time_ns);
    last_time_ns = std::max(last_time_ns, packet.host_time_ns);
    // A packet too short to hold a type byte is left out here, so the per-type counts can add up
    // to less than the packet total.
    if (packet.bytes.size() > domain::kDataTypeOffset) {
        ++packets_per_data_type[packet.bytes[domain::kDataTypeOffset]];
    }
    const auto decoded = domain::decode_packet(packet.bytes, packet.host_time_ns);
    if (!decoded) {
        ++undecodable_packets;
        return;
    }
    // Packets that decode to neither points nor an IMU sample show up only in the packet and
    // per-type counts.
    if (const auto* list = std::get_if<domain::kDecodedPointsIndex>(&*decoded)) {
        points += list->size();
    } else if (decoded->index() == domain::kDecodedImuIndex) {
        ++imu_samples;
    }
}

std::string CaptureSummary::format(double capture_seconds, std::uint64_t pump_ticks) const {
    std::string text;
    text += line("Synthetic capture: %.3f s of capture time, %llu pump ticks of 15 ms\n", capture_seconds,
                 static_cast<unsigned long long>(pump_ticks));
    text += line("Packets: %llu (%llu not decodable)\n", static_cast<unsigned long long>(packets),
                 static_cast<unsigned long long>(undecodable_packets));
    // The map yields types in ascending order, printed in decimal: 0xF0 appears as 240.
    for (const auto& [type, count] : packets_per_data_type) {
        text += line("  data type %u (%s): %llu\n", static_cast<unsigned>(type), data_type_label(type),
                     static_cast<unsigned long long>(count));
    }
    text += line("Points: %llu\n", static_cast<unsigned long long>(points));
    text += line("IMU samples: %llu\n", static_cast<unsigned long long>(imu_samples));
    if (packets > 0) {
        const double span_s = static_cast<double>(last_time_ns - first_time_ns) * 1e-9;
        text += line("Time span: %.3f s of synthetic time (%.3f s to %.3f s)\n", span_s,
                     static_cast<double>(first_time_ns) * 1e-9, static_cast<double>(last_time_ns) * 1e-9);
    } else {
        text += "Time span: no packets\n";
    }
    return text;
}

}  // namespace zavrin::tools
