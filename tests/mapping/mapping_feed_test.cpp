#include "synthetic_feed.hpp"

#include "mapping/mapping_feed.hpp"
#include "mapping/sensor_clock_mapping.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace zavrin::desktop {
namespace {

domain::ImuSample imu_at(std::uint64_t t, const Eigen::Vector3d& accel, const Eigen::Vector3d& gyro) {
    domain::ImuSample s;
    s.device_time_ns = t;
    s.host_time_ns = t;
    for (int i = 0; i < 3; ++i) {
        s.accel[static_cast<std::size_t>(i)] = accel[i];
        s.gyro[static_cast<std::size_t>(i)] = gyro[i];
    }
    return s;
}

MappingConfig small_start_config() {
    MappingConfig config = testing::synthetic_config();
    config.stationary_min_samples = 20;
    config.imu_buffer_limit = 40;
    config.moving_start_samples = 60;
    return config;
}

TEST(MappingFeedStart, StillSensorStartsStationaryWithGravityScale) {
    MappingFeed feed(small_start_config());
    EXPECT_EQ(feed.statusText(), "Not tracking \u2014 waiting for IMU");
    for (std::uint64_t i = 1; i < 20; ++i) {
        feed.addImu(imu_at(i * 5'000'000, {0.0, 0.0, 9.75}, {0.001, 0.0, 0.0}));
        EXPECT_EQ(feed.tracking_state, TrackingState::Initialising);
    }
    EXPECT_EQ(feed.statusText(), "Not tracking \u2014 initialising (19 IMU samples)");
    feed.addImu(imu_at(20 * 5'000'000, {0.0, 0.0, 9.75}, {0.001, 0.0, 0.0}));
    EXPECT_EQ(feed.tracking_state, TrackingState::Tracking);
    EXPECT_EQ(feed.start_mode, slam::StartMode::StationaryWindow);
    // A still sensor reading 9.75 m/s^2 is scaled to gravity.
    EXPECT_NEAR(feed.accelScale(), domain::kGravityMps2 / 9.75, 1e-12);
    EXPECT_NEAR(feed.gyroBias().x(), 0.001, 1e-12);
    EXPECT_EQ(feed.statusText(), "Tracking \u2014 awaiting first scan");
    EXPECT_NEAR(feed.gravity().z(), -domain::kGravityMps2, 1e-9);
}

TEST(MappingFeedStart, MovingSensorStartsFromAMovingWindowWithZeroBias) {
    MappingFeed feed(small_start_config());
    std::uint64_t t = 0;
    int started_at = -1;
    for (int i = 1; i <= 100 && started_at < 0; ++i) {
        const double wobble = (i % 2 == 0) ? 0.5 : -0.5;  // far above the gyro limit
        feed.addImu(imu_at(t += 5'000'000, {0.3, 0.0, 9.7}, {wobble, 0.0, 0.0}));
        if (feed.tracking_state == TrackingState::Tracking) {
            started_at = i;
        }
        if (i == 20 || i == 40) {
            EXPECT_EQ(feed.imuBufferSize(), 0u) << "a noisy window below the moving start clears the buffer";
        }
    }
    EXPECT_EQ(started_at, 60);
    EXPECT_EQ(feed.start_mode, slam::StartMode::MovingWindow);
    EXPECT_EQ(feed.gyroBias(), Eigen::Vector3d::Zero());
    EXPECT_EQ(feed.accelScale(), 1.0);
    EXPECT_EQ(feed.statusText(), "Tracking (started while moving) \u2014 awaiting first scan");
}

// A steady turn reads as quiet as rest. A window turning at 0.25 rad/s is no still window: taken
// for one, its rate would become the gyro bias and cancel the turn for the rest of the session.
// A slow rate that a gyro's bias can explain still starts at rest, with that bias.
struct QuietRateCase {
    const char* name;
    double rate;  // rad/s about the vertical, the same in every sample
    int started_at;
    slam::StartMode mode;
    double bias;
};

class MappingFeedQuietRate : public ::testing::TestWithParam<QuietRateCase> {};

TEST_P(MappingFeedQuietRate, StartsStillOnlyWhenTheRateCanBeABias) {
    const QuietRateCase& c = GetParam();
    MappingFeed feed(small_start_config());
    std::uint64_t t = 0;
    int started_at = -1;
    for (int i = 1; i <= 100 && started_at < 0; ++i) {
        feed.addImu(imu_at(t += 5'000'000, {0.0, 0.0875, 9.81}, {0.0, 0.0, c.rate}));
        if (feed.tracking_state == TrackingState::Tracking) {
            started_at = i;
        }
    }
    EXPECT_EQ(started_at, c.started_at);
    EXPECT_EQ(feed.start_mode, c.mode);
    EXPECT_NEAR(feed.gyroBias().z(), c.bias, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MappingFeedQuietRate,
    ::testing::Values(QuietRateCase{"SteadyTurn", 0.25, 60, slam::StartMode::MovingWindow, 0.0},
                      QuietRateCase{"SteadyTurnTheOtherWay", -0.25, 60, slam::StartMode::MovingWindow, 0.0},
                      QuietRateCase{"GyroBias", 0.02, 20, slam::StartMode::StationaryWindow, 0.02}),
    [](const ::testing::TestParamInfo<QuietRateCase>& info) { return std::string(info.param.name); });

TEST(MappingFeedStart, ScansBeforeTheFirstImuSampleAreDroppedAndZeroForceRestartsTheWindow) {
    MappingConfig config = small_start_config();
    config.moving_start_samples = 0;
    MappingFeed feed(config);
    domain::DecodedPoint p;
    p.x = 1.0f;
    const std::vector<domain::DecodedPoint> points(10, p);
    EXPECT_TRUE(feed.addScan(points).empty());
    EXPECT_EQ(feed.tracking_state, TrackingState::WaitingForImu);
    // Zero specific force with a noisy gyro: not still, and gravity cannot be levelled.
    for (int i = 1; i <= 25; ++i) {
        feed.addImu(imu_at(static_cast<std::uint64_t>(i) * 5'000'000, Eigen::Vector3d::Zero(),
                           {(i % 2) ? 1.0 : -1.0, 0.0, 0.0}));
    }
    EXPECT_EQ(feed.tracking_state, TrackingState::Initialising);
    EXPECT_EQ(feed.imuBufferSize(), 5u) << "the window of 20 was dropped; too few samples never clear";
}

TEST(MappingFeedStart, SyntheticRigTracksAndResetReturnsToWaiting) {
    MappingFeed feed(testing::synthetic_config());
    const std::vector<ScanUpdate> updates = testing::feed_packets(feed, testing::synthetic_packets(4.0));
    EXPECT_EQ(feed.tracking_state, TrackingState::Tracking);
    EXPECT_EQ(feed.start_mode, slam::StartMode::StationaryWindow);
    ASSERT_GT(updates.size(), 15u);
    EXPECT_GT(feed.scans_accepted, 15u);
    EXPECT_EQ(feed.statusText(), "Tracking \u2014 " + std::to_string(feed.scans_accepted) + " scans");
    EXPECT_GE(feed.loopClosure().keyframes.size(), 1u);
    EXPECT_FALSE(feed.trajectoryRecords().empty());
    EXPECT_EQ(feed.mapPoints().size(), feed.mapIntensities().size());
    EXPECT_EQ(feed.mapPoints().size(), feed.mapPointTimes().size());

    feed.reset();
    EXPECT_EQ(feed.tracking_state, TrackingState::WaitingForImu);
    EXPECT_EQ(feed.scans_accepted, 0u);
    EXPECT_EQ(feed.last_correspondences, 0u);
    EXPECT_EQ(feed.time_origin, 0u);
    EXPECT_TRUE(feed.loopClosure().keyframes.empty());
    EXPECT_TRUE(feed.mapPoints().empty());
    EXPECT_EQ(feed.statusText(), "Not tracking \u2014 waiting for IMU");
}

// Before tracking starts, and again after a reset, the feed reads out no map and reports the
// default gravity, whatever samples it buffered.
struct BeforeTracking {
    const char* name;
    std::function<void(MappingFeed&)> prepare;
};

void PrintTo(const BeforeTracking& c, std::ostream* os) {
    *os << c.name;
}

class MappingFeedBeforeTracking : public ::testing::TestWithParam<BeforeTracking> {};

TEST_P(MappingFeedBeforeTracking, ReadOuts) {
    MappingFeed feed(small_start_config());
    GetParam().prepare(feed);
    ASSERT_NE(feed.tracking_state, TrackingState::Tracking);
    EXPECT_EQ(feed.gravity(), Eigen::Vector3d(0.0, 0.0, -domain::kGravityMps2));
    EXPECT_EQ(feed.position(), Eigen::Vector3d::Zero());
    EXPECT_TRUE(feed.mapPoints().empty());
    EXPECT_TRUE(feed.mapIntensities().empty());
    EXPECT_TRUE(feed.mapPointFlags().empty());
    EXPECT_TRUE(feed.mapPointTimes().empty());
    EXPECT_TRUE(feed.mapPointColours().empty());
    EXPECT_TRUE(feed.correctedTrajectory().empty());
    EXPECT_EQ(feed.geometryPointCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MappingFeedBeforeTracking,
    ::testing::Values(BeforeTracking{"Fresh", [](MappingFeed&) {}},
                      // Tilted and not yet enough samples for a start.
                      BeforeTracking{"Initialising",
                                     [](MappingFeed& feed) {
                                         const Eigen::Vector3d tilted(5.0, 0.0, 8.0);
                                         for (std::uint64_t i = 1; i < 10; ++i) {
                                             feed.addImu(
                                                 imu_at(i * 5'000'000, tilted, Eigen::Vector3d::Zero()));
                                         }
                                     }},
                      BeforeTracking{"AfterReset",
                                     [](MappingFeed& feed) {
                                         testing::feed_packets(feed, testing::synthetic_packets(2.0));
                                         ASSERT_EQ(feed.tracking_state, TrackingState::Tracking);
                                         ASSERT_FALSE(feed.mapPoints().empty());
                                         feed.reset();
                                     }}),
    [](const ::testing::TestParamInfo<BeforeTracking>& info) { return std::string(info.param.name); });

// With keyframes off the loop closure holds nothing: the map is the odometry's own map, the
// per-point lists are empty and the trajectory keeps plain map poses.
struct WithoutKeyframes {
    const char* name;
    std::function<void(const MappingFeed&)> check;
};

void PrintTo(const WithoutKeyframes& c, std::ostream* os) {
    *os << c.name;
}

class MappingFeedWithoutKeyframes : public ::testing::TestWithParam<WithoutKeyframes> {
protected:
    static void SetUpTestSuite() {
        MappingConfig config = testing::synthetic_config();
        config.keyframes_enabled = false;
        feed = new MappingFeed(config);
        testing::feed_packets(*feed, testing::synthetic_packets(3.0));
    }
    static void TearDownTestSuite() {
        delete feed;
        feed = nullptr;
    }
    static MappingFeed* feed;
};

MappingFeed* MappingFeedWithoutKeyframes::feed = nullptr;

TEST_P(MappingFeedWithoutKeyframes, ReadOuts) {
    ASSERT_EQ(feed->tracking_state, TrackingState::Tracking);
    ASSERT_GT(feed->scans_accepted, 10u);
    GetParam().check(*feed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MappingFeedWithoutKeyframes,
    ::testing::Values(WithoutKeyframes{"NoKeyframes",
                                       [](const MappingFeed& f) {
                                           EXPECT_TRUE(f.loopClosure().keyframes.empty());
                                           EXPECT_TRUE(f.keyframePoses().empty());
                                       }},
                      WithoutKeyframes{"MapIsTheOdometryMap",
                                       [](const MappingFeed& f) {
                                           EXPECT_FALSE(f.mapPoints().empty());
                                           EXPECT_EQ(f.mapPoints(), f.estimatorMapPoints());
                                       }},
                      WithoutKeyframes{"NoPerPointLists",
                                       [](const MappingFeed& f) {
                                           EXPECT_TRUE(f.mapIntensities().empty());
                                           EXPECT_TRUE(f.mapPointFlags().empty());
                                           EXPECT_TRUE(f.mapPointTimes().empty());
                                       }},
                      WithoutKeyframes{"TrajectoryOfPlainMapPoses",
                                       [](const MappingFeed& f) {
                                           const std::vector<TrajectoryRecord>& records =
                                               f.trajectoryRecords();
                                           const std::vector<TimedPose> corrected = f.correctedTrajectory();
                                           EXPECT_EQ(records.size(), f.scans_accepted);
                                           ASSERT_EQ(corrected.size(), records.size());
                                           for (std::size_t i = 0; i < records.size(); ++i) {
                                               EXPECT_EQ(records[i].keyframe_index, -1);
                                               EXPECT_EQ(corrected[i].pose, records[i].pose);
                                           }
                                       }}),
    [](const ::testing::TestParamInfo<WithoutKeyframes>& info) { return std::string(info.param.name); });

// Fixes reach the georeferencer: an accepted fix sets the ENU origin, a refused one is counted
// with its reason, and a feed reset forgets both.
TEST(MappingFeedGeoreference, FixesReachTheGeoreferencerAndResetForgetsThem) {
    MappingFeed feed(small_start_config());
    gnss::GnssFix fix;
    fix.latitude_deg = 47.0;
    fix.longitude_deg = 8.0;
    fix.height_m = 500.0;
    fix.fix_type = 3;
    fix.satellites = 12;
    fix.fix_ok = true;
    fix.accuracy_valid = true;
    fix.horizontal_accuracy_m = 0.02;
    fix.pdop = 1.0;
    feed.addGnssFix(fix, 1'000'000'000);
    fix.satellites = 3;
    feed.addGnssFix(fix, 1'200'000'000);
    const GeoreferenceStatus s = feed.georeferencer().status();
    EXPECT_EQ(s.fixes_received, 2u);
    EXPECT_EQ(s.fixes_accepted, 1u);
    EXPECT_EQ(s.last_rejection, gnss::FixRejection::TooFewSatellites);
    EXPECT_TRUE(s.origin_set);
    EXPECT_EQ(s.origin_latitude_deg, 47.0);
    EXPECT_EQ(feed.georeference().result.status, gnss::AlignmentStatus::NoFixes);
    feed.reset();
    EXPECT_EQ(feed.georeferencer().status().fixes_received, 0u);
    EXPECT_FALSE(feed.georeferencer().status().origin_set);
}

TEST(MappingFeedText, RejectionNames) {
    EXPECT_STREQ(MappingFeed::rejectionReasonName(0), "none");
    EXPECT_STREQ(MappingFeed::rejectionReasonName(1), "no IMU coverage");
    EXPECT_STREQ(MappingFeed::rejectionReasonName(2), "too few correspondences");
    EXPECT_STREQ(MappingFeed::rejectionReasonName(3), "residual too large");
    EXPECT_STREQ(MappingFeed::rejectionReasonName(9), "unknown");
}

TEST(MappingFeedText, RejectedLastScanAndScanWithoutPoints) {
    MappingFeed feed(small_start_config());
    for (std::uint64_t i = 1; i <= 20; ++i) {
        feed.addImu(imu_at(i * 5'000'000, {0.0, 0.0, 9.81}, {0.0, 0.0, 0.0}));
    }
    std::vector<slam::ScanResult> results(1);
    results[0].registered = false;
    results[0].status = slam::ScanStatus::ResidualTooLarge;
    results[0].outcome = slam::ScanOutcome::Coasting;
    const std::vector<ScanUpdate> updates = feed.processScanResult(std::move(results));
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].time, 0u);
    EXPECT_EQ(feed.time_origin, 0u);
    EXPECT_EQ(feed.statusText(), "Tracking \u2014 last scan rejected: residual too large");
    EXPECT_EQ(feed.tracking_losses, 1u);
    EXPECT_EQ(feed.health.level, TrackingHealth::Coasting);
}

bool is_imu_packet(const domain::RawPacket& packet) {
    return packet.bytes[domain::kDataTypeOffset] == domain::data_type_byte(domain::DataType::ImuReading);
}

// A stretch in which no scan reached the feed, while the IMU went on or stopped with the points:
// what a mapper that leaves packets out, a silent point stream or a pause in both streams gives.
struct Outage {
    const char* name;
    double from_s;
    double to_s;
    bool imu_goes_on;
};

void PrintTo(const Outage& outage, std::ostream* out) {
    *out << outage.name;
}

class MappingFeedOutage : public ::testing::TestWithParam<Outage> {};

// The feed tells a loss for every recovery and new segment, also where no scan was refused on
// the way into the stretch: the operator never reads that tracking recovered from a loss never told.
TEST_P(MappingFeedOutage, EveryRecoveryFollowsAToldLoss) {
    const Outage& outage = GetParam();
    const auto from = static_cast<std::uint64_t>(outage.from_s * 1e9);
    const auto to = static_cast<std::uint64_t>(outage.to_s * 1e9);
    std::vector<domain::RawPacket> packets;
    for (domain::RawPacket& packet : testing::synthetic_packets(10.0)) {
        const bool imu = is_imu_packet(packet);
        const bool inside = packet.host_time_ns >= from && packet.host_time_ns < to;
        if (!inside || (imu && outage.imu_goes_on)) packets.push_back(std::move(packet));
    }
    MappingFeed feed(testing::synthetic_config());
    domain::SensorClock clock;
    std::uint64_t recoveries = 0;
    for (const domain::RawPacket& packet : packets) {
        for (const ScanUpdate& update : testing::feed_packet(feed, clock, packet)) {
            if (update.tracking_event != 3 && update.tracking_event != 4) continue;
            ++recoveries;
            ASSERT_GE(feed.tracking_losses, recoveries)
                << "a recovery at " << update.time * 1e-9 << " s with no loss told before it";
        }
    }
    EXPECT_GE(recoveries, 1u) << "the stretch did not interrupt tracking";
    EXPECT_EQ(feed.tracking_losses, feed.relocalisations + feed.new_segments);
}

INSTANTIATE_TEST_SUITE_P(Stretches, MappingFeedOutage,
                         ::testing::Values(Outage{"PointsLeftOutForHalfASecond", 4.0, 4.5, true},
                                           Outage{"PointsLeftOutForTwoSeconds", 4.0, 6.0, true},
                                           Outage{"PointsLeftOutForFourSeconds", 4.0, 8.0, true},
                                           Outage{"BothStreamsPauseForASecond", 5.0, 6.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An IMU that falls silent while the points flow does not stop the mapping: once the readings
// lag the points by the estimator's limit, each scan is placed by matching it against the map
// from the motion carried on, and goes into the map. What the operator reads of it says so.
TEST(MappingFeedImuSilence, ScansAreMappedWithoutTheImu) {
    constexpr std::uint64_t kFrom = 5'000'000'000;
    constexpr std::uint64_t kTo = 8'000'000'000;
    MappingFeed feed(testing::synthetic_config());
    domain::SensorClock clock;
    std::uint64_t mapped_while_silent = 0;
    for (const domain::RawPacket& packet : testing::synthetic_packets(10.0)) {
        const bool imu = is_imu_packet(packet);
        if (imu && packet.host_time_ns >= kFrom && packet.host_time_ns < kTo) continue;
        for (const ScanUpdate& update : testing::feed_packet(feed, clock, packet)) {
            if (update.accepted && update.time >= kFrom + 500'000'000 && update.time < kTo)
                ++mapped_while_silent;
        }
    }
    // Ten scans a second: all but a few of the silent stretch's are mapped.
    EXPECT_GE(mapped_while_silent, 20u);
}

// The rig's keyframes exist after a few seconds; loop results are then handed in directly so
// the hand-off is exercised without waiting for a real revisit.
class RebuildHandOff : public ::testing::Test {
protected:
    void SetUp() override {
        feed = std::make_unique<MappingFeed>(testing::synthetic_config());
        testing::feed_packets(*feed, testing::synthetic_packets(3.0));
        ASSERT_EQ(feed->tracking_state, TrackingState::Tracking);
        ASSERT_FALSE(feed->loopClosure().keyframes.empty());
    }

    static slam::LoopClosureResult shift(const Eigen::Vector3d& t, std::optional<double> variance = {}) {
        slam::LoopClosureResult r;
        r.applied = true;
        r.correction = Eigen::Translation3d(t) * Eigen::Isometry3d::Identity();
        if (variance) {
            r.latest_covariance = Eigen::Matrix<double, 6, 6>::Identity() * *variance;
        }
        return r;
    }

    std::unique_ptr<MappingFeed> feed;
};

TEST_F(RebuildHandOff, CorrectionsDuringARunningRebuildComposeIntoOneFurtherRebuild) {
    const Eigen::Vector3d before = feed->position();
    ::testing::internal::CaptureStdout();
    feed->handleLoopResult(shift({1.0, 0.0, 0.0}, 0.04));
    ASSERT_TRUE(feed->rebuildRunning());
    feed->handleLoopResult(shift({0.0, 2.0, 0.0}, 0.09));
    feed->handleLoopResult(shift({0.0, 0.0, 3.0}));
    EXPECT_TRUE(feed->rebuildRunning());
    feed->collectRebuild();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(feed->rebuildRunning());
    std::size_t dispatched = 0;
    for (std::size_t at = out.find("[LoopRebuild] dispatched"); at != std::string::npos;
         at = out.find("[LoopRebuild] dispatched", at + 1)) {
        ++dispatched;
    }
    EXPECT_EQ(dispatched, 2u);
    EXPECT_NE(out.find("[LoopRebuild] applied: "), std::string::npos);
    EXPECT_TRUE((feed->position() - before - Eigen::Vector3d(1.0, 2.0, 3.0)).norm() < 1e-9)
        << (feed->position() - before).transpose();
    // The second rebuild carried the second result's covariance (the third had none).
    EXPECT_NEAR(feed->loop_position_sigma, 0.3, 1e-12);
    EXPECT_TRUE(feed->takeKeyframePosesChanged());
    EXPECT_FALSE(feed->takeKeyframePosesChanged());
    EXPECT_EQ(feed->keyframePoseRecords().size(), feed->loopClosure().keyframes.size());
}

std::uint64_t scans_placed(const MappingFeed& feed) {
    return feed.scans_accepted + feed.scans_rejected;
}

// Live, a rebuild lands at the first input once it is ready, before any further scan: the
// odometry never waits for it.
TEST_F(RebuildHandOff, ALiveRebuildLandsAsSoonAsItIsReady) {
    feed->handleLoopResult(shift({0.0, 0.0, 0.01}));
    ASSERT_TRUE(feed->rebuildRunning());
    const std::uint64_t dispatched_at = scans_placed(*feed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (feed->rebuildRunning() && std::chrono::steady_clock::now() < deadline) {
        feed->addScan({});  // an input without points: only the hand-off runs
        std::this_thread::yield();
    }
    EXPECT_FALSE(feed->rebuildRunning());
    EXPECT_EQ(scans_placed(*feed), dispatched_at);
}

// Replayed, a rebuild lands at the input after the scheduled scan, however soon it was ready,
// so the scans that meet the rebuilt maps are the same on every run.
TEST_F(RebuildHandOff, AReplayedRebuildLandsAfterItsScheduledScan) {
    feed->setRebuildLanding(RebuildLanding::OnSchedule);
    const std::vector<domain::RawPacket> packets = testing::synthetic_packets(5.0);
    const std::uint64_t fed_until = 3'000'000'000;
    feed->handleLoopResult(shift({0.0, 0.0, 0.01}));
    ASSERT_TRUE(feed->rebuildRunning());
    const std::uint64_t dispatched_at = scans_placed(*feed);
    std::optional<std::uint64_t> landed_after;
    for (const domain::RawPacket& packet : packets) {
        if (packet.host_time_ns < fed_until) continue;
        const std::uint64_t before = scans_placed(*feed);
        testing::feed_packets(*feed, {packet});
        if (!feed->rebuildRunning()) {
            landed_after = before - dispatched_at;
            break;
        }
    }
    ASSERT_TRUE(landed_after.has_value()) << "the rebuild never landed";
    EXPECT_EQ(*landed_after, kRebuildLandingScans);
    EXPECT_TRUE(feed->takeKeyframePosesChanged());
}

TEST_F(RebuildHandOff, CollectWithNothingPendingReturnsAtOnce) {
    feed->collectRebuild();
    EXPECT_FALSE(feed->rebuildRunning());
    EXPECT_FALSE(feed->takeKeyframePosesChanged());
}

TEST_F(RebuildHandOff, ResetWhileARebuildRunsDiscardsItsOutcome) {
    ::testing::internal::CaptureStdout();
    feed->handleLoopResult(shift({5.0, 0.0, 0.0}, 1.0));
    ASSERT_TRUE(feed->rebuildRunning());
    feed->reset();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("[LoopRebuild] applied"), std::string::npos);
    EXPECT_FALSE(feed->rebuildRunning());
    EXPECT_EQ(feed->loop_position_sigma, 0.0);
    EXPECT_EQ(feed->position(), Eigen::Vector3d::Zero());
    EXPECT_FALSE(feed->takeKeyframePosesChanged());
}

TEST(SensorClockMapping, DatesFromTheSmallestGapAndLearnsSourceOffsetsBeforeAnyObservation) {
    SensorClockMapping clock;
    EXPECT_FALSE(clock.to_device(1'000, 400, true).has_value());
    EXPECT_TRUE(clock.has_source_offset);
    EXPECT_EQ(clock.source_offset, 600);
    clock.observe(10'000, 0);  // device time 0 carries no information
    EXPECT_FALSE(clock.has_offset);
    clock.observe(10'000, 9'000);
    clock.observe(12'000, 11'500);
    EXPECT_EQ(clock.offset, 500);
    EXPECT_EQ(clock.to_device(1'500, 0, false), std::optional<std::int64_t>(1'000));
    EXPECT_FALSE(clock.last_retimed);
    EXPECT_FALSE(clock.to_device(400, 0, false).has_value()) << "before the offset: negative device time";
    // Re-timed from its source clock: 2'000 + 600 - 500.
    EXPECT_EQ(clock.to_device(2'700, 2'000, true), std::optional<std::int64_t>(2'100));
    EXPECT_TRUE(clock.last_retimed);
    EXPECT_NEAR(clock.last_latency_ms, 100e-6, 1e-12);
    clock.clear();
    EXPECT_FALSE(clock.has_offset);
    EXPECT_FALSE(clock.has_source_offset);
}

}  // namespace
}  // namespace zavrin::desktop

#include "mapping/filter_trials.hpp"
#include "support/still_tilted_rig.hpp"

namespace zavrin::desktop {
namespace {

TEST(FilterTrials, TiltTableAndALevelSessionNeedsNoCorrection) {
    EXPECT_NEAR(gravity_tilt_deg({0.0, 0.0, -1.0}), 0.0, 1e-12);
    EXPECT_NEAR(gravity_tilt_deg({std::sin(0.2), 0.0, -std::cos(0.2)}), 0.2 * 180.0 / M_PI, 1e-9);
    EXPECT_FALSE(
        find_start_orientation(std::span<const domain::RawPacket>{}, testing::synthetic_config(), {90.0})
            .has_value());

    const std::vector<domain::RawPacket> packets = testing::synthetic_packets(4.0);
    EXPECT_FALSE(
        run_filter_trial(packets, testing::synthetic_config(), Eigen::Quaterniond::Identity(), {0.5}))
        << "half a second is too short to start tracking";
    const StartOrientation found = find_start_orientation(packets, testing::synthetic_config(), {90.0});
    ASSERT_TRUE(found.has_value());
    EXPECT_LT(found->tilt_deg, 1.0);
    EXPECT_LT(found->orientation.angularDistance(Eigen::Quaterniond::Identity()), 0.02);

    // A remap cancelled or torn down during its start trials does not wait for their window.
    const std::atomic<bool> cancelled{true};
    EXPECT_FALSE(
        find_start_orientation(packets, testing::synthetic_config(), {90.0}, &cancelled).has_value());
}

// A rig held still and tilted 5 degrees whose IMU speaks only 30 s in: tracking begins there, and
// the trials settle over the 20 s after it. The start of tracking levels the tilt by the
// accelerometer; the trials measure and take out what it leaves, so the levelled session leans
// by well under half what the same session started from no correction does. Trials that cover
// only the first 20 s of the session never see it track.
TEST(FilterTrials, ASessionFirstTrackedWithinItsFirstNinetySecondsIsLevelled) {
    const std::vector<domain::RawPacket> packets = test_support::still_tilted_rig_packets(60.0, 5.0, 30.0);
    const MappingConfig config = testing::synthetic_config();
    EXPECT_FALSE(find_start_orientation(packets, config, {20.0}).has_value());
    const StartOrientation found = find_start_orientation(packets, config, {90.0, 20.0});
    ASSERT_TRUE(found.has_value());
    EXPECT_GT(found->tilt_deg, 0.0);
    EXPECT_LT(found->tilt_deg, 1.0);
    const TrialOutcome unlevelled =
        run_filter_trial(packets, config, Eigen::Quaterniond::Identity(), {90.0, 20.0});
    const TrialOutcome levelled = run_filter_trial(packets, config, found->orientation, {90.0, 20.0});
    ASSERT_TRUE(unlevelled.has_value());
    ASSERT_TRUE(levelled.has_value());
    EXPECT_LT(gravity_tilt_deg(*levelled), 0.2);
    EXPECT_LT(gravity_tilt_deg(*levelled), 0.4 * gravity_tilt_deg(*unlevelled));
}

// The map's tilt after mapping the session from a start orientation: the rig drives a level
// circle, so its body's up axis in the map frame, over the last ten seconds of scans, is how far
// the map leans. The filter's own gravity cannot say this: it is the quantity being checked.
double map_tilt_deg(const std::vector<domain::RawPacket>& packets, const Eigen::Quaterniond& start) {
    MappingConfig config = testing::synthetic_config();
    config.keyframes_enabled = false;
    config.start_orientation = start;
    MappingFeed feed(config);
    const std::vector<ScanUpdate> updates = testing::feed_packets(feed, packets);
    std::vector<double> tilts;
    for (const ScanUpdate& update : updates) {
        if (update.accepted && update.time + 10'000'000'000ull >= updates.back().time) {
            const Eigen::Vector3d up = update.pose.topLeftCorner<3, 3>() * Eigen::Vector3d::UnitZ();
            tilts.push_back(std::acos(std::clamp(up.z(), -1.0, 1.0)) * 180.0 / M_PI);
        }
    }
    if (tilts.empty()) {
        return 90.0;
    }
    std::nth_element(tilts.begin(), tilts.begin() + static_cast<std::ptrdiff_t>(tilts.size() / 2),
                     tilts.end());
    return tilts[tilts.size() / 2];
}

double levelled_map_tilt_deg(const std::vector<domain::RawPacket>& packets) {
    const StartOrientation found = find_start_orientation(packets, testing::synthetic_config(), {90.0, 20.0});
    return map_tilt_deg(packets, found ? found->orientation : Eigen::Quaterniond::Identity());
}

// A level rig already driving its steady circle when its IMU first speaks: its first IMU window
// reads as quiet as rest, and its accelerometer also feels the turn. Levelled, its map comes out
// as level as the same session whose IMU spoke from the start.
TEST(FilterTrials, ASessionFirstTrackedWhileMovingIsLevelledLikeOneTrackedFromTheStart) {
    constexpr double kSeconds = 45.0;
    constexpr double kMotionStart = 2.0;
    const std::vector<domain::RawPacket> from_start =
        test_support::tilted_rig_packets(kSeconds, 0.0, 0.0, kMotionStart);
    const std::vector<domain::RawPacket> late =
        test_support::tilted_rig_packets(kSeconds, 0.0, 12.0, kMotionStart);
    const double tilt_from_start = levelled_map_tilt_deg(from_start);
    const double tilt_late = levelled_map_tilt_deg(late);
    EXPECT_LT(tilt_from_start, 0.2);
    EXPECT_LT(tilt_late, tilt_from_start + 0.1) << "tracked from the start: " << tilt_from_start;
}

}  // namespace
}  // namespace zavrin::desktop
