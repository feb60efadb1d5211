// A rig standing still in the synthetic room while the mapping is behind: at every step of the
// live preview fidelity, down to the coarsest (the outdoor profile's 0.2 m scan voxel thinned
// to 0.675 m), its scans keep placing it where it stands; and a mapper that cannot keep up, which
// thins its scans as far as it goes and leaves packets out while the accelerometer's bias shifts,
// keeps the rig in place, its mapping quality true and its live map no larger than the room.

#include "synthetic_feed.hpp"

#include "capture/mapping_verdict.hpp"
#include "mapping/mapping_worker.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace zavrin::desktop {
namespace {

constexpr double kSecond = 1e9;

// The synthetic rig, which never starts to drive within the runs here.
livox_avia::SyntheticConfig still_rig() {
    livox_avia::SyntheticConfig rig;
    rig.motion_start_s = 1e6;
    return rig;
}

double distance_from_start(const Eigen::Matrix4d& pose) {
    return pose.topRightCorner<3, 1>().norm();
}

struct FidelityStepCase {
    int step;
};

std::ostream& operator<<(std::ostream& out, const FidelityStepCase& c) {
    return out << "step " << c.step;
}

class StillRoomAtPreviewStep : public ::testing::TestWithParam<FidelityStepCase> {};

TEST_P(StillRoomAtPreviewStep, EveryScanPlacesTheRigWhereItStands) {
    const MappingConfig config = testing::synthetic_config(CaptureProfile::Outdoor);
    MappingFeed feed(config);
    const double voxel = config.estimator.scan_voxel_size * std::pow(1.5, GetParam().step);
    feed.setScanVoxelSize(voxel);
    std::uint64_t scans = 0;
    std::uint64_t coasting_scans = 0;
    double farthest = 0.0;
    for (const ScanUpdate& update :
         testing::feed_packets(feed, testing::synthetic_packets(20.0, still_rig()))) {
        ++scans;
        if (feed.health.level == TrackingHealth::Coasting) ++coasting_scans;
        farthest = std::max(farthest, distance_from_start(update.pose));
    }
    SCOPED_TRACE(::testing::Message() << "scan voxel " << voxel << " m");
    ASSERT_GT(scans, 150u);
    EXPECT_EQ(feed.scans_rejected, 0u);
    EXPECT_EQ(feed.tracking_losses, 0u);
    EXPECT_EQ(feed.new_segments, 0u);
    EXPECT_EQ(feed.degenerate_scans, 0u) << "a scan placed by the IMU alone";
    EXPECT_EQ(coasting_scans, 0u);
    EXPECT_LT(farthest, 0.05);
    EXPECT_LT(feed.position().norm(), 0.05);
}

INSTANTIATE_TEST_SUITE_P(FinestToCoarsest, StillRoomAtPreviewStep,
                         ::testing::Values(FidelityStepCase{0}, FidelityStepCase{1}, FidelityStepCase{2},
                                           FidelityStepCase{3}),
                         [](const ::testing::TestParamInfo<FidelityStepCase>& info) {
                             return "Step" + std::to_string(info.param.step);
                         });

constexpr const char* kBehind = "The live map is 20.0 s behind the sensor: ...";

// The mapping quality's word for a status of a live map that is behind.
std::string verdict_behind(const MappingStatus& status) {
    return capture::mapping_verdict(status, {}, kBehind).word;
}

// The mapper is held while `seconds` of the rig wait for it, then let go: it works off a backlog
// of all of them. Its fidelity clock runs a second a batch, so the preview coarsens within the
// first few batches of a backlog. Meanwhile the mapping quality never reads as only behind while
// the track is lost.
void map_backlog(MappingWorker& worker, const std::vector<domain::RawPacket>& packets, double from_s,
                 double to_s) {
    worker.holdMappingForTest(true);
    for (const domain::RawPacket& packet : packets) {
        const double t = static_cast<double>(packet.host_time_ns) / kSecond;
        if (t >= from_s && t < to_s) worker.submitPacket(packet);
    }
    worker.holdMappingForTest(false);
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            const MappingStatus status = worker.status();
            if (status.track_lost) {
                EXPECT_EQ(verdict_behind(status), "NOT TRACKING");
            }
            return status.queued_packets == 0;
        },
        std::chrono::seconds(300)));
}

// From `from_s` on, the accelerometer reads `shift_g` more along x, as a real one's bias wanders
// while it warms up: the filter learns it only from scans that place the rig.
std::vector<domain::RawPacket> with_accelerometer_shift(std::vector<domain::RawPacket> packets, double from_s,
                                                        float shift_g) {
    for (domain::RawPacket& packet : packets) {
        if (static_cast<double>(packet.host_time_ns) / kSecond < from_s) continue;
        const std::optional<domain::DecodedPacket> decoded =
            domain::decode_packet(packet.bytes, packet.host_time_ns);
        const auto* imu = decoded ? std::get_if<domain::ImuReading>(&*decoded) : nullptr;
        if (imu == nullptr) continue;
        packet.bytes =
            domain::encode_imu_packet(imu->gyro[0], imu->gyro[1], imu->gyro[2], imu->accel[0] + shift_g,
                                      imu->accel[1], imu->accel[2], imu->device_time_ns);
    }
    return packets;
}

TEST(StillRoomBehindAMapperThatCannotKeepUp, StaysInPlaceAndItsLiveMapStaysTheRoomsSize) {
    const MappingConfig config = testing::synthetic_config(CaptureProfile::Outdoor);
    ScenePointStore store;
    MappingWorker worker(store, config);
    std::uint64_t fake_now = 0;
    worker.setFidelityClockForTest([&fake_now] { return fake_now += 1'000'000'000; });
    // The seconds whose points the mapper leaves out are seconds on the IMU alone, whose bias
    // shifts just then by 5 mg (5 cm/s²).
    const std::vector<domain::RawPacket> packets =
        with_accelerometer_shift(testing::synthetic_packets(60.0, still_rig()), 20.0, 0.005f);
    worker.start();

    // Twenty seconds behind: no packet is left out, and the preview thins to its coarsest step.
    map_backlog(worker, packets, 0.0, 20.0);
    const MappingStatus first = worker.status();
    EXPECT_EQ(first.preview_fidelity_step, 3);
    EXPECT_EQ(first.dropped_packets, 0u);
    const std::uint64_t room_points = store.heldPoints();
    ASSERT_GT(room_points, 0u);
    EXPECT_EQ(capture::mapping_verdict(first, {}, "").word, "HEALTHY");

    // Forty seconds behind with room for only part of them: the mapper leaves the oldest point
    // packets out and maps the rest at the coarsest step.
    worker.setQueueLimitForTest(12'000);
    map_backlog(worker, packets, 20.0, 60.0);
    const MappingStatus last = worker.status();
    EXPECT_EQ(last.preview_fidelity_step, 3);
    EXPECT_GT(last.dropped_packets, 0u);

    EXPECT_TRUE(last.tracking);
    EXPECT_GT(last.scans_accepted, 200u);
    EXPECT_EQ(last.map_segments, 0u);
    // The stretch whose points were left out is the one loss, and the rig is found again after it.
    EXPECT_LE(last.tracking_losses, 1u);
    EXPECT_EQ(last.relocalisations, last.tracking_losses);
    EXPECT_EQ(last.scan_quality, TrackingHealth::Good) << last.scan_quality_evidence;
    EXPECT_LT(std::hypot(last.position[0], last.position[1], last.position[2]), 0.05);
    EXPECT_EQ(capture::mapping_verdict(last, {}, "").word, "HEALTHY");
    // A still rig sees the same room: the live map and the keyframes hold what they held after
    // the first backlog, but for the few cells seen from where the IMU alone had carried the rig
    // before it was held.
    EXPECT_LE(store.heldPoints(), room_points + room_points / 8)
        << room_points << " points after the first backlog";
    EXPECT_LE(last.keyframes, first.keyframes + 1);
    EXPECT_LE(last.points_used, first.points_used + first.points_used / 20 + 1000)
        << first.points_used << " keyframe points after the first backlog";
    worker.stop();
}

}  // namespace
}  // namespace zavrin::desktop
