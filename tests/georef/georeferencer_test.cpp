/*
 * Builds a synthetic drive from a known earth placement, feeds its fixes and poses to a
 * Georeferencer, and checks that the placement comes back. Drive produces fixes, poses and
 * keyframes on one clock; the alignment tests run it, call update() with its keyframes, then read
 * the status, alignment and anchors. Other tests feed hand-made fixes with no poses, to pin the
 * queue limits and the quality policy. The two tables check pair_sigma_m() and the status texts
 * without a Georeferencer.
 */
#include "georef/georeferencer.hpp"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <numbers>
#include <vector>

namespace zavrin::gnss {
namespace {

constexpr std::uint64_t kSecond = 1'000'000'000;
constexpr std::uint64_t kOrigin = 100 * kSecond;

// A fix that the default quality policy accepts. A test that wants a refusal spoils a single
// field, so the refusal reason can only come from that field.
GnssFix good_fix(double latitude, double longitude, double height) {
    GnssFix f;
    f.latitude_deg = latitude;
    f.longitude_deg = longitude;
    f.height_m = height;
    f.fix_type = 3;
    f.carrier_solution = 2;
    f.satellites = 14;
    f.fix_ok = true;
    f.differential = true;
    f.accuracy_valid = true;
    f.horizontal_accuracy_m = 0.01;
    f.pdop = 1.2;
    return f;
}

// s is the x coordinate; y = 0.01 s² bends the path and the yaw grows with s, so s = 10 gives (10,
// 1, 0) and 0.2 rad.
Eigen::Matrix4d pose_on_curve(double s) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.02 * s, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    pose.topRightCorner<3, 1>() = Eigen::Vector3d(s, 0.01 * s * s, 0.0);
    return pose;
}

// A 60 s drive at 1 m/s with poses every 0.1 s, keyframes every second and fixes at 5 Hz, the
// fixes made from an earth placement rotated 30 degrees and shifted (100, 200, 10) m.
struct Drive {
    GnssConfig config;
    // Initialised from config, so config has to stay declared above it: members are built in
    // declaration order.
    Georeferencer georeferencer{config};
    std::vector<KeyframeView> keyframes;
    LocalEnuFrame earth{47.0, 8.0, 500.0};
    Eigen::Matrix4d map_to_enu = Eigen::Matrix4d::Identity();

    Drive() {
        // The georeferencer was built while config still held its defaults, so the changed arm has
        // to be handed over through set_config().
        config.lever_arm_body_m = {0.2, 0.0, 0.5};
        georeferencer.set_config(config);
        map_to_enu.topLeftCorner<3, 3>() =
            Eigen::AngleAxisd(std::numbers::pi / 6.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
        map_to_enu.topRightCorner<3, 1>() = Eigen::Vector3d(100.0, 200.0, 10.0);
    }

    // Both ends are included: 60 s gives steps 0 to 600, hence 601 poses, 61 keyframes and 301
    // fixes. Each call starts again at step 0, so a second call on the same Drive would repeat ids
    // and times.
    void run(double seconds) {
        for (int step = 0; step <= static_cast<int>(seconds * 10); ++step) {
            const double t = step * 0.1;
            // Multiplying before dividing keeps the integer time exact: step 3 is 300,000,000 ns
            // after the origin.
            const std::uint64_t t_ns = kOrigin + static_cast<std::uint64_t>(step) * kSecond / 10;
            const Eigen::Matrix4d pose = pose_on_curve(t);
            // Pushed before add_pose(), so the pose at a keyframe's time comes with a list that
            // already holds that keyframe. The id equals the index in the vector.
            if (step % 10 == 0) keyframes.push_back({static_cast<std::uint64_t>(step / 10), pose, t});
            if (step % 2 == 0) {
                // The same arm as config.lever_arm_body_m, written out again; the two must change
                // together, or the anchors move off the keyframe origins.
                const Eigen::Vector3d antenna = (pose * Eigen::Vector4d(0.2, 0.0, 0.5, 1.0)).head<3>();
                const Eigen::Vector3d enu = (map_to_enu * antenna.homogeneous()).head<3>();
                const Eigen::Vector3d g = earth.to_geodetic(enu);
                georeferencer.add_fix(good_fix(g.x(), g.y(), g.z()), t_ns);
            }
            georeferencer.set_time_origin(kOrigin);
            georeferencer.add_pose(t_ns, pose, keyframes);
        }
    }
};

TEST(Georeferencer, AlignsADriveAndAnchorsItsKeyframes) {
    Drive drive;
    drive.run(60.0);
    drive.georeferencer.update(drive.keyframes);
    const GeoreferenceStatus& s = drive.georeferencer.status();
    const Georeference g = drive.georeferencer.alignment();
    ASSERT_EQ(g.result.status, AlignmentStatus::Aligned) << georeference_progress_text(s);
    // The georeferencer's ENU frame sits at the first fix, a few hundred metres from the frame the
    // fixes were made in: the two norths differ by the meridians' convergence.
    EXPECT_NEAR(g.result.yaw_rad, std::numbers::pi / 6.0, 1e-4);
    EXPECT_LT(g.result.rms_m, 1e-3);
    EXPECT_EQ(s.fixes_received, 301u);
    EXPECT_EQ(s.fixes_rejected, 0u);
    EXPECT_GT(s.pairs_held, 100u);
    EXPECT_EQ(drive.georeferencer.fix_track().size(), s.pairs_held);
    EXPECT_NEAR(drive.georeferencer.fix_track().front().enu_m.norm(), 0.0, 1e-6);  // the origin fix

    // A map point converted through the alignment lands where the placement put it.
    const Eigen::Vector3d map_point(12.0, -3.0, 2.0);
    const Eigen::Vector3d expected =
        drive.earth.to_geodetic((drive.map_to_enu * map_point.homogeneous()).head<3>());
    const Eigen::Vector3d got = g.map_to_geodetic(map_point);
    // 1e-8 degrees is about 1 mm on the ground, in line with the 1e-3 m allowed for height.
    EXPECT_NEAR(got.x(), expected.x(), 1e-8);
    EXPECT_NEAR(got.y(), expected.y(), 1e-8);
    EXPECT_NEAR(got.z(), expected.z(), 1e-3);

    // Taking the anchors also empties the list, which the last check of this test relies on, so
    // they are taken once and kept.
    const auto anchors = drive.georeferencer.take_anchors();
    EXPECT_EQ(anchors.size(), s.anchors_issued);
    EXPECT_GT(anchors.size(), 50u);
    EXPECT_EQ(s.anchors_refused, 0u);
    for (const GnssAnchor& a : anchors) {
        // Indexing by id works because run() numbers keyframes by position. The antenna sits about
        // 0.54 m from the body origin, so the 0.05 m bound holds only if the lever arm has been
        // taken out of the anchor.
        const Eigen::Vector3d keyframe_origin = drive.keyframes[a.keyframe_id].pose.topRightCorner<3, 1>();
        EXPECT_LT((a.position_m - keyframe_origin).norm(), 0.05) << a.keyframe_id;
    }
    EXPECT_TRUE(drive.georeferencer.take_anchors().empty());
}

// Pairs depend on the lever arm they were made with, so a new arm invalidates them; the ENU origin
// comes from a fix alone and survives.
TEST(Georeferencer, LeverArmChangeDropsPairsButKeepsTheOrigin) {
    Drive drive;
    drive.run(30.0);
    drive.georeferencer.update(drive.keyframes);
    ASSERT_EQ(drive.georeferencer.alignment().result.status, AlignmentStatus::Aligned);
    GnssConfig same = drive.config;
    // Applying an equal config must cost nothing: the pairs are still there afterwards.
    drive.georeferencer.set_config(same);
    EXPECT_GT(drive.georeferencer.status().pairs_held, 0u);
    same.lever_arm_body_m[1] = 0.1;
    drive.georeferencer.set_config(same);
    EXPECT_EQ(drive.georeferencer.status().pairs_held, 0u);
    EXPECT_TRUE(drive.georeferencer.status().origin_set);
    // Losing the pairs also ends the alignment, and the summary returns to its wording for no
    // accepted fixes although the origin is set.
    EXPECT_EQ(georeference_summary_text(drive.georeferencer.status()),
              "Not georeferenced: no accepted fixes yet");
}

TEST(Georeferencer, WaitingQueueAndAccuracyHistoryAreBounded) {
    Georeferencer g(GnssConfig{});
    // No pose ever arrives, so the fixes stay queued. The queue holds 512, and the 513th fix
    // pushes the dropped count to 1.
    for (std::size_t i = 0; i < 513; ++i) g.add_fix(good_fix(47.0, 8.0, 500.0), kOrigin + i);
    EXPECT_EQ(g.status().fixes_dropped, 1u);

    GnssFix f = good_fix(47.0, 8.0, 500.0);
    // Accuracies run from 0 to kAccuracyHistoryLength + 9, ten more than fit, so 0 to 9 fall out
    // and 10 becomes the oldest. Values this large are beyond the quality policy, so the history
    // records refused fixes too.
    for (std::size_t i = 0; i < kAccuracyHistoryLength + 10; ++i) {
        f.horizontal_accuracy_m = static_cast<double>(i);
        g.add_fix(f, kOrigin);
    }
    const auto& history = g.status().horizontal_accuracies_m;
    ASSERT_EQ(history.size(), kAccuracyHistoryLength);
    EXPECT_EQ(history.back(), static_cast<double>(kAccuracyHistoryLength + 9));
    EXPECT_EQ(history.front(), 10.0);
}

// The origin is fixed by an accepted fix; a poor first one must not place the ENU frame.
TEST(Georeferencer, RefusedFixesSetNoOrigin) {
    Georeferencer g(GnssConfig{});
    GnssFix poor = good_fix(47.0, 8.0, 500.0);
    poor.horizontal_accuracy_m = 5.0;
    g.add_fix(poor, kOrigin);
    EXPECT_FALSE(g.status().origin_set);
    EXPECT_EQ(g.status().fixes_rejected, 1u);
    EXPECT_EQ(georeference_progress_text(g.status()),
              "No fix passes the quality policy: horizontal accuracy above policy");
}

struct SigmaCase {
    const char* name;
    std::uint8_t carrier;
    bool differential;
    double accuracy;
    double sigma;
};

class PairSigmaTable : public testing::TestWithParam<SigmaCase> {};

TEST_P(PairSigmaTable, FloorsBySolution) {
    GnssFix f;
    f.carrier_solution = GetParam().carrier;
    f.differential = GetParam().differential;
    f.horizontal_accuracy_m = GetParam().accuracy;
    EXPECT_DOUBLE_EQ(pair_sigma_m(f), GetParam().sigma);
}

// The result is the larger of the reported accuracy and a floor for the solution type: 0.005 m
// rises to 0.01 with an RTK fix, while a plain fix at 2.0 m is already above its 1.5 floor and
// stays.
INSTANTIATE_TEST_SUITE_P(Cases, PairSigmaTable,
                         testing::Values(SigmaCase{"RtkFixed", 2, true, 0.005, 0.01},
                                         SigmaCase{"RtkFloat", 1, true, 0.02, 0.1},
                                         SigmaCase{"Differential", 0, true, 0.3, 0.5},
                                         SigmaCase{"Plain3d", 0, false, 0.8, 1.5},
                                         SigmaCase{"PlainPoor", 0, false, 2.0, 2.0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
    const char* name;
    // Held as a raw number so the table can also carry 9, which must come out as unknown.
    std::uint8_t status;
    double rms;
    std::uint64_t inliers;
    std::uint64_t pairs;
    const char* progress;
    const char* summary;
};

class GeoreferenceTextTable : public testing::TestWithParam<TextCase> {};

TEST_P(GeoreferenceTextTable, ProgressAndSummaryLines) {
    GeoreferenceStatus s;
    // Accepted fixes must be nonzero, or the texts would report missing fixes instead of the
    // alignment status under test.
    s.fixes_received = s.fixes_accepted = 50;
    s.pairs_held = GetParam().pairs;
    s.result.status = static_cast<AlignmentStatus>(GetParam().status);
    s.result.rms_m = GetParam().rms;
    s.result.inliers = GetParam().inliers;
    EXPECT_EQ(georeference_progress_text(s), GetParam().progress);
    EXPECT_EQ(georeference_summary_text(s), GetParam().summary);
}

// The two refused rows share status 3 and 20 pairs: 12 inliers earn "Approximate", 9 do not, even
// with a smaller RMS. The progress line prints an aligned RMS to three decimals, the summary to
// two, so 0.0234 shows as 0.023 and 0.02.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeoreferenceTextTable,
    testing::Values(
        TextCase{"Aligned", 4, 0.0234, 37, 40, "Georeferenced, 0.023 m RMS over 37 fixes",
                 "Georeferenced (RMS 0.02 m, 37 fixes)"},
        TextCase{"RefusedApproximate", 3, 2.5, 12, 20,
                 "Alignment refused: 2.50 m RMS is above the policy \u2014 global constraints withheld",
                 "Approximate (RMS 2.50 m) -- residual above survey policy"},
        TextCase{"RefusedFewInliers", 3, 1.234, 9, 20,
                 "Alignment refused: 1.23 m RMS is above the policy \u2014 global constraints withheld",
                 "Not georeferenced: residual above policy"},
        TextCase{"TooFew", 1, 0.0, 0, 3, "Local ENU origin set; 3 of the fixes needed to align",
                 "Not georeferenced: too few accepted fixes"},
        TextCase{"NoMovement", 2, 0.0, 0, 9, "Local ENU origin set; heading needs the sensor to move further",
                 "Not georeferenced: not enough movement to resolve heading"},
        TextCase{"Unknown", 9, 0.0, 0, 0, "GNSS state unknown", "Not georeferenced: unknown"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::gnss
