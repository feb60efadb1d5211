/*
 * Exercises the camera frame codec from both sides: frames that must survive encoding and
 * decoding, and damaged, mislabelled or oversized ones that must come back as an empty optional.
 * Helpers build frames with distinctive description fields or craft encoded bytes, and the tests
 * hand these to encode_frame_jpeg, decode_camera_frame and frame_to_luma. The two refusal suites
 * run from tables, one row per case, with the row's name becoming part of the test name. Luma
 * conversion comes last, on raw pixels and on a PNG that has to pass through the decoder first.
 */
#include "camera/camera_frame_codec.hpp"

#include "support/scratch_folder.hpp"
#include "support/shell_command.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace zavrin::camera {
namespace {

// A frame whose every description field differs from the defaults, so a lost field shows.
CameraFrame described_frame(PixelFormat format, std::uint32_t width, std::uint32_t height) {
    // The pixel bytes stay empty here. Each caller fills them, and some leave the stated size at 0
    // x 0 so that the image's own header has to supply it.
    CameraFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixel_format = format;
    frame.camera_stream = CameraStream::Infrared;
    frame.timestamp_source = TimestampSource::HostArrival;
    frame.exposure_time_s = 0.0125;
    frame.gain_db = 6.5;
    frame.frame_sequence = 4711;
    // An odd number this large cannot be held by a double, whose neighbouring values are 256 apart
    // in this range, so a timestamp that went through floating point would show up as changed. The
    // host time below differs, so swapping the two shows as well.
    frame.source_time_ns = 1'700'000'000'123'456'789ULL;
    frame.host_receive_time_ns = 1'700'000'000'150'000'000ULL;
    frame.clock_domain = 2;
    return frame;
}

// Size and pixel format are left out because encoding or decoding may change them; tests check
// those separately. The doubles are compared exactly since they should be copied, not recomputed.
// EXPECT rather than ASSERT lets one run report each lost field.
void expect_same_description(const CameraFrame& a, const CameraFrame& b) {
    EXPECT_EQ(a.camera_stream, b.camera_stream);
    EXPECT_EQ(a.timestamp_source, b.timestamp_source);
    EXPECT_EQ(a.exposure_time_s, b.exposure_time_s);
    EXPECT_EQ(a.gain_db, b.gain_db);
    EXPECT_EQ(a.frame_sequence, b.frame_sequence);
    EXPECT_EQ(a.source_time_ns, b.source_time_ns);
    EXPECT_EQ(a.host_receive_time_ns, b.host_receive_time_ns);
    EXPECT_EQ(a.clock_domain, b.clock_domain);
}

// Four flat quadrants, blue, green, red and grey, so the colour order survives JPEG.
CameraFrame quadrant_frame(std::uint32_t width, std::uint32_t height) {
    CameraFrame frame = described_frame(PixelFormat::Bgr8, width, height);
    // The cast comes first so that the product is formed in size_t and not in 32 bits.
    frame.bytes.resize(std::size_t(width) * height * 3);
    const std::array<std::array<std::uint8_t, 3>, 4> colours{
        {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}}};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The row half contributes 0 or 2 and the column half 0 or 1. In a 64 x 48 frame the
            // pixel (50, 10) gives 0 + 1, which is green.
            const auto& c = colours[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
            std::copy(c.begin(), c.end(), frame.bytes.begin() + (std::size_t(y) * width + x) * 3);
        }
    }
    return frame;
}

// Encodes with OpenCV directly, so the decoder tests that use it do not depend on
// encode_frame_jpeg. A failed encode is recorded as a test failure, but the function still returns
// its bytes, because ASSERT cannot be used in a function that returns a value.
std::vector<std::uint8_t> cv_encode(const cv::Mat& image, const std::string& extension) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes));
    return bytes;
}

TEST(FrameCodec, ColourJpegRoundTripKeepsSizeFieldsAndColourOrder) {
    const CameraFrame raw = quadrant_frame(64, 48);
    const std::optional<CameraFrame> jpeg = encode_frame_jpeg(raw, 95);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->pixel_format, PixelFormat::Jpeg);
    EXPECT_EQ(jpeg->width, 64u);
    EXPECT_EQ(jpeg->height, 48u);
    expect_same_description(*jpeg, raw);
    const std::optional<CameraFrame> decoded = decode_camera_frame(*jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixel_format, PixelFormat::Bgr8);
    EXPECT_EQ(decoded->width, 64u);
    EXPECT_EQ(decoded->height, 48u);
    // Fatal on a mismatch, because the loops below index both buffers with the same offset.
    ASSERT_EQ(decoded->bytes.size(), raw.bytes.size());
    expect_same_description(*decoded, raw);
    // The centre of each quadrant, away from the block edges.
    for (const auto& [x, y] : std::array<std::pair<int, int>, 4>{{{12, 10}, {50, 10}, {12, 38}, {50, 38}}}) {
        for (int c = 0; c < 3; ++c) {
            // Offset of channel c in tightly packed rows of 64 pixels: the first channel at (12,
            // 10) is (10 * 64 + 12) * 3 = 1956.
            const std::size_t i = (std::size_t(y) * 64 + std::size_t(x)) * 3 + std::size_t(c);
            // JPEG is lossy, so a few levels of drift are allowed. Swapped blue and red channels
            // would be about 255 off in the blue and red quadrants, far outside the tolerance.
            EXPECT_NEAR(int(decoded->bytes[i]), int(raw.bytes[i]), 4) << x << "," << y << " channel " << c;
        }
    }
}

// A one-channel JPEG has to come back with one channel: 32 x 16 gives 512 bytes, where a colour
// result would hold 1536.
TEST(FrameCodec, GreyJpegDecodesToGrey) {
    CameraFrame grey = described_frame(PixelFormat::Grey8, 32, 16);
    grey.bytes.resize(32 * 16);
    // A horizontal ramp from 0 to 248 in steps of 8, repeated on each row, so the value always
    // fits a byte.
    for (std::size_t i = 0; i < grey.bytes.size(); ++i) grey.bytes[i] = std::uint8_t(i % 32 * 8);
    const std::optional<CameraFrame> jpeg = encode_frame_jpeg(grey, 90);
    ASSERT_TRUE(jpeg);
    const std::optional<CameraFrame> decoded = decode_camera_frame(*jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixel_format, PixelFormat::Grey8);
    EXPECT_EQ(decoded->bytes.size(), 32u * 16u);
}

// ImageMagick reads back what the encoder wrote: every component sampled 1x1 at the quality
// asked for.
TEST(FrameCodec, JpegIsFullChromaAtTheGivenQuality) {
    test_support::ScratchFolder folder("frame-codec");
    ASSERT_FALSE(folder.path().empty());
    const std::optional<CameraFrame> jpeg = encode_frame_jpeg(quadrant_frame(40, 24), 87);
    ASSERT_TRUE(jpeg);
    const std::string path = (folder.path() / "frame.jpg").string();
    // The stream is a temporary that is destroyed at the end of this statement. That flushes and
    // closes the file before identify opens it; a named stream would need an explicit close here.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->bytes.data()), std::streamsize(jpeg->bytes.size()));
    const std::string command = "identify -format '%[jpeg:sampling-factor] %Q %w %h' " + path;
    const std::optional<std::string> text = test_support::run_command(command);
    ASSERT_TRUE(text) << command;
    // Halved chroma would show as a first factor such as 2x2. The 87 differs from the quality used
    // in the other tests, so a fixed quality inside the encoder would be noticed.
    EXPECT_EQ(*text, "1x1,1x1,1x1 87 40 24");
}

TEST(FrameCodec, PngRoundTripIsExact) {
    // cv::Mat takes rows before columns, so this is 7 wide and 5 high. The unequal sides reveal
    // swapped dimensions.
    cv::Mat image(5, 7, CV_8UC3);
    // The upper bound is exclusive, so the bytes cover 0 to 255. Noise leaves no flat area in
    // which a shifted or reordered byte could hide.
    cv::randu(image, 0, 256);
    CameraFrame png = described_frame(PixelFormat::Png, 0, 0);
    png.bytes = cv_encode(image, ".png");
    const std::optional<CameraFrame> decoded = decode_camera_frame(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 7u);
    EXPECT_EQ(decoded->height, 5u);
    EXPECT_EQ(decoded->pixel_format, PixelFormat::Bgr8);
    expect_same_description(*decoded, png);
    // A freshly allocated Mat has no padding between rows, so its 105 bytes can be compared as one
    // block. PNG is lossless, hence no tolerance.
    EXPECT_EQ(decoded->bytes, std::vector<std::uint8_t>(image.data, image.data + 5 * 7 * 3));
}

// Raw pixels have nothing to decode, so the same bytes, width and description must come out. The
// twelve distinct values fill 4 x 3 exactly, which the size check in the next test demands.
TEST(FrameCodec, RawFramesPassThroughDecodingUnchanged) {
    CameraFrame grey = described_frame(PixelFormat::Grey8, 4, 3);
    grey.bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::optional<CameraFrame> same = decode_camera_frame(grey);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->bytes, grey.bytes);
    EXPECT_EQ(same->width, 4u);
    expect_same_description(*same, grey);
}

// A raw frame whose bytes do not fill its stated size (a damaged session or bag message) is not
// an image: readers of the decoded pixels would run past the end of the bytes.
TEST(FrameCodec, RawFramesThatDoNotFillTheirSizeAreRefused) {
    struct Case {
        PixelFormat format;
        std::uint32_t width;
        std::uint32_t height;
        std::size_t bytes;
    };
    // Grey 4 x 4 needs 16 bytes, so 3 is short and 17 is long; colour needs 48, so 16 is the grey
    // count under a colour label. With width 0 the 0 bytes do match the product, so the empty size
    // itself must be refused. The last row uses a format made from a bare number.
    for (const Case& c : {Case{PixelFormat::Grey8, 4, 4, 3}, Case{PixelFormat::Grey8, 4, 4, 17},
                          Case{PixelFormat::Bgr8, 4, 4, 16}, Case{PixelFormat::Bgr8, 0, 4, 0},
                          Case{static_cast<PixelFormat>(7), 1, 1, 1}}) {
        CameraFrame frame = described_frame(c.format, c.width, c.height);
        frame.bytes.assign(c.bytes, 9);
        EXPECT_FALSE(decode_camera_frame(frame)) << int(c.format) << " " << c.width << "x" << c.height;
        EXPECT_FALSE(frame_to_luma(frame));
    }
}

// A JPEG's frame header, rewritten to state another size than the image it holds; the bytes
// stay a few hundred, whatever size they claim.
std::vector<std::uint8_t> jpeg_stating(const cv::Mat& image, std::uint16_t width, std::uint16_t height) {
    std::vector<std::uint8_t> bytes = cv_encode(image, ".jpg");
    // The two-byte marker that opens a baseline JPEG's frame header.
    const std::array<std::uint8_t, 2> baseline_frame{0xFF, 0xC0};
    const auto frame = std::search(bytes.begin(), bytes.end(), baseline_frame.begin(), baseline_frame.end());
    EXPECT_NE(frame, bytes.end());
    // Writing the size at an offset from the end iterator would leave the buffer, so the failure
    // recorded above must also stop the function here.
    if (frame == bytes.end()) return bytes;
    // JPEG stores these big-endian with the height before the width: 12000 becomes 0x2E, 0xE0.
    const std::array<std::uint8_t, 4> size{std::uint8_t(height >> 8), std::uint8_t(height),
                                           std::uint8_t(width >> 8), std::uint8_t(width)};
    // Five bytes precede the height: two of marker, two of segment length and one of sample
    // precision.
    std::copy(size.begin(), size.end(), frame + 5);
    return bytes;
}

// The bytes come from a function so that an image is encoded when its case runs, not while the
// tests are being registered. The 4 x 4 default agrees with small images such as alpha_png and
// bmp, so those are not refused merely for a size mismatch. The name ends up in a test name, which
// googletest requires to be unique and made of letters, digits and underscores.
struct UndecodableCase {
    const char* name;
    std::vector<std::uint8_t> (*bytes)();
    PixelFormat format;
    // 0 x 0 is a frame from a bag, which states no size of its own.
    std::uint32_t stated_width = 4;
    std::uint32_t stated_height = 4;
};

// A well-formed PNG, refused for its fourth channel and not for damage.
std::vector<std::uint8_t> alpha_png() {
    return cv_encode(cv::Mat(4, 4, CV_8UC4, cv::Scalar(1, 2, 3, 4)), ".png");
}
// Also well formed, but with 16-bit samples; 40000 has no place in an 8-bit pixel.
std::vector<std::uint8_t> deep_png() {
    return cv_encode(cv::Mat(4, 4, CV_16UC1, cv::Scalar(40000)), ".png");
}
std::vector<std::uint8_t> nothing() {
    return {};
}
std::vector<std::uint8_t> text_bytes() {
    const std::string text = "not an image at all";
    return {text.begin(), text.end()};
}
std::vector<std::uint8_t> truncated_jpeg() {
    std::vector<std::uint8_t> bytes = cv_encode(cv::Mat(64, 64, CV_8UC3, cv::Scalar(10, 20, 30)), ".jpg");
    bytes.resize(bytes.size() / 3);
    return bytes;
}
// Twenty bytes are just the two-byte start marker and the 18-byte JFIF segment, so the file stops
// before it gives a size.
std::vector<std::uint8_t> jpeg_header_only() {
    std::vector<std::uint8_t> bytes = cv_encode(cv::Mat(64, 64, CV_8UC1, cv::Scalar(10)), ".jpg");
    bytes.resize(20);
    return bytes;
}
std::vector<std::uint8_t> corrupt_png() {
    std::vector<std::uint8_t> bytes = cv_encode(cv::Mat(16, 16, CV_8UC3, cv::Scalar(10, 20, 30)), ".png");
    // The PNG signature takes 8 bytes and the header chunk 25, so damage from byte 40 on leaves
    // both whole. The XOR value is not zero, so each byte it touches really changes.
    for (std::size_t i = 40; i < bytes.size(); i += 3) bytes[i] ^= 0x5A;
    return bytes;
}

// OpenCV recognises images by content and would read this happily, so refusing it takes a check of
// the bytes against the labelled format. The same holds for the PNG and JPEG with exchanged
// labels.
std::vector<std::uint8_t> bmp() {
    return cv_encode(cv::Mat(4, 4, CV_8UC3, cv::Scalar(10, 20, 30)), ".bmp");
}
std::vector<std::uint8_t> png() {
    return cv_encode(cv::Mat(4, 4, CV_8UC3, cv::Scalar(10, 20, 30)), ".png");
}
std::vector<std::uint8_t> jpeg() {
    return cv_encode(cv::Mat(4, 4, CV_8UC3, cv::Scalar(10, 20, 30)), ".jpg");
}
// A text chunk before the end marker whose stated length runs far past the file's end.
std::vector<std::uint8_t> png_chunk_past_the_end() {
    std::vector<std::uint8_t> bytes = png();
    const std::vector<std::uint8_t> chunk = {0x20, 0x00, 0x00, 0x25, 't', 'E', 'X', 't', 'a', 0, 'b'};
    // The end chunk is 12 bytes: length, type and checksum of 4 each, with no data. Inserting
    // before it keeps the file's ending intact, so only walking the chunks reveals the bad length.
    bytes.insert(bytes.end() - 12, chunk.begin(), chunk.end());
    return bytes;
}

// 12000 x 12000 grey: over the cap, yet under OpenCV's own limit, so OpenCV would take it.
std::vector<std::uint8_t> jpeg_stating_a_huge_size() {
    return jpeg_stating(cv::Mat(8, 8, CV_8UC1, cv::Scalar(90)), 12000, 12000);
}
std::vector<std::uint8_t> jpeg_one_column_over_the_cap() {
    // The test case states 8193 x 8192 on the frame too. Header and frame then agree, which leaves
    // the cap as the reason to refuse.
    return jpeg_stating(cv::Mat(8, 8, CV_8UC1, cv::Scalar(90)), 8193, 8192);
}
std::vector<std::uint8_t> jpeg_eight_by_six() {
    return cv_encode(cv::Mat(6, 8, CV_8UC3, cv::Scalar(10, 20, 30)), ".jpg");
}
// Rows come first, so this is 4 wide and 8 high. The width agrees with the stated 4, so only a
// comparison of heights can refuse it.
std::vector<std::uint8_t> jpeg_four_by_eight() {
    return cv_encode(cv::Mat(8, 4, CV_8UC3, cv::Scalar(10, 20, 30)), ".jpg");
}
// A whole, valid PNG one column wider than the cap: blank, so its data is a few kilobytes.
std::vector<std::uint8_t> png_one_column_over_the_cap() {
    return cv_encode(cv::Mat(8192, 8193, CV_8UC1, cv::Scalar(0)), ".png");
}
std::vector<std::uint8_t> png_eight_by_six() {
    return cv_encode(cv::Mat(6, 8, CV_8UC3, cv::Scalar(10, 20, 30)), ".png");
}

class FrameCodecUndecodable : public ::testing::TestWithParam<UndecodableCase> {};

// An exception escaping from either call fails the test in googletest, so the promise not to throw
// needs no extra check. The luma path is tried too, since it has to pass the refusal on.
TEST_P(FrameCodecUndecodable, DecodesToNothingWithoutThrowing) {
    CameraFrame frame = described_frame(GetParam().format, GetParam().stated_width, GetParam().stated_height);
    frame.bytes = GetParam().bytes();
    EXPECT_FALSE(decode_camera_frame(frame));
    EXPECT_FALSE(frame_to_luma(frame));
}

// A trailing 0, 0 takes the stated size away, so the image must be refused on its own content. The
// other rows state 4 x 4 or, for the column over the cap, the same size as the header.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameCodecUndecodable,
    ::testing::Values(UndecodableCase{"PngWithAlpha", alpha_png, PixelFormat::Png},
                      UndecodableCase{"SixteenBitPng", deep_png, PixelFormat::Png},
                      UndecodableCase{"EmptyJpeg", nothing, PixelFormat::Jpeg},
                      UndecodableCase{"TextAsJpeg", text_bytes, PixelFormat::Jpeg},
                      UndecodableCase{"TruncatedJpeg", truncated_jpeg, PixelFormat::Jpeg, 0, 0},
                      UndecodableCase{"JpegHeaderOnly", jpeg_header_only, PixelFormat::Jpeg},
                      UndecodableCase{"CorruptPng", corrupt_png, PixelFormat::Png},
                      UndecodableCase{"BmpCalledJpeg", bmp, PixelFormat::Jpeg},
                      UndecodableCase{"PngCalledJpeg", png, PixelFormat::Jpeg},
                      UndecodableCase{"JpegCalledPng", jpeg, PixelFormat::Png},
                      UndecodableCase{"PngChunkPastTheEnd", png_chunk_past_the_end, PixelFormat::Png},
                      UndecodableCase{"JpegStatingAHugeSizeFromABag", jpeg_stating_a_huge_size,
                                      PixelFormat::Jpeg, 0, 0},
                      UndecodableCase{"JpegOneColumnOverTheCap", jpeg_one_column_over_the_cap,
                                      PixelFormat::Jpeg, 8193, 8192},
                      UndecodableCase{"JpegOfAnotherSizeThanStated", jpeg_eight_by_six, PixelFormat::Jpeg},
                      UndecodableCase{"JpegOfAnotherHeightThanStated", jpeg_four_by_eight, PixelFormat::Jpeg},
                      UndecodableCase{"PngOneColumnOverTheCapFromABag", png_one_column_over_the_cap,
                                      PixelFormat::Png, 0, 0},
                      UndecodableCase{"PngOfAnotherSizeThanStated", png_eight_by_six, PixelFormat::Png}),
    [](const ::testing::TestParamInfo<UndecodableCase>& info) { return std::string(info.param.name); });

// JPEGs as cameras and bags deliver them decode at the size their own header gives, whether or not
// the frame states one: progressive ones, and ones with metadata and fill bytes before the header.
TEST(FrameCodec, RealJpegsDecodeAtTheSizeOfTheirHeader) {
    const cv::Mat colour(24, 40, CV_8UC3, cv::Scalar(10, 20, 30));
    std::vector<std::uint8_t> with_metadata = cv_encode(colour, ".jpg");
    // An application segment whose length of 8 counts its own two bytes, four letters and two
    // zeros. The two 0xFF at the end are fill bytes, which JPEG allows before a marker.
    const std::vector<std::uint8_t> metadata = {0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0, 0xFF, 0xFF};
    // The start marker must remain the first two bytes, so the segment goes directly behind it.
    with_metadata.insert(with_metadata.begin() + 2, metadata.begin(), metadata.end());
    std::vector<std::uint8_t> progressive;
    // Progressive JPEGs use another frame marker than baseline ones, so a reader that looks only
    // for the baseline marker would not find their size.
    ASSERT_TRUE(cv::imencode(".jpg", colour, progressive, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t stated_width;
        std::uint32_t stated_height;
    };
    for (const Case& c :
         {Case{"from a bag", cv_encode(colour, ".jpg"), 0, 0},
          Case{"stating its size", cv_encode(colour, ".jpg"), 40, 24},
          Case{"grey from a bag", cv_encode(cv::Mat(24, 40, CV_8UC1, cv::Scalar(9)), ".jpg"), 0, 0},
          Case{"progressive", progressive, 40, 24},
          Case{"with metadata and fill bytes", with_metadata, 0, 0}}) {
        CameraFrame frame = described_frame(PixelFormat::Jpeg, c.stated_width, c.stated_height);
        frame.bytes = c.bytes;
        const std::optional<CameraFrame> decoded = decode_camera_frame(frame);
        // Recording the failure and moving on lets the remaining cases run, and avoids reading an
        // empty optional.
        if (!decoded) {
            ADD_FAILURE() << "refused: " << c.name;
            continue;
        }
        EXPECT_EQ(decoded->width, 40u) << c.name;
        EXPECT_EQ(decoded->height, 24u) << c.name;
        // Checking against the decoded frame's own description serves colour and grey rows alike,
        // with no figure per case.
        EXPECT_EQ(raw_frame_bytes(*decoded), decoded->bytes.size()) << c.name;
    }
}

// Here bytes is a count, not content: the test fills that many with a constant, since refusal
// should depend only on format, size and length.
struct EncodeRefusalCase {
    const char* name;
    PixelFormat format;
    std::uint32_t width;
    std::uint32_t height;
    std::size_t bytes;
};

class FrameCodecEncodeRefusal : public ::testing::TestWithParam<EncodeRefusalCase> {};

TEST_P(FrameCodecEncodeRefusal, GivesNothing) {
    const EncodeRefusalCase& c = GetParam();
    CameraFrame frame = described_frame(c.format, c.width, c.height);
    frame.bytes.assign(c.bytes, 7);
    EXPECT_FALSE(encode_frame_jpeg(frame, 95));
}

// The lengths miss by as little as one byte: 8 x 8 grey needs 64 and gets 65. In the last row
// 65536 * 65536 is 2^32, which wraps to 0 in 32-bit arithmetic and would then match the 0 bytes
// supplied, so the size has to be computed wider.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameCodecEncodeRefusal,
    ::testing::Values(EncodeRefusalCase{"Empty", PixelFormat::Bgr8, 0, 0, 0},
                      EncodeRefusalCase{"OneByteShort", PixelFormat::Bgr8, 640, 480, 640 * 480 * 3 - 1},
                      EncodeRefusalCase{"OneByteLong", PixelFormat::Grey8, 8, 8, 65},
                      EncodeRefusalCase{"GreySizedAsColour", PixelFormat::Grey8, 8, 8, 8 * 8 * 3},
                      EncodeRefusalCase{"AlreadyJpeg", PixelFormat::Jpeg, 8, 8, 8 * 8 * 3},
                      EncodeRefusalCase{"AlreadyPng", PixelFormat::Png, 8, 8, 64},
                      EncodeRefusalCase{"UnknownFormat", PixelFormat(9), 8, 8, 64},
                      // A declared size of four gigapixels against no bytes at all.
                      EncodeRefusalCase{"HugeDeclaredSize", PixelFormat::Grey8, 65536, 65536, 0}),
    [](const ::testing::TestParamInfo<EncodeRefusalCase>& info) { return std::string(info.param.name); });

TEST(FrameLuma, WeightsRedGreenBlueLikeBt601) {
    CameraFrame frame = described_frame(PixelFormat::Bgr8, 3, 1);
    frame.bytes = {0, 0, 255, 255, 0, 0, 0, 255, 0};  // red, blue, green
    const std::optional<LumaImage> luma = frame_to_luma(frame);
    ASSERT_TRUE(luma);
    EXPECT_EQ(luma->width, 3);
    EXPECT_EQ(luma->height, 1);
    // Blue comes first in each pixel, so a reversed order would give 29.07 here, blue's 0.114 *
    // 255, in place of red's 76.245.
    EXPECT_FLOAT_EQ(luma->values[0], 0.299f * 255.0f);
    EXPECT_NEAR(luma->values[0], 76.245f, 1e-4f);
    EXPECT_NEAR(luma->values[1], 29.07f, 1e-4f);
    EXPECT_NEAR(luma->values[2], 149.685f, 1e-4f);

    CameraFrame grey = described_frame(PixelFormat::Grey8, 2, 2);
    grey.bytes = {0, 17, 200, 255};
    // Grey levels become floats unchanged, on the same 0 to 255 scale as the weighted colours.
    EXPECT_EQ(frame_to_luma(grey)->values, (std::vector<float>{0.0f, 17.0f, 200.0f, 255.0f}));
}

TEST(FrameLuma, ReadsCompressedFramesThroughTheDecoder) {
    CameraFrame png = described_frame(PixelFormat::Png, 0, 0);
    // Three rows of two columns, with 0 x 0 stated on the frame, so the luma size can only come
    // from the PNG.
    png.bytes = cv_encode(cv::Mat(3, 2, CV_8UC1, cv::Scalar(77)), ".png");
    const std::optional<LumaImage> luma = frame_to_luma(png);
    ASSERT_TRUE(luma);
    EXPECT_EQ(luma->width, 2);
    EXPECT_EQ(luma->height, 3);
    EXPECT_EQ(luma->values, std::vector<float>(6, 77.0f));
}

}  // namespace
}  // namespace zavrin::camera
