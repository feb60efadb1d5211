/*
 * Turns packet bytes into one of four typed records. Checks run from the outside in: header
 * length, data type, timestamp type, then body length; fields are read only after that, so the
 * helpers for single records make no length checks of their own. Raw receiver bytes have no typed
 * record and are handed out as a view of the caller's buffer. No state is kept between calls, so
 * packets can be decoded in any order.
 */
#include "domain/packet_decoder.hpp"

#include "domain/packet_format.hpp"
#include "platform/byte_order.hpp"

namespace zavrin::domain {

namespace {

using Bytes = std::span<const std::uint8_t>;

// The caller must have checked that the header is complete.
std::uint8_t data_type_of(Bytes bytes) {
    return bytes[kDataTypeOffset];
}

// These two types are exempt from the timestamp type test in decode_packet, and
// packet_timestamp_type reports nothing for them.
bool is_pose_or_fix(std::uint8_t type) {
    return type == data_type_byte(DataType::OdometryPose) || type == data_type_byte(DataType::GnssFix);
}

ImuReading decode_imu(Bytes body, std::uint64_t device_time_ns, std::uint64_t host_time_ns) {
    ImuReading reading;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        reading.gyro[axis] = platform::read_le<float>(body, 4 * axis);
        // The acceleration follows the 12 bytes of the three gyro floats, so its y value is at
        // byte 16. It stays in g here; to_imu_sample converts it.
        reading.accel[axis] = platform::read_le<float>(body, 12 + 4 * axis);
    }
    reading.device_time_ns = device_time_ns;
    reading.host_time_ns = host_time_ns;
    return reading;
}

OdometryPose decode_odometry(Bytes body, std::uint64_t device_time_ns, std::uint64_t host_time_ns) {
    OdometryPose pose;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        pose.position[axis] = platform::read_le<double>(body, 8 * axis);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        // The quaternion starts after three doubles of position, at byte 24, with w last at byte
        // 48. It is taken as stored, without normalising.
        pose.orientation[i] = platform::read_le<double>(body, 24 + 8 * i);
    }
    pose.device_time_ns = device_time_ns;
    pose.host_time_ns = host_time_ns;
    return pose;
}

GnssFixReading decode_gnss_fix(Bytes body, std::uint64_t device_time_ns, std::uint64_t host_time_ns) {
    GnssFixReading reading;
    gnss::GnssFix& fix = reading.fix;
    fix.latitude_deg = platform::read_le<double>(body, 0);
    fix.longitude_deg = platform::read_le<double>(body, 8);
    fix.height_m = platform::read_le<double>(body, 16);
    fix.height_msl_m = platform::read_le<double>(body, 24);
    // Seven fields are stored as floats and widened here, so they carry float precision only,
    // unlike the four doubles before them.
    fix.horizontal_accuracy_m = platform::read_le<float>(body, 32);
    fix.vertical_accuracy_m = platform::read_le<float>(body, 36);
    fix.speed_accuracy_mps = platform::read_le<float>(body, 40);
    fix.pdop = platform::read_le<float>(body, 44);
    fix.velocity_east_mps = platform::read_le<float>(body, 48);
    fix.velocity_north_mps = platform::read_le<float>(body, 52);
    fix.velocity_up_mps = platform::read_le<float>(body, 56);
    fix.fix_type = body[60];
    fix.carrier_solution = body[61];
    fix.satellites = body[62];
    // The bits must agree with fix_flags in the encoder. 0x0D, for example, means fix_ok,
    // utc_valid and accuracy_valid, without differential.
    const std::uint8_t flags = body[63];
    fix.fix_ok = (flags & 0x01) != 0;
    fix.differential = (flags & 0x02) != 0;
    fix.utc_valid = (flags & 0x04) != 0;
    fix.accuracy_valid = (flags & 0x08) != 0;
    fix.utc_ns = static_cast<std::int64_t>(platform::read_le<std::uint64_t>(body, 64));
    reading.device_time_ns = device_time_ns;
    reading.host_time_ns = host_time_ns;
    reading.time_base = 2;
    return reading;
}

std::optional<DecodedPacket> decode_points(Bytes body, std::uint8_t returns, std::uint64_t device_time_ns,
                                           std::uint64_t host_time_ns) {
    const std::size_t group_size = kPointReturnSize * returns;
    // The test for zero returns must stay first: the group size is then 0 too, and the remainder
    // would divide by it. A body that ends inside a group is refused whole, so a dual-return body
    // with five returns yields nothing.
    if (returns == 0 || body.empty() || body.size() % group_size != 0) {
        return std::nullopt;
    }
    const std::size_t return_count = body.size() / kPointReturnSize;
    std::vector<DecodedPoint> points;
    // An upper bound, as returns without an echo are dropped below.
    points.reserve(return_count);
    const std::uint8_t* p = body.data();
    for (std::size_t i = 0; i < return_count; ++i, p += kPointReturnSize) {
        const std::int32_t x_mm = platform::load_le<std::int32_t>(p);
        const std::int32_t y_mm = platform::load_le<std::int32_t>(p + 4);
        const std::int32_t z_mm = platform::load_le<std::int32_t>(p + 8);
        // In multi-return packets an all-zero return means "no echo"; single returns are kept.
        if (returns > 1 && x_mm == 0 && y_mm == 0 && z_mm == 0) {
            continue;
        }
        DecodedPoint& point = points.emplace_back();
        // Millimetres to metres: -1500 becomes -1.5.
        point.x = static_cast<float>(x_mm) / 1000.0f;
        point.y = static_cast<float>(y_mm) / 1000.0f;
        point.z = static_cast<float>(z_mm) / 1000.0f;
        point.reflectivity = p[12];
        point.tag = p[13];
        // All points of a packet share the header's time; none is worked out per point.
        point.device_time_ns = device_time_ns;
        point.host_time_ns = host_time_ns;
    }
    // A multi-return packet without a single echo gives an empty list of points, which is still a
    // decoded packet and not a failure.
    return DecodedPacket{std::in_place_index<kDecodedPointsIndex>, std::move(points)};
}

}  // namespace

std::optional<DecodedPacket> decode_packet(Bytes bytes, std::uint64_t host_time_ns) {
    // Guards the header reads below, which do not check the size themselves.
    if (bytes.size() < kPacketHeaderSize) {
        return std::nullopt;
    }
    const std::uint8_t type = data_type_of(bytes);
    if (type == data_type_byte(DataType::GnssRaw)) {
        return std::nullopt;
    }
    if (!is_pose_or_fix(type) && !is_supported_timestamp_type(bytes[kTimestampTypeOffset])) {
        return std::nullopt;
    }
    const std::uint64_t device_time_ns = platform::read_le<std::uint64_t>(bytes, kTimestampOffset);
    const Bytes body = bytes.subspan(kPacketHeaderSize);

    switch (type) {
    case data_type_byte(DataType::ImuReading):
        // Here and in the two cases below, a body longer than needed is accepted and its extra
        // bytes are ignored. Point bodies, in contrast, must divide evenly.
        if (body.size() < kImuBodySize) return std::nullopt;
        return DecodedPacket{std::in_place_index<kDecodedImuIndex>,
                             decode_imu(body, device_time_ns, host_time_ns)};
    case data_type_byte(DataType::OdometryPose):
        if (body.size() < kOdometryBodySize) return std::nullopt;
        return DecodedPacket{std::in_place_index<kDecodedOdometryIndex>,
                             decode_odometry(body, device_time_ns, host_time_ns)};
    case data_type_byte(DataType::GnssFix):
        if (body.size() < kGnssFixBodySize) return std::nullopt;
        return DecodedPacket{std::in_place_index<kDecodedGnssFixIndex>,
                             decode_gnss_fix(body, device_time_ns, host_time_ns)};
    default:
        // Every remaining type is tried as points; one for which returns_per_point gives 0 is
        // refused there.
        return decode_points(body, returns_per_point(type), device_time_ns, host_time_ns);
    }
}

std::optional<Bytes> gnss_raw_payload(Bytes bytes) {
    // A packet that is only a header counts as having no payload. The size test also has to run
    // before the data type is read. The returned span points into the caller's bytes and is valid
    // only as long as they are.
    if (bytes.size() <= kPacketHeaderSize || data_type_of(bytes) != data_type_byte(DataType::GnssRaw)) {
        return std::nullopt;
    }
    return bytes.subspan(kPacketHeaderSize);
}

std::optional<std::uint8_t> packet_timestamp_type(Bytes bytes) {
    if (bytes.size() < kPacketHeaderSize) {
        return std::nullopt;
    }
    const std::uint8_t type = data_type_of(bytes);
    if (is_pose_or_fix(type) || type == data_type_byte(DataType::GnssRaw)) {
        return std::nullopt;
    }
    const std::uint8_t timestamp_type = bytes[kTimestampTypeOffset];
    const auto unknown = static_cast<std::uint8_t>(TimestampType::Unknown);
    // Values above Unknown are folded into it, so 200 comes back as 5. This does not tell whether
    // decode_packet would accept the packet.
    return timestamp_type > unknown ? unknown : timestamp_type;
}

}  // namespace zavrin::domain
