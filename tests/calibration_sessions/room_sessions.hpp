#pragma once

// Still calibration captures of the synthetic room written as session files through our own
// recorder: LiDAR points in packets of 96, the IMU at rest, two JPEG frames and the camera
// sidecar. The rig is the forward preset at a measured centre, off by about a degree.

#include "calibration/edge_matching.hpp"
#include "calibration/synthetic_room.hpp"
#include "calibration_sessions/session_solve.hpp"
#include "camera/camera_frame_codec.hpp"
#include "domain/packet_encoder.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "rig/camera_sidecar.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace zavrin::desktop::synthetic {

namespace fs = std::filesystem;
inline constexpr double kDegree = std::numbers::pi / 180.0;
inline const std::array<double, 3> kCentre{0.05, -0.02, 0.07};

// The rig as built: the forward preset at the measured centre, off by about a degree.
inline RigidTransform truth() {
    PoseIncrement tilt;
    tilt << 0.8 * kDegree, -0.6 * kDegree, 0.7 * kDegree, 0, 0, 0;
    return apply_pose_increment(camera_from_lidar_guess(MountPreset::forward, kCentre), tilt);
}

struct SessionParts {
    bool frames = true;
    bool sidecar = true;
    camera::CameraIntrinsics intrinsics = synthetic::room_camera();
};

// A still capture of a room: points in packets of 96, the IMU at rest, JPEG frames.
struct RoomRecording {
    std::vector<domain::RawPacket> packets;
    std::vector<camera::CameraFrame> frames;
};

inline RoomRecording room_recording(std::uint32_t seed, bool frames) {
    const CalibrationCapture capture = synthetic::room_capture(seed, truth(), frames ? 2 : 0);
    RoomRecording recording;
    std::uint64_t t = 1'000'000'000;
    for (std::size_t i = 0; i < capture.points.size(); i += 96) {
        std::vector<domain::RawPoint> raw;
        for (std::size_t k = i; k < std::min(capture.points.size(), i + 96); ++k) {
            const auto& p = capture.points[k];
            raw.push_back({static_cast<std::int32_t>(std::lround(p.x * 1000)),
                           static_cast<std::int32_t>(std::lround(p.y * 1000)),
                           static_cast<std::int32_t>(std::lround(p.z * 1000)),
                           static_cast<std::uint8_t>(p.reflectivity), 0});
        }
        recording.packets.push_back({domain::encode_point_packet(raw, t), t});
        t += 100'000;
    }
    for (const auto& s : capture.imu)
        recording.packets.push_back(
            {domain::encode_imu_packet(0, 0, 0, 0, 0, 1.0f, s.device_time_ns), s.host_time_ns});
    for (const auto& frame : capture.frames)
        recording.frames.push_back(*camera::encode_frame_jpeg(frame, 98));
    return recording;
}

inline void write_sidecar(const fs::path& session, const SessionParts& parts) {
    if (parts.sidecar) {
        EXPECT_TRUE(write_camera_sidecar(
            session, format_imported_camera_sidecar(parts.intrinsics, "ros camera_info")));
    }
}

// Written by our own session writer.
inline fs::path write_room_session(const fs::path& folder, std::uint32_t seed,
                                   const SessionParts& parts = {}) {
    const fs::path path = folder / ("room" + std::to_string(seed) + ".mcap");
    const RoomRecording recording = room_recording(seed, parts.frames);
    recording::McapRecordingSink sink(path);
    for (const auto& packet : recording.packets) EXPECT_TRUE(sink.write_packet(packet));
    for (const auto& frame : recording.frames) EXPECT_TRUE(sink.write_camera_frame(frame));
    EXPECT_TRUE(sink.close());
    write_sidecar(path, parts);
    return path;
}

}  // namespace zavrin::desktop::synthetic
