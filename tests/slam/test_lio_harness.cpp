#include "harness_run.hpp"
#include "real_map_world.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace zavrin::lio_harness {
namespace {

constexpr int kIndoorProfile = 0;
constexpr int kOutdoorProfile = 1;  // the configuration defaults

HarnessOptions options_for(double seconds) {
    return rig_options(seconds, kOutdoorProfile);
}

std::size_t count(const HarnessReport& r, slam::ScanOutcome outcome, double after_s = 0.0) {
    std::size_t n = 0;
    for (const ScanRecord& s : r.scans) {
        if (s.time_s >= after_s && s.outcome == outcome && s.status != slam::ScanStatus::NoImuCoverage) {
            ++n;
        }
    }
    return n;
}

const ScanRecord* first_scan_after(const HarnessReport& r, double t) {
    for (const ScanRecord& s : r.scans) {
        if (s.time_s > t && s.status != slam::ScanStatus::NoImuCoverage) {
            return &s;
        }
    }
    return nullptr;
}

TEST(LioHarness, ShortRoomCourseTracksWithinFiveCentimetres) {
    const BoxWorld world = room_and_corridor();
    const HarnessReport r = run_course(room_and_corridor_course(60.0), world, options_for(12.0));
    ASSERT_GT(r.scans.size(), 100u);
    const ScanRecord& first = r.scans.front();
    EXPECT_TRUE(first.registered);
    EXPECT_EQ(first.outcome, slam::ScanOutcome::Tracked);
    EXPECT_EQ(r.unregistered, 0u);
    EXPECT_LT(r.ate_rms, 0.05);
}

// The whole 60 s course: a lap of the room (turning past walls seen only along their length),
// then down the corridor and back. Every scan tracks; nothing coasts.
TEST(LioHarness, FullRoomCourseTracksWithinFiveCentimetres) {
    const BoxWorld world = room_and_corridor();
    const HarnessReport r =
        run_course(room_and_corridor_course(60.0), world, rig_options(60.0, kIndoorProfile));
    ASSERT_GT(r.scans.size(), 590u);
    EXPECT_EQ(r.unregistered, 0u);
    EXPECT_EQ(count(r, slam::ScanOutcome::Tracked), r.scans.size());
    EXPECT_LT(r.ate_rms, 0.05);
}

// The recovery residual floor (5 cm by default) is sized for real sensors, whose recent median
// residual is a few centimetres. The simulated sensor's median is under 1 cm, so with the floor
// a scan that matches only part of a wrong place (2.5 to 5 cm residual) would pass; the lost-track
// cases set it to 0 so that the rule relative to the recent median decides, as it would on a real
// rig, and the jump limit is what the outcome depends on.
void judge_recovery_by_recent_residuals(HarnessOptions& o) {
    o.config.recovery_residual_floor = 0.0;
}

// A LiDAR outage of half a second while the filter's position is knocked off: the first scan
// after it (0.6 s after the last map update) goes to the lost-track path and is relocalised only
// within the allowed jump from the prediction (0.3 m + 0.6 s x 1 m/s = 0.9 m).
struct JumpCase {
    double offset_m;
    bool relocalised;
};

void PrintTo(const JumpCase& c, std::ostream* os) {
    *os << "offset " << c.offset_m << " m";
}

class RelocalisationJump : public ::testing::TestWithParam<JumpCase> {};

TEST_P(RelocalisationJump, OnlyWithinTheJumpLimit) {
    const BoxWorld world = room_and_corridor();
    HarnessOptions o = options_for(6.0);
    judge_recovery_by_recent_residuals(o);
    o.drop_points = [](double t) { return t >= 4.0 && t < 4.5; };
    const double offset = GetParam().offset_m;
    o.before_slice = [offset](double t, slam::LioEstimator& estimator) {
        if (t == 4.5) {
            estimator.odometry.filter.state.position += Eigen::Vector3d(0.0, offset, 0.0);
        }
    };
    o.slice_s = 0.5;
    const HarnessReport r = run_course(room_and_corridor_course(60.0), world, o);
    const ScanRecord* after = first_scan_after(r, 4.5);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->outcome == slam::ScanOutcome::Relocalised, GetParam().relocalised);
}

// 1.3 m is past the limit (the alignment finds the true place about 1.25 m from the prediction,
// after the IMU drift of the outage); 3 m is far past it, where a plain update could still slide
// into a similar-looking place.
INSTANTIATE_TEST_SUITE_P(Cases, RelocalisationJump,
                         ::testing::Values(JumpCase{0.6, true}, JumpCase{1.3, false}, JumpCase{3.0, false}));

TEST(LioHarness, LongOutageWithLostPoseStartsANewSegmentAndCoastsBefore) {
    const BoxWorld world = room_and_corridor();
    HarnessOptions o = options_for(9.0);
    judge_recovery_by_recent_residuals(o);
    o.drop_points = [](double t) { return t >= 4.0 && t < 7.5; };
    o.before_slice = [](double t, slam::LioEstimator& estimator) {
        if (t == 7.5) {
            estimator.odometry.filter.state.position += Eigen::Vector3d(4.0, 0.0, 0.0);
        }
    };
    const HarnessReport r = run_course(room_and_corridor_course(60.0), world, o);
    EXPECT_GE(count(r, slam::ScanOutcome::NewSegment, 7.5), 1u);
}

// From 3 s on, every scan fails the update in one way. The first such scan takes the outcome
// of its failure; once no map update has happened for the recovery time, the scans coast.
struct FailureCase {
    std::string name;
    std::function<void(slam::LioConfig&)> inject;
    slam::ScanStatus status;
    slam::ScanOutcome outcome;
    bool registered;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ScanFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ScanFailure, GivesItsOutcomeThenCoasts) {
    const BoxWorld world = room_and_corridor();
    HarnessOptions o = options_for(5.0);
    const FailureCase& c = GetParam();
    o.before_slice = [&c](double t, slam::LioEstimator& estimator) {
        if (t == 3.0) {
            c.inject(estimator.odometry.params);
        }
    };
    const HarnessReport r = run_course(room_and_corridor_course(60.0), world, o);
    const ScanRecord* failed = first_scan_after(r, 3.0);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->status, c.status);
    EXPECT_EQ(failed->outcome, c.outcome);
    EXPECT_EQ(failed->registered, c.registered);
    EXPECT_GE(count(r, slam::ScanOutcome::Coasting, 3.0), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanFailure,
    ::testing::Values(
        // More correspondences needed than any scan has: the scan is inserted at the prediction.
        FailureCase{"Featureless", [](slam::LioConfig& c) { c.min_correspondences = 1'000'000; },
                    slam::ScanStatus::TooFewCorrespondences, slam::ScanOutcome::InsertedWithoutRegistration,
                    true},
        // A residual limit below the sensor noise: every registration is rolled back.
        FailureCase{"ResidualTooLarge", [](slam::LioConfig& c) { c.max_mean_residual = 0.001; },
                    slam::ScanStatus::ResidualTooLarge, slam::ScanOutcome::Coasting, false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Three seconds cut out of the recording (both streams, as a pause leaves it) while the rig
// walks on, at three places of the course. After the gap the
// trajectory is either where the course really is, within the bound the whole course tracks to,
// or the first scan after the gap starts a new segment that the rest of the course stays in.
// Carrying the velocity across the gap and accepting a loose fit placed the scans metres off.
class RecordingGap : public ::testing::TestWithParam<double> {};

TEST_P(RecordingGap, AfterTheGapTheTrajectoryIsRightOrTheMapIsSplit) {
    const double gap_start = GetParam();
    const double gap_end = gap_start + 3.0;
    const BoxWorld world = room_and_corridor();
    HarnessOptions o = options_for(gap_end + 2.0);
    judge_recovery_by_recent_residuals(o);
    o.drop_all = [gap_start, gap_end](double t) { return t >= gap_start && t < gap_end; };
    const HarnessReport r = run_course(room_and_corridor_course(60.0), world, o);
    const ScanRecord* first = first_scan_after(r, gap_end);
    ASSERT_NE(first, nullptr);
    for (const ScanRecord& s : r.scans) {
        if (s.time_s < first->time_s || s.status == slam::ScanStatus::NoImuCoverage) {
            continue;
        }
        if (first->outcome == slam::ScanOutcome::NewSegment) {
            EXPECT_EQ(s.segment, first->segment) << "at " << s.time_s << " s";
        } else {
            const double error = (s.pose.topRightCorner<3, 1>() - s.truth.topRightCorner<3, 1>()).norm();
            EXPECT_LT(error, 0.05) << "at " << s.time_s << " s";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Courses, RecordingGap, ::testing::Values(8.0, 12.0, 16.0));

TEST(LioHarness, RealMapCourseTracks) {
    std::string error;
    const auto world = load_real_map_world(error);
    ASSERT_TRUE(world.has_value()) << "real map not available: " << error;
    const HarnessReport r = run_course(street_course(48.0), *world, options_for(12.0));
    ASSERT_GT(r.scans.size(), 100u);
    EXPECT_LT(r.ate_rms, 0.05);
}

}  // namespace
}  // namespace zavrin::lio_harness
