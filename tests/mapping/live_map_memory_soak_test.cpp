// Soak: the live map of a rig standing still in the synthetic room, fed 20 minutes of the Livox
// Avia's single-return stream (2,500 datagrams and 200 IMU readings a second) by a mapper that
// cannot keep up: the stream comes as fast as it is made, many times faster than the mapper maps
// it, so the mapper falls behind, thins its scans to the coarsest preview step and leaves most
// point packets out of its full queue, and the rig spends stretches on the IMU alone while the
// accelerometer's bias wanders. A still rig sees the same room all along, so its live map, its
// keyframes and the process's memory stop growing once the room is mapped, and the rig stays where
// it stands. Prints one "live map memory:" line per minute of the stream; which packets the mapper
// leaves out depends on how the threads run, so the figures vary a little from run to run.
// ZAVRIN_SOAK_MINUTES shortens (or lengthens) the run.

#include "support/process_status.hpp"
#include "support/wait_until.hpp"

#include "domain/packet_codec.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "mapping/capture_profile.hpp"
#include "mapping/mapping_worker.hpp"
#include "scene/scene_point_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <variant>
#include <vector>

namespace zavrin::desktop {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;
// The mapper's queue: a full one holds 8 s of the stream.
constexpr std::size_t kQueueLimit = 20'000;

double soak_minutes() {
    const char* text = std::getenv("ZAVRIN_SOAK_MINUTES");
    const double minutes = text != nullptr ? std::atof(text) : 0.0;
    return minutes > 0.0 ? minutes : 20.0;
}

// The accelerometer's bias wanders by up to 5 mg along x over two minutes, as a real one's does
// while it warms up: the filter learns it only from scans that place the rig, and a rig carried by
// the IMU alone through the stretches whose points are left out drifts with what it has not learnt.
void wander_accelerometer(domain::RawPacket& packet) {
    const std::optional<domain::DecodedPacket> decoded =
        domain::decode_packet(packet.bytes, packet.host_time_ns);
    const auto* imu = decoded ? std::get_if<domain::ImuReading>(&*decoded) : nullptr;
    if (imu == nullptr) return;
    const double seconds = static_cast<double>(packet.host_time_ns) * 1e-9;
    const auto shift_g = static_cast<float>(0.005 * std::sin(2.0 * M_PI * seconds / 120.0));
    packet.bytes =
        domain::encode_imu_packet(imu->gyro[0], imu->gyro[1], imu->gyro[2], imu->accel[0] + shift_g,
                                  imu->accel[1], imu->accel[2], imu->device_time_ns);
}

MappingConfig still_room_config() {
    MappingConfig config = mapping_config_for_profile(CaptureProfile::Outdoor);
    config.estimator.imu_from_lidar = Eigen::Matrix4d::Identity();
    config.estimator.imu_from_lidar.topRightCorner<3, 1>() = Eigen::Vector3d(0.04165, 0.02326, -0.0284);
    return config;
}

struct MemorySample {
    double minute = 0.0;
    double resident_mib = 0.0;
    std::uint64_t store_points = 0;
    std::uint64_t keyframes = 0;
    std::uint64_t keyframe_points = 0;
};

MemorySample sample(double minute, const ScenePointStore& store, const MappingStatus& status) {
    MemorySample s{minute, static_cast<double>(testing::process_status_bytes("VmRSS:")) / kMiB,
                   store.heldPoints(), status.keyframes, status.points_used};
    std::printf(
        "live map memory: minute %.0f: %.1f MiB resident, %llu points in the live map, %llu keyframes "
        "holding %llu points; %.1f s behind at fidelity step %d, %llu packets left out, %llu losses, "
        "%llu segments, rig %.3f m from its start\n",
        minute, s.resident_mib, static_cast<unsigned long long>(s.store_points),
        static_cast<unsigned long long>(s.keyframes), static_cast<unsigned long long>(s.keyframe_points),
        status.lag_seconds, status.preview_fidelity_step,
        static_cast<unsigned long long>(status.dropped_packets),
        static_cast<unsigned long long>(status.tracking_losses),
        static_cast<unsigned long long>(status.map_segments),
        std::hypot(status.position[0], status.position[1], status.position[2]));
    std::fflush(stdout);
    return s;
}

TEST(LiveMapMemorySoak, AStillRigBehindAStarvedMapperKeepsItsLiveMapBounded) {
    const double minutes = soak_minutes();
    ScenePointStore store;
    MappingWorker worker(store, still_room_config());
    worker.setQueueLimitForTest(kQueueLimit);
    worker.start();

    livox_avia::SyntheticConfig rig = livox_avia::avia_rate_config(1);
    rig.motion_start_s = 1e9;  // it never drives off
    livox_avia::SyntheticSource source(rig);
    source.start();

    const auto end_ns = static_cast<std::uint64_t>(minutes * 60e9);
    std::vector<MemorySample> samples;
    std::uint64_t next_sample_ns = 60'000'000'000ull;
    for (;;) {
        std::optional<domain::RawPacket> packet = source.take_packet();
        ASSERT_TRUE(packet.has_value());
        const std::uint64_t t = packet->host_time_ns;
        if (t >= end_ns) break;
        wander_accelerometer(*packet);
        worker.submitPacket(std::move(*packet));
        if (t >= next_sample_ns) {
            samples.push_back(sample(static_cast<double>(t) / 60e9, store, worker.status()));
            next_sample_ns += 60'000'000'000ull;
        }
    }
    // What waits is mapped before the last reading.
    ASSERT_TRUE(test_support::wait_until([&] { return worker.status().queued_packets == 0; },
                                         std::chrono::seconds(600)));
    const MappingStatus last = worker.status();
    samples.push_back(sample(minutes, store, last));
    worker.stop();

    ASSERT_GE(samples.size(), 3u);
    EXPECT_GT(last.dropped_packets, 0u) << "the mapper kept up: nothing was soaked";
    EXPECT_EQ(last.preview_fidelity_step, 3);
    EXPECT_TRUE(last.tracking);
    // Within a voxel of the coarsest step: a rig carried by the IMU alone ran kilometres away.
    EXPECT_LT(std::hypot(last.position[0], last.position[1], last.position[2]), 0.5);
    // From a quarter of the run on, the room is mapped: what it holds grows no more.
    const MemorySample& settled = samples[samples.size() / 4];
    const MemorySample& final = samples.back();
    EXPECT_LE(final.store_points, settled.store_points + settled.store_points / 20);
    EXPECT_LE(final.keyframes, settled.keyframes + 2);
    EXPECT_LE(final.keyframe_points, settled.keyframe_points + settled.keyframe_points / 20 + 1000);
    EXPECT_LT(final.resident_mib, settled.resident_mib + 64.0)
        << "from " << settled.resident_mib << " MiB at minute " << settled.minute;
}

}  // namespace
}  // namespace zavrin::desktop
