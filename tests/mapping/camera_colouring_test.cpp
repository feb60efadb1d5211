// A session recorded with camera frames of a textured synthetic room, written to a session
// file, read back and replayed through a mapping worker as the replay bridge does: the map's
// points take the colour of the surface they lie on.

#include "camera/camera_frame_codec.hpp"
#include "camera/camera_model.hpp"
#include "mapping/mapping_worker.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "replay/session_reader.hpp"
#include "support/scratch_folder.hpp"
#include "synthetic_feed.hpp"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace zavrin::desktop {
namespace {

using livox_avia::SceneBox;

constexpr std::uint64_t kSessionNs = 12'000'000'000;
constexpr std::uint64_t kFramePeriodNs = 100'000'000;

// Which face of which box a point lies nearest to, and how far the next-nearest face is.
struct FaceOf {
    int id = -1;
    double distance = 1e9;
    double next_distance = 1e9;
};

FaceOf nearest_face(std::span<const SceneBox> boxes, const Eigen::Vector3d& p) {
    FaceOf best;
    for (std::size_t b = 0; b < boxes.size(); ++b) {
        const Eigen::Vector3d lo(boxes[b].min.x, boxes[b].min.y, boxes[b].min.z);
        const Eigen::Vector3d hi(boxes[b].max.x, boxes[b].max.y, boxes[b].max.z);
        for (int axis = 0; axis < 3; ++axis) {
            for (int side = 0; side < 2; ++side) {
                Eigen::Vector3d gap = (lo - p).cwiseMax(p - hi).cwiseMax(0.0);
                gap[axis] = p[axis] - (side == 0 ? lo[axis] : hi[axis]);
                const double d = gap.norm();
                const int id = int(b) * 6 + axis * 2 + side;
                if (d < best.distance) {
                    best.next_distance = best.distance;
                    best.distance = d;
                    best.id = id;
                } else if (d < best.next_distance) {
                    best.next_distance = d;
                }
            }
        }
    }
    return best;
}

// Every face its own flat colour, each channel within 40..215: never black (no colour) nor
// white (uncoloured in the point store).
std::array<std::uint8_t, 3> face_colour(int id) {
    return {std::uint8_t(40 + (id * 83 + 17) % 176), std::uint8_t(40 + (id * 59 + 101) % 176),
            std::uint8_t(40 + (id * 131 + 53) % 176)};
}

// The camera sits at the rig's IMU and looks forward: camera z along body x, x right, y down.
Eigen::Matrix4d body_from_camera() {
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    t.topLeftCorner<3, 3>() << 0, 0, 1, -1, 0, 0, 0, -1, 0;
    return t;
}

const camera::CameraIntrinsics kIntrinsics{160, 120, 90.0, 90.0, 79.5, 59.5, {-0.05, 0.01, 0.0, 0.0, 0.0}};

// The image the camera sees at time t, ray-cast through the lens model, as a JPEG frame.
camera::CameraFrame render_frame(const livox_avia::SyntheticSource& source, std::uint64_t t) {
    const camera::CameraModel model = camera::make_camera_model(kIntrinsics);
    const livox_avia::RigPose pose = source.rig_pose(t);
    const Eigen::Matrix3d world_from_camera =
        Eigen::AngleAxisd(pose.yaw_rad, Eigen::Vector3d::UnitZ()).toRotationMatrix() *
        body_from_camera().topLeftCorner<3, 3>();
    const std::span<const SceneBox> boxes = livox_avia::scene_boxes(source.config().scene);
    camera::CameraFrame frame;
    frame.width = kIntrinsics.width;
    frame.height = kIntrinsics.height;
    frame.pixel_format = camera::PixelFormat::Bgr8;
    frame.source_time_ns = t;
    frame.host_receive_time_ns = t;
    frame.bytes.reserve(std::size_t(frame.width) * frame.height * 3);
    const Eigen::Vector3d origin(pose.x, pose.y, pose.z);
    for (std::uint32_t v = 0; v < frame.height; ++v) {
        for (std::uint32_t u = 0; u < frame.width; ++u) {
            const Eigen::Vector3d ray =
                (world_from_camera * model.unproject(Eigen::Vector2d(u, v))).normalized();
            const livox_avia::RayHit hit = livox_avia::cast_ray(boxes, {origin.x(), origin.y(), origin.z()},
                                                                {ray.x(), ray.y(), ray.z()});
            std::array<std::uint8_t, 3> rgb{128, 128, 128};
            if (hit.hit) rgb = face_colour(nearest_face(boxes, origin + hit.distance_m * ray).id);
            frame.bytes.insert(frame.bytes.end(), {rgb[2], rgb[1], rgb[0]});
        }
    }
    return *camera::encode_frame_jpeg(frame, 95);
}

bool eventually(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(CameraColouring, ReplayedSessionColoursTheMapWithTheSurfaceColours) {
    test_support::ScratchFolder folder("camera-colouring");
    ASSERT_FALSE(folder.path().empty());
    const std::filesystem::path path = folder.path() / "zavrin-session-colour.mcap";
    const livox_avia::SyntheticConfig rig;
    const livox_avia::SyntheticSource source(rig);
    {
        recording::McapRecordingSink sink(path, 0);
        std::uint64_t next_frame = kFramePeriodNs / 2;
        for (const domain::RawPacket& packet : testing::synthetic_packets(kSessionNs * 1e-9, rig)) {
            for (; next_frame <= packet.host_time_ns; next_frame += kFramePeriodNs) {
                ASSERT_TRUE(sink.write_camera_frame(render_frame(source, next_frame))) << sink.error_text();
            }
            ASSERT_TRUE(sink.write_packet(packet)) << sink.error_text();
        }
        ASSERT_TRUE(sink.close()) << sink.error_text();
    }
    const replay::SessionContents session = replay::read_session(path);
    ASSERT_TRUE(session.error.empty()) << session.error;
    ASSERT_EQ(session.camera_frames.size(), kSessionNs / kFramePeriodNs);

    MappingConfig config = testing::synthetic_config();
    config.estimator.visual_step.body_from_camera = body_from_camera();
    ScenePointStore store;
    MappingWorker worker(store, config);
    worker.setCameraModel(kIntrinsics, std::nullopt, {1.0, 0.0, 0.0});
    worker.reset(0);
    worker.start();
    // Playback: the packets up to each frame, then the frame when the worker admits it.
    std::size_t next_packet = 0;
    const auto submit_until = [&](std::uint64_t t) {
        for (; next_packet < session.packets.size() && session.packets[next_packet].host_time_ns <= t;
             ++next_packet) {
            worker.submitPacket(session.packets[next_packet]);
        }
        return eventually([&] { return worker.status().queued_packets == 0; }, 120);
    };
    std::uint64_t submitted = 0;
    for (const camera::CameraFrame& frame : session.camera_frames) {
        ASSERT_TRUE(submit_until(frame.host_receive_time_ns));
        if (!worker.isPublishDue(frame.host_receive_time_ns)) continue;
        worker.submitCameraFrame(frame);
        ++submitted;
        ASSERT_TRUE(eventually([&] { return worker.status().camera_frames_in == submitted; }, 30));
    }
    ASSERT_TRUE(submit_until(kSessionNs));
    worker.collectRebuild();

    const MappingStatus status = worker.status();
    EXPECT_TRUE(status.tracking) << status.status_text;
    EXPECT_EQ(submitted, session.camera_frames.size());  // no lag, so the 100 ms grid takes all
    EXPECT_EQ(status.camera_frames_undecodable, 0u);
    EXPECT_EQ(status.camera_frames_undated, 0u);
    EXPECT_GT(status.camera_frames_used, 60u);
    EXPECT_GT(status.coloured_points, 1000u);
    EXPECT_GT(store.statistics().coloured_count, 1000u);

    const MappingWorker::MapSnapshot map = worker.mapSnapshot();
    ASSERT_EQ(map.colours.size(), map.points.size());
    // The map frame starts at the rig's first pose: levelled, heading along world x.
    const livox_avia::RigPose start = source.rig_pose(0);
    const Eigen::Vector3d origin(start.x, start.y, start.z);
    const std::span<const SceneBox> boxes = livox_avia::scene_boxes(rig.scene);
    std::size_t clear = 0;
    std::size_t coloured = 0;
    std::size_t right = 0;
    for (std::size_t i = 0; i < map.points.size(); ++i) {
        const FaceOf face = nearest_face(boxes, map.points[i] + origin);
        // Only points plainly on one face: near an edge the colour lookup may reach across.
        if (face.distance > 0.1 || face.next_distance - face.distance < 0.4) continue;
        ++clear;
        const MapColour& c = map.colours[i];
        if (c[0] == 0.0f && c[1] == 0.0f && c[2] == 0.0f) continue;
        ++coloured;
        const std::array<std::uint8_t, 3> expected = face_colour(face.id);
        bool close = true;
        for (int k = 0; k < 3; ++k)
            close = close && std::abs(c[std::size_t(k)] - float(expected[std::size_t(k)])) < 12.0f;
        if (close) ++right;
    }
    ASSERT_GT(clear, 1000u);
    EXPECT_GT(coloured, clear / 2) << coloured << " of " << clear << " points coloured";
    EXPECT_GT(right, coloured * 9 / 10) << right << " of " << coloured << " coloured points right";
}

// A remap hands the worker its packets as fast as it maps them, so its last camera frames may
// come out of preparation only after the last batch of packets has gone through. They must
// still reach the odometry that colours the map, as they do when ready before their packets.
struct LastFramesCase {
    const char* name;
    bool prepared_after_last_batch;
};

class LastRemapFrames : public ::testing::TestWithParam<LastFramesCase> {};

TEST_P(LastRemapFrames, ReachTheOdometry) {
    const livox_avia::SyntheticConfig rig;
    const livox_avia::SyntheticSource source(rig);
    const std::vector<domain::RawPacket> packets = testing::synthetic_packets(10.0, rig);
    ASSERT_FALSE(packets.empty());
    // Seconds before the last packet, where the odometry has poses for them.
    const std::uint64_t first_frame = packets.back().host_time_ns - 3'000'000'000;
    const std::array<std::uint64_t, 2> frame_times{first_frame, first_frame + kFramePeriodNs};

    MappingConfig config = testing::synthetic_config();
    config.estimator.visual_step.body_from_camera = body_from_camera();
    ScenePointStore store;
    MappingWorker worker(store, config);
    worker.setReplayMode(true);
    worker.setCameraModel(kIntrinsics, std::nullopt, {1.0, 0.0, 0.0});
    worker.reset(0);
    worker.start();
    std::size_t next_packet = 0;
    const auto submit_packets_before = [&](std::uint64_t t) {
        for (; next_packet < packets.size() && packets[next_packet].host_time_ns < t; ++next_packet) {
            worker.submitPacket(packets[next_packet]);
        }
        return eventually([&] { return worker.status().queued_packets == 0; }, 120);
    };
    std::uint64_t frames_in = 0;
    const auto submit_frame = [&](std::uint64_t t) {
        ASSERT_TRUE(worker.isPublishDue(t));
        worker.submitCameraFrame(render_frame(source, t));
        ++frames_in;
        ASSERT_TRUE(eventually([&] { return worker.status().camera_frames_in == frames_in; }, 30));
    };

    // In time, each frame is prepared before the packets of its time are handed over; late,
    // only once every packet has been mapped.
    const bool late = GetParam().prepared_after_last_batch;
    for (const std::uint64_t t : frame_times) {
        ASSERT_TRUE(submit_packets_before(late ? std::numeric_limits<std::uint64_t>::max() : t));
        submit_frame(t);
    }
    ASSERT_TRUE(submit_packets_before(std::numeric_limits<std::uint64_t>::max()));

    EXPECT_TRUE(eventually([&] { return worker.preparedFramesWaitingForTest() == 0; }, 30))
        << "the frames still wait for a batch of packets that never comes";
    const MappingStatus status = worker.status();
    EXPECT_TRUE(status.tracking) << status.status_text;
    EXPECT_EQ(status.camera_frames_undecodable, 0u);
    EXPECT_EQ(status.camera_frames_undated, 0u);
}

INSTANTIATE_TEST_SUITE_P(CameraColouring, LastRemapFrames,
                         ::testing::Values(LastFramesCase{"InTime", false},
                                           LastFramesCase{"PreparedAfterTheLastBatch", true}),
                         [](const ::testing::TestParamInfo<LastFramesCase>& info) {
                             return info.param.name;
                         });

// What one remap at full speed made of a session with camera frames.
struct RemappedColours {
    MappingWorker::MapSnapshot map;
    std::uint64_t frames_used = 0;
    std::uint64_t coloured_points = 0;
};

// As the replay bridge remaps: batches of 500 packets whenever the worker is not backlogged, each
// with the frames its packets reach handed over before them.
RemappedColours remap_at_full_speed(const std::vector<domain::RawPacket>& packets,
                                    const std::vector<camera::CameraFrame>& frames) {
    MappingConfig config = testing::synthetic_config();
    config.estimator.visual_step.body_from_camera = body_from_camera();
    ScenePointStore store;
    MappingWorker worker(store, config);
    worker.setReplayMode(true);
    worker.scenePublishing = false;
    worker.setCameraModel(kIntrinsics, std::nullopt, {1.0, 0.0, 0.0});
    worker.reset(0);
    worker.start();
    std::size_t next_frame = 0;
    std::uint64_t frames_in = 0;
    for (std::size_t first = 0; first < packets.size(); first += 500) {
        EXPECT_TRUE(eventually([&] { return !worker.isBacklogged(); }, 120));
        const std::size_t end = std::min(packets.size(), first + 500);
        for (; next_frame < frames.size() &&
               frames[next_frame].host_receive_time_ns <= packets[end - 1].host_time_ns;
             ++next_frame) {
            if (!worker.isPublishDue(frames[next_frame].host_receive_time_ns)) continue;
            worker.submitCameraFrame(frames[next_frame]);
            ++frames_in;
        }
        for (std::size_t i = first; i < end; ++i) worker.submitPacket(packets[i]);
    }
    EXPECT_TRUE(eventually([&] { return worker.status().queued_packets == 0; }, 120));
    EXPECT_TRUE(eventually([&] { return worker.status().camera_frames_in == frames_in; }, 30));
    EXPECT_TRUE(eventually([&] { return worker.preparedFramesWaitingForTest() == 0; }, 30));
    worker.collectRebuild();
    const MappingStatus status = worker.status();
    EXPECT_EQ(status.camera_frames_trimmed, 0u);
    RemappedColours remapped{worker.mapSnapshot(), status.camera_frames_used, status.coloured_points};
    worker.stop();
    return remapped;
}

// The camera thread prepares frames beside the mapping and the remap hands packets over faster
// than they are mapped; still every frame meets the odometry between the same two packets, with
// the same angular rate, so two remaps colour the map alike.
TEST(CameraColouring, TwoRemapsAtFullSpeedColourTheMapAlike) {
    const livox_avia::SyntheticConfig rig;
    const livox_avia::SyntheticSource source(rig);
    const std::vector<domain::RawPacket> packets = testing::synthetic_packets(kSessionNs * 1e-9, rig);
    std::vector<camera::CameraFrame> frames;
    for (std::uint64_t t = kFramePeriodNs / 2; t < kSessionNs; t += kFramePeriodNs)
        frames.push_back(render_frame(source, t));

    const RemappedColours first = remap_at_full_speed(packets, frames);
    ASSERT_GT(first.frames_used, 60u);
    ASSERT_EQ(first.map.colours.size(), first.map.points.size());
    for (int run = 0; run < 2; ++run) {
        const RemappedColours again = remap_at_full_speed(packets, frames);
        EXPECT_EQ(again.frames_used, first.frames_used);
        EXPECT_EQ(again.coloured_points, first.coloured_points);
        ASSERT_EQ(again.map.points.size(), first.map.points.size());
        EXPECT_TRUE(again.map.points == first.map.points);
        ASSERT_EQ(again.map.colours.size(), first.map.colours.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < first.map.colours.size(); ++i)
            if (again.map.colours[i] != first.map.colours[i]) ++differing;
        EXPECT_EQ(differing, 0u) << "of " << first.map.colours.size() << " points coloured differently";
    }
}

}  // namespace
}  // namespace zavrin::desktop
