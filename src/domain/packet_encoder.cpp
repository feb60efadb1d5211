/*
 * Builds each packet as a new byte vector: the header first, then the body, appended field by
 * field in little-endian order. The order of the appends is the layout itself and has to match the
 * offsets the decoder reads, so a field moved here must move there too. The caller's timestamp
 * goes into the header unchanged, while the status word and the timestamp type are always written
 * as 0.
 */
#include "domain/packet_encoder.hpp"

#include "platform/byte_order.hpp"
#include "platform/numeric_conversion.hpp"

#include <algorithm>

namespace zavrin::domain {

namespace {

// Returns the header alone; the body size only reserves room. A wrong size would cost a
// reallocation but would not change the bytes.
std::vector<std::uint8_t> start_packet(std::size_t body_size, DataType type, std::uint64_t timestamp) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kPacketHeaderSize + body_size);
    write_packet_header(bytes, data_type_byte(type), timestamp);
    return bytes;
}

void append_return(std::vector<std::uint8_t>& bytes, const RawPoint& point) {
    // The cast keeps the bit pattern of negative coordinates: -1 is written as 0xFFFFFFFF and is
    // read back as -1.
    platform::append_u32_le(bytes, static_cast<std::uint32_t>(point.x_mm));
    platform::append_u32_le(bytes, static_cast<std::uint32_t>(point.y_mm));
    platform::append_u32_le(bytes, static_cast<std::uint32_t>(point.z_mm));
    bytes.push_back(point.reflectivity);
    bytes.push_back(point.tag);
}

std::uint8_t clamp_satellites(std::int32_t satellites) {
    // Clamped because the count has one byte: 300 is written as 255 and -1 as 0, where a plain
    // cast would turn 300 into 44.
    return static_cast<std::uint8_t>(std::clamp<std::int32_t>(satellites, 0, 255));
}

// The same bits that decode_gnss_fix tests: a fix with only fix_ok and accuracy_valid set gives
// 0x09.
std::uint8_t fix_flags(const gnss::GnssFix& fix) {
    std::uint8_t flags = 0;
    if (fix.fix_ok) flags |= 0x01;
    if (fix.differential) flags |= 0x02;
    if (fix.utc_valid) flags |= 0x04;
    if (fix.accuracy_valid) flags |= 0x08;
    return flags;
}

}  // namespace

// Appends without clearing, so the header's offsets hold only if the vector is empty. The
// timestamp type lands at byte 8, the data type at byte 9 and the timestamp at bytes 10 to 17.
void write_packet_header(std::vector<std::uint8_t>& bytes, std::uint8_t data_type, std::uint64_t timestamp) {
    bytes.push_back(kPacketVersion);
    bytes.push_back(kPacketSlot);
    bytes.push_back(kPacketLidarId);
    bytes.push_back(0);                 // reserved
    platform::append_u32_le(bytes, 0);  // status word
    bytes.push_back(0);                 // timestamp type: ns since power-on
    bytes.push_back(data_type);
    platform::append_u64_le(bytes, timestamp);
}

// No points gives a packet that is only a header, which the decoder refuses because its body is
// empty.
std::vector<std::uint8_t> encode_point_packet(std::span<const RawPoint> points, std::uint64_t timestamp) {
    auto bytes = start_packet(points.size() * kPointReturnSize, DataType::SingleReturnPoints, timestamp);
    for (const RawPoint& point : points) {
        append_return(bytes, point);
    }
    return bytes;
}

std::vector<std::uint8_t> encode_multi_return_packet(std::span<const RawPoint> returns,
                                                     std::uint8_t returns_per_point,
                                                     std::uint64_t timestamp) {
    // Any count other than 2 or 3 is written as single return.
    DataType type = DataType::SingleReturnPoints;
    if (returns_per_point == 3) {
        type = DataType::TripleReturnPoints;
    } else if (returns_per_point == 2) {
        type = DataType::DualReturnPoints;
    }
    auto bytes = start_packet(returns.size() * kPointReturnSize, type, timestamp);
    // The returns are one flat list with those of each point side by side. Their number is not
    // checked here, but the decoder refuses a body that does not divide into whole groups. A
    // missing echo is passed as a return with all three coordinates 0, which the decoder drops.
    for (const RawPoint& point : returns) {
        append_return(bytes, point);
    }
    return bytes;
}

std::vector<std::uint8_t> encode_point(std::int32_t x_mm, std::int32_t y_mm, std::int32_t z_mm,
                                       std::uint8_t reflectivity, std::uint8_t tag, std::uint64_t timestamp) {
    const RawPoint point{x_mm, y_mm, z_mm, reflectivity, tag};
    return encode_point_packet(std::span<const RawPoint>(&point, 1), timestamp);
}

std::vector<std::uint8_t> encode_imu_packet(float gyro_x, float gyro_y, float gyro_z, float accel_x,
                                            float accel_y, float accel_z, std::uint64_t timestamp) {
    auto bytes = start_packet(kImuBodySize, DataType::ImuReading, timestamp);
    // Gyro before acceleration, three floats each, written without unit conversion; the decoder
    // takes them as rad/s and g.
    for (float value : {gyro_x, gyro_y, gyro_z, accel_x, accel_y, accel_z}) {
        platform::append_f32_le(bytes, value);
    }
    return bytes;
}

std::vector<std::uint8_t> encode_odometry_packet(double position_x, double position_y, double position_z,
                                                 double orientation_x, double orientation_y,
                                                 double orientation_z, double orientation_w,
                                                 std::uint64_t timestamp) {
    auto bytes = start_packet(kOdometryBodySize, DataType::OdometryPose, timestamp);
    // Seven doubles make 56 bytes, with the quaternion's w last.
    for (double value :
         {position_x, position_y, position_z, orientation_x, orientation_y, orientation_z, orientation_w}) {
        platform::append_f64_le(bytes, value);
    }
    return bytes;
}

std::vector<std::uint8_t> encode_gnss_fix_packet(const gnss::GnssFix& fix, std::uint64_t timestamp) {
    auto bytes = start_packet(kGnssFixBodySize, DataType::GnssFix, timestamp);
    // Angles stay double: a float near 100 degrees moves in steps of about 0.0000076 degrees,
    // close to a metre on the ground.
    for (double value : {fix.latitude_deg, fix.longitude_deg, fix.height_m, fix.height_msl_m}) {
        platform::append_f64_le(bytes, value);
    }
    // These seven floats fill bytes 32 to 59 of the body, after the 32 bytes of doubles. The four
    // single bytes then take 60 to 63, and the UTC time starts at 64.
    for (double value : {fix.horizontal_accuracy_m, fix.vertical_accuracy_m, fix.speed_accuracy_mps, fix.pdop,
                         fix.velocity_east_mps, fix.velocity_north_mps, fix.velocity_up_mps}) {
        platform::append_f32_le(bytes, platform::narrow_to_float(value));
    }
    bytes.push_back(fix.fix_type);
    bytes.push_back(fix.carrier_solution);
    bytes.push_back(clamp_satellites(fix.satellites));
    bytes.push_back(fix_flags(fix));
    // Written even when utc_valid is false; the flag bit tells the reader whether to use it.
    platform::append_u64_le(bytes, static_cast<std::uint64_t>(fix.utc_ns));
    return bytes;
}

std::vector<std::uint8_t> encode_gnss_raw_packet(std::span<const std::uint8_t> receiver_bytes,
                                                 std::uint64_t timestamp) {
    auto bytes = start_packet(receiver_bytes.size(), DataType::GnssRaw, timestamp);
    // The receiver's bytes are copied unchanged. With no bytes the packet is only a header, and
    // gnss_raw_payload returns nothing for it.
    bytes.insert(bytes.end(), receiver_bytes.begin(), receiver_bytes.end());
    return bytes;
}

}  // namespace zavrin::domain
