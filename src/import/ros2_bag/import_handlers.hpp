#pragma once

// What the import does with each kind of bag message: decode, move onto the session's time
// line, encode as packets or camera frames, write, count.

#include "camera/camera_frame.hpp"
#include "domain/decoded_packet.hpp"
#include "import/ros2_bag/import_result.hpp"
#include "recording/recording_sink.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace zavrin::ros2_bag {

// Log time minus header stamp of the first IMU message that decoded; shared by all handlers of
// one import, across all storage files.
struct ClockOffset {
    std::int64_t offset_ns = 0;
    bool known = false;
};

// One bag message as the handlers see it.
struct BagMessage {
    std::span<const std::uint8_t> payload;
    std::uint64_t log_time_ns = 0;
};

// The state one import's handlers share.
struct ImportContext {
    recording::RecordingSink& sink;
    ImportResult& result;
    ClockOffset clock;
    // Scale from the current storage file's IMU unit to g.
    double imu_scale_to_g = 1.0 / domain::kGravityMps2;
};

inline constexpr std::int64_t kClockJumpLimitNs = 3'600'000'000'000;  // one hour
inline constexpr std::size_t kPointsPerPacket = 96;

// The stamp, or where the clock offset puts the message when the stamp is more than an hour
// away from that.
std::uint64_t correct_stamp(std::uint64_t stamp_ns, std::uint64_t log_time_ns, const ClockOffset& clock);
// The timebase, or, when it is more than an hour away from where the clock offset puts it, the
// log time minus the last point's offset minus the clock offset. Nothing when that time is
// before 0 or beyond the 64-bit range.
std::optional<std::uint64_t> correct_livox_timebase(std::uint64_t timebase_ns, std::uint64_t log_time_ns,
                                                    std::uint32_t last_offset_time, const ClockOffset& clock);
bool is_world_frame(const std::string& frame_id);
bool write_imported_frame(const camera::CameraFrame& frame, recording::RecordingSink& sink,
                          ImportResult& result);

void handle_livox_lidar(const BagMessage& message, ImportContext& context);
void handle_pointcloud2(const BagMessage& message, ImportContext& context);
void handle_imu(const BagMessage& message, ImportContext& context);
void handle_navsatfix(const BagMessage& message, ImportContext& context);
void handle_odometry(const BagMessage& message, ImportContext& context);
void handle_compressed_image(const BagMessage& message, ImportContext& context);
void handle_raw_image(const BagMessage& message, ImportContext& context);
void handle_camera_info(const BagMessage& message, ImportContext& context);

}  // namespace zavrin::ros2_bag
