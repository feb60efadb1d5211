/*
 * Exercises the text form of a rig calibration and its path to disk and back. The text tests run
 * format_rig_calibration and parse_rig_calibration directly, while the file tests go through
 * save_rig_calibration and load_rig_calibration inside a TemporaryFolder. kDefaultKeyLines fixes
 * the exact text of a default record, expect_default checks the record read back from it, and
 * full_record supplies values that would expose a lost or shortened field. The locale test changes
 * settings of the whole process, so it puts them back before its assertions can leave the test.
 */
#include "rig/rig_calibration_file.hpp"

#include "rig_test_files.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

namespace zavrin::desktop {
namespace {

// std::getline drops the line end, and a final one adds no empty entry: "a\nb\n" gives two lines.
// The line count of the default record depends on this.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The order matters, because the default record is compared with this table index by index.
// Optional parts that are empty, such as the response table, the sequoia mount and the intrinsics
// override, have no line here. The table also serves as parser input in the carriage return test,
// so each entry must stay a complete key=value line.
constexpr const char* kDefaultKeyLines[] = {
    "lidar.calibrated=false",
    "lidar.imu_from_lidar=1 0 0 0 1 0 0 0 1 0.04165 0.023259999999999999 -0.028400000000000002",
    "camera.calibrated=false",
    "camera.body_from_camera=1 0 0 0 1 0 0 0 1 0 0 0",
    "camera.quality=0",
    "camera.quality_metric=",
    "camera.points_used=0",
    "camera.calibrated_at=",
    "camera.camera_from_lidar=1 0 0 0 1 0 0 0 1 0 0 0",
    "camera.measured_centre_m=0 0 0",
    "camera.measured_centre_sigma_m=0",
    "camera.intrinsics_verified=false",
    "camera.lidar_candidate=false",
    "camera.lidar_validated=false",
    "camera.time_validated=false",
    "camera.time_offset_s=0",
    "camera.held_out_median_px=0",
    "camera.held_out_p95_px=0",
    "camera.rotation_sigma_deg=0",
    "camera.null_test_margin_px=0",
    "camera.scenes_used=0",
};

void expect_default(const RigCalibration& rig) {
    // The default lidar mount is not the identity, so the matrices are compared with a freshly
    // built record instead of with constants.
    const RigCalibration fresh;
    EXPECT_EQ(rig.lidar.imu_from_lidar.matrix(), fresh.lidar.imu_from_lidar.matrix());
    EXPECT_FALSE(rig.lidar.calibrated);
    EXPECT_EQ(rig.camera.body_from_camera.matrix(), fresh.camera.body_from_camera.matrix());
    EXPECT_EQ(rig.camera.camera_from_lidar.matrix(), fresh.camera.camera_from_lidar.matrix());
    EXPECT_FALSE(rig.camera.calibrated);
    EXPECT_FALSE(rig.camera.legacy_record);
    EXPECT_FALSE(rig.camera.lidar_candidate);
    EXPECT_EQ(rig.camera.quality, 0.0);
    EXPECT_EQ(rig.camera.time_offset_s, 0.0);
    EXPECT_FALSE(rig.camera.response_lut.has_value());
    EXPECT_EQ(rig.camera.vignetting, (std::array<double, 3>{1.0, 0.0, 0.0}));
    EXPECT_FALSE(rig.sequoia.lidar_from_camera.has_value());
    EXPECT_FALSE(rig.intrinsics_override.has_value());
}

// A record with every member away from its default.
RigCalibration full_record() {
    RigCalibration rig;
    rig.lidar.calibrated = true;
    rig.lidar.imu_from_lidar.linear() =
        Eigen::AngleAxisd(0.01, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix();
    rig.lidar.imu_from_lidar.translation() = Eigen::Vector3d(0.0412345678901, 0.0231, -0.029);
    RigCamera& camera = rig.camera;
    camera.body_from_camera.linear() =
        Eigen::AngleAxisd(-1.2, Eigen::Vector3d(0.2, 1, 0.1).normalized()).toRotationMatrix();
    camera.body_from_camera.translation() = Eigen::Vector3d(0.08, -0.031, 0.05);
    camera.quality = 0.734567891;
    camera.quality_metric = "held_out_trimmed80_mean_reprojection_px";
    // The largest 64-bit unsigned value. Going through a double would round it to 2^64, so it
    // comes back only if it is written and read as an integer.
    camera.points_used = 18446744073709551615ull;
    camera.calibrated_at = "2026-12-16T20:49:42Z";
    camera.camera_from_lidar.linear() =
        Eigen::AngleAxisd(2.0, Eigen::Vector3d(1, -1, 0.5).normalized()).toRotationMatrix();
    camera.camera_from_lidar.translation() = Eigen::Vector3d(-0.03, 0.07, 0.11);
    // The last coordinate has ten significant digits on purpose: the file keeps six, and the round
    // trip test expects -0.112346.
    camera.measured_centre_m = {0.031, -0.072, -0.1123456789};
    camera.measured_centre_sigma_m = 0.005;
    camera.intrinsics_verified = true;
    camera.lidar_candidate = true;
    camera.lidar_validated = true;
    // This survives a load only because lidar_validated is also set; the loaded flag follows that
    // one.
    camera.calibrated = true;
    camera.time_validated = true;
    camera.time_offset_s = 0.0123456789;
    std::array<double, 256> table{};
    for (std::size_t level = 0; level < table.size(); ++level) {
        // The curve runs from 0 at level 0 to 1/3 at level 255. Most entries have no short decimal
        // form, so the exact comparison after the load fails if the table is written with fewer
        // digits than a double needs.
        table[level] = std::pow(static_cast<double>(level) / 255.0, 2.2) / 3.0;
    }
    camera.response_lut = table;
    camera.vignetting = {1.0, -0.123456789012345, 0.0371};
    camera.held_out_median_px = 0.61;
    camera.held_out_p95_px = 1.87;
    camera.rotation_sigma_deg = 0.042;
    camera.null_test_margin_px = 2.5e-7;
    camera.scenes_used = 4;
    RigidTransform sequoia = RigidTransform::Identity();
    sequoia.linear() = Eigen::AngleAxisd(3.1, Eigen::Vector3d::UnitY()).toRotationMatrix();
    sequoia.translation() = Eigen::Vector3d(0.1, 0.2, -0.3);
    rig.sequoia.lidar_from_camera = sequoia;
    rig.sequoia.solved = false;
    // fx fits in six significant digits and returns as 1371.25, while the second distortion term
    // does not and returns as 0.0123457.
    rig.intrinsics_override = CameraIntrinsics{
        1920, 1080, 1371.25, 1370.5, 960.125, 540.0625, {-0.05, 0.012345678, 0.0001, -0.0002, 0.0}};
    return rig;
}

TEST(RigCalibrationFile, DefaultRecordIsTheHeaderAndTwentyOneKeyLines) {
    const std::vector<std::string> lines = lines_of(format_rig_calibration(RigCalibration{}));
    ASSERT_EQ(lines.size(), 32u + std::size(kDefaultKeyLines));
    EXPECT_EQ(lines[0], "# Obrelle Capture rig calibration.");
    EXPECT_EQ(lines[12], "#   IMU. Identity (\"1 0 0 0 1 0 0 0 1 0 0 0\") means \"exactly at");
    EXPECT_EQ(lines[31], "#   numbers in OpenCV's order, k1 k2 p1 p2 k3, default zeros.");
    for (std::size_t index = 0; index < 32; ++index) {
        EXPECT_EQ(lines[index].front(), '#') << index;
    }
    for (std::size_t index = 0; index < std::size(kDefaultKeyLines); ++index) {
        EXPECT_EQ(lines[32 + index], kDefaultKeyLines[index]);
    }
    // Parsing the complete text, header included, shows that the '#' lines are passed over and
    // that empty values such as "camera.quality_metric=" are accepted.
    const LoadedRigCalibration back = parse_rig_calibration(format_rig_calibration(RigCalibration{}));
    EXPECT_EQ(back.error, "");
    expect_default(back.rig);
}

TEST(RigCalibrationFile, FullRecordRoundTripsThroughTheFile) {
    TemporaryFolder folder;
    // The folder between the temporary one and the file is not created here, so the save has to
    // make it.
    const auto path = folder.path() / "Obrelle Capture" / "rig-calibration.txt";
    const RigCalibration saved = full_record();
    ASSERT_TRUE(save_rig_calibration(path, saved));

    const LoadedRigCalibration loaded = load_rig_calibration(path);
    ASSERT_TRUE(loaded.file_found);
    ASSERT_EQ(loaded.error, "");
    const RigCalibration& rig = loaded.rig;
    // Transforms, the response table and the vignetting come back exactly.
    EXPECT_EQ(rig.lidar.imu_from_lidar.matrix(), saved.lidar.imu_from_lidar.matrix());
    EXPECT_EQ(rig.camera.body_from_camera.matrix(), saved.camera.body_from_camera.matrix());
    EXPECT_EQ(rig.camera.camera_from_lidar.matrix(), saved.camera.camera_from_lidar.matrix());
    ASSERT_TRUE(rig.sequoia.lidar_from_camera.has_value());
    EXPECT_EQ(rig.sequoia.lidar_from_camera->matrix(), saved.sequoia.lidar_from_camera->matrix());
    EXPECT_EQ(rig.camera.response_lut, saved.camera.response_lut);
    EXPECT_EQ(rig.camera.vignetting, saved.camera.vignetting);
    // Single numbers, the measured centre and the distortion keep six significant digits.
    EXPECT_EQ(rig.camera.quality, 0.734568);
    // 0.0123456789 was saved; six significant digits leave 0.0123457. The expected values here are
    // literals because comparing with the saved record would fail.
    EXPECT_EQ(rig.camera.time_offset_s, 0.0123457);
    EXPECT_EQ(rig.camera.null_test_margin_px, 2.5e-7);
    EXPECT_EQ(rig.camera.measured_centre_m, (std::array<double, 3>{0.031, -0.072, -0.112346}));
    EXPECT_EQ(rig.camera.points_used, saved.camera.points_used);
    EXPECT_EQ(rig.camera.scenes_used, 4u);
    EXPECT_EQ(rig.camera.quality_metric, saved.camera.quality_metric);
    EXPECT_EQ(rig.camera.calibrated_at, saved.camera.calibrated_at);
    EXPECT_TRUE(rig.lidar.calibrated);
    EXPECT_TRUE(rig.camera.calibrated);
    EXPECT_TRUE(rig.camera.lidar_validated);
    EXPECT_TRUE(rig.camera.intrinsics_verified);
    EXPECT_TRUE(rig.camera.time_validated);
    EXPECT_FALSE(rig.camera.legacy_record);
    ASSERT_TRUE(rig.intrinsics_override.has_value());
    EXPECT_EQ(rig.intrinsics_override->width, 1920u);
    EXPECT_EQ(rig.intrinsics_override->fx, 1371.25);
    EXPECT_EQ(rig.intrinsics_override->distortion[1], 0.0123457);
    // Saving what was loaded reproduces the file byte for byte.
    EXPECT_EQ(format_rig_calibration(rig), read_text(path));
}

TEST(RigCalibrationFile, CalibratedFollowsLidarValidatedAfterALoad) {
    RigCalibration rig;
    rig.camera.calibrated = true;
    // The two flags contradict each other. The parser does not report this as an error: it clears
    // calibrated, so a camera counts as calibrated after a load only with a validated lidar
    // extrinsic.
    rig.camera.lidar_validated = false;
    const LoadedRigCalibration back = parse_rig_calibration(format_rig_calibration(rig));
    ASSERT_EQ(back.error, "");
    EXPECT_FALSE(back.rig.camera.calibrated);
}

TEST(RigCalibrationFile, VignettingIsWrittenOnlyWithAResponseTable) {
    // The default text has no vignetting line, so the appended one is the only one. The parser
    // takes it even without a response table, but the next format leaves it out, and the 0.9 0.1 0
    // is not carried into a newly saved file.
    const std::string text = format_rig_calibration(RigCalibration{}) + "camera.vignetting=0.9 0.1 0\n";
    const LoadedRigCalibration loaded = parse_rig_calibration(text);
    ASSERT_EQ(loaded.error, "");
    EXPECT_EQ(loaded.rig.camera.vignetting, (std::array<double, 3>{0.9, 0.1, 0.0}));
    EXPECT_EQ(format_rig_calibration(loaded.rig).find("camera.vignetting"), std::string::npos);
}

TEST(RigCalibrationFile, MissingFileGivesDefaultsWithoutError) {
    TemporaryFolder folder;
    const LoadedRigCalibration loaded = load_rig_calibration(folder.path() / "absent.txt");
    // file_found is what separates the cases: false with an empty error means there is no file and
    // the defaults apply, while true with an error means something is there that could not be
    // used.
    EXPECT_FALSE(loaded.file_found);
    EXPECT_EQ(loaded.error, "");
    expect_default(loaded.rig);
}

TEST(RigCalibrationFile, UnreadablePathIsFoundButRefused) {
    TemporaryFolder folder;
    const LoadedRigCalibration loaded = load_rig_calibration(folder.path());  // a folder
    EXPECT_TRUE(loaded.file_found);
    EXPECT_EQ(loaded.error, "could not open rig calibration file for reading");
}

TEST(RigCalibrationFile, ReadsCarriageReturnLineEndsAndAMissingFinalLineEnd) {
    std::string text;
    for (const std::string_view line : kDefaultKeyLines) {
        // The key is held back so that it appears once, as the last line and without a line end.
        // Its value 0.25 differs from the default 0, so a dropped last line would show. The other
        // lines end in "\r\n", and a '\r' left on a value would turn "false" into "false\r". The
        // '#' header is absent too, so the parser does not depend on it.
        if (!line.starts_with("camera.time_offset_s=")) {
            text += line;
            text += "\r\n";
        }
    }
    text += "camera.time_offset_s=0.25";
    const LoadedRigCalibration loaded = parse_rig_calibration(text);
    ASSERT_EQ(loaded.error, "");
    EXPECT_EQ(loaded.rig.camera.time_offset_s, 0.25);
}

TEST(RigCalibrationFile, SaveReplacesTheFileAndLeavesNoTemporaryFile) {
    TemporaryFolder folder;
    const auto path = folder.path() / "rig-calibration.txt";
    // The old content is not a calibration record, so the save must replace the file without
    // needing to read it.
    write_text(path, "old content");
    RigCalibration rig;
    rig.camera.time_offset_s = -0.004;
    ASSERT_TRUE(save_rig_calibration(path, rig));
    EXPECT_EQ(read_text(path), format_rig_calibration(rig));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        ++entries;
    }
    // The one entry is the target itself; a temporary file left beside it would make two.
    EXPECT_EQ(entries, 1u);
}

TEST(RigCalibrationFile, FailedSaveReportsFalseAndKeepsThePreviousFile) {
    TemporaryFolder folder;
    // The parent "folder" is a file: the folders cannot be made.
    write_text(folder.path() / "blocker", "x");
    EXPECT_FALSE(save_rig_calibration(folder.path() / "blocker" / "rig-calibration.txt", RigCalibration{}));

    // The target is a non-empty folder: the rename fails, and no temporary file stays behind.
    const auto target = folder.path() / "target";
    // A rename cannot replace a folder that has something in it, which makes the last step of the
    // save fail after the earlier ones have worked.
    std::filesystem::create_directories(target / "inside");
    EXPECT_FALSE(save_rig_calibration(target, RigCalibration{}));
    EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        ++entries;
    }
    // The two entries are "blocker" and "target". The iterator does not descend, so "inside" is
    // not counted.
    EXPECT_EQ(entries, 2u);
}

TEST(RigCalibrationFile, SaveRefusesARecordThatWouldNotReadBack) {
    TemporaryFolder folder;
    const auto path = folder.path() / "rig-calibration.txt";
    ASSERT_TRUE(save_rig_calibration(path, RigCalibration{}));
    // All three refused saves below use the same path, so one comparison with this text at the end
    // covers them together.
    const std::string before = read_text(path);

    RigCalibration non_finite;
    non_finite.camera.time_offset_s = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(save_rig_calibration(path, non_finite));

    RigCalibration injected;
    // Written as it stands, this value would split into two lines, "camera.calibrated_at=today"
    // and "lidar.calibrated=true", and the second would be read back as a key of its own.
    injected.camera.calibrated_at = "today\nlidar.calibrated=true";
    EXPECT_FALSE(save_rig_calibration(path, injected));

    RigCalibration sheared;
    // An entry of 0.5 off the diagonal of the identity means the axes are no longer perpendicular,
    // so the matrix is not a rotation and the parser would refuse it.
    sheared.camera.body_from_camera.linear()(0, 1) = 0.5;
    EXPECT_FALSE(save_rig_calibration(path, sheared));

    EXPECT_EQ(read_text(path), before);
}

// Switches LC_NUMERIC to a locale with a decimal comma, compiling one into the folder when none is
// installed. False when neither works.
bool switch_to_decimal_comma(const std::filesystem::path& folder) {
    // setlocale returns null and leaves the locale unchanged when the name is not installed.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        const std::string output = (folder / "de_DE.UTF-8").string();
        // The output name contains a slash, so localedef writes the compiled locale to that folder
        // instead of the system archive. The array must end in a null pointer, and output must
        // outlive the spawn because the array points into it.
        const char* arguments[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", output.c_str(), nullptr};
        pid_t child = 0;
        if (::posix_spawnp(&child, "localedef", nullptr, nullptr, const_cast<char* const*>(arguments),
                           environ) != 0) {
            return false;
        }
        // The wait is needed so that the compiled files are complete before LOCPATH points the C
        // library at them. The exit status is not examined; the second setlocale decides whether
        // the result can be used.
        int status = 0;
        ::waitpid(child, &status, 0);
        ::setenv("LOCPATH", folder.c_str(), 1);
        if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
            return false;
        }
    }
    return std::string_view(std::localeconv()->decimal_point) == ",";
}

TEST(RigCalibrationFile, NumbersDoNotFollowTheProcessLocale) {
    TemporaryFolder folder;
    // Copied into a string because the returned pointer refers to storage that a later setlocale
    // call may overwrite.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!switch_to_decimal_comma(folder.path())) {
        std::setlocale(LC_NUMERIC, previous.c_str());
        FAIL() << "no locale with a decimal comma could be installed or compiled (Debian package locales)";
    }
    RigCalibration rig;
    rig.camera.time_offset_s = 0.0125;
    // Formatting and both parses run while the decimal comma is in force; the results are kept and
    // judged after the locale is restored, since a failing ASSERT returns from the test at once.
    const std::string text = format_rig_calibration(rig);
    std::string with_comma = text;
    with_comma.replace(with_comma.find("0.0125"), 6, "0,0125");
    const LoadedRigCalibration back = parse_rig_calibration(with_comma);
    const LoadedRigCalibration plain = parse_rig_calibration(text);
    std::setlocale(LC_NUMERIC, previous.c_str());
    ::unsetenv("LOCPATH");

    EXPECT_NE(text.find("camera.time_offset_s=0.0125\n"), std::string::npos);
    // A parser that followed the locale would read "0,0125" as 0.0125 and report no error.
    EXPECT_EQ(back.error, "camera.time_offset_s is not a number");
    ASSERT_EQ(plain.error, "");
    EXPECT_EQ(plain.rig.camera.time_offset_s, 0.0125);
}

}  // namespace
}  // namespace zavrin::desktop
