/*
 * Feeds hand-built CDR byte buffers to the message readers and compares the decoded fields, then
 * checks the camera sidecar text and the JPEG encoder on in-memory data. Well-formed payloads come
 * from CdrWriter or the shared payload helpers; the bad ones are cut short, patched in place or
 * written with fields that contradict each other. A refused message shows up as valid == false, or
 * as an empty optional for images and JPEG frames. CDR aligns each number to its own size, so the
 * order of the writer calls is the wire layout and must follow the ROS message definition field by
 * field.
 */
#include "camera/camera_frame_codec.hpp"
#include "import/ros2_bag/camera_provenance.hpp"
#include "import/ros2_bag/ros2_messages.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <limits>
#include <sstream>

namespace zavrin::ros2_bag {
namespace {

using testing::CdrWriter;

// CDR counts alignment from the end of its 4-byte encapsulation header. The header's end at buffer
// offset 22 is 18 in CDR terms, the next multiple of 8 is 24, and adding the 4 back gives 28. A
// reader that aligned on the raw buffer offset would look at 24 and fail here.
TEST(CustomMessage, TimebaseIsAlignedAfterTheHeader) {
    // A 5-character frame id ends the header at buffer offset 22; timebase sits at 28..35.
    const auto payload = testing::custom_payload(0x1122334455667788ull, {{5, 1.5f, -2.0f, 3.0f}}, "abcde");
    // Pins the layout of the test buffer itself before the reader runs: 0x88 is the lowest byte of
    // the timebase, so it comes first in little-endian order.
    ASSERT_EQ(payload[28], 0x88);
    const LivoxCustomMessage m = read_custom_message(payload.data(), payload.size());
    ASSERT_TRUE(m.valid);
    EXPECT_EQ(m.timebase, 0x1122334455667788ull);
    EXPECT_EQ(m.point_num, 1u);
    EXPECT_EQ(m.lidar_id, 3);
    ASSERT_EQ(m.points.size(), 1u);
    EXPECT_EQ(m.points[0].offset_time, 5u);
    EXPECT_FLOAT_EQ(m.points[0].y, -2.0f);
    EXPECT_EQ(m.points[0].reflectivity, 7);
    EXPECT_EQ(m.points[0].line, 2);
}

TEST(CustomMessage, DeclaredCountBeyondThePayloadIsInvalid) {
    auto payload = testing::custom_payload(1, {{0, 1, 1, 1}});
    // The point count sits right before the first point (its last 19 bytes + 1 byte of padding).
    const std::size_t count_at = payload.size() - 20;
    for (int i = 0; i < 4; ++i) payload[count_at + i] = 0xff;
    const LivoxCustomMessage m = read_custom_message(payload.data(), payload.size());
    // The refusal covers the whole message: besides valid being false, no half-read points may
    // stay behind for a caller to pick up.
    EXPECT_FALSE(m.valid);
    EXPECT_TRUE(m.points.empty());
}

// The same four bad buffers go to all six readers, so the checks on length and byte order have to
// hold in each of them. The empty vector may hand over a null data() with size 0, which means the
// size has to be tested before the first byte is read.
TEST(Readers, ShortBigEndianAndTruncatedPayloadsAreInvalid) {
    const std::vector<std::uint8_t> imu = testing::imu_payload(5, 6, 0, 0, 1);
    std::vector<std::uint8_t> big_endian = imu;
    // Byte 1 of the encapsulation header carries the byte order: 0x01 is little-endian, 0x00
    // big-endian. The other bytes remain a complete IMU message, so for the IMU reader this flag
    // alone has to cause the refusal.
    big_endian[1] = 0x00;
    const std::vector<std::vector<std::uint8_t>> bad = {
        {}, {0x00, 0x01, 0x00}, big_endian, std::vector<std::uint8_t>(imu.begin(), imu.begin() + 20)};
    for (const auto& p : bad) {
        EXPECT_FALSE(read_custom_message(p.data(), p.size()).valid);
        EXPECT_FALSE(read_imu_message(p.data(), p.size()).valid);
        EXPECT_FALSE(read_navsatfix_message(p.data(), p.size()).valid);
        EXPECT_FALSE(read_odometry_message(p.data(), p.size()).valid);
        EXPECT_FALSE(read_image_message(p.data(), p.size()).has_value());
        EXPECT_FALSE(read_camera_info_message(p.data(), p.size()).valid);
    }
}

TEST(ImuMessage, KeepsRawSecondBitsAndNeedsNoAccelerationCovariance) {
    auto payload = testing::imu_payload(-1, 7, 0.5, 0.25, 9.5);
    // 72 bytes are the 9 doubles of the last matrix. The linear acceleration directly before it is
    // then the end of the buffer, and the reader must not demand more than that.
    payload.resize(payload.size() - 72);  // drop the acceleration covariance
    const ImuMessage m = read_imu_message(payload.data(), payload.size());
    ASSERT_TRUE(m.valid);
    // Seconds are signed on the wire, and -1 comes through as its unsigned bit pattern rather than
    // being clamped or refused.
    EXPECT_EQ(m.stamp_sec, 0xffffffffu);
    EXPECT_EQ(m.stamp_nanosec, 7u);
    EXPECT_DOUBLE_EQ(m.linear_acceleration.z, 9.5);
    EXPECT_DOUBLE_EQ(m.angular_velocity.y, 0.2);
}

TEST(NavSatFixMessage, ReadsFieldsAndNegativeSecondsGiveStampZero) {
    CdrWriter w;
    // Status is a signed byte, so 0xff reads back as -1. The u16 after it is the service mask,
    // followed by latitude, longitude and altitude, nine covariance doubles and the covariance
    // type.
    w.header(-3, 5, "gps").u8(0xff).u16(1).f64(47.5).f64(8.25).f64(400).f64s(9, 2.0).u8(2);
    const NavSatFixMessage m = read_navsatfix_message(w.data().data(), w.data().size());
    ASSERT_TRUE(m.valid);
    // Unlike the IMU reader, which keeps raw seconds, this one returns a single nanosecond value.
    // A time before the epoch does not fit there and becomes 0, while the message itself stays
    // valid.
    EXPECT_EQ(m.stamp_ns, 0u);
    EXPECT_EQ(m.status, -1);
    EXPECT_DOUBLE_EQ(m.longitude, 8.25);
    EXPECT_EQ(m.position_covariance_type, 2);
}

TEST(OdometryMessage, ReadsPoseAndNeedsNoTwistCovariance) {
    CdrWriter w;
    // After the child frame id come position, the quaternion as x, y, z, w, 36 pose covariance
    // doubles and 6 velocities. The buffer ends there, without the 36 doubles of twist covariance.
    w.header(10, 20, "odom").str("base").f64(1).f64(2).f64(3).f64(0).f64(0).f64(0).f64(1).f64s(36).f64s(6);
    const OdometryMessage m = read_odometry_message(w.data().data(), w.data().size());
    ASSERT_TRUE(m.valid);
    EXPECT_EQ(m.stamp_sec, 10u);
    EXPECT_DOUBLE_EQ(m.position_z, 3);
    EXPECT_DOUBLE_EQ(m.orientation_w, 1);
}

// Takes width before height, but writes height first as the message does. Nothing is checked or
// corrected, so a test can pass a step or data size that contradicts the dimensions.
std::vector<std::uint8_t> image_payload(std::uint32_t width, std::uint32_t height,
                                        const std::string& encoding, std::uint32_t step,
                                        const std::vector<std::uint8_t>& data) {
    CdrWriter w;
    w.header(2, 500, "cam").u32(height).u32(width).str(encoding).u8(0).u32(step).bytes(data);
    return w.data();
}

TEST(ImageMessage, Rgb8IsSwappedToBgrAndMono8IsInfrared) {
    const auto rgb = image_payload(2, 1, "rgb8", 6, {1, 2, 3, 4, 5, 6});
    const auto frame = read_image_message(rgb.data(), rgb.size());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->bytes, (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(frame->pixel_format, camera::PixelFormat::Bgr8);
    EXPECT_EQ(frame->camera_stream, camera::CameraStream::Colour);
    EXPECT_EQ(frame->timestamp_source, camera::TimestampSource::DeviceFrameClock);
    EXPECT_EQ(frame->source_time_ns, 2'000'000'500u);
    // A step of 0 is accepted, and the size is then judged by width * height * channels: 2 * 2 * 1
    // = 4 bytes.
    const auto mono = image_payload(2, 2, "mono8", 0, {1, 2, 3, 4});
    const auto grey = read_image_message(mono.data(), mono.size());
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->pixel_format, camera::PixelFormat::Grey8);
    EXPECT_EQ(grey->camera_stream, camera::CameraStream::Infrared);
}

TEST(ImageMessage, InconsistentImagesGiveNoFrame) {
    // Each entry breaks one rule. In the padded case the data is the right 6 bytes and only the
    // step of 8 disagrees. In the last one, width * height * 3 exceeds 64 bits, so a plain
    // multiplication would wrap and could not be trusted as a size check.
    const std::vector<std::vector<std::uint8_t>> bad = {
        image_payload(2, 1, "rgb8", 8, {1, 2, 3, 4, 5, 6}),             // padded rows
        image_payload(2, 1, "rgb8", 6, {1, 2, 3, 4, 5}),                // one byte short
        image_payload(2, 1, "rgba8", 8, {1, 2, 3, 4, 5, 6, 7, 8}),      // unknown encoding
        image_payload(0, 1, "mono8", 0, {}),                            // empty
        image_payload(0xffffffffu, 0xffffffffu, "bgr8", 0, {1, 2, 3}),  // size whose product overflows
    };
    for (const auto& p : bad) EXPECT_FALSE(read_image_message(p.data(), p.size()).has_value());
}

std::vector<std::uint8_t> camera_info_payload(const std::string& model, const std::vector<double>& d,
                                              double fx, std::uint32_t declared_count = 0) {
    CdrWriter w;
    w.header(1, 0, "cam").u32(480).u32(640).str(model);
    // A non-zero declared_count replaces the real number of coefficients, which lets a test
    // announce more doubles than it writes. 0 means the true count.
    w.u32(declared_count != 0 ? declared_count : std::uint32_t(d.size()));
    for (double v : d) w.f64(v);
    // The 3x3 camera matrix, row by row: fx 0 cx, 0 fy cy, 0 0 1. Only fx varies between the
    // tests.
    w.f64(fx).f64(0).f64(320.5).f64(0).f64(601).f64(240.25).f64(0).f64(0).f64(1);
    // Rectification and projection matrices, two binning values, four region-of-interest numbers
    // and the rectify flag.
    w.f64s(9).f64s(12).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u8(0);
    return w.data();
}

TEST(CameraInfoMessage, OnlyPlumbBobWithFiveCoefficientsAndPositiveFocalLengths) {
    const auto good = camera_info_payload("plumb_bob", {0.1, 0.2, 0.3, 0.4, 0.5}, 600.5);
    const CameraInfoMessage m = read_camera_info_message(good.data(), good.size());
    ASSERT_TRUE(m.valid);
    EXPECT_EQ(m.intrinsics.width, 640u);
    EXPECT_EQ(m.intrinsics.height, 480u);
    EXPECT_DOUBLE_EQ(m.intrinsics.fx, 600.5);
    EXPECT_DOUBLE_EQ(m.intrinsics.fy, 601);
    EXPECT_DOUBLE_EQ(m.intrinsics.cx, 320.5);
    EXPECT_DOUBLE_EQ(m.intrinsics.cy, 240.25);
    EXPECT_DOUBLE_EQ(m.intrinsics.distortion[4], 0.5);
    const std::vector<std::vector<std::uint8_t>> bad = {
        camera_info_payload("plumb_bob", {0.1, 0.2, 0.3, 0.4}, 600),
        camera_info_payload("plumb_bob", {1, 2, 3, 4, 5, 6, 7, 8}, 600),
        camera_info_payload("rational_polynomial", {1, 2, 3, 4, 5}, 600),
        camera_info_payload("equidistant", {1, 2, 3, 4, 5}, 600),
        camera_info_payload("plumb_bob", {1, 2, 3, 4, 5}, 0),
        camera_info_payload("plumb_bob", {1, 2, 3, 4, 5}, 600, 0x7fffffff),  // count beyond the bytes
    };
    // The last payload announces 0x7fffffff doubles, about 17 GB, so it has to be turned down
    // without first making room for them.
    for (const auto& p : bad) EXPECT_FALSE(read_camera_info_message(p.data(), p.size()).valid);
}

TEST(CameraProvenance, WritesTheSidecarBesideTheSession) {
    const testing::ScratchFolder scratch("provenance");
    const auto& folder = scratch.path();
    camera::CameraIntrinsics intrinsics;
    intrinsics.width = 640;
    intrinsics.height = 480;
    intrinsics.fx = 600.5;
    intrinsics.fy = 0.1;
    intrinsics.cx = 320;
    intrinsics.cy = 240;
    intrinsics.distortion = {0.1, -0.25, 0, 0, 1e-3};
    // The session file a.mcap does not exist here; the writer needs just its path. The suffix is
    // appended to the full name, giving a.mcap.camera.txt, and does not replace the extension.
    ASSERT_TRUE(write_camera_provenance(folder / "a.mcap", intrinsics, "ros camera_info"));
    std::ifstream in(folder / "a.mcap.camera.txt");
    std::stringstream text;
    text << in.rdbuf();
    // Doubles are written with 17 significant digits so that they read back to the same value: 0.1
    // becomes 0.10000000000000001, while 600.5 is exact and stays short. The whole text is
    // compared, so any change of wording or line order fails here.
    EXPECT_EQ(text.str(),
              "# Camera provenance for this session. Written on import from a ROS bag.\n"
              "serial (imported, unknown)\n"
              "colour_size 640 480\n"
              "colour_intrinsics_fx_fy_cx_cy 600.5 0.10000000000000001 320 240\n"
              "colour_distortion 0.10000000000000001 -0.25 0 0 0.001\n"
              "intrinsics_source ros_camera_info ros camera_info\n"
              "sensor_timestamps unknown\n");
}

TEST(EncodeFrameJpeg, EncodesConsistentRawFramesOnly) {
    camera::CameraFrame frame;
    frame.width = 8;
    frame.height = 4;
    frame.pixel_format = camera::PixelFormat::Bgr8;
    // An infrared stream with colour pixels is an unusual pair, chosen values that show the
    // encoder copies the stream from its input and does not derive it from the pixel format.
    frame.camera_stream = camera::CameraStream::Infrared;
    frame.source_time_ns = 123;
    frame.host_receive_time_ns = 456;
    frame.exposure_time_s = 0.01;
    frame.gain_db = 3;
    frame.bytes.assign(8 * 4 * 3, 0);
    for (std::size_t i = 0; i < frame.bytes.size(); i += 3) frame.bytes[i + 2] = 255;  // pure red
    const auto jpeg = camera::encode_frame_jpeg(frame, 95);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->pixel_format, camera::PixelFormat::Jpeg);
    EXPECT_EQ(jpeg->width, 8u);
    EXPECT_EQ(jpeg->camera_stream, camera::CameraStream::Infrared);
    EXPECT_EQ(jpeg->source_time_ns, 123u);
    EXPECT_EQ(jpeg->host_receive_time_ns, 456u);
    EXPECT_DOUBLE_EQ(jpeg->gain_db, 3);
    const cv::Mat decoded = cv::imdecode(jpeg->bytes, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(decoded.cols, 8);
    ASSERT_EQ(decoded.channels(), 3);
    // JPEG is lossy, so the channels are held to wide bounds, not exact values. With red and blue
    // exchanged, both bounds would fail.
    EXPECT_GT(decoded.at<cv::Vec3b>(1, 1)[2], 200);  // still red: blue, green, red order kept
    EXPECT_LT(decoded.at<cv::Vec3b>(1, 1)[0], 60);

    camera::CameraFrame short_frame = frame;
    short_frame.bytes.pop_back();
    camera::CameraFrame empty = frame;
    // With width 0 and no bytes the size check alone would pass, as 0 * 4 * 3 equals 0, so empty
    // dimensions need a check of their own.
    empty.width = 0;
    empty.bytes.clear();
    EXPECT_FALSE(camera::encode_frame_jpeg(short_frame, 95));
    EXPECT_FALSE(camera::encode_frame_jpeg(empty, 95));
    // A frame that is already JPEG is refused and not compressed a second time.
    EXPECT_FALSE(camera::encode_frame_jpeg(*jpeg, 95));
    camera::CameraFrame grey = frame;
    grey.pixel_format = camera::PixelFormat::Grey8;
    // 8 * 4 pixels at one byte each. IMREAD_UNCHANGED below keeps the stored channel count; the
    // default mode would expand grey to three channels and hide a wrong encoding.
    grey.bytes.resize(32);
    const auto grey_jpeg = camera::encode_frame_jpeg(grey, 80);
    ASSERT_TRUE(grey_jpeg);
    EXPECT_EQ(cv::imdecode(grey_jpeg->bytes, cv::IMREAD_UNCHANGED).channels(), 1);
}

}  // namespace
}  // namespace zavrin::ros2_bag
