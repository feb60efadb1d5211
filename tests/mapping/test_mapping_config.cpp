/*
 * Pins the mapping configuration that each capture profile yields, and how a rig calibration is
 * merged into it. A table of expected rows drives the parameterised tests, which check the values
 * a profile sets, the settings it must leave at their defaults, and its id, summary and device
 * advice. The separate tests after it cover parsing of ids, the default records, and the sensor
 * mounts taken from the rig. A deliberate change to a profile value has to be made in the table
 * too, and for outdoor and indoor also in the literals of later tests.
 */
#include "mapping/capture_profile.hpp"
#include "mapping/mapping_config.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace zavrin::desktop {
namespace {

using livox_avia::ReturnMode;
using livox_avia::ScanPattern;

// Rows are filled by position, and nine neighbouring fields are doubles, so a field added or moved
// among them shifts the expected values without a type error. Keep the order in step with
// kProfiles.
struct ProfileRow {
    int number;
    const char* id;
    double map_voxel_m;
    double scan_voxel_m;
    double match_radius_m;
    double keyframe_spacing_m;
    double keyframe_cell_m;
    double loop_search_radius_m;
    double loop_max_offset_m;
    double keyframe_downsample_m;
    ReturnMode return_mode;
    ScanPattern scan_pattern;
    const char* summary;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProfileRow. Without it a failing case would print the row as raw bytes.
void PrintTo(const ProfileRow& row, std::ostream* out) {
    *out << "profile " << row.number;
}

// Numbers outside 0 to 3 read as outdoor for the configuration and the id.
const ProfileRow kProfiles[] = {
    {0, "indoor", 0.25, 0.08, 0.2, 0.7, 0.05, 4.0, 3.0, 0.03, ReturnMode::First, ScanPattern::Flower,
     "scan 8 cm  \u00b7  map 25 cm  \u00b7  keyframe every 70 cm"},
    {1, "outdoor", 0.5, 0.2, 0.4, 1.0, 0.05, 5.0, 3.0, 0.05, ReturnMode::First, ScanPattern::Flower,
     "scan 20 cm  \u00b7  map 50 cm  \u00b7  keyframe every 100 cm"},
    {2, "aerial", 1.0, 0.5, 0.9, 4.0, 0.05, 15.0, 8.0, 0.2, ReturnMode::First, ScanPattern::Flower,
     "scan 50 cm  \u00b7  map 100 cm  \u00b7  keyframe every 400 cm"},
    {3, "forest", 0.5, 0.2, 0.4, 1.0, 0.03, 4.0, 3.0, 0.03, ReturnMode::Triple, ScanPattern::Band,
     "scan 20 cm  \u00b7  map 50 cm  \u00b7  keyframe every 100 cm"},
    {7, "outdoor", 0.5, 0.2, 0.4, 1.0, 0.05, 5.0, 3.0, 0.05, ReturnMode::First, ScanPattern::Flower,
     "scan 20 cm  \u00b7  map 50 cm  \u00b7  keyframe every 100 cm"},
    {-1, "outdoor", 0.5, 0.2, 0.4, 1.0, 0.05, 5.0, 3.0, 0.05, ReturnMode::First, ScanPattern::Flower,
     "scan 20 cm  \u00b7  map 50 cm  \u00b7  keyframe every 100 cm"},
};

class CaptureProfileTable : public ::testing::TestWithParam<ProfileRow> {
protected:
    // Casts without a range check, so the rows numbered 7 and -1 exercise the fallback.
    CaptureProfile profile() const { return static_cast<CaptureProfile>(GetParam().number); }
};

// Compares doubles exactly. This holds while the profile stores the same literals; a value reached
// by arithmetic could differ in its last bit.
TEST_P(CaptureProfileTable, ConfigurationHoldsTheProfileValues) {
    const ProfileRow& row = GetParam();
    const MappingConfig config = mapping_config_for_profile(profile());
    EXPECT_EQ(config.estimator.map_voxel_size, row.map_voxel_m);
    EXPECT_EQ(config.estimator.scan_voxel_size, row.scan_voxel_m);
    EXPECT_EQ(config.estimator.plane_search_radius, row.match_radius_m);
    EXPECT_EQ(config.loop_closure.keyframe_spacing, row.keyframe_spacing_m);
    EXPECT_EQ(config.loop_closure.compact_voxel_size, row.keyframe_cell_m);
    EXPECT_EQ(config.loop_closure.search_radius, row.loop_search_radius_m);
    EXPECT_EQ(config.loop_closure.max_correction_base, row.loop_max_offset_m);
    EXPECT_EQ(config.keyframe_downsample_m, row.keyframe_downsample_m);
}

// Runs for each row, so a profile that starts to change one of these settings fails here. Most are
// checked against literals, which also catches a changed default that a comparison with the
// default record would miss.
TEST_P(CaptureProfileTable, EverythingElseKeepsTheDefaults) {
    const MappingConfig config = mapping_config_for_profile(profile());
    const MappingConfig defaults;
    EXPECT_EQ(config.estimator.imu_from_lidar, defaults.estimator.imu_from_lidar);
    EXPECT_EQ(config.estimator.visual_step.body_from_camera, defaults.estimator.visual_step.body_from_camera);
    EXPECT_EQ(config.estimator.min_point_range, 1.0);
    EXPECT_FALSE(config.estimator.camera_in_filter);
    EXPECT_EQ(config.estimator.max_iterations, 5u);
    EXPECT_EQ(config.estimator.local_map_radius, 200.0);
    EXPECT_EQ(config.stationary_min_samples, 200);
    EXPECT_EQ(config.stationary_max_gyro_std, 0.02);
    EXPECT_EQ(config.stationary_max_accel_std, 0.5);
    // Eigen's coeffs() lists x, y, z, w, so this is the identity rotation.
    EXPECT_TRUE(config.start_orientation.coeffs().isApprox(Eigen::Vector4d(0, 0, 0, 1)));
    EXPECT_EQ(config.loop_closure.keyframe_angle, 0.5);
    EXPECT_FALSE(config.loop_closure.always_search_descriptors);
    EXPECT_EQ(config.loop_closure.min_keyframe_gap, 10u);
    EXPECT_EQ(config.loop_closure.compact_point_budget, 0u);
    EXPECT_TRUE(config.keyframes_enabled);
    EXPECT_EQ(config.camera_time_offset_s, 0.0);
    EXPECT_EQ(config.gnss.fix_policy.min_fix_type, 3);
    EXPECT_EQ(config.gnss.fix_policy.max_horizontal_accuracy_m, 2.0);
    EXPECT_TRUE(config.gnss.anchor_pose_graph);
    EXPECT_FALSE(config.gnss.tight_coupling);
    EXPECT_EQ(config.imu_buffer_limit, 400);
    EXPECT_EQ(config.moving_start_samples, 600);
}

TEST_P(CaptureProfileTable, IdAdviceAndSummary) {
    const ProfileRow& row = GetParam();
    EXPECT_EQ(capture_profile_id(profile()), row.id);
    EXPECT_EQ(capture_profile_summary(profile()), row.summary);
    const DeviceAdvice advice = capture_profile_device_advice(profile());
    EXPECT_EQ(advice.return_mode, row.return_mode);
    EXPECT_EQ(advice.scan_pattern, row.scan_pattern);
    const bool known = row.number >= 0 && row.number <= 3;
    // The reason must be "default" exactly when the number is unknown. Rows 1 and 7 expect the
    // same settings, yet only row 7 may give that reason.
    EXPECT_EQ(advice.reason == "default", !known);
    if (known) {
        // Only known numbers survive the round trip: row 7 has the id "outdoor", which parses to
        // Outdoor and not back to 7.
        EXPECT_EQ(parse_capture_profile(row.id), profile());
    }
}

// Starts from a default configuration and checks one value from the rig and one from the profile,
// so neither source may overwrite the other.
TEST_P(CaptureProfileTable, RigTimeOffsetReachesEveryProfile) {
    RigCalibration rig;
    rig.camera.time_offset_s = 0.012;
    MappingConfig config;
    apply_capture_profile(config, profile(), rig);
    EXPECT_EQ(config.camera_time_offset_s, 0.012);
    EXPECT_EQ(config.keyframe_downsample_m, GetParam().keyframe_downsample_m);
}

INSTANTIATE_TEST_SUITE_P(Profiles, CaptureProfileTable, ::testing::ValuesIn(kProfiles));

TEST(CaptureProfileIds, OnlyExactIdsAreRecognised) {
    EXPECT_EQ(parse_capture_profile("indoor"), CaptureProfile::Indoor);
    EXPECT_EQ(parse_capture_profile("aerial"), CaptureProfile::Aerial);
    EXPECT_EQ(parse_capture_profile("forest"), CaptureProfile::Forest);
    // Matching is by case and whole text, with no trimming. Unknown text gives the same result as
    // "outdoor", so a caller cannot tell a mistyped id from a real choice of outdoor.
    for (const char* text : {"outdoor", "Indoor", "FOREST", " indoor", "indoor ", "indoors", ""}) {
        EXPECT_EQ(parse_capture_profile(text), CaptureProfile::Outdoor) << '"' << text << '"';
    }
}

TEST(CaptureProfileIds, ForestAdviceGivesItsReason) {
    const DeviceAdvice advice = capture_profile_device_advice(CaptureProfile::Forest);
    EXPECT_EQ(
        advice.reason,
        "under a canopy the first return is a leaf: triple return recovers the ground, and the repetitive "
        "pattern is what Livox position for forestry mapping");
}

// Builds a 4x4 rigid transform from an angle in radians. The axis may have any length but zero,
// since it is normalised: {1, 1, 0} becomes about (0.707, 0.707, 0).
Eigen::Matrix4d rigid(double angle, const Eigen::Vector3d& axis, const Eigen::Vector3d& translation) {
    RigidTransform transform = RigidTransform::Identity();
    transform.linear() = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
    transform.translation() = translation;
    return transform.matrix();
}

TEST(MappingConfigDefaults, DefaultRecordEqualsTheOutdoorProfile) {
    const MappingConfig defaults;
    const MappingConfig outdoor = mapping_config_for_profile(CaptureProfile::Outdoor);
    EXPECT_EQ(defaults.estimator.imu_from_lidar, default_imu_from_lidar().matrix());
    EXPECT_EQ(outdoor.estimator.imu_from_lidar, default_imu_from_lidar().matrix());
    // A tolerance of 0.0 demands an exact identity, with no rounding allowed.
    EXPECT_TRUE(defaults.estimator.visual_step.body_from_camera.isIdentity(0.0));
    EXPECT_TRUE(outdoor.estimator.visual_step.body_from_camera.isIdentity(0.0));
    EXPECT_EQ(defaults.estimator.min_point_range, 1.0);
    EXPECT_EQ(defaults.estimator.map_voxel_size, outdoor.estimator.map_voxel_size);
    EXPECT_EQ(defaults.estimator.scan_voxel_size, outdoor.estimator.scan_voxel_size);
    EXPECT_EQ(defaults.loop_closure.search_radius, outdoor.loop_closure.search_radius);
    EXPECT_EQ(defaults.keyframe_downsample_m, outdoor.keyframe_downsample_m);
}

// Applies the same rig twice, first with the camera-from-lidar extrinsic left at its default and
// then with it set, to show which source the camera mount comes from.
TEST(MappingConfigRig, MountsComeFromTheRig) {
    RigCalibration rig;
    rig.lidar.calibrated = true;
    rig.lidar.imu_from_lidar.matrix() = rigid(0.02, {0, 0, 1}, {0.05, 0.02, -0.03});
    rig.camera.body_from_camera.matrix() = rigid(0.4, {1, 0, 0}, {0.1, 0.0, 0.0});

    MappingConfig config;
    apply_capture_profile(config, CaptureProfile::Indoor, rig);
    EXPECT_EQ(config.estimator.imu_from_lidar, rig.lidar.imu_from_lidar.matrix());
    EXPECT_EQ(config.estimator.visual_step.body_from_camera, rig.camera.body_from_camera.matrix())
        << "with an identity extrinsic the stored camera mount holds";

    rig.camera.camera_from_lidar.matrix() = rigid(1.5, {1, 1, 0}, {-0.02, 0.06, 0.09});
    apply_capture_profile(config, CaptureProfile::Indoor, rig);
    // Chains the frames: inverting camera_from_lidar gives lidar_from_camera, and imu_from_lidar
    // in front of it gives the camera's pose in the IMU frame. The Isometry hint inverts by
    // transposing the rotation, which is right only for rigid transforms such as those from
    // rigid().
    const Eigen::Matrix4d expected =
        (rig.lidar.imu_from_lidar * rig.camera.camera_from_lidar.inverse(Eigen::Isometry)).matrix();
    // The product of two transforms may round differently depending on how it is computed, so this
    // allows 1e-14 where the copied mounts above are compared exactly.
    EXPECT_TRUE(config.estimator.visual_step.body_from_camera.isApprox(expected, 1e-14))
        << "a solved extrinsic overrides the stored camera mount";
    EXPECT_EQ(config.estimator.map_voxel_size, 0.25);
    EXPECT_FALSE(config.estimator.camera_in_filter);
}

// Sets values that differ from the defaults first, so any that survived would show: the buffer
// limit must go from 5 back to 400. Custom settings therefore have to be made after a profile is
// applied, or they are lost.
TEST(MappingConfigRig, ApplyingAProfileReplacesEveryEarlierValue) {
    MappingConfig config;
    config.keyframes_enabled = false;
    config.loop_closure.always_search_descriptors = true;
    config.gnss.tight_coupling = true;
    config.estimator.camera_in_filter = true;
    config.imu_buffer_limit = 5;
    // The constructor takes w first, unlike coeffs(), so this is a half turn about x; w must come
    // back from 0 to 1.
    config.start_orientation = Eigen::Quaterniond(0.0, 1.0, 0.0, 0.0);
    apply_capture_profile(config, CaptureProfile::Forest, RigCalibration{});
    EXPECT_TRUE(config.keyframes_enabled);
    EXPECT_FALSE(config.loop_closure.always_search_descriptors);
    EXPECT_FALSE(config.gnss.tight_coupling);
    EXPECT_FALSE(config.estimator.camera_in_filter);
    EXPECT_EQ(config.imu_buffer_limit, 400);
    EXPECT_EQ(config.start_orientation.w(), 1.0);
}

// The odometry block built on its own must agree with the outdoor row of the table: 0.5 m map
// voxel, 0.2 m scan voxel and 0.4 m search radius.
TEST(MappingConfigRig, DefaultOdometryBlockCarriesTheDefaultRig) {
    const slam::LioConfig block = make_default_mapping_config();
    EXPECT_EQ(block.imu_from_lidar, default_imu_from_lidar().matrix());
    EXPECT_TRUE(block.visual_step.body_from_camera.isIdentity(0.0));
    EXPECT_EQ(block.min_point_range, 1.0);
    EXPECT_EQ(block.map_voxel_size, 0.5);
    EXPECT_EQ(block.scan_voxel_size, 0.2);
    EXPECT_EQ(block.plane_search_radius, 0.4);
}

}  // namespace
}  // namespace zavrin::desktop
