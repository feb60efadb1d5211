/*
 * Checks the byte layout of two CDR messages, the camera frame's metadata and its compressed
 * image, and how their decoders treat damaged input. Most tests start from one sample frame,
 * change a field or a byte, and compare fixed offsets or the decoded result. Images the encoder
 * would not produce are built by hand and given to the reader. The offsets count the 4-byte CDR
 * header, while alignment is counted from the byte after it.
 */
#include "recording/camera_message_codec.hpp"
#include "recording/cdr_reader.hpp"
#include "recording/session_format.hpp"

#include <gtest/gtest.h>

namespace zavrin::recording {
namespace {

using camera::CameraFrame;
using camera::CameraStream;
using camera::PixelFormat;
using Bytes = std::vector<std::uint8_t>;

// Reads little-endian whatever the host's byte order. Nothing checks the range, so the caller must
// know that at + 3 lies inside the buffer.
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// The two times differ, and so do all eight bytes of the sequence number, so swapped fields, a
// wrong byte order or a cut-off value show up in a round trip.
CameraFrame sample_frame() {
    CameraFrame f;
    f.width = 1920;
    f.height = 1080;
    f.pixel_format = PixelFormat::Jpeg;
    f.camera_stream = CameraStream::Infrared;
    f.timestamp_source = camera::TimestampSource::HostArrival;
    f.exposure_time_s = 0.0125;
    f.gain_db = -3.5;
    f.frame_sequence = 0x1122334455667788ull;
    f.source_time_ns = 1'500'000'000;
    f.host_receive_time_ns = 1'600'000'000;
    f.clock_domain = 2;
    f.bytes = {0xFF, 0xD8, 0xFF, 0xD9};
    return f;
}

TEST(SessionFormatTest, SchemaTextsHaveTheirExactSizes) {
    EXPECT_EQ(compressed_image_schema_text().size(), 333u);
    EXPECT_EQ(camera_frame_metadata_schema_text().size(), 264u);
    // The closing newline is part of the exact size, so trimming the text would break both checks.
    EXPECT_EQ(compressed_image_schema_text().back(), '\n');
}

TEST(CameraCodecTest, MetadataRoundTripsIn68Bytes) {
    const CameraFrame f = sample_frame();
    const Bytes m = encode_camera_frame_metadata(f, 77);
    ASSERT_EQ(m.size(), 68u);
    // Bytes 00 01 mark the body as little-endian CDR; the fields begin at offset 4.
    EXPECT_EQ(m[0], 0x00);
    EXPECT_EQ(m[1], 0x01);
    EXPECT_EQ(m[4], 1);  // version
    EXPECT_EQ(u32_at(m, 8), 77u);
    // Eight-byte values align relative to the end of the header: offset 32 is 28 bytes into the
    // body, so four zeros bring it to 32, at offset 36. The remaining 32 bytes end the message at
    // 68.
    for (int i = 32; i < 36; ++i) EXPECT_EQ(m[i], 0) << "padding at " << i;
    const auto d = decode_camera_frame_metadata(m.data(), m.size());
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->image_message_sequence, 77u);
    EXPECT_EQ(d->frame.width, f.width);
    EXPECT_EQ(d->frame.height, f.height);
    EXPECT_EQ(d->frame.pixel_format, f.pixel_format);
    EXPECT_EQ(d->frame.camera_stream, f.camera_stream);
    EXPECT_EQ(d->frame.timestamp_source, f.timestamp_source);
    EXPECT_EQ(d->frame.clock_domain, f.clock_domain);
    EXPECT_EQ(d->frame.frame_sequence, f.frame_sequence);
    EXPECT_EQ(d->frame.source_time_ns, f.source_time_ns);
    EXPECT_EQ(d->frame.host_receive_time_ns, f.host_receive_time_ns);
    EXPECT_EQ(d->frame.exposure_time_s, f.exposure_time_s);
    EXPECT_EQ(d->frame.gain_db, f.gain_db);
    // The metadata does not carry the image itself; image_message_sequence, 77 here, is the number
    // it keeps for the image message.
    EXPECT_TRUE(d->frame.bytes.empty());
}

struct BadMetadata {
    const char* name;
    std::size_t at;  // byte to change; SIZE_MAX appends one byte
    std::uint8_t value;
};

class BadMetadataTest : public ::testing::TestWithParam<BadMetadata> {};

TEST_P(BadMetadataTest, IsRefused) {
    // Starts from a message that decodes, so the single altered or added byte is the only reason
    // for a refusal.
    Bytes m = encode_camera_frame_metadata(sample_frame(), 1);
    if (GetParam().at == SIZE_MAX)
        m.push_back(0);
    else
        m[GetParam().at] = GetParam().value;
    EXPECT_FALSE(decode_camera_frame_metadata(m.data(), m.size()).has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, BadMetadataTest,
                         ::testing::Values(BadMetadata{"version_2", 4, 2}, BadMetadata{"stream_3", 29, 3},
                                           BadMetadata{"format_4", 28, 4}, BadMetadata{"clock_3", 31, 3},
                                           BadMetadata{"trailing_byte", SIZE_MAX, 0},
                                           BadMetadata{"not_little_endian", 1, 0x00}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CameraCodecTest, MetadataShorterThanItsFieldsIsRefused) {
    const Bytes m = encode_camera_frame_metadata(sample_frame(), 1);
    // 0 and 3 bytes cannot hold the CDR header, 4 hold nothing else, 20 end among the fields, and
    // 67 lack just the last byte.
    for (std::size_t n : {0, 3, 4, 20, 67})
        EXPECT_FALSE(decode_camera_frame_metadata(m.data(), n).has_value()) << n;
}

TEST(CameraCodecTest, InfraredPngImageLayout) {
    CameraFrame f = sample_frame();
    f.pixel_format = PixelFormat::Png;
    f.source_time_ns = 1'700'000'000'123'456'789ull;
    f.bytes = {1, 2, 3, 4, 5};
    const Bytes b = encode_compressed_image(f, "infrared");
    // The nanosecond time is split into whole seconds and a remainder below one billion, each
    // stored in 32 bits.
    EXPECT_EQ(u32_at(b, 4), 1'700'000'000u);
    EXPECT_EQ(u32_at(b, 8), 123'456'789u);
    // String lengths count the terminating zero: 8 letters give 9. The text fills 16 to 23 and its
    // zero is at 24, so padding runs from 25 until the next length at 28.
    EXPECT_EQ(u32_at(b, 12), 9u);
    EXPECT_EQ(std::string(b.begin() + 16, b.begin() + 24), std::string("infrared"));
    EXPECT_EQ(b[25], 0);
    EXPECT_EQ(u32_at(b, 28), 4u);
    EXPECT_EQ(u32_at(b, 36), 5u);
    EXPECT_EQ(Bytes(b.begin() + 40, b.end()), f.bytes);
}

TEST(CameraCodecTest, ColourJpegDataOffsets) {
    CameraFrame f = sample_frame();
    f.camera_stream = CameraStream::Colour;
    const Bytes b = encode_compressed_image(f, "camera");
    EXPECT_EQ(u32_at(b, 4), 1u);  // 1.5 s
    EXPECT_EQ(u32_at(b, 8), 500'000'000u);
    // "camera" and its zero end at 22, the format's length stands at 24, and "jpeg" with its zero
    // fills 28 to 32. Padding then puts the data count at 36 and the four image bytes at 40 to 43.
    EXPECT_EQ(u32_at(b, 36), 4u);
    EXPECT_EQ(b.size(), 44u);
    const auto back = read_compressed_image_message(b.data(), b.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->pixel_format, PixelFormat::Jpeg);
    EXPECT_EQ(back->source_time_ns, 1'500'000'000u);
    // The image message has a single stamp, so the reader uses it for both times; the sample's
    // host time of 1.6 s does not survive.
    EXPECT_EQ(back->host_receive_time_ns, 1'500'000'000u);
    EXPECT_EQ(back->bytes, f.bytes);
}

TEST(CameraCodecTest, RawFormatsHaveNoImageMessage) {
    CameraFrame f = sample_frame();
    for (PixelFormat p : {PixelFormat::Grey8, PixelFormat::Bgr8}) {
        f.pixel_format = p;
        // An empty buffer is how the encoder reports that a pixel format has no image message.
        EXPECT_TRUE(encode_compressed_image(f, "camera").empty());
    }
}

// A CompressedImage payload built field by field.
Bytes image_message(std::int32_t sec, const std::string& format, const Bytes& data) {
    Bytes b{0, 1, 0, 0};
    // Pads to a multiple of 4 counted after the header, then writes the low byte first. After
    // "camera" the buffer holds 23 bytes, 19 of them body, so one zero is added. The header must
    // already be in place, or the subtraction would wrap.
    auto u32 = [&](std::uint32_t v) {
        while ((b.size() - 4) % 4) b.push_back(0);
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    };
    auto str = [&](const std::string& s) {
        u32(std::uint32_t(s.size() + 1));
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    };
    // The cast keeps the bit pattern, so -1 is stored as four 0xFF bytes.
    u32(std::uint32_t(sec));
    u32(5);
    str("camera");
    str(format);
    u32(std::uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

struct FormatCase {
    std::string format;
    // Empty where the reader must refuse the format.
    std::optional<PixelFormat> result;
};

class ImageFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ImageFormatTest, RecognisesFormatText) {
    const Bytes b = image_message(2, GetParam().format, {9, 9});
    const auto frame = read_compressed_image_message(b.data(), b.size());
    // Stops on a mismatch, so the expected format is dereferenced below only when it exists.
    ASSERT_EQ(frame.has_value(), GetParam().result.has_value());
    if (frame) {
        EXPECT_EQ(frame->pixel_format, *GetParam().result);
    }
}

// A longer description is accepted for the jpeg within it, while matching is case-sensitive: "PNG"
// is refused though "png" is read.
INSTANTIATE_TEST_SUITE_P(Formats, ImageFormatTest,
                         ::testing::Values(FormatCase{"jpeg", PixelFormat::Jpeg},
                                           FormatCase{"jpg", PixelFormat::Jpeg},
                                           FormatCase{"rgb8; jpeg compressed bgr8", PixelFormat::Jpeg},
                                           FormatCase{"png", PixelFormat::Png},
                                           FormatCase{"PNG", std::nullopt},
                                           FormatCase{"rgb8", std::nullopt}));

TEST(CdrReaderTest, EdgeCases) {
    // Empty image data: no frame.
    Bytes empty = image_message(1, "jpeg", {});
    EXPECT_FALSE(read_compressed_image_message(empty.data(), empty.size()).has_value());
    // Negative seconds: stamp 0.
    Bytes negative = image_message(-1, "jpeg", {1});
    // The helper also writes 5 nanoseconds, so a result of 0 shows that the whole stamp is
    // dropped, not just its seconds.
    EXPECT_EQ(read_compressed_image_message(negative.data(), negative.size())->source_time_ns, 0u);
    // Fewer than 4 bytes: invalid for every reader.
    EXPECT_FALSE(read_compressed_image_message(empty.data(), 3).has_value());
    CdrReader tiny(empty.data(), 3);
    EXPECT_FALSE(tiny.ok());
    // Truncated anywhere: no partial frame.
    Bytes full = image_message(1, "jpeg", {1, 2, 3});
    // The message ends with its last data byte, without padding, so even the longest cut, 42 of 43
    // bytes, leaves the count of 3 unmet.
    for (std::size_t n = 4; n < full.size(); ++n)
        EXPECT_FALSE(read_compressed_image_message(full.data(), n).has_value()) << n;
    // A string of length 1 reads as empty and advances 1 byte; length 0 reads as empty and keeps ok.
    Bytes strings{0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    CdrReader r(strings.data(), strings.size());
    EXPECT_EQ(r.read_string(), "");
    // Positions include the header: 4 for it, 4 for the length and 1 for the terminating zero make
    // 9.
    EXPECT_EQ(r.position(), 9u);
    EXPECT_EQ(r.read_string(), "");  // aligned to 12, length 0
    EXPECT_TRUE(r.ok());
    // The second length occupies 12 to 15, so the reader stands exactly at the end of the buffer,
    // which is not an error.
    EXPECT_EQ(r.position(), 16u);
    // A byte sequence whose count runs past the end fails.
    Bytes long_count{0, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    // The count reads as 2'147'483'647 with no bytes behind it.
    CdrReader l(long_count.data(), long_count.size());
    EXPECT_TRUE(l.read_bytes().empty());
    EXPECT_FALSE(l.ok());
    EXPECT_EQ(l.read_u8(), 0);  // every later read fails too
}

}  // namespace
}  // namespace zavrin::recording
