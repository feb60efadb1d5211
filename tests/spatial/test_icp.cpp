/*
 * Checks point-to-point registration against motions that are known in advance. The recovery tests
 * move a set of map points by a chosen pose and register the result against the map, so the answer
 * must be the inverse of that pose; two helpers express the remaining error in degrees and metres.
 * Synthetic rooms, a half-overlapping yard and a real scan serve as input, drawn with fixed seeds.
 * Larger motions are solved in stages, each starting from the pose found with a wider pairing
 * distance. The last test also runs Open3D in a child process and compares both answers.
 */
#include "spatial/icp.hpp"
#include "support/scratch_folder.hpp"
#include "tiny_ply.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

// posix_spawnp takes the child's environment as an argument; this variable passes on the test's
// own. POSIX leaves its declaration to the program.
extern char** environ;

namespace zavrin::slam {
namespace {

// The rotation vector's direction is the axis and its length the angle in radians: (0, 0, 0.08)
// turns about 4.6 degrees around z.
Isometry3d make_pose(const Vector3d& rotation_vector, const Vector3d& translation) {
    Isometry3d pose = Isometry3d::Identity();
    // A zero vector has no direction to serve as axis, so the rotation stays the identity, as in
    // the translation_only case.
    if (rotation_vector.norm() > 0.0) {
        pose.linear() =
            Eigen::AngleAxisd(rotation_vector.norm(), rotation_vector.normalized()).toRotationMatrix();
    }
    pose.translation() = translation;
    return pose;
}

// The product is the rotation leading from a to b, and its angle is one figure whatever the axis.
// The transpose stands in for the inverse, so the linear part of a must be a pure rotation.
double rotation_error_deg(const Isometry3d& a, const Isometry3d& b) {
    const Eigen::AngleAxisd difference(a.linear().transpose() * b.linear());
    return std::abs(difference.angle()) * 180.0 / std::numbers::pi;
}

double translation_error(const Isometry3d& a, const Isometry3d& b) {
    return (a.translation() - b.translation()).norm();
}

// Walls, floor, ceiling and a few boxes: every direction of motion is constrained.
std::vector<Vector3d> synthetic_room(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Vector3d> points;
    for (int i = 0; i < 6000; ++i) {
        // a is drawn before b, so one seed gives one room, point for point.
        const double a = u(rng), b = u(rng);
        // Each surface gets 1000 points whatever its area, so the 0.8 by 0.8 m box face is far
        // denser than the 8 by 6 m floor.
        switch (i % 6) {
        case 0:
            points.emplace_back(8 * a - 4, 6 * b - 3, -1.0);
            break;
        case 1:
            points.emplace_back(8 * a - 4, 6 * b - 3, 2.0);
            break;
        case 2:
            points.emplace_back(-4.0, 6 * a - 3, 3 * b - 1);
            break;
        case 3:
            points.emplace_back(8 * a - 4, 3.0, 3 * b - 1);
            break;
        case 4:
            points.emplace_back(1.0 + 0.8 * a, -1.0, 0.8 * b - 1);
            break;
        default:
            points.emplace_back(-1.5, 0.5 + 0.6 * a, 1.2 * b - 1);
            break;
        }
    }
    return points;
}

// Keeps the order: entry i of the result belongs to entry i of the input, which the direct fits
// below need for their pairs.
std::vector<Vector3d> transformed(const std::vector<Vector3d>& points, const Isometry3d& pose) {
    std::vector<Vector3d> out;
    out.reserve(points.size());
    for (const Vector3d& p : points) {
        out.push_back(pose * p);
    }
    return out;
}

// Common settings; tests overwrite single fields afterwards. The translation limit of 1e-7 lies
// ten times below the 1e-6 error bounds of the recovery tests.
IcpParams params_with(double distance) {
    IcpParams params;
    params.max_iterations = 100;
    params.max_correspondence_distance = distance;
    params.min_correspondences = 50;
    params.convergence_translation = 1e-7;
    params.max_rms = 0.5;
    params.huber_threshold = 0.0;
    return params;
}

// Wide distances come first so that points far from their partners can pair at all; narrow ones
// then leave out poor pairs. The first failing stage ends the run and its result is returned, so
// ok covers all stages, while iterations and rms describe the last one run.
IcpResult coarse_to_fine(std::span<const Vector3d> cloud, const VoxelMap& map,
                         const std::vector<double>& distances) {
    IcpResult result;
    Isometry3d pose = Isometry3d::Identity();
    for (double distance : distances) {
        result = register_point_to_point(params_with(distance), cloud, map, pose);
        if (!result.ok) {
            return result;
        }
        pose = result.pose;
    }
    return result;
}

struct RigidCase {
    // Also becomes the suffix of the test name, so it must be unique and hold just letters, digits
    // and underscores.
    std::string name;
    Vector3d rotation_vector;
    Vector3d translation;
    double huber;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RigidCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RigidCase& c, std::ostream* os) {
    *os << c.name;
}

class IcpRecoversRigidTransforms : public ::testing::TestWithParam<RigidCase> {};

// A template so that the voxel map and the k-d tree pass through the same checks. The ASSERT
// inside ends this helper, not the calling test, so nothing should follow the call that relies on
// success.
template <class Map>
void expect_recovers(const RigidCase& c, const std::vector<Vector3d>& room, const Map& map) {
    const Isometry3d moved_by = make_pose(c.rotation_vector, c.translation);
    const std::vector<Vector3d> cloud = transformed(room, moved_by);
    IcpParams params = params_with(1.0);
    params.huber_threshold = c.huber;
    // In full_6dof a room corner 5.4 m from the origin moves up to 0.42 m by the 0.078 rad turn
    // and 0.2 m by the shift. That is beyond the 0.2 m reach of the second call, so this one with
    // 1.0 m has to come first.
    const IcpResult coarse = register_point_to_point(params, cloud, map, Isometry3d::Identity());
    params.max_correspondence_distance = 0.2;
    const IcpResult result = register_point_to_point(params, cloud, map, coarse.pose);
    ASSERT_TRUE(result.ok) << static_cast<int>(result.failure);
    EXPECT_LT(rotation_error_deg(result.pose, moved_by.inverse()), 1e-6);
    EXPECT_LT(translation_error(result.pose, moved_by.inverse()), 1e-6);
    EXPECT_LT(result.rms, 1e-6);
    // The cloud is the map itself, moved without noise, so at the right pose no point may be left
    // without a partner.
    EXPECT_EQ(result.correspondences, cloud.size());
    EXPECT_EQ(result.failure, IcpFailure::None);
}

TEST_P(IcpRecoversRigidTransforms, OnASyntheticRoom) {
    std::mt19937 rng(21);
    const std::vector<Vector3d> room = synthetic_room(rng);
    VoxelMap map(0.5, 0);
    map.insertAll(room);
    expect_recovers(GetParam(), room, map);
}

TEST_P(IcpRecoversRigidTransforms, OnASyntheticRoomHeldInAKdTree) {
    // The same seed as in the voxel map test, so both structures are tried on an identical room.
    std::mt19937 rng(21);
    const std::vector<Vector3d> room = synthetic_room(rng);
    expect_recovers(GetParam(), room, PointKdTree(room));
}

// The last two cases share one motion and differ only in the Huber threshold, so if just one of
// them fails, the weighting is the place to look.
INSTANTIATE_TEST_SUITE_P(
    Table, IcpRecoversRigidTransforms,
    ::testing::Values(RigidCase{"translation_only", Vector3d::Zero(), Vector3d(0.2, -0.1, 0.05), 0.0},
                      RigidCase{"yaw_and_shift", Vector3d(0, 0, 0.08), Vector3d(0.1, 0.15, 0), 0.0},
                      RigidCase{"full_6dof", Vector3d(0.03, -0.04, 0.06), Vector3d(-0.15, 0.1, 0.08), 0.0},
                      RigidCase{"full_6dof_huber", Vector3d(0.03, -0.04, 0.06), Vector3d(-0.15, 0.1, 0.08),
                                0.05}),
    [](const auto& info) { return info.param.name; });

TEST(IcpOutcomes, TooFewPairsFailsInTheFirstIteration) {
    std::mt19937 rng(2);
    const std::vector<Vector3d> room = synthetic_room(rng);
    VoxelMap map(0.5, 0);
    map.insertAll(room);
    IcpParams params = params_with(0.5);
    // One pair more than the cloud has points can't be reached, whatever the geometry.
    params.min_correspondences = room.size() + 1;
    // Not the identity, so the check on the returned pose can tell the caller's start from a
    // default value.
    const Isometry3d initial = make_pose(Vector3d(0, 0, 0.01), Vector3d(0.01, 0, 0));
    const IcpResult result = register_point_to_point(params, room, map, initial);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failure, IcpFailure::TooFewCorrespondences);
    EXPECT_EQ(result.iterations, 1u);
    EXPECT_EQ(result.rms, 0.0);
    // A tolerance of zero demands equality: the failed call must hand back the start pose
    // untouched.
    EXPECT_TRUE(result.pose.isApprox(initial, 0.0));
}

TEST(IcpOutcomes, NoIterationOrNoPairIsADefinedFailure) {
    VoxelMap map(0.5, 0);
    map.insert(Vector3d(0, 0, 0));
    const std::vector<Vector3d> cloud{Vector3d(0, 0, 0), Vector3d(5, 5, 5)};
    IcpParams params = params_with(0.5);
    params.max_iterations = 0;
    IcpResult result = register_point_to_point(params, cloud, map, Isometry3d::Identity());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failure, IcpFailure::TooFewCorrespondences);
    EXPECT_EQ(result.iterations, 0u);

    params = params_with(0.5);
    // With a minimum of zero, a bare count check would let zero pairs through. The far point lies
    // over 15 m from the only map point, and the call must still report a failure instead of
    // fitting nothing.
    params.min_correspondences = 0;
    const std::vector<Vector3d> far{Vector3d(9, 9, 9)};
    result = register_point_to_point(params, far, map, Isometry3d::Identity());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failure, IcpFailure::TooFewCorrespondences);
    EXPECT_EQ(result.iterations, 1u);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Comparisons with NaN are false, so no distance test can hold for this point. The minimum is
    // still zero here, so the failure can't come from that threshold.
    const std::vector<Vector3d> broken{Vector3d(nan, 0, 0)};
    result = register_point_to_point(params, broken, map, Isometry3d::Identity());
    EXPECT_EQ(result.failure, IcpFailure::TooFewCorrespondences);
}

TEST(IcpOutcomes, ResidualAtTheLimitIsAcceptedAboveItRejected) {
    std::mt19937 rng(4);
    const std::vector<Vector3d> room = synthetic_room(rng);
    VoxelMap map(0.5, 0);
    map.insertAll(room);
    IcpParams params = params_with(0.5);
    const IcpResult first = register_point_to_point(params, room, map, Isometry3d::Identity());
    ASSERT_TRUE(first.ok);
    params.max_rms = first.rms;  // the same call again ends with exactly this residual
    const IcpResult at_limit = register_point_to_point(params, room, map, Isometry3d::Identity());
    // Pins the comparison: a residual equal to max_rms passes, and only a larger one is rejected.
    EXPECT_TRUE(at_limit.ok);
    EXPECT_EQ(at_limit.rms, params.max_rms);

    std::vector<Vector3d> noisy = room;
    std::normal_distribution<double> noise(0.0, 0.01);
    for (Vector3d& p : noisy) {
        p += Vector3d(noise(rng), noise(rng), noise(rng));
    }
    // Noise of 10 mm per axis shifts a point by about 17 mm, far more than this 1 mm limit.
    params.max_rms = 0.001;
    const IcpResult rejected = register_point_to_point(params, noisy, map, Isometry3d::Identity());
    EXPECT_FALSE(rejected.ok);
    EXPECT_EQ(rejected.failure, IcpFailure::ResidualTooLarge);
    EXPECT_GT(rejected.rms, 0.001);
}

TEST(IcpOutcomes, YawOnlyResultHasNoTilt) {
    std::mt19937 rng(8);
    const std::vector<Vector3d> room = synthetic_room(rng);
    VoxelMap map(0.5, 0);
    map.insertAll(room);
    const Isometry3d moved_by = make_pose(Vector3d(0, 0, 0.1), Vector3d(0.2, -0.1, 0.0));
    const std::vector<Vector3d> cloud = transformed(room, moved_by);
    IcpParams params = params_with(1.0);
    params.yaw_only = true;
    // Starts with a tilt of about 0.022 rad that the yaw-only solution has to remove, not carry
    // along.
    const Isometry3d tilted = make_pose(Vector3d(0.02, 0.01, 0), Vector3d::Zero());
    IcpResult result = register_point_to_point(params, cloud, map, tilted);
    params.max_correspondence_distance = 0.2;
    result = register_point_to_point(params, cloud, map, result.pose);
    ASSERT_TRUE(result.ok);
    // This entry is the cosine of the angle between the turned and the original z axis. The
    // starting tilt would give about 0.99975.
    EXPECT_DOUBLE_EQ(result.pose.linear()(2, 2), 1.0);
    EXPECT_LT(rotation_error_deg(result.pose, moved_by.inverse()), 1e-6);
    EXPECT_LT(translation_error(result.pose, moved_by.inverse()), 1e-6);
}

TEST(IcpOutcomes, ResultDoesNotDependOnTheThreadCount) {
    std::mt19937 rng(9);
    const std::vector<Vector3d> room = synthetic_room(rng);
    VoxelMap map(0.5, 0);
    map.insertAll(room);
    std::vector<Vector3d> cloud =
        transformed(room, make_pose(Vector3d(0.02, 0.0, 0.05), Vector3d(0.1, 0.1, 0)));
    std::normal_distribution<double> noise(0.0, 0.01);
    for (Vector3d& p : cloud) {
        p += Vector3d(noise(rng), noise(rng), noise(rng));
    }
    const IcpResult parallel = register_point_to_point(params_with(0.5), cloud, map, Isometry3d::Identity());
    IcpResult serial;
    {
        // The limit holds as long as this object lives; the block ends it right after the serial
        // run, before other tests start.
        tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
        serial = register_point_to_point(params_with(0.5), cloud, map, Isometry3d::Identity());
    }
    // Compared without tolerance on purpose: floating-point sums depend on the order of addition,
    // so a reduction split by thread count would show up in the last digits.
    EXPECT_TRUE(parallel.pose.matrix().cwiseEqual(serial.pose.matrix()).all());
    EXPECT_EQ(parallel.rms, serial.rms);
    EXPECT_EQ(parallel.iterations, serial.iterations);
}

// Two scans of one yard, in place: the map's ground covers x 0..10 m, the cloud's 5..15 m, and
// three posts stand where both see them.
std::vector<Vector3d> yard_scan(double x_from, double x_to, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.005);
    std::vector<Vector3d> points;
    for (int i = 0; i < 40'000; ++i) {
        points.emplace_back(x_from + (x_to - x_from) * u(rng), 10.0 * u(rng), noise(rng));
    }
    // All three posts lie within x 5..10, the strip both scans cover. The ground is flat but for 5
    // mm of noise and hardly resists sliding, so the posts are what fixes x, y and yaw.
    const double posts[][2] = {{9.0, 5.0}, {6.0, 2.0}, {7.5, 8.5}};
    for (int i = 0; i < 3'000; ++i) {
        const double a = 2.0 * std::numbers::pi * u(rng);
        const auto& post = posts[i % 3];
        points.emplace_back(post[0] + 0.1 * std::cos(a), post[1] + 0.1 * std::sin(a), 3.0 * u(rng));
    }
    return points;
}

// The cloud's ground past the map's edge reaches for the map's last points, and its points just
// inside the edge see the map's neighbours on one side only: counted, both drag the cloud onto
// the map.
TEST(IcpPairRules, ACloudThatGoesOnPastTheMapsEdgeStaysWhereItIs) {
    const std::vector<Vector3d> map_points = yard_scan(0.0, 10.0, 1);
    const PointKdTree map(map_points);
    const CoverageEdges map_edges(map_points, 0.5);
    // Another seed than the map's, so the two scans share surfaces but no identical points.
    const std::vector<Vector3d> cloud = yard_scan(5.0, 15.0, 2);
    const CoverageEdges cloud_edges(cloud, 0.5);
    IcpParams params = params_with(1.0);
    params.max_iterations = 25;
    params.huber_threshold = 0.5;
    params.yaw_only = true;
    params.reciprocal = true;
    params.reciprocal_slack = 0.2;
    // Both edge objects are passed by address and must outlive the registration call.
    params.map_edges = &map_edges;
    params.cloud_edges = &cloud_edges;
    params.accelerate = true;
    // The identity is already the right answer, so the test measures how far the pairs pull the
    // cloud away from it.
    const IcpResult result = register_point_to_point(params, cloud, map, Isometry3d::Identity());
    ASSERT_TRUE(result.ok);
    const Vector3d overlap_middle(7.5, 5.0, 1.0);
    // Measured in the middle of the shared strip. At the origin, 9 m away, a yaw error of 0.1
    // degrees alone would add about 16 mm.
    EXPECT_LT((result.pose * overlap_middle - overlap_middle).norm(), 0.02);
    EXPECT_LT(rotation_error_deg(result.pose, Isometry3d::Identity()), 0.1);
}

TEST(RigidFits, RecoverPlanarAndWeightedSetsWithoutReflection) {
    const Isometry3d truth = make_pose(Vector3d(0.3, -0.2, 0.5), Vector3d(1, 2, 3));
    std::vector<Vector3d> planar;
    for (int i = 0; i < 20; ++i) {
        // With all points in the plane z = 0, a mirrored solution fits as well as the true
        // rotation; the determinant check below tells them apart.
        planar.emplace_back(std::cos(i), std::sin(2.0 * i), 0.0);
    }
    const std::vector<Vector3d> targets = transformed(planar, truth);
    std::vector<double> weights(planar.size());
    for (std::size_t i = 0; i < weights.size(); ++i) {
        // The weights run from 0.5 to 19.5. Since the pairs are exact, uneven positive weights
        // must not change the answer.
        weights[i] = 0.5 + static_cast<double>(i);
    }
    const Isometry3d fit = fit_rigid_transform(planar, targets, weights);
    EXPECT_NEAR(fit.linear().determinant(), 1.0, 1e-12);
    EXPECT_LT(rotation_error_deg(fit, truth), 1e-9);
    EXPECT_LT(translation_error(fit, truth), 1e-12);
    EXPECT_TRUE(fit_rigid_transform({}, {}, {}).isApprox(Isometry3d::Identity(), 0.0));
    // Weights that sum to zero leave no mean to divide out; like the empty input, this must give
    // the identity and not NaN.
    const std::vector<double> zero_weights(planar.size(), 0.0);
    EXPECT_TRUE(fit_yaw_transform(planar, targets, zero_weights).isApprox(Isometry3d::Identity(), 0.0));
}

// --- the real LiDAR scan -------------------------------------------------------------------

class RealScanIcp : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can rely on a loaded
    // scan and a filled map.
    void SetUp() override {
        const std::string path = std::string(ZAVRIN_TESTDATA_DIR) + "/ply/small_gicp/source.ply";
        ASSERT_TRUE(std::filesystem::exists(path)) << "real scan not found: " << path;
        source_path = path;
        auto loaded = testing::read_float_ply(path);
        ASSERT_TRUE(loaded.has_value()) << "cannot read " << path;
        // The exact count catches a truncated or exchanged file before it shows up as a puzzling
        // pose error.
        ASSERT_EQ(loaded->size(), 69792u);
        scan = std::move(*loaded);
        map.insertAll(scan);

        // The copy: moved by a known transform, 5 mm noise per axis, 30 % of the points dropped.
        std::mt19937 rng(1234);
        std::normal_distribution<double> noise(0.0, 0.005);
        std::uniform_real_distribution<double> keep(0.0, 1.0);
        for (const Vector3d& p : scan) {
            if (keep(rng) < 0.3) {
                continue;
            }
            moved.push_back(moved_by * p + Vector3d(noise(rng), noise(rng), noise(rng)));
        }
    }

    // GoogleTest builds a new fixture for each test, so the vectors and the map start empty and
    // both tests get the same moved cloud from the same seed.
    const Isometry3d moved_by = make_pose(Vector3d(0.01, -0.015, 0.04), Vector3d(0.35, -0.25, 0.08));
    // The shift is 0.44 m and the turn 0.044 rad, so a point 10 m out moves by at most about 0.88
    // m, still within the first distance. Open3D receives the same list.
    const std::vector<double> schedule{1.0, 0.3, 0.1};
    std::string source_path;
    std::vector<Vector3d> scan;
    std::vector<Vector3d> moved;
    VoxelMap map{0.5, 0};
};

TEST_F(RealScanIcp, RecoversTheKnownTransform) {
    ASSERT_NEAR(static_cast<double>(moved.size()) / static_cast<double>(scan.size()), 0.7, 0.01);
    const IcpResult result = coarse_to_fine(moved, map, schedule);
    ASSERT_TRUE(result.ok) << static_cast<int>(result.failure);
    const Isometry3d expected = moved_by.inverse();
    EXPECT_LT(rotation_error_deg(result.pose, expected), 0.05);
    EXPECT_LT(translation_error(result.pose, expected), 0.01);
    std::cout << "error against the known transform: " << rotation_error_deg(result.pose, expected)
              << " deg, " << translation_error(result.pose, expected) << " m after " << result.iterations
              << " iterations of the last stage\n";
}

// Returns the child's exit status, or -1 if it couldn't be started or didn't exit normally. The
// pointers in argv refer into args, which therefore must not change until the spawn, and the list
// has to end with a null pointer.
int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The script must exit with this same number to report that its interpreter lacks Open3D; the loop
// below then tries the next one.
constexpr int kOpen3dMissing = 77;

TEST_F(RealScanIcp, AgreesWithOpen3d) {
    const zavrin::test_support::ScratchFolder scratch("zavrin-slam-icp");
    ASSERT_FALSE(scratch.path().empty());
    const std::filesystem::path& folder = scratch.path();
    const std::string moved_path = (folder / "moved.ply").string();
    const std::string output_path = (folder / "open3d.txt").string();
    ASSERT_TRUE(testing::write_float_ply(moved_path, moved));
    // The Debian package installs Open3D for the system interpreter, which a user-level python3
    // earlier on PATH may not see; the first interpreter that has it runs the comparison.
    int status = kOpen3dMissing;
    for (const char* interpreter : {"/usr/bin/python3", "python3"}) {
        std::vector<std::string> args{
            interpreter, std::string(ZAVRIN_SOURCE_DIR) + "/tests/spatial/open3d_point_to_point_icp.py",
            source_path, moved_path, output_path};
        for (double distance : schedule) {
            args.push_back(std::to_string(distance));
        }
        status = run(args);
        if (status != kOpen3dMissing && status != -1) {
            break;  // this interpreter has Open3D: its verdict stands
        }
    }
    if (status == kOpen3dMissing || status == -1) {
        // A failure and not a skip, so a run without the comparison can't pass unnoticed.
        FAIL() << "Open3D for python3 is not installed (Debian package python3-open3d); "
                  "the comparison with an independent ICP was not run";
    }
    ASSERT_EQ(status, 0) << "Open3D ICP script failed";
    std::ifstream in(output_path);
    Eigen::Matrix4d open3d_matrix;
    for (int i = 0; i < 16; ++i) {
        // The file is read row by row: the value with i = 6 goes to row 1, column 2.
        ASSERT_TRUE(in >> open3d_matrix(i / 4, i % 4));
    }
    Isometry3d open3d_pose;
    open3d_pose.matrix() = open3d_matrix;

    const IcpResult ours = coarse_to_fine(moved, map, schedule);
    ASSERT_TRUE(ours.ok);
    const Isometry3d expected = moved_by.inverse();
    // Open3D is held to the truth first, so a disagreement further down can be traced to one side.
    EXPECT_LT(rotation_error_deg(open3d_pose, expected), 0.05) << "Open3D itself missed the transform";
    EXPECT_LT(translation_error(open3d_pose, expected), 0.01) << "Open3D itself missed the transform";
    EXPECT_LT(rotation_error_deg(ours.pose, open3d_pose), 0.05);
    EXPECT_LT(translation_error(ours.pose, open3d_pose), 0.01);
    std::cout << "ours vs Open3D: " << rotation_error_deg(ours.pose, open3d_pose) << " deg, "
              << translation_error(ours.pose, open3d_pose)
              << " m; Open3D vs truth: " << rotation_error_deg(open3d_pose, expected) << " deg, "
              << translation_error(open3d_pose, expected) << " m\n";
}

}  // namespace
}  // namespace zavrin::slam
