/*
 * Checks the text file that carries a camera's intrinsics beside a recorded session. There are two
 * writers: the import form keeps numbers exact, while the capture form rounds the intrinsics and
 * adds the camera mount and where it came from. Both are read back by the same parser, which
 * yields either a complete set of intrinsics or nothing. The first suite feeds the parser text
 * directly; the later tests go through the formatters and, in two cases, the disk.
 */
#include "rig/camera_sidecar.hpp"

#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

// Ends in a newline so the cases can join it before or after other lines. The test body expects
// exactly these four values whenever a case is present.
constexpr const char* kLens = "colour_intrinsics_fx_fy_cx_cy 910.5 911.0 640.25 360.75\n";

struct SidecarCase {
    const char* name;
    std::string text;
    bool present;
    std::array<double, 5> distortion;
};

class CameraSidecarReader : public testing::TestWithParam<SidecarCase> {};

TEST_P(CameraSidecarReader, NeedsTheImageSizeAndAPositiveFocalLength) {
    const SidecarCase& c = GetParam();
    const auto intrinsics = parse_camera_intrinsics(c.text);
    // Has to be an ASSERT: the lines below dereference the optional, which is undefined when it is
    // empty.
    ASSERT_EQ(intrinsics.has_value(), c.present);
    if (!c.present) return;
    EXPECT_EQ(intrinsics->width, 1280u);
    EXPECT_EQ(intrinsics->height, 720u);
    EXPECT_DOUBLE_EQ(intrinsics->fx, 910.5);
    EXPECT_DOUBLE_EQ(intrinsics->fy, 911.0);
    EXPECT_DOUBLE_EQ(intrinsics->cx, 640.25);
    EXPECT_DOUBLE_EQ(intrinsics->cy, 360.75);
    EXPECT_EQ(intrinsics->distortion, c.distortion);
}

// Line order, leading spaces, CRLF endings, unknown keys and surplus values are tolerated. The
// last line for a key decides, even when it is bad: a broken second intrinsics line discards the
// good one before it. Distortion is more lenient, with values from the first unreadable one
// onwards becoming zero, so "0.1 x 0.3" gives 0.1 and then zeros. The width 4294967296 is 2^32,
// which would wrap to 0 in 32 bits, and 1e400 is beyond the range of a double; both leave no
// intrinsics.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraSidecarReader,
    testing::Values(
        SidecarCase{"complete",
                    std::string("# written by the import\r\n\r\ncolour_size 1280 720\r\n") + kLens +
                        "colour_distortion 0.1 -0.2 0.001 0.002 0.05\r\nsource /camera/camera_info\r\n",
                    true,
                    {0.1, -0.2, 0.001, 0.002, 0.05}},
        SidecarCase{"no_distortion", std::string(kLens) + "colour_size 1280 720\n", true, {}},
        SidecarCase{"three_distortion_values",
                    std::string("colour_size 1280 720\n") + kLens + "colour_distortion 0.1 -0.2 0.3\n",
                    true,
                    {0.1, -0.2, 0.3, 0.0, 0.0}},
        SidecarCase{"values_after_a_bad_one_are_zero",
                    std::string("colour_size 1280 720\n") + kLens + "colour_distortion 0.1 x 0.3 0.4 0.5\n",
                    true,
                    {0.1, 0.0, 0.0, 0.0, 0.0}},
        SidecarCase{"later_line_wins",
                    std::string("colour_size 640 480\n  colour_size 1280 720 99\n") +
                        "colour_intrinsics_fx_fy_cx_cy 1 1 1 1\n" + kLens,
                    true,
                    {}},
        SidecarCase{"bad_later_line_unsets_the_mark",
                    std::string("colour_size 1280 720\n") + kLens + "colour_intrinsics_fx_fy_cx_cy 910 x\n",
                    false,
                    {}},
        SidecarCase{"key_joined_by_equals", std::string("colour_size=1280 720\n") + kLens, false, {}},
        SidecarCase{"no_size", kLens, false, {}},
        SidecarCase{"zero_width", std::string("colour_size 0 480\n") + kLens, false, {}},
        SidecarCase{
            "zero_focal", "colour_size 1280 720\ncolour_intrinsics_fx_fy_cx_cy 0 911 640 360\n", false, {}},
        SidecarCase{"negative_focal",
                    "colour_size 1280 720\ncolour_intrinsics_fx_fy_cx_cy -910.5 911 640 360\n",
                    false,
                    {}},
        SidecarCase{"infinite_focal",
                    "colour_size 1280 720\ncolour_intrinsics_fx_fy_cx_cy inf 911 640 360\n",
                    false,
                    {}},
        SidecarCase{"huge_focal",
                    "colour_size 1280 720\ncolour_intrinsics_fx_fy_cx_cy 1e400 911 640 360\n",
                    false,
                    {}},
        SidecarCase{"short_intrinsics",
                    "colour_size 1280 720\ncolour_intrinsics_fx_fy_cx_cy 910.5 911.0 640\n",
                    false,
                    {}},
        SidecarCase{"size_beyond_32_bits", std::string("colour_size 4294967296 720\n") + kLens, false, {}}),
    [](const testing::TestParamInfo<SidecarCase>& info) { return std::string(info.param.name); });

// Values chosen to expose lost digits: 0.1 and 1.0 / 3.0 have no exact binary form, and
// 540.000000001 turns into 540 at six significant digits. The negative cx shows that the principal
// point, unlike the focal length, need not be positive.
camera::CameraIntrinsics awkward_intrinsics() {
    camera::CameraIntrinsics k;
    k.width = 1920;
    k.height = 1080;
    k.fx = 1371.123456789012;
    k.fy = 0.1;
    k.cx = -3.25;
    k.cy = 540.000000001;
    k.distortion = {0.1, -0.25, 1e-7, 0, 1.0 / 3.0};
    return k;
}

TEST(CameraSidecarFile, TheImportFormReadsBackExactlyBesideTheSession) {
    const test_support::ScratchFolder folder("sidecar");
    const fs::path session = folder.path() / "bag.mcap";
    // No session file is ever created here, so the reader depends on the sidecar alone, and a
    // missing sidecar gives an empty result.
    EXPECT_FALSE(read_camera_intrinsics(session));
    const auto written = awkward_intrinsics();
    ASSERT_TRUE(write_camera_sidecar(session, format_imported_camera_sidecar(written, "ros camera_info")));
    // The suffix is added to the whole file name, so bag.mcap keeps its extension. No .tmp file
    // may remain after a successful write.
    EXPECT_TRUE(fs::exists(folder.path() / "bag.mcap.camera.txt"));
    EXPECT_FALSE(fs::exists(folder.path() / "bag.mcap.camera.txt.tmp"));
    const auto read = read_camera_intrinsics(session);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width, written.width);
    EXPECT_EQ(read->height, written.height);
    // EXPECT_EQ rather than EXPECT_DOUBLE_EQ, which would let a difference of a few units in the
    // last place through.
    EXPECT_EQ(read->fx, written.fx);
    EXPECT_EQ(read->fy, written.fy);
    EXPECT_EQ(read->cx, written.cx);
    EXPECT_EQ(read->cy, written.cy);
    EXPECT_EQ(read->distortion, written.distortion);
}

// The writer does not create parent folders; it reports the failure through its return value.
TEST(CameraSidecarFile, AWriteIntoAMissingFolderFails) {
    const test_support::ScratchFolder folder("sidecar_missing");
    EXPECT_FALSE(write_camera_sidecar(folder.path() / "absent" / "a.mcap", "x\n"));
}

TEST(CameraSidecarFile, TheCaptureFormCarriesTheMountAndItsEvidence) {
    CapturedCameraProvenance provenance;
    provenance.intrinsics = awkward_intrinsics();
    provenance.sensor_timestamps = true;
    provenance.rig.camera.body_from_camera.translation() = Eigen::Vector3d(0.1, 0.0, -0.05);
    const std::string uncalibrated = format_captured_camera_sidecar(provenance);
    // Compared as a whole, so the order of lines and the number format are both fixed. The colour
    // lines carry six significant digits, but the mount carries seventeen, which is why 0.1
    // appears as 0.10000000000000001. The mount is the rotation row by row and then the
    // translation, and its source line marks it as a placeholder until calibrated is set.
    EXPECT_EQ(uncalibrated,
              "# Camera provenance for this session. Written when the recording opened.\n"
              "serial (first attached device)\n"
              "colour_size 1920 1080\n"
              "colour_intrinsics_fx_fy_cx_cy 1371.12 0.1 -3.25 540\n"
              "colour_distortion 0.1 -0.25 1e-07 0 0.333333\n"
              "intrinsics_source device_factory_calibration\n"
              "sensor_timestamps available\n"
              "body_from_camera 1 0 0 0 1 0 0 0 1 0.10000000000000001 0 -0.050000000000000003\n"
              "body_from_camera_source UNCALIBRATED_IDENTITY_PLACEHOLDER\n");
    const auto read = parse_camera_intrinsics(uncalibrated);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->fx, 1371.12);  // six significant digits

    provenance.serial = "CAM-0042";
    provenance.sensor_timestamps = false;
    provenance.rig.camera.calibrated = true;
    provenance.rig.camera.quality = 0.8125;
    provenance.rig.camera.points_used = 5120;
    provenance.rig.camera.calibrated_at = "2026-12-17T07:00:00Z";
    const std::string calibrated = format_captured_camera_sidecar(provenance);
    // Searches for single lines, leaving their order open. The newline at the end of each pattern
    // stops a longer value from matching.
    for (const char* line : {"serial CAM-0042\n", "sensor_timestamps absent\n",
                             "body_from_camera_source measured\n", "calibration_quality 0.8125 unspecified\n",
                             "calibration_points_used 5120\n", "calibrated_at 2026-12-17T07:00:00Z\n"})
        EXPECT_NE(calibrated.find(line), std::string::npos) << line;
}

// The capture form holds other numeric lines, such as the mount. With the colour_ lines removed,
// none of them may be taken for the image size or lens.
TEST(CameraSidecarFile, TheCaptureFormWithoutItsIntrinsicsLinesReadsAsNoIntrinsics) {
    CapturedCameraProvenance provenance;
    provenance.intrinsics = awkward_intrinsics();
    std::istringstream lines(format_captured_camera_sidecar(provenance));
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("colour_", 0) != 0) kept += line + "\n";
    EXPECT_FALSE(parse_camera_intrinsics(kept));
}

}  // namespace
}  // namespace zavrin::desktop
