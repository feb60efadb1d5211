// The scan quality against the IMU, with the harness's simulated rig walking its indoor course:
// the IMU as simulated, and the same scans with an IMU that reads rest throughout (the stand-in
// Avia's readings), whose odometry then moves against it.

#include "course.hpp"
#include "harness_run.hpp"
#include "mapping/capture_profile.hpp"
#include "mapping/mapping_feed.hpp"
#include "mapping/mapping_status.hpp"
#include "mapping/mapping_status_texts.hpp"
#include "synthetic_world.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace zavrin::desktop {
namespace {

constexpr int kIndoorProfile = 0;

struct Walk {
    std::uint64_t scans_against_imu = 0;
    // The verdict and its evidence when the odometry was first found moving against the IMU.
    std::optional<TrackingHealth> verdict_against_imu;
    std::string evidence;
};

Walk walk_room_course(double seconds, bool imu_reads_rest) {
    const lio_harness::HarnessOptions rig = lio_harness::rig_options(seconds, kIndoorProfile);
    MappingConfig config = mapping_config_for_profile(CaptureProfile::Indoor);
    config.estimator = rig.config;
    MappingFeed feed(config);
    const lio_harness::BoxWorld world = lio_harness::room_and_corridor();
    const lio_harness::Course course = lio_harness::room_and_corridor_course(60.0);
    lio_harness::SensorSimulator simulator(course, world, rig.sensor);
    Walk walk;
    const auto note = [&walk, &feed] {
        if (!walk.verdict_against_imu && feed.scans_against_imu > 0) {
            walk.verdict_against_imu = feed.health.level;
            walk.evidence = feed.health.evidence;
        }
    };
    for (double t = 0.0; t < seconds; t += 0.5) {
        for (lio_harness::SensorEvent& e : simulator.between(t, std::min(seconds, t + 0.5))) {
            if (e.is_imu) {
                if (imu_reads_rest) {
                    e.imu.gyro = {0.0, 0.0, 0.0};
                    e.imu.accel = {0.0, 0.0, domain::kGravityMps2};
                }
                feed.addImu(e.imu);
            } else {
                feed.addScan(e.points);
            }
            note();
        }
    }
    walk.scans_against_imu = feed.scans_against_imu;
    return walk;
}

TEST(ImuRestCheck, AWalkWithItsOwnImuStaysInAgreement) {
    const Walk walk = walk_room_course(20.0, false);
    EXPECT_EQ(walk.scans_against_imu, 0u) << walk.evidence;
}

// Scans that register with the walk's motion while the IMU reads rest: the fit is good, the
// map runs away. The verdict is no longer good, so the read-out says DEGRADED, and says why.
TEST(ImuRestCheck, ScansMovingWhileTheImuReadsRestAreUnreliable) {
    const Walk walk = walk_room_course(12.0, true);
    EXPECT_GT(walk.scans_against_imu, 0u);
    EXPECT_EQ(walk.verdict_against_imu, TrackingHealth::Unreliable);
    EXPECT_NE(walk.evidence.find("off the IMU, which read still for"), std::string::npos) << walk.evidence;
}

}  // namespace
}  // namespace zavrin::desktop
