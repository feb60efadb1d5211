/*
 * Decodes six ROS 2 message types from CDR payloads. Each reader refuses a payload that is not
 * little-endian, then reads the fields strictly in wire order, including those it drops, since
 * every position depends on what came before. Single reads are not checked: the code relies on the
 * CdrReader keeping a failure until ok() is asked, and then returns an empty record or optional
 * instead of a half-filled one.
 */
#include "import/ros2_bag/ros2_messages.hpp"

#include "recording/cdr_reader.hpp"

namespace zavrin::ros2_bag {

using recording::CdrReader;

namespace {

std::uint64_t remaining(const CdrReader& reader, std::uint64_t size) {
    return reader.position() < size ? size - reader.position() : 0;
}

// sec and nanosec as sent (the Imu and Odometry records keep the raw second bits).
void read_raw_stamp(CdrReader& reader, std::uint32_t& sec, std::uint32_t& nanosec) {
    // The cast keeps the bits: a sent -1 becomes 4294967295.
    sec = static_cast<std::uint32_t>(reader.read_i32());
    nanosec = reader.read_u32();
}

Vector3 read_vector3(CdrReader& reader) {
    Vector3 v;
    v.x = reader.read_f64();
    v.y = reader.read_f64();
    v.z = reader.read_f64();
    return v;
}

// Each CustomMsg point takes at least 19 bytes (u32, three f32, three u8).
constexpr std::uint64_t kMinCustomPointBytes = 19;

}  // namespace

// The length is tested first, so data is not read when fewer than 4 bytes are given. A payload
// starting 00 01 or 00 03 passes; 00 00 is refused.
bool little_endian_payload(const std::uint8_t* data, std::uint64_t size) {
    // Representation identifiers: 0x0000 CDR_BE, 0x0001 CDR_LE, 0x0002 PL_CDR_BE, 0x0003 PL_CDR_LE
    // and the XCDR2 forms that follow the same odd/even rule.
    return size >= 4 && data[0] == 0x00 && (data[1] & 0x01) == 0x01;
}

LivoxCustomMessage read_custom_message(const std::uint8_t* data, std::uint64_t size) {
    LivoxCustomMessage message;
    if (!little_endian_payload(data, size)) return message;
    CdrReader reader(data, size);
    // The stamp and the string after it are read just to reach the timebase, to which the point
    // offsets refer.
    recording::header_stamp_ns(reader);
    reader.read_string();
    message.timebase = reader.read_u64();
    message.point_num = reader.read_u32();
    message.lidar_id = reader.read_u8();
    for (int i = 0; i < 3; ++i) reader.read_u8();
    const std::uint32_t count = reader.read_u32();
    // The count is checked before reserve(), so a false one cannot ask for huge memory, and the
    // product is 64-bit because a large count times 19 would wrap in 32. It is a lower bound: with
    // points aligned to 4 bytes, two of them take 39 bytes, not 38, so the loop still watches
    // ok().
    if (!reader.ok() || std::uint64_t(count) * kMinCustomPointBytes > remaining(reader, size)) return {};
    message.points.reserve(count);
    for (std::uint32_t i = 0; i < count && reader.ok(); ++i) {
        LivoxCustomPoint point;
        point.offset_time = reader.read_u32();
        point.x = reader.read_f32();
        point.y = reader.read_f32();
        point.z = reader.read_f32();
        point.reflectivity = reader.read_u8();
        point.tag = reader.read_u8();
        point.line = reader.read_u8();
        message.points.push_back(point);
    }
    if (!reader.ok()) return {};
    message.valid = true;
    return message;
}

ImuMessage read_imu_message(const std::uint8_t* data, std::uint64_t size) {
    ImuMessage message;
    if (!little_endian_payload(data, size)) return message;
    CdrReader reader(data, size);
    read_raw_stamp(reader, message.stamp_sec, message.stamp_nanosec);
    reader.read_string();
    reader.skip_f64(4);  // orientation
    reader.skip_f64(9);  // its covariance
    message.angular_velocity = read_vector3(reader);
    // The angular velocity covariance lies between the two vectors and has to be stepped over.
    reader.skip_f64(9);
    message.linear_acceleration = read_vector3(reader);
    // The acceleration covariance is not needed, so a payload that ends here is still whole.
    if (!reader.ok()) return {};
    message.valid = true;
    return message;
}

NavSatFixMessage read_navsatfix_message(const std::uint8_t* data, std::uint64_t size) {
    NavSatFixMessage message;
    if (!little_endian_payload(data, size)) return message;
    CdrReader reader(data, size);
    message.stamp_ns = recording::header_stamp_ns(reader);
    reader.read_string();
    // The cast restores the sign: byte 0xFF becomes -1, which in NavSatStatus means no fix.
    message.status = static_cast<std::int8_t>(reader.read_u8());
    reader.read_u16();  // service
    message.latitude = reader.read_f64();
    message.longitude = reader.read_f64();
    message.altitude = reader.read_f64();
    for (double& value : message.position_covariance) value = reader.read_f64();
    message.position_covariance_type = reader.read_u8();
    if (!reader.ok()) return {};
    message.valid = true;
    return message;
}

OdometryMessage read_odometry_message(const std::uint8_t* data, std::uint64_t size) {
    OdometryMessage message;
    if (!little_endian_payload(data, size)) return message;
    CdrReader reader(data, size);
    read_raw_stamp(reader, message.stamp_sec, message.stamp_nanosec);
    reader.read_string();  // frame_id
    reader.read_string();  // child_frame_id
    message.position_x = reader.read_f64();
    message.position_y = reader.read_f64();
    message.position_z = reader.read_f64();
    message.orientation_x = reader.read_f64();
    message.orientation_y = reader.read_f64();
    message.orientation_z = reader.read_f64();
    message.orientation_w = reader.read_f64();
    // These skips also demand 42 more doubles, 336 bytes, so a payload cut off before the end of
    // the twist vectors is refused; the twist covariance after them is not asked for.
    reader.skip_f64(36);  // pose covariance
    reader.skip_f64(3);   // twist linear
    reader.skip_f64(3);   // twist angular
    if (!reader.ok()) return {};
    message.valid = true;
    return message;
}

std::optional<camera::CameraFrame> read_image_message(const std::uint8_t* data, std::uint64_t size) {
    if (!little_endian_payload(data, size)) return std::nullopt;
    CdrReader reader(data, size);
    const recording::MessageHeader header = recording::read_message_header(reader);
    const std::uint32_t height = reader.read_u32();
    const std::uint32_t width = reader.read_u32();
    const std::string encoding = reader.read_string();
    reader.read_u8();  // is_bigendian: 8-bit pixels have no byte order
    const std::uint32_t step = reader.read_u32();
    // Read the declared length first: a size beyond the payload is refused before any copy.
    std::vector<std::uint8_t> pixels = reader.read_bytes();
    // A zero width must be turned away here, since row_bytes is a divisor below.
    if (!reader.ok() || width == 0 || height == 0) return std::nullopt;
    std::uint32_t bytes_per_pixel = 0;
    if (encoding == "mono8")
        bytes_per_pixel = 1;
    else if (encoding == "bgr8" || encoding == "rgb8")
        bytes_per_pixel = 3;
    else
        return std::nullopt;
    // 64-bit products of 32-bit values: width * 3 fits, and the division guards the area.
    const std::uint64_t row_bytes = std::uint64_t(width) * bytes_per_pixel;
    // The quotient and the remainder must both fit: a 640 x 480 bgr8 image has rows of 1920 bytes,
    // and 921600 bytes give 480 and remainder 0.
    if (pixels.size() / row_bytes != height || pixels.size() % row_bytes != 0) return std::nullopt;
    // A step of 0 is taken as not given; any other value must equal the row without padding.
    if (step != 0 && step != row_bytes) return std::nullopt;
    if (encoding == "rgb8") {
        for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) std::swap(pixels[i], pixels[i + 2]);
    }
    camera::CameraFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixel_format = bytes_per_pixel == 1 ? camera::PixelFormat::Grey8 : camera::PixelFormat::Bgr8;
    frame.camera_stream =
        bytes_per_pixel == 1 ? camera::CameraStream::Infrared : camera::CameraStream::Colour;
    frame.timestamp_source = camera::TimestampSource::DeviceFrameClock;
    // The message carries one time, so the header's stamp fills both the source and the receive
    // time.
    frame.source_time_ns = header.stamp_ns;
    frame.host_receive_time_ns = header.stamp_ns;
    frame.bytes = std::move(pixels);
    return frame;
}

CameraInfoMessage read_camera_info_message(const std::uint8_t* data, std::uint64_t size) {
    CameraInfoMessage message;
    if (!little_endian_payload(data, size)) return message;
    CdrReader reader(data, size);
    message.stamp_ns = recording::header_stamp_ns(reader);
    message.frame_id = reader.read_string();
    message.intrinsics.height = reader.read_u32();
    message.intrinsics.width = reader.read_u32();
    message.distortion_model = reader.read_string();
    const std::uint32_t count = reader.read_u32();
    if (!reader.ok() || std::uint64_t(count) * 8 > remaining(reader, size)) return {};
    // Coefficients beyond the array are read and dropped, so that the matrix after them is still
    // found at its place.
    for (std::uint32_t i = 0; i < count; ++i) {
        const double value = reader.read_f64();
        if (i < message.intrinsics.distortion.size()) message.intrinsics.distortion[i] = value;
    }
    std::array<double, 9> k{};
    for (double& value : k) value = reader.read_f64();
    // k is the 3 x 3 camera matrix row by row: fx 0 cx, 0 fy cy, 0 0 1, hence the indices 0, 4, 2
    // and 5.
    message.intrinsics.fx = k[0];
    message.intrinsics.fy = k[4];
    message.intrinsics.cx = k[2];
    message.intrinsics.cy = k[5];
    // Other distortion models or coefficient counts are refused, and so are NaN focal lengths,
    // since NaN > 0.0 is false. The matrices after k are not read.
    message.valid = reader.ok() && message.intrinsics.width != 0 && message.intrinsics.height != 0 &&
                    message.distortion_model == "plumb_bob" && count == 5 && k[0] > 0.0 && k[4] > 0.0;
    if (!message.valid) return {};
    return message;
}

}  // namespace zavrin::ros2_bag
