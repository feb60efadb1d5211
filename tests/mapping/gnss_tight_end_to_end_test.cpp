#include "synthetic_feed.hpp"

#include "domain/packet_encoder.hpp"
#include "gnss_raw/synthetic_gnss_scenario.hpp"
#include "gnss_raw/synthetic_receiver_stream.hpp"
#include "mapping/mapping_worker.hpp"

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include <algorithm>
#include <chrono>
#include <numbers>
#include <random>
#include <thread>

namespace zavrin::desktop {
namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kCaptureNs = 20'000 * kMs;
constexpr double kStartTimeOfWeek = 302'410.0;

struct TimedPacket {
    std::uint64_t host_time_ns = 0;
    std::vector<std::uint8_t> ubx;
};

// Where the map sits on the Earth in this capture: the smoother scenario's turn and shift of the
// LiDAR-inertial frame against east-north-up.
struct MapPlacement {
    double yaw_rad = gnss::testing_support::ScenarioOptions{}.map_yaw_rad;
    Eigen::Vector3d offset_m = gnss::testing_support::ScenarioOptions{}.map_offset_m;

    Eigen::Vector3d enu(const Eigen::Vector3d& map) const {
        return Eigen::AngleAxisd(yaw_rad, Eigen::Vector3d::UnitZ()) * map + offset_m;
    }
};

Eigen::Vector3d rig_position(const livox_avia::SyntheticSource& source, std::uint64_t t) {
    const livox_avia::RigPose p = source.rig_pose(t);
    return {p.x, p.y, p.z};
}

// A receiver on the rig (antenna at the IMU) measuring at 10 Hz from 0.5 s on; its navigation
// frames follow the first measurement. A busy serial link hands each frame to the host 20 to
// 620 ms after its epoch, so only the receiver's own time dates an epoch well.
std::vector<TimedPacket> receiver_packets(const livox_avia::SyntheticSource& source,
                                          const MapPlacement& placement) {
    gnss::testing_support::SyntheticReceiver receiver;
    const Eigen::Vector3d origin = rig_position(source, 0);
    std::mt19937 random(11);
    std::uniform_int_distribution<std::uint64_t> latency(20 * kMs, 620 * kMs);
    std::vector<TimedPacket> packets;
    for (std::uint64_t t = 500 * kMs; t < kCaptureNs; t += 100 * kMs) {
        const Eigen::Vector3d map = rig_position(source, t) - origin;
        const Eigen::Vector3d ahead = rig_position(source, t + kMs) - origin;
        gnss::testing_support::AntennaState antenna;
        antenna.time_of_week_s = kStartTimeOfWeek + static_cast<double>(t) * 1e-9;
        antenna.position_ecef = receiver.site_ecef() + receiver.ecef_from_enu() * placement.enu(map);
        antenna.velocity_ecef = receiver.ecef_from_enu() * (placement.enu(ahead) - placement.enu(map)) / 1e-3;
        // The link keeps the frames in order.
        const std::uint64_t earliest = packets.empty() ? 0 : packets.back().host_time_ns + 1;
        const std::uint64_t arrival = std::max(earliest, t + latency(random));
        packets.push_back({arrival, receiver.measurement_frame(antenna)});
        if (packets.size() == 1) {
            for (const auto& frame : receiver.navigation_frames()) {
                packets.push_back({arrival, frame});
            }
        }
    }
    return packets;
}

TEST(TightGnssEndToEnd, RawReceiverFramesThroughTheWorkerPlaceEpochsAndSolve) {
    ScenePointStore store;
    MappingConfig config = testing::synthetic_config();
    config.gnss.tight_coupling = true;
    MappingWorker worker(store, config);
    worker.reset(0);
    worker.start();
    const livox_avia::SyntheticConfig rig;
    livox_avia::SyntheticSource source(rig);
    source.start();
    const MapPlacement placement;
    const std::vector<TimedPacket> raw = receiver_packets(source, placement);

    testing::RecordedPackets recorded;
    capture::CapturePump pump(source, &worker);
    pump.set_recorder(&recorded);
    std::size_t next_raw = 0;
    while (recorded.newest_time_ns() < kCaptureNs) {
        while (worker.isBacklogged()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pump.tick();
        for (; next_raw < raw.size() && raw[next_raw].host_time_ns <= recorded.newest_time_ns(); ++next_raw) {
            const TimedPacket& p = raw[next_raw];
            worker.submitPacket({domain::encode_gnss_raw_packet(p.ubx, p.host_time_ns), p.host_time_ns});
        }
    }
    for (; next_raw < raw.size(); ++next_raw) {
        worker.submitPacket({domain::encode_gnss_raw_packet(raw[next_raw].ubx, raw[next_raw].host_time_ns),
                             raw[next_raw].host_time_ns});
    }
    // The raw frames went in last: once the worker has counted them all, it has handled everything.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (worker.gnssTightStatus().raw_frames < raw.size() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(worker.status().tracking) << worker.status().status_text;
    worker.collectRebuild();
    worker.updateGeoreference();
    worker.stop();

    const GnssTightStatus tight = worker.gnssTightStatus();
    EXPECT_EQ(tight.raw_frames, raw.size());
    EXPECT_EQ(tight.epochs_decoded, 195u);
    EXPECT_EQ(tight.ephemerides, 24u);
    // Epochs before the odometry tracks wait and are dropped once stale; the last few wait for
    // poses after them; the rest are placed.
    EXPECT_GT(tight.epochs_placed, 180u);
    EXPECT_LE(tight.epochs_placed + tight.epochs_dropped, tight.epochs_decoded);
    ASSERT_TRUE(tight.solved) << tight.result.message;
    // Epochs dated late by the link would sit off the trajectory by decimetres.
    EXPECT_LT(tight.result.pseudorange_rms_m, 0.02);

    const GeoreferenceAlignment alignment = worker.georeference();
    EXPECT_EQ(alignment.result.status, gnss::AlignmentStatus::Aligned);
    EXPECT_NEAR(alignment.result.yaw_rad, placement.yaw_rad, 0.02);
    // Map points land where the receiver was: the start and a point ten metres out.
    gnss::testing_support::SyntheticReceiver reference;
    for (const Eigen::Vector3d& map : {Eigen::Vector3d::Zero().eval(), Eigen::Vector3d(10.0, 0.0, 0.0)}) {
        const Eigen::Vector3d geodetic = alignment.map_to_geodetic(map);
        const gnss::Vec3 ecef = gnss::geodetic_to_ecef(
            {geodetic.x() * std::numbers::pi / 180.0, geodetic.y() * std::numbers::pi / 180.0, geodetic.z()});
        const Eigen::Vector3d truth = reference.site_ecef() + reference.ecef_from_enu() * placement.enu(map);
        EXPECT_LT((Eigen::Vector3d(ecef[0], ecef[1], ecef[2]) - truth).norm(), 0.3) << map.transpose();
    }
}

}  // namespace
}  // namespace zavrin::desktop
