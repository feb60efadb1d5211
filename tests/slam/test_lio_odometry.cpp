#include "slam/filter_observation.hpp"
#include "slam/lio_estimator.hpp"
#include "slam/lio_odometry.hpp"
#include "slam/radiance_map.hpp"
#include "slam/scan_assembly.hpp"
#include "slam/state_history.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string>

namespace zavrin::slam {
namespace {

constexpr std::uint64_t kT0 = 1'000'000'000;

LioState state_at(std::uint64_t t, const Vector3d& position = Vector3d::Zero(), double yaw = 0.0) {
    LioState s;
    s.time_ns = t;
    s.position = position;
    s.rotation = Eigen::Quaterniond(Eigen::AngleAxisd(yaw, Vector3d::UnitZ()));
    return s;
}

domain::ImuSample rest_sample(std::uint64_t t) {
    domain::ImuSample s;
    s.device_time_ns = t;
    s.accel = {0.0, 0.0, domain::kGravityMps2};
    return s;
}

domain::DecodedPoint point_at(std::uint64_t t, float x = 5.0f, float y = 0.0f, float z = 0.0f) {
    domain::DecodedPoint p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.device_time_ns = t;
    return p;
}

TEST(InterpolateState, EdgesDuplicatesAndCarriedFields) {
    std::vector<LioState> one = {state_at(kT0)};
    EXPECT_TRUE(interpolate_state(one, kT0));
    EXPECT_FALSE(interpolate_state(one, kT0 + 1));
    EXPECT_FALSE(interpolate_state(one, kT0 - 1));

    LioState a = state_at(kT0, Vector3d(0, 0, 0));
    LioState b = state_at(kT0 + 100, Vector3d(2, 0, 0), 0.2);
    a.gravity = b.gravity = Vector3d(0.1, 0, -9.8);
    a.photometric_gain = 1.5;
    a.imu_from_lidar_translation = Vector3d(0.1, 0.2, 0.3);
    const std::vector<LioState> history = {a, b};
    const auto mid = interpolate_state(history, kT0 + 50);
    ASSERT_TRUE(mid);
    EXPECT_NEAR(mid->position.x(), 1.0, 1e-12);
    EXPECT_NEAR(so3_log(mid->rotation).z(), 0.1, 1e-9);
    // The stored gravity, extrinsic and gain travel with the interpolated state.
    EXPECT_EQ(mid->gravity, a.gravity);
    EXPECT_EQ(mid->imu_from_lidar_translation, a.imu_from_lidar_translation);
    EXPECT_EQ(mid->photometric_gain, 1.5);
    EXPECT_EQ(mid->time_ns, kT0 + 50);

    const std::vector<LioState> dup = {state_at(kT0, Vector3d(0, 0, 0)), state_at(kT0, Vector3d(1, 0, 0)),
                                       state_at(kT0 + 10, Vector3d(2, 0, 0))};
    const auto between = interpolate_state(dup, kT0 + 5);
    ASSERT_TRUE(between);
    EXPECT_NEAR(between->position.x(), 1.5, 1e-12);  // from the later duplicate
}

TEST(DeskewScan, RotatingSensorViewingAPlaneGivesAFlatPlane) {
    // The sensor turns at 1 rad/s about z while it scans the wall x = 5 (world frame).
    std::vector<LioState> history;
    for (int i = 0; i <= 100; ++i) {
        history.push_back(
            state_at(kT0 + static_cast<std::uint64_t>(i) * 1'000'000, Vector3d::Zero(), 0.001 * i));
    }
    std::vector<domain::DecodedPoint> points;
    for (int i = 0; i < 100; ++i) {
        const double yaw = 0.001 * i;
        const double y_world = -1.0 + 0.02 * i;
        // Wall point in the sensor frame at its own time.
        const Vector3d local = Eigen::AngleAxisd(-yaw, Vector3d::UnitZ()) * Vector3d(5.0, y_world, 0.3);
        points.push_back(point_at(kT0 + static_cast<std::uint64_t>(i) * 1'000'000,
                                  static_cast<float>(local.x()), static_cast<float>(local.y()),
                                  static_cast<float>(local.z())));
    }
    const auto out = deskew_scan(points, history, kT0 + 100'000'000, Eigen::Matrix4d::Identity());
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), points.size());
    // In the frame at the reference time (yaw 0.1) the wall is the line x cos - y sin = 5.
    const Vector3d normal(std::cos(0.1), -std::sin(0.1), 0.0);
    for (const auto& p : *out) {
        EXPECT_NEAR(normal.dot(Vector3d(p.x, p.y, p.z)), 5.0, 1e-4);
    }
    // Without the motion compensation the raw points are visibly bent.
    double raw_spread = 0.0;
    for (const auto& p : points) {
        raw_spread = std::max(raw_spread, std::abs(normal.dot(Vector3d(p.x, p.y, p.z)) - 5.0));
    }
    EXPECT_GT(raw_spread, 0.05);

    points.back().device_time_ns = history.back().time_ns + 1;
    EXPECT_FALSE(deskew_scan(points, history, kT0 + 50'000'000, Eigen::Matrix4d::Identity()));
}

// Where deskewing must put `point`: moved by the state interpolated at its own time, then into
// the frame of the state at `reference_time`. The test fails (through the missing state) outside
// the history.
Eigen::Vector4d deskewed_by_hand(const std::vector<LioState>& history, std::uint64_t reference_time,
                                 const Eigen::Matrix4d& lidar_to_imu, const domain::DecodedPoint& point) {
    const auto at = interpolate_state(history, point.device_time_ns);
    const auto reference = interpolate_state(history, reference_time);
    EXPECT_TRUE(at && reference);
    if (!at || !reference) return Eigen::Vector4d::Zero();
    return rigid_inverse(state_pose(*reference)) * state_pose(*at) * lidar_to_imu *
           Eigen::Vector4d(point.x, point.y, point.z, 1.0);
}

// Points stamped between history records, in runs that share a time, out of order in places
// (a packet's points may step back) and crossing records: each lands exactly where the state
// interpolated for its own time puts it, whatever the order the points come in.
TEST(DeskewScan, EveryPointMatchesTheStateInterpolatedAtItsOwnTime) {
    std::vector<LioState> history;
    for (int i = 0; i <= 10; ++i) {
        history.push_back(state_at(kT0 + static_cast<std::uint64_t>(i) * 5'000'000,
                                   Vector3d(0.3 * i, -0.1 * i * i, 0.02 * i), 0.05 * i * i));
    }
    Eigen::Matrix4d lidar_to_imu = Eigen::Matrix4d::Identity();
    lidar_to_imu.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.2, Vector3d::UnitX()).toRotationMatrix();
    lidar_to_imu.topRightCorner<3, 1>() = Vector3d(0.04, 0.02, -0.05);
    const std::uint64_t offsets_us[] = {0,      1,      1,      1,     2'500, 4'999,  5'000,
                                        5'001,  12'345, 12'345, 7'000, 6'999, 30'000, 49'999,
                                        50'000, 20'000, 20'001, 3,     44'444};
    std::vector<domain::DecodedPoint> points;
    for (std::size_t i = 0; i < std::size(offsets_us); ++i) {
        points.push_back(point_at(kT0 + offsets_us[i] * 1'000, 1.0f + 0.5f * static_cast<float>(i), -2.0f,
                                  0.25f * static_cast<float>(i % 4)));
    }
    const std::uint64_t reference_time = kT0 + 27'000'000;
    const auto out = deskew_scan(points, history, reference_time, lidar_to_imu);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Eigen::Vector4d expected = deskewed_by_hand(history, reference_time, lidar_to_imu, points[i]);
        EXPECT_NEAR((*out)[i].x, expected.x(), 1e-5) << "point " << i;
        EXPECT_NEAR((*out)[i].y, expected.y(), 1e-5) << "point " << i;
        EXPECT_NEAR((*out)[i].z, expected.z(), 1e-5) << "point " << i;
    }
}

// A scan as large as the Avia's triple return gives (tens of thousands of points, deskewed in
// blocks apart from each other): every point, whichever block it falls in, lands where the state
// at its own time puts it with all its other fields kept, and one point outside the history in
// the last block still fails the whole scan.
TEST(DeskewScan, LargeScansMatchPointByPointInEveryBlock) {
    std::vector<LioState> history;
    for (int i = 0; i <= 100; ++i) {
        history.push_back(state_at(kT0 + static_cast<std::uint64_t>(i) * 1'000'000,
                                   Vector3d(0.02 * i, 0.001 * i * i, 0.0), 0.004 * i));
    }
    Eigen::Matrix4d lidar_to_imu = Eigen::Matrix4d::Identity();
    lidar_to_imu.topRightCorner<3, 1>() = Vector3d(0.04, 0.02, -0.05);
    std::vector<domain::DecodedPoint> points;
    constexpr int kPoints = 30'001;
    for (int i = 0; i < kPoints; ++i) {
        // Runs of three points share a time, as the points of one firing do.
        const std::uint64_t t = kT0 + static_cast<std::uint64_t>(i / 3) * 9'973;
        domain::DecodedPoint p = point_at(t, 4.0f + 0.0001f * static_cast<float>(i),
                                          std::sin(0.001f * static_cast<float>(i)), 0.5f);
        p.reflectivity = static_cast<std::uint8_t>(i % 251);
        p.tag = static_cast<std::uint8_t>(i % 7);
        p.host_time_ns = 77 + static_cast<std::uint64_t>(i);
        p.time_base = 2;
        points.push_back(p);
    }
    const std::uint64_t reference_time = kT0 + 60'000'000;
    const auto out = deskew_scan(points, history, reference_time, lidar_to_imu);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Eigen::Vector4d expected = deskewed_by_hand(history, reference_time, lidar_to_imu, points[i]);
        const domain::DecodedPoint& p = (*out)[i];
        ASSERT_NEAR(p.x, expected.x(), 1e-5) << "point " << i;
        ASSERT_NEAR(p.y, expected.y(), 1e-5) << "point " << i;
        ASSERT_NEAR(p.z, expected.z(), 1e-5) << "point " << i;
        ASSERT_EQ(p.device_time_ns, points[i].device_time_ns) << "point " << i;
        ASSERT_EQ(p.host_time_ns, points[i].host_time_ns) << "point " << i;
        ASSERT_EQ(p.reflectivity, points[i].reflectivity) << "point " << i;
        ASSERT_EQ(p.tag, points[i].tag) << "point " << i;
        ASSERT_EQ(p.time_base, points[i].time_base) << "point " << i;
    }

    points[kPoints - 2].device_time_ns = history.back().time_ns + 1;
    EXPECT_FALSE(deskew_scan(points, history, reference_time, lidar_to_imu));
}

// Scans cut one after another, each taken before the next closes (by the period, or at a
// named time): every scan holds exactly the points of its own stretch, however the room of the
// scans taken before is reused.
TEST(ScanAssemblyBuffers, EveryScanHoldsOnlyItsOwnPoints) {
    constexpr std::uint64_t kPeriod = 100'000'000;
    ScanAssembly assembly(kPeriod, 5);
    const int sizes[] = {40, 25, 60, 10, 5, 30};
    for (int scan = 0; scan < static_cast<int>(std::size(sizes)); ++scan) {
        const std::uint64_t start = kT0 + static_cast<std::uint64_t>(scan) * kPeriod;
        std::vector<domain::DecodedPoint> points;
        for (int i = 0; i < sizes[scan]; ++i) {
            points.push_back(
                point_at(start + static_cast<std::uint64_t>(i) * 1'000'000, static_cast<float>(scan)));
        }
        EXPECT_TRUE(assembly.addPoints(points).empty());
        if (scan % 3 == 2) {
            EXPECT_TRUE(assembly.closeAt(points.back().device_time_ns).empty());
        } else {
            // The first point of the next period closes this scan.
            EXPECT_TRUE(assembly.addPoints(std::vector{point_at(start + kPeriod, 99.0f)}).empty());
        }
        ASSERT_TRUE(assembly.hasClosedScan()) << "scan " << scan;
        const std::vector<domain::DecodedPoint>& held = assembly.nextScan().points;
        ASSERT_EQ(held.size(), static_cast<std::size_t>(sizes[scan])) << "scan " << scan;
        for (std::size_t i = 0; i < held.size(); ++i) {
            EXPECT_EQ(held[i].x, static_cast<float>(scan)) << "scan " << scan << " point " << i;
            EXPECT_EQ(held[i].device_time_ns, start + i * 1'000'000) << "scan " << scan << " point " << i;
        }
        assembly.popScan();
        EXPECT_FALSE(assembly.hasClosedScan());
        if (scan % 3 != 2) {
            // The closing point belongs to the next period; start that scan afresh.
            assembly.closeAt(start + kPeriod);
            ASSERT_TRUE(assembly.hasClosedScan());
            ASSERT_EQ(assembly.nextScan().points.size(), 1u) << "scan " << scan;
            EXPECT_EQ(assembly.nextScan().points[0].x, 99.0f);
            assembly.popScan();
        }
    }
}

// A remembered plane fit comes back only for exactly the neighbours it was fitted to: the same
// points in the same order, never a set with one point moved, one more or one fewer, and never
// for a neighbourhood too large to remember.
TEST(PlaneFitMemo, GivesThePlaneOnlyForTheSameNeighbours) {
    const std::vector<Vector3d> fitted = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0),
                                          Vector3d(1, 1, 0.001), Vector3d(0.5, 0.5, 0)};
    const std::optional<PlaneFit> plane = fit_plane(fitted, PlaneFitParams{});
    ASSERT_TRUE(plane);
    PlaneFitMemo memo;
    EXPECT_FALSE(memo.holds(fitted));
    EXPECT_FALSE(memo.holds({}));
    memo.remember(fitted, plane);
    ASSERT_TRUE(memo.holds(fitted));
    EXPECT_EQ(memo.plane->normal, plane->normal);
    EXPECT_EQ(memo.plane->centroid, plane->centroid);

    std::vector<Vector3d> moved = fitted;
    moved[4].z() = std::nextafter(0.0, 1.0);
    std::vector<Vector3d> swapped = fitted;
    std::swap(swapped[1], swapped[2]);
    const std::vector<Vector3d> fewer(fitted.begin(), fitted.end() - 1);
    std::vector<Vector3d> more = fitted;
    more.push_back(Vector3d(0.2, 0.7, 0));
    for (const auto& other : {moved, swapped, fewer, more}) {
        EXPECT_FALSE(memo.holds(other));
    }

    // A fit that failed is remembered as failed.
    memo.remember(fewer, std::nullopt);
    EXPECT_TRUE(memo.holds(fewer));
    EXPECT_FALSE(memo.plane.has_value());
    EXPECT_FALSE(memo.holds(fitted));

    std::vector<Vector3d> many(PlaneFitMemo::kMaxPoints + 1, Vector3d(1, 2, 3));
    memo.remember(many, plane);
    EXPECT_FALSE(memo.holds(many));
    EXPECT_FALSE(memo.holds(fewer));
}

class AssemblyTest : public ::testing::Test {
protected:
    AssemblyTest() : odometry(make_config()) { odometry.restart(state_at(kT0)); }
    static LioConfig make_config() {
        LioConfig c;
        c.max_pending_scans = 3;
        c.max_queued_imu_samples = 10;
        return c;
    }
    LioOdometry odometry;
};

TEST_F(AssemblyTest, PeriodClosesAtExactlyOnePeriodAndThatPointOpensTheNextScan) {
    EXPECT_TRUE(odometry.queuePoints(std::vector{point_at(kT0 + 10)}).empty());
    odometry.queuePoints(std::vector{point_at(kT0 + 10 + 99'999'999)});
    EXPECT_EQ(odometry.pendingScanCount(), 0u);
    odometry.queuePoints(std::vector{point_at(kT0 + 10 + 100'000'000)});
    EXPECT_EQ(odometry.pendingScanCount(), 1u);  // waits for IMU coverage
    EXPECT_TRUE(odometry.hasPendingPoints());
}

TEST_F(AssemblyTest, PauseClosesTheScanBeforeIt) {
    odometry.queuePoints(std::vector{point_at(kT0 + 10), point_at(kT0 + 20)});
    odometry.queuePoints(std::vector{point_at(kT0 + 2'000'000'000)});
    EXPECT_EQ(odometry.pendingScanCount(), 1u);
}

TEST_F(AssemblyTest, QueueOverflowIsReportedAsDroppedNotAsMissingImu) {
    std::vector<ScanResult> all;
    for (int i = 0; i < 6; ++i) {
        auto r = odometry.queuePoints(
            std::vector{point_at(kT0 + 10 + static_cast<std::uint64_t>(i) * 100'000'000)});
        all.insert(all.end(), r.begin(), r.end());
    }
    EXPECT_EQ(odometry.pendingScanCount(), 3u);
    ASSERT_EQ(all.size(), 2u);
    for (const ScanResult& r : all) {
        EXPECT_EQ(r.status, ScanStatus::DroppedQueueFull);
        EXPECT_FALSE(r.registered);
        EXPECT_TRUE(r.pose.isIdentity());
    }
}

TEST_F(AssemblyTest, HeldImuIsReleasedOneAtATimeBeyondTheLimit) {
    odometry.queuePoints(std::vector{point_at(kT0 + 10)});
    for (int i = 1; i <= 12; ++i) {
        odometry.queueImu(rest_sample(kT0 + static_cast<std::uint64_t>(i) * 5'000'000));
    }
    EXPECT_EQ(odometry.queuedImuCount(), 10u);
    EXPECT_EQ(odometry.state().time_ns, kT0 + 10'000'000);
}

TEST_F(AssemblyTest, NothingPendingAppliesImuAtOnce) {
    odometry.queueImu(rest_sample(kT0 + 5'000'000));
    EXPECT_EQ(odometry.queuedImuCount(), 0u);
    EXPECT_EQ(odometry.state().time_ns, kT0 + 5'000'000);
}

TEST_F(AssemblyTest, ReleaseImuUntilWaitsForOpenPointsAndClosedScans) {
    odometry.queuePoints(std::vector{point_at(kT0 + 10'000'000)});
    odometry.queueImu(rest_sample(kT0 + 5'000'000));
    odometry.queueImu(rest_sample(kT0 + 20'000'000));
    EXPECT_FALSE(odometry.releaseImuUntil(kT0 + 15'000'000));  // an open point lies before
    EXPECT_TRUE(odometry.releaseImuUntil(kT0 + 5'000'000));
}

TEST_F(AssemblyTest, CloseScanAtMovesTheLeadingRunAndOrdersLatePoints) {
    odometry.queuePoints(std::vector{point_at(kT0 + 30), point_at(kT0 + 10), point_at(kT0 + 50)});
    odometry.closeScanAt(kT0 + 5);
    EXPECT_EQ(odometry.pendingScanCount(), 0u);
    odometry.closeScanAt(kT0 + 40);
    EXPECT_EQ(odometry.pendingScanCount(), 1u);
    EXPECT_EQ(odometry.reorderedPoints(), 1u);
    // A point older than the closed scan can no longer be placed in any scan.
    odometry.queuePoints(std::vector{point_at(kT0 + 20)});
    EXPECT_EQ(odometry.stalePointsDropped(), 1u);
}

TEST(LioOdometryHistory, BoundedWhenTheLidarStops) {
    LioOdometry odometry{LioConfig{}};
    odometry.restart(state_at(kT0));
    for (int i = 1; i <= 200 * 30; ++i) {
        odometry.queueImu(rest_sample(kT0 + static_cast<std::uint64_t>(i) * 5'000'000));
    }
    EXPECT_LT(odometry.deskew_history.size(), 200u * 3u);
    EXPECT_EQ(odometry.deskew_history.size(), odometry.trajectory_history.size());
}

// The points are deskewed into the body frame at the scan end, so the scan must be registered
// with the filter at exactly that time, not at the first IMU sample after it.
TEST(LioOdometryScanTime, ScanIsRegisteredAtItsEndTimeBetweenImuSamples) {
    LioOdometry odometry{LioConfig{}};
    odometry.restart(state_at(kT0));
    std::vector<domain::DecodedPoint> points;
    for (std::uint64_t ms = 1; ms <= 95; ++ms) {
        points.push_back(point_at(kT0 + ms * 1'000'000, 5.0f, static_cast<float>(ms) * 0.01f, 1.0f));
    }
    points.push_back(point_at(kT0 + 101'000'000));  // opens the next scan, closing this one
    odometry.queuePoints(points);
    std::vector<ScanResult> results;
    for (std::uint64_t i = 0; i < 30 && results.empty(); ++i) {
        domain::ImuSample turning = rest_sample(kT0 + 3'000'000 + i * 5'000'000);
        turning.gyro = {0.0, 0.0, 1.0};  // 1 rad/s about z: 5 mrad per IMU period
        results = odometry.queueImu(turning);
    }
    ASSERT_EQ(results.size(), 1u);
    const std::uint64_t end = kT0 + 95'000'000;
    EXPECT_EQ(results[0].scan_time_ns, end);
    const Eigen::Matrix3d r = results[0].pose.topLeftCorner<3, 3>();
    EXPECT_NEAR(std::atan2(r(1, 0), r(0, 0)), 0.095, 1e-9);
    // The sample after the scan end stays queued behind the open scan and, once released,
    // carries the filter on from the scan end to its own time.
    EXPECT_EQ(odometry.state().time_ns, end);
    ASSERT_EQ(odometry.queuedImuCount(), 1u);
    ASSERT_TRUE(odometry.releaseImuUntil(kT0 + 98'000'000));
    EXPECT_NEAR(std::atan2(odometry.state().rotation.toRotationMatrix()(1, 0),
                           odometry.state().rotation.toRotationMatrix()(0, 0)),
                0.098, 1e-9);
}

// An extrinsic declared exact (zero variance) makes the prior covariance singular; the update
// must still correct the pose and leave the extrinsic and its zero variance untouched.
TEST(LioOdometryFilter, ZeroExtrinsicVarianceStillUpdatesThePose) {
    LioConfig config;
    config.initial_extrinsic_rotation_variance = 0.0;
    config.initial_extrinsic_translation_variance = 0.0;
    ErrorStateFilter filter(config);
    LioState start = state_at(kT0, Vector3d(0.05, -0.03, 0.02));
    start.imu_from_lidar_translation = Vector3d(0.1, 0.0, -0.05);
    filter.reset(start);
    const std::array<Vector3d, 3> normals{Vector3d::UnitX(), Vector3d::UnitY(), Vector3d::UnitZ()};
    const std::array<Vector3d, 3> plane_points{Vector3d(3, 0, 0), Vector3d(0, 3, 0), Vector3d(0, 0, -1)};
    for (int iteration = 0; iteration < 5; ++iteration) {
        std::vector<FilterObservation> rows;
        for (int k = 0; k < 3; ++k) {
            for (int j = 0; j < 30; ++j) {
                // Points on the plane through plane_points[k], spread across it.
                const Vector3d spread = Vector3d(0.3 * (j % 5), 0.25 * (j / 5), 0.2 * (j % 3));
                const Vector3d on_plane = plane_points[k] + spread - normals[k] * normals[k].dot(spread);
                rows.push_back(make_point_to_plane_observation(
                    on_plane, filter.state.rotation.toRotationMatrix(), filter.state.position, normals[k],
                    plane_points[k], Eigen::Matrix3d::Identity(), filter.state.imu_from_lidar_translation));
            }
        }
        ASSERT_TRUE(filter.iterateLidar(rows, 0.1).has_value());
        if (iteration == 4) {
            ASSERT_TRUE(filter.commitLidar(rows, 0.1));
        }
    }
    // The prior (1 cm) keeps a share of the 6 cm offset; without the pinning nothing moves.
    EXPECT_LT(filter.state.position.norm(), 0.02);
    EXPECT_EQ(filter.state.imu_from_lidar_translation, start.imu_from_lidar_translation);
    EXPECT_TRUE(filter.covariance.allFinite());
    EXPECT_TRUE(filter.covariance.middleRows<6>(error_index::kExtrinsicRotation).isZero(0.0));
    EXPECT_GT(filter.covariance(0, 0), 0.0);
}

// A floor seen by the scan fixes height, roll and pitch only. The map's wall holds nothing but
// one noisy scan line, whose nearest points look flat to the flatness test although they fix no
// plane; wall points beside that line must not drag the unobserved directions away from a
// 1 cm prior.
TEST(LioOdometryScanUpdate, ScanLineInTheMapDoesNotMoveUnobservedDirections) {
    LioConfig config;
    config.use_voxel_planes = false;
    LioOdometry odometry{config};
    odometry.restart(state_at(kT0));

    std::vector<Vector3d> map_points;
    for (int i = 0; i <= 60; ++i) {
        for (int j = 0; j <= 60; ++j) {
            map_points.emplace_back(2.0 + 0.1 * i, -3.0 + 0.1 * j, 0.0);
        }
    }
    const Vector3d along(0.0, 0.8, 0.6);    // the scan line on the wall x = 3
    const Vector3d beside(0.0, -0.6, 0.8);  // in the wall, across the line
    for (int i = 0; i <= 50; ++i) {
        const double range_noise = (i % 3 == 0 ? 0.015 : -0.0075) * (i % 2 == 0 ? 1.0 : -1.0);
        map_points.push_back(Vector3d(3.0 + range_noise, -1.0, 1.0) + 0.04 * i * along);
    }
    odometry.map.insertAll(map_points);

    std::vector<Vector3d> scan;
    for (int i = 0; i <= 8; ++i) {
        for (int j = 0; j <= 8; ++j) {
            scan.emplace_back(3.0 + 0.5 * i, -2.0 + 0.5 * j, 0.0);
        }
    }
    for (int i = 2; i <= 48; i += 2) {
        scan.push_back(Vector3d(3.0, -1.0, 1.0) + 0.04 * i * along + 0.08 * beside);
    }

    ScanResult result;
    odometry.iterateScan(scan, result);
    ASSERT_EQ(result.status, ScanStatus::None);
    const LioState& state = odometry.filter.state;
    EXPECT_LT(std::abs(state.position.x()), 0.03);
    EXPECT_LT(std::abs(state.position.y()), 0.03);
    EXPECT_LT(std::abs(state.position.z()), 0.01);
    EXPECT_LT(so3_log(state.rotation).norm(), 0.01);
}

// Floor and a wall at x = 6 fix everything but y and yaw. The map also holds the side face
// (y = 0.5) of a pilaster standing out of the wall; its front face (x = 5.7) is seen for the
// first time. The front-face points find the side face as their nearest plane, 10 to 20 cm
// away: they are the only rows that speak about y and yaw, and they must not move the pose
// away from a prior of a tracked state (1 cm, 0.06 degrees).
struct PilasterScene {
    std::vector<Vector3d> map_points;
    std::vector<Vector3d> scan;  // true pose: identity
};

PilasterScene pilaster_scene() {
    PilasterScene scene;
    std::vector<Vector3d>& map_points = scene.map_points;
    std::vector<Vector3d>& scan = scene.scan;
    for (int i = 0; i <= 40; ++i) {
        for (int j = 0; j <= 60; ++j) {
            map_points.emplace_back(2.0 + 0.1 * i, -3.0 + 0.1 * j, 0.0);
            map_points.emplace_back(6.0, -3.0 + 0.1 * j, 0.05 * i);
        }
    }
    for (int i = 0; i <= 6; ++i) {
        for (int j = 0; j <= 40; ++j) {
            map_points.emplace_back(5.7 + 0.05 * i, 0.5, 0.05 * j);
        }
    }
    for (int i = 0; i <= 8; ++i) {
        for (int j = 0; j <= 8; ++j) {
            scan.emplace_back(2.5 + 0.4 * i, -2.0 + 0.5 * j, 0.0);
            scan.emplace_back(6.0, -2.7 + 0.3 * i, 0.2 + 0.2 * j);
        }
    }
    for (int j = 0; j < 8; ++j) {
        scan.emplace_back(5.7, 0.6 + 0.1 * (j % 2), 0.6 + 0.15 * j);
    }
    return scene;
}

LioConfig tracked_state_config() {
    LioConfig config;
    config.use_voxel_planes = false;
    config.initial_rotation_variance = 1e-6;
    return config;
}

TEST(LioOdometryScanUpdate, MismatchedPointsDoNotSteerAnUnobservedDirection) {
    const PilasterScene scene = pilaster_scene();
    LioOdometry odometry{tracked_state_config()};
    odometry.restart(state_at(kT0));
    odometry.map.insertAll(scene.map_points);

    ScanResult result;
    odometry.iterateScan(scene.scan, result);
    ASSERT_EQ(result.status, ScanStatus::None);
    EXPECT_LT(std::abs(odometry.filter.state.position.y()), 0.01);
    EXPECT_LT(odometry.filter.state.position.norm(), 0.015);
}

// A prediction 12 cm off in x and z, far outside its 1 cm covariance (a knocked state): nearly
// every row lies outside what the covariance explains, so none is set aside and the scan
// pulls the pose more than half-way back (the prior holds the rest).
TEST(LioOdometryScanUpdate, PredictionFarOutsideItsCovarianceIsStillCorrected) {
    const PilasterScene scene = pilaster_scene();
    LioOdometry odometry{tracked_state_config()};
    odometry.restart(state_at(kT0, Vector3d(0.12, 0.0, 0.12)));
    odometry.map.insertAll(scene.map_points);

    ScanResult result;
    odometry.iterateScan(scene.scan, result);
    ASSERT_EQ(result.status, ScanStatus::None);
    EXPECT_LT(std::abs(odometry.filter.state.position.x()), 0.06);
    EXPECT_LT(std::abs(odometry.filter.state.position.z()), 0.06);
}

TEST(LioOdometryImu, GapRules) {
    LioOdometry odometry{LioConfig{}};
    odometry.restart(state_at(kT0));
    odometry.addImu(rest_sample(kT0));
    EXPECT_EQ(odometry.deskew_history.size(), 1u);
    odometry.addImu(rest_sample(kT0 + 100'000'000));
    EXPECT_EQ(odometry.imu_only_seconds, 0.0);
    odometry.addImu(rest_sample(kT0 + 200'000'100));
    EXPECT_NEAR(odometry.imu_only_seconds, 0.05, 1e-6);
    EXPECT_EQ(odometry.reinit_deadline_ns, 0u);
    odometry.addImu(rest_sample(kT0 + 700'000'100));
    EXPECT_EQ(odometry.reinit_deadline_ns, kT0 + 700'000'100 + 5'000'000'000);
}

// A gap the filter may bridge is carried at the velocity it had; over a longer one nothing says
// how the rig moved, so the pose is held and the velocity starts again from rest instead of
// being carried metres on.
struct GapCase {
    const char* name;
    std::uint64_t gap_ns;
    double expected_x;
    double expected_speed;
};

class LioOdometryGap : public ::testing::TestWithParam<GapCase> {};

TEST_P(LioOdometryGap, CarriesThePoseOnlyAcrossAGapItCanBridge) {
    const GapCase& c = GetParam();
    LioOdometry odometry{LioConfig{}};
    LioState moving = state_at(kT0);
    moving.velocity = Vector3d(1.0, 0.0, 0.0);
    odometry.restart(moving);
    odometry.addImu(rest_sample(kT0 + c.gap_ns));
    EXPECT_NEAR(odometry.filter.state.position.x(), c.expected_x, 1e-3);
    EXPECT_NEAR(odometry.filter.state.velocity.norm(), c.expected_speed, 1e-3);
    EXPECT_EQ(odometry.filter.state.time_ns, kT0 + c.gap_ns);
}

INSTANTIATE_TEST_SUITE_P(Cases, LioOdometryGap,
                         ::testing::Values(GapCase{"BridgedAtItsVelocity", 300'000'000, 0.3, 1.0},
                                           GapCase{"TooLongHeldAtRest", 3'000'000'000, 0.0, 0.0}),
                         [](const ::testing::TestParamInfo<GapCase>& info) { return info.param.name; });

TEST(LioOdometryPose, InformationAndLoopCorrection) {
    LioOdometry odometry{LioConfig{}};
    odometry.restart(state_at(kT0));
    odometry.filter.covariance.setZero();
    EXPECT_TRUE(odometry.poseInformation().isIdentity());
    odometry.filter.covariance.topLeftCorner<3, 3>() = Eigen::Vector3d(0.01, 0.04, 0.09).asDiagonal();
    EXPECT_NEAR(odometry.covarianceEigenMeasure(), 0.3, 1e-12);

    odometry.map.insert(Vector3d(1, 2, 3));
    Eigen::Matrix4d c = Eigen::Matrix4d::Identity();
    c.topLeftCorner<3, 3>() = Eigen::AngleAxisd(M_PI / 2, Vector3d::UnitX()).toRotationMatrix();
    odometry.applyLoopCorrection(
        c, build_voxel_map(std::vector{Vector3d(0, 0, 0)}, 0.5, 0.1, Vector3d::Zero(), 0));
    EXPECT_NEAR(odometry.state().gravity.y(), domain::kGravityMps2, 1e-9);
    EXPECT_NEAR(odometry.deskew_history.front().gravity.z(), -domain::kGravityMps2, 1e-12);
    EXPECT_EQ(odometry.map.point_count, 1u);
    odometry.drainReleasedMaps();
}

TEST(BuildVoxelMap, ThinningAndCube) {
    EXPECT_EQ(build_voxel_map(std::vector{Vector3d(0.01, 0, 0), Vector3d(0.06, 0, 0)}, 0.5, 0.1,
                              Vector3d::Zero(), 0)
                  .point_count,
              1u);
    EXPECT_EQ(
        build_voxel_map(std::vector{Vector3d(10.5, 0, 0), Vector3d(10, 0, 0)}, 0.5, 0, Vector3d::Zero(), 10)
            .point_count,
        1u);
}

TEST(RadianceMap, FusionGrowthAndNearest) {
    RadianceMap map{RadianceMapParams{}};
    EXPECT_FALSE(map.nearest(Vector3d::Zero(), 1.0));
    map.update(Vector3d(0.05, 0.05, 0.05), {100, 100, 100}, {100, 100, 100}, 0.0);
    map.update(Vector3d(0.06, 0.05, 0.05), {200, 200, 200}, {100, 100, 100}, 0.0);
    auto s = map.nearest(Vector3d(0.05, 0.05, 0.05), 0.5);
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->variance[0], 50.0f, 1e-3);
    EXPECT_NEAR(s->radiance[0], 150.0f, 1e-3);
    EXPECT_FALSE(map.nearest(Vector3d(0.05, 0.05, 0.05), 0.0));
    EXPECT_FALSE(map.nearest(Vector3d(5, 5, 5), 0.5));

    RadianceMap grow{RadianceMapParams{}};
    grow.update(Vector3d::Zero(), {0, 0, 0}, {100, 100, 100}, 0.0);
    grow.update(Vector3d::Zero(), {0, 0, 0}, {100, 100, 100}, 10.0);
    EXPECT_NEAR(grow.nearest(Vector3d::Zero(), 1.0)->variance[0], 1.0f / (1.0f / 110.0f + 1.0f / 100.0f),
                1e-3);
}

TEST(RadianceMap, EvictionBoundsTheMapFarAndOldFirst) {
    RadianceMap map{RadianceMapParams{}};
    for (int i = 0; i < 100; ++i) {
        map.update(Vector3d(i * 1.0, 0, 0), {1, 1, 1}, {100, 100, 100}, static_cast<double>(i));
    }
    EXPECT_EQ(map.evict(Vector3d::Zero(), 1000.0, 100), 0u);
    const std::uint64_t removed = map.evict(Vector3d::Zero(), 49.5, 80);
    EXPECT_EQ(removed, 50u);  // everything beyond 49.5 m
    EXPECT_EQ(map.size(), 50u);
    map.evict(Vector3d::Zero(), 1000.0, 40);  // now by age
    EXPECT_EQ(map.size(), 36u);
    EXPECT_FALSE(map.nearest(Vector3d(0, 0, 0), 0.5));  // the oldest went first
    EXPECT_TRUE(map.nearest(Vector3d(49, 0, 0), 0.5));
}

TEST(LioEstimatorColour, OccludedPointsAreNotColoured) {
    LioConfig config;
    LioEstimator estimator(config);
    estimator.initialise(state_at(kT0));
    // Camera looks along +z of the body; a near point hides a far one on the same ray.
    estimator.odometry.map.insert(Vector3d(0, 0, 5));
    estimator.odometry.map.insert(Vector3d(0.01, 0, 10));
    estimator.odometry.map.insert(Vector3d(10, 0, 10));
    CameraObservation frame;
    frame.camera = make_camera_model(CameraIntrinsics{64, 64, 50, 50, 32, 32, {}});
    frame.colour = RgbImage{64, 64, std::vector<std::uint8_t>(64 * 64 * 3, 200)};
    CameraFrameResult result;
    const std::uint64_t added = estimator.colouriseFromFrame(frame, estimator.odometry.state(), 1.0, result);
    EXPECT_EQ(result.points_projected, 2u);  // (10, 0, 10) falls outside the 64-pixel image
    EXPECT_EQ(result.points_occluded, 1u);
    EXPECT_EQ(added, 1u);
    EXPECT_EQ(estimator.radiance_map.size(), 1u);
}

// Edge cases of the colouring, one camera at the body origin looking along +z with 64 x 64
// intrinsics (f 50, centre 32): a colour image at half the calibrated size is sampled at half
// the pixel coordinates; a z-buffer cell of 0 or less works per pixel; a pixel whose bilinear
// neighbourhood leaves the image (u beyond W - 2) is projected but not coloured.
struct ColourCase {
    const char* name;
    std::uint32_t colour_size;
    std::int32_t cell_px;
    std::vector<Vector3d> points;
    std::uint64_t projected;
    std::uint64_t occluded;
    std::uint64_t added;
    float first_red;  // red of the first point's sample; < 0: not checked
};

void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.name;
}

class LioEstimatorColourCases : public ::testing::TestWithParam<ColourCase> {};

TEST_P(LioEstimatorColourCases, ProjectOccludeAndSample) {
    const ColourCase& c = GetParam();
    LioConfig config;
    config.zbuffer_cell_px = c.cell_px;
    LioEstimator estimator(config);
    estimator.initialise(state_at(kT0));
    for (const Vector3d& p : c.points) {
        estimator.odometry.map.insert(p);
    }
    CameraObservation frame;
    frame.camera = make_camera_model(CameraIntrinsics{64, 64, 50, 50, 32, 32, {}});
    // Red rises 4 per column of the colour image; green and blue stay 0.
    RgbImage colour{c.colour_size, c.colour_size, {}};
    colour.bytes.assign(static_cast<std::size_t>(c.colour_size) * c.colour_size * 3, 0);
    for (std::uint32_t row = 0; row < c.colour_size; ++row) {
        for (std::uint32_t col = 0; col < c.colour_size; ++col) {
            colour.bytes[(row * c.colour_size + col) * 3] = static_cast<std::uint8_t>(4 * col);
        }
    }
    frame.colour = std::move(colour);
    CameraFrameResult result;
    const std::uint64_t added = estimator.colouriseFromFrame(frame, estimator.state(), 1.0, result);
    EXPECT_EQ(result.points_projected, c.projected);
    EXPECT_EQ(result.points_occluded, c.occluded);
    EXPECT_EQ(added, c.added);
    if (c.first_red >= 0.0f) {
        const std::optional<RadianceSample> sample = estimator.radianceMap().nearest(c.points.front(), 0.05);
        ASSERT_TRUE(sample.has_value());
        EXPECT_NEAR(sample->radiance[0], c.first_red, 1e-2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LioEstimatorColourCases,
    ::testing::Values(
        // Pixel (32, 32) reads colour pixel (16, 16); at full scale it would fall off the image.
        ColourCase{"HalfResolutionColour", 32, 8, {Vector3d(0, 0, 5)}, 1, 0, 1, 64.0f},
        // A far point three pixels beside a near one shares its 8-pixel cell and is hidden.
        ColourCase{"EightPixelCell", 64, 8, {Vector3d(0, 0, 5), Vector3d(0.6, 0, 10)}, 2, 1, 1, 128.0f},
        // Per pixel, three pixels lie beyond the near point's one-cell splat.
        ColourCase{"ZeroCellIsOnePixel", 64, 0, {Vector3d(0, 0, 5), Vector3d(0.6, 0, 10)}, 2, 0, 2, -1.0f},
        ColourCase{"NegativeCellIsOnePixel", 64, -3, {Vector3d(0, 0, 5), Vector3d(0.6, 0, 10)}, 2, 0, 2, -1},
        // u = 61.5 still has a column to its right; u = 62.5 lies beyond W - 2.
        ColourCase{"ULastSampledColumn", 64, 8, {Vector3d(5.9, 0, 10)}, 1, 0, 1, 4.0f * 61.5f},
        ColourCase{"UBeyondWMinusTwo", 64, 8, {Vector3d(6.1, 0, 10)}, 1, 0, 0, -1.0f}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

// The start of tracking belongs to the estimator: a still window reading 9.75 m/s^2 starts it
// with a scale that brings every later reading to gravity, so a rig that stays still does not
// fall (unscaled, it would gain 6 cm/s downwards in the second after the start).
TEST(LioEstimatorStart, StillWindowStartsAndScalesLaterReadings) {
    TrackingStartParams start;
    start.stationary_min_samples = 20;
    LioEstimator estimator(LioConfig{}, start);
    auto still = [](std::uint64_t t) {
        domain::ImuSample s = rest_sample(t);
        s.accel = {0.0, 0.0, 9.75};
        return s;
    };
    for (std::uint64_t i = 1; i < 20; ++i) {
        EXPECT_EQ(estimator.addStartSample(still(kT0 + i * 5'000'000)), StartMode::None);
    }
    EXPECT_EQ(estimator.startBufferSize(), 19u);
    EXPECT_EQ(estimator.addStartSample(still(kT0 + 20 * 5'000'000)), StartMode::StationaryWindow);
    EXPECT_EQ(estimator.startBufferSize(), 0u);
    EXPECT_NEAR(estimator.accelScale(), domain::kGravityMps2 / 9.75, 1e-12);
    EXPECT_EQ(estimator.state().time_ns, kT0 + 20 * 5'000'000);
    for (std::uint64_t i = 21; i <= 220; ++i) {
        estimator.addImu(still(kT0 + i * 5'000'000));
    }
    EXPECT_EQ(estimator.state().time_ns, kT0 + 220 * 5'000'000);
    EXPECT_LT(estimator.state().velocity.norm(), 1e-9);
}

TEST(LioEstimatorFrames, QueueLimitAndSkippedFrames) {
    LioConfig config;
    config.max_pending_frames = 2;
    LioEstimator estimator(config);
    estimator.initialise(state_at(kT0));
    estimator.addScan(std::vector{point_at(kT0 + 500'000'000)});  // an open point holds frames back
    CameraObservation f;
    f.time = static_cast<std::int64_t>(kT0 + 600'000'000);
    EXPECT_TRUE(estimator.addCameraFrame(f).empty());
    EXPECT_TRUE(estimator.addCameraFrame(f).empty());
    const auto results = estimator.addCameraFrame(f);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].skipped);
    EXPECT_EQ(estimator.dropped_frames, 1u);
    estimator.initialise(state_at(kT0));
    EXPECT_EQ(estimator.dropped_frames, 0u);
    EXPECT_TRUE(estimator.pending_frames.empty());
    // A frame older than every state in the history is skipped once the odometry is past it.
    CameraObservation old;
    old.time = static_cast<std::int64_t>(kT0 - 10);
    const auto skipped = estimator.addCameraFrame(std::move(old));
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_TRUE(skipped[0].skipped);
}

}  // namespace
}  // namespace zavrin::slam
