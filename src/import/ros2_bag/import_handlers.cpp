/*
 * Turns the messages of a ROS 2 bag into raw packets and camera frames, one handler per message
 * kind. A handler decodes the payload, gives up on one it cannot use, and writes to context.sink;
 * packet counters in context.result grow only when the sink accepts. The first usable IMU message
 * fixes context.clock, and until then the two correction functions leave times alone, so the order
 * in which messages are handled matters. PointCloud2, IMU and odometry packets keep the message's
 * own time.
 */
#include "import/ros2_bag/import_handlers.hpp"

#include "camera/camera_frame_codec.hpp"
#include "domain/packet_encoder.hpp"
#include "import/ros2_bag/pointcloud2_reader.hpp"
#include "import/ros2_bag/ros2_messages.hpp"
#include "recording/cdr_reader.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace zavrin::ros2_bag {

namespace {

using Wide = __int128;
// Clock arithmetic runs in signed 128 bits, because the difference of two 64-bit stamps can be
// negative or too large for int64. Results are held against this limit before they are narrowed to
// uint64.
constexpr Wide kU64Max = Wide(std::numeric_limits<std::uint64_t>::max());

std::uint64_t stamp_from_parts(std::uint32_t sec, std::uint32_t nanosec) {
    return std::uint64_t(sec) * 1'000'000'000ull + nanosec;
}

// Metres to whole millimetres, truncated toward zero; nothing when not finite or beyond int32.
std::optional<std::int32_t> to_millimetres(float metres) {
    const float mm = metres * 1000.0f;
    // The range test comes before the cast, which is undefined for NaN or values outside int32.
    // 2147483648 is one past the largest int32, hence >=. As an example, 1.2345 m becomes 1234.5
    // and is stored as 1234.
    if (!std::isfinite(mm) || mm <= -2147483649.0f || mm >= 2147483648.0f) return std::nullopt;
    return static_cast<std::int32_t>(mm);
}

std::optional<domain::RawPoint> to_raw_point(float x, float y, float z, std::uint8_t reflectivity,
                                             std::uint8_t tag) {
    const auto x_mm = to_millimetres(x);
    const auto y_mm = to_millimetres(y);
    const auto z_mm = to_millimetres(z);
    // One unusable coordinate drops the whole point.
    if (!x_mm || !y_mm || !z_mm) return std::nullopt;
    return domain::RawPoint{*x_mm, *y_mm, *z_mm, reflectivity, tag};
}

void write_point_packet(const std::vector<domain::RawPoint>& points, std::uint64_t timestamp,
                        ImportContext& context) {
    domain::RawPacket packet{domain::encode_point_packet(points, timestamp), timestamp};
    if (context.sink.write_packet(packet)) {
        ++context.result.packets_written;
        context.result.points_written += points.size();
    }
}

bool fits_float(double value) {
    // NaN fails the comparison and infinity exceeds the limit, so both are refused along with
    // oversized values.
    return std::fabs(value) <= double(std::numeric_limits<float>::max());
}

}  // namespace

std::uint64_t correct_stamp(std::uint64_t stamp_ns, std::uint64_t log_time_ns, const ClockOffset& clock) {
    if (!clock.known) return stamp_ns;
    // The offset is log time minus IMU stamp. With an offset of 3 s, a message logged at 103 s is
    // expected at 100 s: a stamp within kClockJumpLimitNs of that is kept untouched, one further
    // away on either side becomes 100 s.
    const Wide expected = Wide(log_time_ns) - clock.offset_ns;
    if (expected < 0 || expected > kU64Max) return stamp_ns;
    const Wide difference = Wide(stamp_ns) - expected;
    if (difference > kClockJumpLimitNs || difference < -kClockJumpLimitNs) return std::uint64_t(expected);
    return stamp_ns;
}

std::optional<std::uint64_t> correct_livox_timebase(std::uint64_t timebase_ns, std::uint64_t log_time_ns,
                                                    std::uint32_t last_offset_time,
                                                    const ClockOffset& clock) {
    if (!clock.known) return timebase_ns;
    const Wide drift = Wide(log_time_ns) - Wide(timebase_ns) - clock.offset_ns;
    if (drift <= kClockJumpLimitNs && drift >= -kClockJumpLimitNs) return timebase_ns;
    // The log time is taken as the time of the last point, moved onto the IMU's time line.
    const Wide moved = Wide(log_time_ns) - last_offset_time - clock.offset_ns;
    // Unlike correct_stamp, which falls back to the given stamp, this yields nothing and the
    // caller drops the cloud. With log time 103 s, offset 3 s and a last point at 0.1 s, the base
    // moves to 99.9 s, so the last point lands on 100 s.
    if (moved < 0 || moved > kU64Max) return std::nullopt;
    return std::uint64_t(moved);
}

bool is_world_frame(const std::string& frame_id) {
    // One leading slash is ignored, so "/map" and "map" are the same frame.
    const std::string name = !frame_id.empty() && frame_id.front() == '/' ? frame_id.substr(1) : frame_id;
    return name == "map" || name == "odom" || name == "world" || name == "camera_init";
}

bool write_imported_frame(const camera::CameraFrame& frame, recording::RecordingSink& sink,
                          ImportResult& result) {
    // Both image handlers end here, so a frame given to the sink is counted once, as written or as
    // refused.
    const bool accepted = sink.write_camera_frame(frame);
    if (accepted)
        ++result.camera_frames_written;
    else
        ++result.camera_frames_refused;
    return accepted;
}

void handle_livox_lidar(const BagMessage& message, ImportContext& context) {
    const LivoxCustomMessage cloud = read_custom_message(message.payload.data(), message.payload.size());
    if (!cloud.valid || cloud.points.empty()) return;
    // back() needs the check for an empty cloud above.
    const auto base = correct_livox_timebase(cloud.timebase, message.log_time_ns,
                                             cloud.points.back().offset_time, context.clock);
    if (!base) return;
    std::vector<domain::RawPoint> batch;
    batch.reserve(kPointsPerPacket);
    std::uint32_t batch_offset = 0;
    const auto flush = [&] {
        if (batch.empty()) return;
        // A time past the 64-bit range would wrap to the start of the epoch: leave it out.
        if (*base <= std::numeric_limits<std::uint64_t>::max() - batch_offset) {
            write_point_packet(batch, *base + batch_offset, context);
        }
        batch.clear();
    };
    for (const LivoxCustomPoint& point : cloud.points) {
        const auto raw = to_raw_point(point.x, point.y, point.z, point.reflectivity, point.tag);
        if (!raw) continue;
        // A packet carries the time of its first converted point; points dropped before it do not
        // count.
        if (batch.empty()) batch_offset = point.offset_time;
        batch.push_back(*raw);
        if (batch.size() == kPointsPerPacket) flush();
    }
    // Writes the remainder: 2 * kPointsPerPacket + 5 converted points give two full packets and
    // one of five.
    flush();
}

void handle_pointcloud2(const BagMessage& message, ImportContext& context) {
    const PointCloud2Message cloud = read_pointcloud2_message(message.payload.data(), message.payload.size());
    if (!cloud.valid) {
        ++context.result.pointcloud2_undecoded;
        return;
    }
    if (is_world_frame(cloud.frame_id)) {
        ++context.result.pointcloud2_world_frame;
        return;
    }
    context.result.pointcloud2_points_at_stamp += cloud.points_at_stamp;
    std::vector<domain::RawPoint> batch;
    batch.reserve(kPointsPerPacket);
    std::int64_t batch_time = 0;
    const std::size_t count = cloud.points.size();
    for (std::size_t i = 0; i < count; ++i) {
        const CloudPoint& point = cloud.points[i];
        const auto raw = to_raw_point(point.x, point.y, point.z, point.intensity, 0);
        if (raw) {
            if (batch.empty()) batch_time = point.time_ns;
            batch.push_back(*raw);
        }
        const bool last = i + 1 == count;
        // Looks ahead so that the batch closes before a point more than 1 ms after its first. With
        // points at 0, 0.6 and 1.2 ms, the second one closes the batch, and the third starts a new
        // packet stamped 1.2 ms.
        const bool gap = !last && cloud.points[i + 1].time_ns - batch_time > 1'000'000;
        // This test stands outside the conversion check because the last point, or the one before
        // a gap, may itself have been dropped while earlier points still wait. batch_time is stale
        // while the batch is empty, hence the first condition.
        if (!batch.empty() && (batch.size() == kPointsPerPacket || last || gap)) {
            write_point_packet(batch, std::uint64_t(batch_time), context);
            batch.clear();
        }
    }
}

void handle_imu(const BagMessage& message, ImportContext& context) {
    const ImuMessage imu = read_imu_message(message.payload.data(), message.payload.size());
    if (!imu.valid) return;
    const Vector3& w = imu.angular_velocity;
    const double ax = imu.linear_acceleration.x * context.imu_scale_to_g;
    const double ay = imu.linear_acceleration.y * context.imu_scale_to_g;
    const double az = imu.linear_acceleration.z * context.imu_scale_to_g;
    // Readings that a float cannot carry are not converted.
    for (double value : {w.x, w.y, w.z, ax, ay, az}) {
        if (!fits_float(value)) return;
    }
    const std::uint64_t stamp = stamp_from_parts(imu.stamp_sec, imu.stamp_nanosec);
    // Only the first message that passed the checks above sets the clock, even if the sink then
    // refuses its packet. Later IMU messages do not move it.
    if (!context.clock.known) {
        // The unsigned difference may wrap, and the cast restores its sign: log time 100 and stamp
        // 103 give -3.
        context.clock.offset_ns = static_cast<std::int64_t>(message.log_time_ns - stamp);
        context.clock.known = true;
    }
    context.result.accel_magnitude_sum_g += std::sqrt(ax * ax + ay * ay + az * az);
    domain::RawPacket packet{
        domain::encode_imu_packet(float(w.x), float(w.y), float(w.z), float(ax), float(ay), float(az), stamp),
        stamp};
    if (context.sink.write_packet(packet)) {
        ++context.result.packets_written;
        ++context.result.imu_packets_written;
    }
}

void handle_navsatfix(const BagMessage& message, ImportContext& context) {
    const NavSatFixMessage fix_message =
        read_navsatfix_message(message.payload.data(), message.payload.size());
    if (!fix_message.valid) return;
    // A position that is not a place on the earth is not converted.
    if (!std::isfinite(fix_message.latitude) || !std::isfinite(fix_message.longitude) ||
        !std::isfinite(fix_message.altitude) || std::fabs(fix_message.latitude) > 90.0 ||
        std::fabs(fix_message.longitude) > 180.0) {
        return;
    }
    gnss::GnssFix fix;
    fix.latitude_deg = fix_message.latitude;
    fix.longitude_deg = fix_message.longitude;
    fix.height_m = fix_message.altitude;
    // In NavSatFix, -1 means no fix, 0 a plain fix, and 1 or 2 an augmented one. So -1 is still
    // written, but with type 0 and fix_ok false; 0 gives type 3, and 2 gives type 3 with
    // differential set.
    fix.fix_type = fix_message.status >= 0 ? 3 : 0;
    fix.fix_ok = fix_message.status >= 0;
    fix.differential = fix_message.status >= 1;
    bool covariance_usable = fix_message.position_covariance_type != 0;
    for (double value : fix_message.position_covariance) {
        if (!std::isfinite(value) || value < 0.0) covariance_usable = false;
    }
    if (covariance_usable) {
        const auto& c = fix_message.position_covariance;
        // Elements 0, 4 and 8 are the east, north and up variances. The worse horizontal one
        // counts: 0.04 and 0.09 give 0.3 m.
        fix.horizontal_accuracy_m = std::sqrt(std::max(c[0], c[4]));
        fix.vertical_accuracy_m = std::sqrt(c[8]);
        fix.accuracy_valid = true;
    }
    // Header stamps come from 31 bits of seconds, so they always fit an int64.
    fix.utc_ns = static_cast<std::int64_t>(fix_message.stamp_ns);
    fix.utc_valid = fix_message.stamp_ns != 0;
    // Only the packet time is corrected; fix.utc_ns keeps the receiver message's own stamp.
    const std::uint64_t time = correct_stamp(fix_message.stamp_ns, message.log_time_ns, context.clock);
    domain::RawPacket packet{domain::encode_gnss_fix_packet(fix, time), time};
    if (context.sink.write_packet(packet)) {
        ++context.result.packets_written;
        ++context.result.gnss_packets_written;
    }
}

void handle_odometry(const BagMessage& message, ImportContext& context) {
    const OdometryMessage odometry = read_odometry_message(message.payload.data(), message.payload.size());
    if (!odometry.valid) return;
    for (double value :
         {odometry.position_x, odometry.position_y, odometry.position_z, odometry.orientation_x,
          odometry.orientation_y, odometry.orientation_z, odometry.orientation_w}) {
        // A single non-finite value drops the whole pose.
        if (!std::isfinite(value)) return;
    }
    const std::uint64_t stamp = stamp_from_parts(odometry.stamp_sec, odometry.stamp_nanosec);
    domain::RawPacket packet{
        domain::encode_odometry_packet(odometry.position_x, odometry.position_y, odometry.position_z,
                                       odometry.orientation_x, odometry.orientation_y, odometry.orientation_z,
                                       odometry.orientation_w, stamp),
        stamp};
    if (context.sink.write_packet(packet)) {
        ++context.result.packets_written;
        ++context.result.odometry_packets_written;
    }
}

void handle_compressed_image(const BagMessage& message, ImportContext& context) {
    std::optional<camera::CameraFrame> frame;
    // A payload in the other byte order never reaches the reader and is counted as undecoded, like
    // one the reader rejects.
    if (little_endian_payload(message.payload.data(), message.payload.size())) {
        frame = recording::read_compressed_image_message(message.payload.data(), message.payload.size());
    }
    if (!frame) {
        ++context.result.camera_frames_undecoded;
        return;
    }
    const std::uint64_t time = correct_stamp(frame->source_time_ns, message.log_time_ns, context.clock);
    // Both time fields get the same corrected value, replacing whatever the reader had set.
    frame->source_time_ns = time;
    frame->host_receive_time_ns = time;
    write_imported_frame(*frame, context.sink, context.result);
}

void handle_raw_image(const BagMessage& message, ImportContext& context) {
    const std::optional<camera::CameraFrame> raw =
        read_image_message(message.payload.data(), message.payload.size());
    if (!raw) {
        ++context.result.camera_frames_undecoded;
        return;
    }
    constexpr int kImportJpegQuality = 95;
    std::optional<camera::CameraFrame> encoded = camera::encode_frame_jpeg(*raw, kImportJpegQuality);
    // A frame that was read but could not be encoded shares the counter of unreadable ones.
    if (!encoded) {
        ++context.result.camera_frames_undecoded;
        return;
    }
    const std::uint64_t time = correct_stamp(encoded->source_time_ns, message.log_time_ns, context.clock);
    encoded->source_time_ns = time;
    encoded->host_receive_time_ns = time;
    // Counted before the write, so a frame the sink refuses is included here too.
    ++context.result.raw_images_encoded;
    write_imported_frame(*encoded, context.sink, context.result);
}

void handle_camera_info(const BagMessage& message, ImportContext& context) {
    // The first valid calibration wins. An invalid message leaves the field empty, so a later one
    // can still fill it.
    if (context.result.camera_intrinsics) return;
    const CameraInfoMessage info = read_camera_info_message(message.payload.data(), message.payload.size());
    if (info.valid) context.result.camera_intrinsics = info.intrinsics;
}

}  // namespace zavrin::ros2_bag
