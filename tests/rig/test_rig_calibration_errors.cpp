/*
 * Checks how the rig calibration file is read, refused and saved again. The refusal suite writes
 * bad files to disk, loads them and compares the complete error text, while the acceptance tests
 * parse strings directly and look at the resulting rig. Most inputs are built from one minimal
 * valid text by adding lines or replacing a piece of it, so a change to that text reaches nearly
 * all the tests. The later tests cover what is worked out rather than read: the camera's transform
 * from the LiDAR, and whether the camera counts as calibrated.
 */
#include "rig/rig_calibration_file.hpp"

#include "rig_test_files.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace zavrin::desktop {
namespace {

// The six required keys with the identity placeholders.
const std::string kMinimal =
    "lidar.calibrated=false\n"
    "lidar.imu_from_lidar=1 0 0 0 1 0 0 0 1 0 0 0\n"
    "camera.calibrated=false\n"
    "camera.body_from_camera=1 0 0 0 1 0 0 0 1 0 0 0\n"
    "camera.points_used=0\n"
    "camera.calibrated_at=\n";

// Shared by the cases where a size or focal length is unusable. A NaN focal length belongs here
// too, because NaN is not greater than zero, whereas an infinite principal point has a message of
// its own. A width of 4294967296, which is 2^32, also ends up here.
const std::string kIntrinsicsMessage =
    "camera.width, camera.height, camera.fx and camera.fy must all be greater than zero -- a zero focal "
    "length "
    "divides by zero in every projection";

// A response table line of `count` rising values; `dip` lowers the value at that level below the
// one before it, `last` replaces the final value.
std::string lut_line(std::size_t count, std::optional<std::size_t> dip = {},
                     std::optional<double> last = {}) {
    std::string text = "camera.response_lut=";
    for (std::size_t level = 0; level < count; ++level) {
        // Levels count from 0 and values from 1. With dip at 10, level 9 gives 10 and level 10
        // gives 11 - 2 = 9, a single fall in an otherwise rising table.
        double value = static_cast<double>(level) + 1.0;
        if (dip && *dip == level) value -= 2.0;
        // Applied after the dip, so it wins if both name the same level. A NaN passes through
        // std::to_string as text and reaches the parser as a word.
        if (last && level + 1 == count) value = *last;
        text += std::to_string(value) + " ";
    }
    return text + "\n";
}

// error is the complete expected message, so rewording one in the loader means changing it here as
// well. Faults in a line's syntax or key give the line number; faults in a value name the key
// instead.
struct RefusalCase {
    const char* name;
    std::string text;  // the whole file
    std::string error;
};

// Keeps test listings readable: the case's name instead of its bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class RigFileRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RigFileRefusal, RefusesTheWholeFileWithTheFirstFault) {
    TemporaryFolder folder;
    const auto path = folder.path() / "rig-calibration.txt";
    write_text(path, GetParam().text);
    const LoadedRigCalibration loaded = load_rig_calibration(path);
    // file_found stays true on a refusal, which lets a caller tell a bad file from an absent one.
    EXPECT_TRUE(loaded.file_found);
    EXPECT_EQ(loaded.error, GetParam().error);
    // A refused file must leave the rig at its defaults. Values read before the fault must not
    // leak out, or a caller could end up with half a calibration.
    const RigCalibration fresh;
    EXPECT_EQ(loaded.rig.lidar.imu_from_lidar.matrix(), fresh.lidar.imu_from_lidar.matrix());
    EXPECT_FALSE(loaded.rig.camera.calibrated);
    EXPECT_EQ(loaded.rig.camera.time_offset_s, 0.0);
}

const RefusalCase kRefusals[] = {
    {"Empty", "", "rig calibration file is missing required key \"lidar.calibrated\""},
    {"MissingPointsUsed",
     "lidar.calibrated=false\nlidar.imu_from_lidar=1 0 0 0 1 0 0 0 1 0 0 0\n"
     "camera.calibrated=false\ncamera.body_from_camera=1 0 0 0 1 0 0 0 1 0 0 0\n"
     "camera.calibrated_at=\n",
     "rig calibration file is missing required key \"camera.points_used\""},
    {"NoEquals", "# comment\n\n  lidar.calibrated false  \n",
     "rig calibration file line 3: expected 'key=value', got \"lidar.calibrated false\""},
    {"EmptyKey", "=true\n", "rig calibration file line 1: unknown key \"\""},
    {"UnknownKeyRepeated", "camera.colour=1\ncamera.colour=1\n",
     "rig calibration file line 1: unknown key \"camera.colour\""},
    {"KeysAreCaseSensitive", "Lidar.calibrated=false\n",
     "rig calibration file line 1: unknown key \"Lidar.calibrated\""},
    {"DuplicateEqualValue", kMinimal + "camera.calibrated=false\n",
     "rig calibration file line 7: duplicate key \"camera.calibrated\""},
    {"BadBool", "lidar.calibrated=True\n" + kMinimal.substr(kMinimal.find('\n') + 1),
     "lidar.calibrated must be \"true\" or \"false\""},
    {"ThirteenNumbers",
     "lidar.calibrated=false\nlidar.imu_from_lidar=1 0 0 0 1 0 0 0 1 0 0 0 0\n" +
         kMinimal.substr(kMinimal.find("camera.calibrated=")),
     "lidar.imu_from_lidar is not a valid rigid transform (need twelve numbers: row-major 3x3 rotation, then "
     "translation)"},
    {"MirroredCamera",
     "lidar.calibrated=false\nlidar.imu_from_lidar=1 0 0 0 1 0 0 0 1 0 0 0\ncamera.calibrated=false\n"
     "camera.body_from_camera=-1 0 0 0 1 0 0 0 1 0 0 0\ncamera.points_used=0\ncamera.calibrated_at=\n",
     "camera.body_from_camera is not a valid rigid transform (need twelve numbers: row-major 3x3 rotation, "
     "then "
     "translation)"},
    {"QualityWithPlus", kMinimal + "camera.quality=+1\n", "camera.quality is not a number"},
    {"QualityWithComma", kMinimal + "camera.quality=0,5\n", "camera.quality is not a number"},
    {"QualityNaN", kMinimal + "camera.quality=nan\n", "camera.quality is not a finite number"},
    {"QualityInfinite", kMinimal + "camera.quality=-Infinity\n", "camera.quality is not a finite number"},
    {"QualityBeyondDouble", kMinimal + "camera.quality=1e400\n", "camera.quality is not a number"},
    {"LegacyEdgeDistanceNaN", kMinimal + "camera.mean_edge_distance_px=NAN\n",
     "camera.mean_edge_distance_px is not a finite number"},
    {"TimeOffsetInfinite", kMinimal + "camera.time_offset_s=inf\n",
     "camera.time_offset_s is not a finite number"},
    {"SigmaTwoTokens", kMinimal + "camera.measured_centre_sigma_m=0.1 0.2\n",
     "camera.measured_centre_sigma_m is not a number"},
    {"SigmaNegative", kMinimal + "camera.measured_centre_sigma_m=-0.005\n",
     "camera.measured_centre_sigma_m cannot be negative"},
    {"RotationSigmaNegative", kMinimal + "camera.rotation_sigma_deg=-1e-9\n",
     "camera.rotation_sigma_deg cannot be negative"},
    {"HeldOutNegative", kMinimal + "camera.held_out_p95_px=-2\n",
     "camera.held_out_p95_px cannot be negative"},
    {"CentreBeyondTheRig", kMinimal + "camera.measured_centre_m=3 4 0.1\n",
     "camera.measured_centre_m is more than 5 m from the LiDAR, which is not a sensor on this rig"},
    {"PointsUsedNegative",
     "lidar.calibrated=false\nlidar.imu_from_lidar=1 0 0 0 1 0 0 0 1 0 0 0\ncamera.calibrated=false\n"
     "camera.body_from_camera=1 0 0 0 1 0 0 0 1 0 0 0\ncamera.points_used=-1\ncamera.calibrated_at=\n",
     "camera.points_used is not a non-negative whole number"},
    {"PointsUsedFraction",
     "lidar.calibrated=false\nlidar.imu_from_lidar=1 0 0 0 1 0 0 0 1 0 0 0\ncamera.calibrated=false\n"
     "camera.body_from_camera=1 0 0 0 1 0 0 0 1 0 0 0\ncamera.points_used=1.0\ncamera.calibrated_at=\n",
     "camera.points_used is not a non-negative whole number"},
    {"PointsUsedEmpty",
     "lidar.calibrated=false\nlidar.imu_from_lidar=1 0 0 0 1 0 0 0 1 0 0 0\ncamera.calibrated=false\n"
     "camera.body_from_camera=1 0 0 0 1 0 0 0 1 0 0 0\ncamera.points_used=\ncamera.calibrated_at=\n",
     "camera.points_used is not a non-negative whole number"},
    {"ScenesUsedBeyond64Bits", kMinimal + "camera.scenes_used=18446744073709551616\n",
     "camera.scenes_used is not a non-negative whole number"},
    {"CentreTwoNumbers", kMinimal + "camera.measured_centre_m=0.1 0.2\n",
     "camera.measured_centre_m must be three numbers: x y z in metres, in the LiDAR frame"},
    {"CentreInfinite", kMinimal + "camera.measured_centre_m=0.1 0.2 1e999\n",
     "camera.measured_centre_m must be three numbers: x y z in metres, in the LiDAR frame"},
    {"LutDecreasing", kMinimal + lut_line(256, 10),
     "camera.response_lut must be 256 non-decreasing irradiance values, the last positive"},
    {"LutShort", kMinimal + lut_line(255),
     "camera.response_lut must be 256 non-decreasing irradiance values, the last positive"},
    {"LutLastZero", kMinimal + lut_line(256, std::nullopt, 0.0),
     "camera.response_lut must be 256 non-decreasing irradiance values, the last positive"},
    {"LutNaN", kMinimal + lut_line(256, std::nullopt, std::numeric_limits<double>::quiet_NaN()),
     "camera.response_lut must be 256 non-decreasing irradiance values, the last positive"},
    {"VignettingShort", kMinimal + "camera.vignetting=1 0\n",
     "camera.vignetting needs three numbers: v0 v1 v2"},
    {"SequoiaReflection", kMinimal + "sequoia.lidar_from_camera=1 0 0 0 -1 0 0 0 1 0 0 0\n",
     "sequoia.lidar_from_camera is not a valid rigid transform (need twelve numbers: a 3x3 rotation then a "
     "translation)"},
    {"CameraFromLidarShort", kMinimal + "camera.camera_from_lidar=1 0 0\n",
     "camera.camera_from_lidar is not a valid rigid transform (need twelve numbers: row-major 3x3 rotation, "
     "then "
     "translation)"},
    {"OnlyCx", kMinimal + "camera.cx=320\n",
     "rig calibration file supplies some camera intrinsics but not \"camera.width\" -- give all of "
     "camera.width, "
     "camera.height, camera.fx, camera.fy, camera.cx and camera.cy together, or none of them and let the "
     "device "
     "report its own"},
    {"IntrinsicNotNumber",
     kMinimal + "camera.width=640\ncamera.height=480\ncamera.fx=500\ncamera.fy=500\n"
                "camera.cx=3 20\ncamera.cy=240\n",
     "every camera intrinsic must be a number"},
    {"ZeroFocalLength",
     kMinimal + "camera.width=640\ncamera.height=480\ncamera.fx=0\ncamera.fy=500\n"
                "camera.cx=320\ncamera.cy=240\n",
     kIntrinsicsMessage},
    {"NaNFocalLength",
     kMinimal + "camera.width=640\ncamera.height=480\ncamera.fx=500\ncamera.fy=nan\n"
                "camera.cx=320\ncamera.cy=240\n",
     kIntrinsicsMessage},
    {"WidthBeyond32Bits",
     kMinimal + "camera.width=4294967296\ncamera.height=480\ncamera.fx=500\ncamera.fy=500\n"
                "camera.cx=320\ncamera.cy=240\n",
     kIntrinsicsMessage},
    {"InfinitePrincipalPoint",
     kMinimal + "camera.width=640\ncamera.height=480\ncamera.fx=500\ncamera.fy=500\n"
                "camera.cx=inf\ncamera.cy=240\n",
     "every camera intrinsic must be a finite number"},
    {"DistortionShort",
     kMinimal + "camera.width=640\ncamera.height=480\ncamera.fx=500\ncamera.fy=500\n"
                "camera.cx=320\ncamera.cy=240\ncamera.distortion=0 0 0 0\n",
     "camera.distortion needs five numbers, OpenCV's k1 k2 p1 p2 k3"},
    {"CalibratedWithNegativeQuality",
     kMinimal.substr(0, kMinimal.find("camera.calibrated=")) + "camera.calibrated=true\n" +
         kMinimal.substr(kMinimal.find("camera.body_from_camera")) +
         "camera.camera_from_lidar=1 0 0 0 1 0 0 0 1 0 0 0\ncamera.lidar_validated=true\ncamera.quality=-1\n",
     "camera calibration reports a non-finite edge distance"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RigFileRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them to be unique, so a new case must follow suit.
                             return std::string(info.param.name);
                         });

TEST(RigFileAcceptance, SixRequiredKeysAreEnough) {
    const LoadedRigCalibration loaded = parse_rig_calibration(kMinimal);
    ASSERT_EQ(loaded.error, "");
    // With both transforms at the identity the derived extrinsic is the identity too.
    EXPECT_TRUE(loaded.rig.camera.camera_from_lidar.matrix().isIdentity(0.0));
    // A missing extrinsic does not by itself make a record legacy; the camera must also be marked
    // calibrated, as in the legacy test below.
    EXPECT_FALSE(loaded.rig.camera.legacy_record);
}

// Spaces around a line, its key and its value are trimmed. A # starts a comment only at the
// beginning of a line, so the same character after an equals sign is part of the value, and an
// equals sign inside a comment does not make it a key. A number may leave out its leading zero.
TEST(RigFileAcceptance, TolerantLineSyntax) {
    const LoadedRigCalibration loaded = parse_rig_calibration(
        "  # a comment=with an equals sign\n\t\n" + kMinimal + "  camera.time_offset_s  =  0.5  \n" +
        "camera.quality_metric= # kept as text\ncamera.quality=.5\n");
    ASSERT_EQ(loaded.error, "");
    EXPECT_EQ(loaded.rig.camera.time_offset_s, 0.5);
    EXPECT_EQ(loaded.rig.camera.quality, 0.5);
    EXPECT_EQ(loaded.rig.camera.quality_metric, "# kept as text");
}

TEST(RigFileAcceptance, UncalibratedLidarKeepsTheDefaultMount) {
    std::string text = kMinimal;
    // Words after the twelfth number are ignored, whereas a thirteenth number makes the transform
    // invalid, as the ThirteenNumbers case shows.
    text.replace(text.find("lidar.imu_from_lidar=1 0 0 0 1 0 0 0 1 0 0 0"),
                 std::string_view("lidar.imu_from_lidar=1 0 0 0 1 0 0 0 1 0 0 0").size(),
                 "lidar.imu_from_lidar=1 0 0 0 1 0 0 0 1 0.5 0 0 trailing words");
    const LoadedRigCalibration loaded = parse_rig_calibration(text);
    ASSERT_EQ(loaded.error, "");
    // With lidar.calibrated=false the mount in the file is set aside for the built-in default, so
    // the 0.5 m written above does not show up here. It still counts for the derived extrinsic
    // checked below: with the camera mount at the identity, the 0.5 m passes straight through.
    EXPECT_EQ(loaded.rig.lidar.imu_from_lidar.matrix(), default_imu_from_lidar().matrix());
    // The extrinsic of a file without one is derived from the transforms as written.
    EXPECT_EQ(loaded.rig.camera.camera_from_lidar.translation(), Eigen::Vector3d(0.5, 0.0, 0.0));
}

// Calibrated but without camera.camera_from_lidar, which marks the record as legacy. Its
// validation flag is not honoured, because there is no stored extrinsic for it to vouch for; the
// camera becomes a candidate and is no longer calibrated. The old edge distance moves into
// quality, and the metric name records where it came from.
TEST(RigFileAcceptance, LegacyCalibratedCameraBecomesAnUnverifiedCandidate) {
    std::string text = kMinimal;
    // 23 is the length of the text searched for and must change with it. If the minimal text stops
    // containing that string, find returns npos and replace throws std::out_of_range.
    text.replace(text.find("camera.calibrated=false"), 23, "camera.calibrated=true");
    text += "camera.lidar_validated=true\ncamera.mean_edge_distance_px=1.25\n";
    const LoadedRigCalibration loaded = parse_rig_calibration(text);
    ASSERT_EQ(loaded.error, "");
    EXPECT_TRUE(loaded.rig.camera.legacy_record);
    EXPECT_TRUE(loaded.rig.camera.lidar_candidate);
    EXPECT_FALSE(loaded.rig.camera.lidar_validated);
    EXPECT_FALSE(loaded.rig.camera.calibrated);
    EXPECT_EQ(loaded.rig.camera.quality, 1.25);
    EXPECT_EQ(loaded.rig.camera.quality_metric, "mean_edge_distance_px");
}

// The minimal text says camera.calibrated=false, yet the camera ends up calibrated: the validation
// flag together with a stored extrinsic decides it, not the file's own calibrated key.
TEST(RigFileAcceptance, ValidatedExtrinsicMarksTheCameraCalibrated) {
    const LoadedRigCalibration loaded = parse_rig_calibration(
        kMinimal + "camera.lidar_validated=true\ncamera.camera_from_lidar=1 0 0 0 1 0 0 0 1 0 0 0.1\n");
    ASSERT_EQ(loaded.error, "");
    EXPECT_TRUE(loaded.rig.camera.calibrated);
    EXPECT_FALSE(loaded.rig.camera.legacy_record);
}

// A camera marked calibrated whose extrinsic carries no LiDAR validation flag is not calibrated:
// the record must say the same before and after the app saves it again.
TEST(RigFileAcceptance, CalibratedWithoutValidationFlagIsNotCalibratedAndSurvivesASave) {
    std::string text = kMinimal;
    text.replace(text.find("camera.calibrated=false"), 23, "camera.calibrated=true");
    // Supplying the extrinsic keeps this record off the legacy path, so the missing validation
    // flag is the one reason it is not calibrated.
    text += "camera.camera_from_lidar=1 0 0 0 1 0 0 0 1 0 0 0.1\n";
    const LoadedRigCalibration loaded = parse_rig_calibration(text);
    ASSERT_EQ(loaded.error, "");
    EXPECT_FALSE(loaded.rig.camera.calibrated);
    EXPECT_FALSE(loaded.rig.camera.legacy_record);
    const std::string saved = format_rig_calibration(loaded.rig);
    const LoadedRigCalibration again = parse_rig_calibration(saved);
    ASSERT_EQ(again.error, "");
    EXPECT_EQ(again.rig.camera.calibrated, loaded.rig.camera.calibrated);
    // Saving what was just loaded must give the same text, so repeated saves cannot drift.
    EXPECT_EQ(format_rig_calibration(again.rig), saved);
}

// An old file without the extrinsic key gets one derived from its two mounts; two mounts each
// within reach may put the camera out of reach of the LiDAR, which no later load would accept.
TEST(RigFileAcceptance, DerivedExtrinsicOutOfReachIsRefusedWhenLoaded) {
    // The LiDAR sits at z = -3 and the camera at z = 3 in the same frame, each 3 m from its
    // origin. The derived extrinsic therefore has a translation 6 m long, over the 5 m limit that
    // the loader applies to a measured camera centre.
    std::string text = kMinimal;
    text.replace(text.find("lidar.calibrated=false"), 22, "lidar.calibrated=true");
    text.replace(text.find("lidar.imu_from_lidar=1 0 0 0 1 0 0 0 1 0 0 0"), 44,
                 "lidar.imu_from_lidar=1 0 0 0 1 0 0 0 1 0 0 -3");
    text.replace(text.find("camera.body_from_camera=1 0 0 0 1 0 0 0 1 0 0 0"), 47,
                 "camera.body_from_camera=1 0 0 0 1 0 0 0 1 0 0 3");
    const LoadedRigCalibration loaded = parse_rig_calibration(text);
    // Matches part of the message only, so the rest of its wording is free to change.
    EXPECT_NE(loaded.error.find("out of reach of the LiDAR"), std::string::npos) << loaded.error;
    // Runs only when the load reported no error, and then requires the accepted rig to load again
    // after a save.
    if (loaded.error.empty()) {
        EXPECT_EQ(parse_rig_calibration(format_rig_calibration(loaded.rig)).error, "");
    }
}

// Surplus table values are dropped from the end: 257 values from 0 to 256 go in, the first 256
// stay, and the last one kept is 255. Too few values are refused, as LutShort shows. The table may
// begin at zero, because only its last value has to be positive.
TEST(RigFileAcceptance, ExtraResponseValuesAndLoneDistortionAreIgnored) {
    std::string table = "camera.response_lut=";
    for (int level = 0; level < 257; ++level) {
        table += std::to_string(level) + " ";
    }
    const LoadedRigCalibration loaded =
        parse_rig_calibration(kMinimal + table + "\ncamera.distortion=0.1 0 0 0 0\n");
    ASSERT_EQ(loaded.error, "");
    ASSERT_TRUE(loaded.rig.camera.response_lut.has_value());
    EXPECT_EQ(loaded.rig.camera.response_lut->back(), 255.0);
    // Distortion without the six other intrinsics creates no override and no error, unlike a lone
    // camera.cx, which is refused in the OnlyCx case.
    EXPECT_FALSE(loaded.rig.intrinsics_override.has_value());
}

}  // namespace
}  // namespace zavrin::desktop
