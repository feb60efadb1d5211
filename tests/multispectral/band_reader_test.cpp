// Reading Sequoia band files: refusals, both XMP forms checked by exiftool and read back, the
// metadata parsers and the lens and radiometry.

#include "band_fixture.hpp"
#include "multispectral/sequoia_band.hpp"
#include "multispectral/sequoia_projection.hpp"
#include "support/scratch_folder.hpp"
#include "support/shell_command.hpp"

#include "platform/text_trim.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>

namespace {

using namespace zavrin::camera;
using namespace zavrin::test_support;

// A classic little-endian TIFF, single strip, written byte by byte so the header may claim more
// than the file holds.
void write_raw_tiff(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                    std::uint32_t strip_bytes_claimed, std::uint32_t strip_bytes_present) {
    // The brace list keeps the zero byte, which a plain string literal would treat as its end.
    std::string bytes = {'I', 'I', 42, 0};
    // Both helpers append the value's bytes in host order, which matches the "II" mark on a
    // little-endian host.
    const auto u16 = [&](std::uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
    const auto u32 = [&](std::uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    // The directory follows the 8-byte header and the strip bytes really present, so 16 bytes put
    // it at offset 24. The claimed size plays no part in the layout.
    const std::uint32_t ifd = 8 + strip_bytes_present;
    u32(ifd);
    bytes.append(strip_bytes_present, '\x10');
    // TIFF wants directory entries in ascending tag order. The value 8 under tag 273 points at the
    // strip, right behind the header.
    const std::pair<std::uint16_t, std::uint32_t> shorts_and_longs[] = {
        {256, width}, {257, height}, {258, 16},
        {259, 1},     {262, 1},      {273, 8},
        {277, 1},     {278, height}, {279, strip_bytes_claimed}};
    u16(std::uint16_t(std::size(shorts_and_longs)));
    for (const auto& [tag, value] : shorts_and_longs) {
        const bool is_long = tag == 256 || tag == 257 || tag == 273 || tag == 278 || tag == 279;
        u16(tag);
        // Field type 4 is a 32-bit LONG and 3 a 16-bit SHORT; the count of one follows.
        u16(is_long ? 4 : 3);
        u32(1);
        if (is_long) {
            u32(value);
        } else {
            u16(std::uint16_t(value));
            // An entry's value field is four bytes wide, so a SHORT is padded to keep the next
            // entry aligned with where a reader looks for it.
            u16(0);
        }
    }
    // A zero offset to the next directory ends the chain.
    u32(0);
    std::ofstream(path, std::ios::binary) << bytes;
}

// One file that must be refused: write creates it at the given path, and error is the full text
// expected, not a part of it.
struct RefusalCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> write;
    const char* error;
};

class BandRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(BandRefusal, GivesTheReasonAndNoBand) {
    ScratchFolder scratch;
    // An empty path means there is no folder to write in, so the test stops before it touches the
    // disk.
    ASSERT_FALSE(scratch.path().empty());
    const auto path = scratch.path() / "band.tif";
    GetParam().write(path);
    // Both modes must give the same reason, so a metadata-only read is also expected to notice a
    // strip that is too short for its image.
    for (const auto content : {BandContent::metadata_and_pixels, BandContent::metadata_only}) {
        const auto result = read_sequoia_band(path, content);
        EXPECT_FALSE(result.band.has_value());
        EXPECT_EQ(result.error, GetParam().error);
    }
}

// Leaves the pixels empty, so the file gets the writer's ramp, and adds complete EXIF data. Tests
// that change one property afterwards can put the outcome down to that property.
BandFile with_xmp(std::vector<XmpKey> keys, XmpForm form = XmpForm::attributes) {
    BandFile file;
    file.xmp = make_xmp_packet(keys, form);
    file.exif = sequoia_exif();
    return file;
}

// The two raw TIFFs carry no XMP either, yet their expected errors are about size and rows, so
// those checks have to come before the search for the packet.
const RefusalCase kRefusals[] = {
    {"TextFile", [](const auto& p) { std::ofstream(p) << "not an image"; }, "not a readable TIFF"},
    {"EightBit",
     [](const auto& p) {
         // The keys are complete, which leaves the bit depth as the one reason to refuse the file.
         auto f = with_xmp(sequoia_band_keys("NIR", "id"));
         f.bits = 8;
         write_band_file(p, f);
     },
     "not a single-channel 16-bit band image"},
    {"ThreeSamples",
     [](const auto& p) {
         // Bits stay at 16 here, so the sample count alone must lead to the refusal.
         auto f = with_xmp(sequoia_band_keys("NIR", "id"));
         f.samples = 3;
         write_band_file(p, f);
     },
     "not a single-channel 16-bit band image"},
    // 40000 x 40000 claimed over 16 bytes: refused before 3.2 GB are asked for, and said so.
    {"Oversized", [](const auto& p) { write_raw_tiff(p, 40000, 40000, 16, 16); },
     "image size 40000 x 40000 is larger than any band image (at most 67108864 pixels)"},
    // 4000 x 4000 is a plausible size, but the strip holds 16 bytes of the 32 MB it needs.
    {"StripShorterThanImage", [](const auto& p) { write_raw_tiff(p, 4000, 4000, 32000000, 16); },
     "unreadable row 0"},
    {"NoXmp",
     [](const auto& p) {
         // EXIF data is present, so it must not be enough to pass for a Sequoia band without the
         // packet.
         BandFile f;
         f.exif = sequoia_exif();
         write_band_file(p, f);
     },
     "no XMP packet: not a Sequoia band"},
    {"NoCaptureIdentity",
     [](const auto& p) {
         // The band name is there and the capture id is missing; one of the two is not enough.
         write_band_file(p, with_xmp({{"BandName", {"NIR"}}}));
     },
     "XMP has no Camera:BandName / Camera:CaptureUUID: not a Sequoia band"},
    {"EmptyBandName",
     [](const auto& p) {
         // Both keys exist, but an empty name has to count as a missing one.
         write_band_file(p, with_xmp({{"BandName", {""}}, {"CaptureUUID", {"x"}}}));
     },
     "XMP has no Camera:BandName / Camera:CaptureUUID: not a Sequoia band"},
};
// The case names become part of the test names, so they must be unique and hold letters, digits or
// underscores only.
INSTANTIATE_TEST_SUITE_P(Files, BandRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// What exiftool prints as "Tag : value" lines, by tag.
std::map<std::string, std::string> exiftool_tags(const std::filesystem::path& path) {
    std::map<std::string, std::string> tags;
    // The -s option prints tag names instead of descriptions and -n prints plain numbers instead
    // of formatted values, which the comparisons rely on. If the command gives no output object,
    // the map stays empty, and callers assert on that.
    const auto output = run_command("exiftool -s -n " + shell_quote(path.string()) + " 2>/dev/null");
    if (!output) return tags;
    std::size_t start = 0;
    while (start < output->size()) {
        const auto end = output->find('\n', start);
        // On a last line without a newline, end is npos and the length is larger than what
        // remains, so substr takes the rest of the text.
        const std::string line = output->substr(start, end - start);
        // Splits at the first colon with a blank on both sides, so the colons within "2018:04:13
        // 08:06:58" stay in the value. Lines without such a colon are passed over, and a tag
        // printed twice keeps its last value.
        if (const auto colon = line.find(" : "); colon != std::string::npos) {
            tags[std::string(zavrin::platform::trim_whitespace(line.substr(0, colon)))] =
                std::string(zavrin::platform::trim_whitespace(line.substr(colon + 3)));
        }
        // Without this exit, npos + 1 would wrap to 0 and the loop would start over for ever.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return tags;
}

class BandRoundTrip : public ::testing::TestWithParam<XmpForm> {};

// Writes one band in the form under test and checks it twice, first with exiftool as an
// independent reader and then with read_sequoia_band. An error shared by the fixture and the
// reader would otherwise go unnoticed.
TEST_P(BandRoundTrip, ExiftoolAndOurReaderSeeTheSameBand) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const auto path = scratch.path() / "IMG_0001_NIR.TIF";
    auto keys = sequoia_band_keys("NIR", "capture-1");
    // The exponents are read in pairs, x before y: (0,0), (1,0) and (0,2). They go with the
    // coefficients 1, 0.5 and -0.25 of the next key, which makes three terms.
    keys.push_back({"VignettingPolynomial2DName", {"0", "0", "1", "0", "0", "2"}});
    keys.push_back({"VignettingPolynomial2D", {"1", "0.5", "-0.25"}});
    // Replaces the zero angles of the standard set by position. Three different values show up a
    // swapped order, which zeros would hide.
    keys[9] = {"RigRelatives", {"1", "2", "3"}};
    BandFile file = with_xmp(keys, GetParam());
    ASSERT_TRUE(write_band_file(path, file));

    auto tags = exiftool_tags(path);
    ASSERT_FALSE(tags.empty()) << "exiftool did not read " << path;
    // Looking up an absent tag yields an empty string, so a missing tag fails the comparison with
    // a readable message.
    EXPECT_EQ(tags["BandName"], "NIR");
    EXPECT_EQ(tags["CaptureUUID"], "capture-1");
    EXPECT_EQ(tags["BitsPerSample"], "16");
    // EXIF rationals hold single-precision values here, so 0.01 s comes back as 0.00999999978.
    EXPECT_NEAR(std::stod(tags["ExposureTime"]), 0.01, 1e-8);
    EXPECT_EQ(tags["FNumber"], "2");
    EXPECT_EQ(tags["ISO"], "100");
    EXPECT_EQ(tags["FocalPlaneXResolution"], "4");
    EXPECT_EQ(tags["FocalPlaneResolutionUnit"], "4");
    EXPECT_EQ(tags["DateTimeOriginal"], "2018:04:13 08:06:58");
    EXPECT_EQ(tags["SubSecTimeOriginal"], "123");

    const auto result = read_sequoia_band(path);
    ASSERT_TRUE(result.band) << result.error;
    const SequoiaBand& band = *result.band;
    EXPECT_EQ(band.path, path);
    EXPECT_EQ(band.band_name, "NIR");
    EXPECT_EQ(band.capture_id, "capture-1");
    EXPECT_EQ(band.central_wavelength, 660.0);
    EXPECT_EQ(band.wavelength_fwhm, 40.0);
    EXPECT_EQ(band.black_current, 12.5);
    EXPECT_EQ(band.band_gain, 2.0);
    EXPECT_EQ(band.sensor_temperature, 31.5);
    ASSERT_TRUE(band.irradiance);
    EXPECT_EQ(*band.irradiance, 0.8);
    ASSERT_TRUE(band.sensor_model);
    EXPECT_EQ(*band.sensor_model, (std::array<double, 3>{0.5, 100.0, 0.0}));
    EXPECT_EQ(band.width, 16u);
    EXPECT_EQ(band.height, 12u);
    ASSERT_EQ(band.pixels.size(), 16u * 12u);
    EXPECT_EQ(band.pixels[0], 1000);
    // Row 5, column 7 of the ramp; an interior pixel that would differ if rows or columns were
    // mixed up.
    EXPECT_EQ(band.pixels[5 * 16 + 7], 1000 + 50 + 7);
    EXPECT_NEAR(band.exposure_s, 0.01, 1e-9);
    EXPECT_EQ(band.f_number, 2.0);
    EXPECT_EQ(band.iso_speed, 100.0);
    // The date is 1523606818 seconds after 1970 in UTC, and the sub-second text "123" adds 123000
    // microseconds.
    EXPECT_EQ(band.capture_time_us, 1523606818123000);
    EXPECT_EQ(band.rig_relatives_deg, (std::array<double, 3>{1.0, 2.0, 3.0}));
    ASSERT_EQ(band.vignetting_terms.size(), 3u);
    // The last term has unequal powers and a negative coefficient, so swapped powers or a lost
    // sign would be seen.
    EXPECT_EQ(band.vignetting_terms[2].x_power, 0.0);
    EXPECT_EQ(band.vignetting_terms[2].y_power, 2.0);
    EXPECT_EQ(band.vignetting_terms[2].coefficient, -0.25);
    EXPECT_TRUE(band.lens.valid());
    // The principal point of 2 by 1.5 is scaled by 4 pixels per millimetre, which gives 8 and 6.
    EXPECT_EQ(band.lens.cx, 8.0);
    EXPECT_EQ(band.lens.cy, 6.0);
    EXPECT_EQ(band.lens.polynomial[1], 10.0);

    // A metadata-only read keeps the same band without pixels until they are asked for.
    auto metadata = read_sequoia_band(path, BandContent::metadata_only);
    ASSERT_TRUE(metadata.band);
    EXPECT_TRUE(metadata.band->pixels.empty());
    // Pixel (3, 3) lies inside the image, so the missing value is due to the pixels not being
    // loaded.
    EXPECT_FALSE(metadata.band->radiance(3, 3).has_value());
    // An empty string is the success result; otherwise the function returns the reason as text.
    EXPECT_EQ(load_band_pixels(*metadata.band), "");
    EXPECT_EQ(metadata.band->pixels, band.pixels);
}
INSTANTIATE_TEST_SUITE_P(XmpForms, BandRoundTrip, ::testing::Values(XmpForm::attributes, XmpForm::elements),
                         [](const auto& info) {
                             return info.param == XmpForm::attributes ? "Attributes" : "Elements";
                         });

// The two numbers to write into the EXIF tags and the sensitivity the reader must report for them.
struct IsoCase {
    const char* name;
    std::uint16_t ratings;  // ISOSpeedRatings (0x8827), 0: not written
    std::uint32_t speed;    // ISOSpeed (0x8833), 0: not written
    double iso;
};

class BandIso : public ::testing::TestWithParam<IsoCase> {};

// The sensitivity comes from whichever of the two EXIF tags the camera wrote; exiftool confirms
// that the file holds the tags the case names.
TEST_P(BandIso, ComesFromEitherExifTag) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const auto path = scratch.path() / "band.tif";
    BandFile file = with_xmp(sequoia_band_keys("NIR", "c"));
    // with_xmp has set exif, so it can be dereferenced here without a check.
    file.exif->iso = GetParam().ratings;
    file.exif->iso_speed = GetParam().speed;
    ASSERT_TRUE(write_band_file(path, file));
    auto tags = exiftool_tags(path);
    ASSERT_FALSE(tags.empty()) << "exiftool did not read " << path;
    // exiftool must list ISO exactly when the ratings tag was written, which proves that a zero
    // really left the tag out.
    EXPECT_EQ(tags.contains("ISO"), GetParam().ratings != 0);
    if (GetParam().speed != 0) {
        EXPECT_EQ(tags["ISOSpeed"], std::to_string(GetParam().speed));
    }

    const auto result = read_sequoia_band(path);
    ASSERT_TRUE(result.band) << result.error;
    EXPECT_EQ(result.band->iso_speed, GetParam().iso);
}

// The ratings tag wins when both are present, so 400 and 200 give 400. At 65535, the largest
// 16-bit value, the other tag is used instead, and with neither tag the result is 0.
INSTANTIATE_TEST_SUITE_P(Tags, BandIso,
                         ::testing::Values(IsoCase{"RatingsOnly", 100, 0, 100.0},
                                           IsoCase{"StandardTagOnly", 0, 200, 200.0},
                                           IsoCase{"BothAgreeingOrNot", 400, 200, 400.0},
                                           // The ratings tag saturates; the standard tag holds the value.
                                           IsoCase{"RatingsSaturated", 65535, 102400, 102400.0},
                                           IsoCase{"Neither", 0, 0, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BandPixels, CompressedStripsReadLikeRawOnes) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    auto file = with_xmp(sequoia_band_keys("Red", "c"));
    ASSERT_TRUE(write_band_file(scratch.path() / "raw.tif", file));
    // The same description is written again with the compression as its one change, so the pixel
    // vectors must match exactly.
    file.compression = COMPRESSION_LZW;
    ASSERT_TRUE(write_band_file(scratch.path() / "lzw.tif", file));
    const auto raw = read_sequoia_band(scratch.path() / "raw.tif");
    const auto lzw = read_sequoia_band(scratch.path() / "lzw.tif");
    ASSERT_TRUE(raw.band && lzw.band) << lzw.error;
    EXPECT_EQ(lzw.band->pixels, raw.band->pixels);
}

// A band read without pixels keeps its path and size, and its file may change before the pixels
// are loaded. The reload must compare the sizes and refuse, because pixels of another width would
// not fit the stored metadata.
TEST(BandPixels, ReloadRefusesAFileThatChangedSize) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const auto path = scratch.path() / "band.tif";
    ASSERT_TRUE(write_band_file(path, with_xmp(sequoia_band_keys("Red", "c"))));
    auto band = read_sequoia_band(path, BandContent::metadata_only).band;
    ASSERT_TRUE(band);
    auto bigger = with_xmp(sequoia_band_keys("Red", "c"));
    // Going from 16 to 20 columns changes the size while the file remains a valid band, so no
    // other check can be the one that refuses it.
    bigger.width = 20;
    ASSERT_TRUE(write_band_file(path, bigger));
    EXPECT_EQ(load_band_pixels(*band), "the image size changed since it was read");
    // A refused reload must leave the band without pixels, not with some of the new file's rows.
    EXPECT_TRUE(band->pixels.empty());
}

struct FocalPlaneCase {
    const char* name;
    std::optional<std::uint16_t> unit;  // nothing: no EXIF directory at all
    double resolution;
    std::optional<double> cx;  // nothing: the lens stays invalid
};

class FocalPlane : public ::testing::TestWithParam<FocalPlaneCase> {};

// Varies the EXIF resolution and its unit while the principal point in the packet stays the same.
// Where the unit is unknown or the EXIF data absent, the band is still read, but its lens must be
// marked invalid.
TEST_P(FocalPlane, ScalesThePrincipalPoint) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const auto path = scratch.path() / "band.tif";
    BandFile file = with_xmp(sequoia_band_keys("Green", "c"));
    if (GetParam().unit) {
        file.exif->focal_plane_unit = *GetParam().unit;
        file.exif->focal_plane_x_resolution = GetParam().resolution;
    } else {
        file.exif.reset();
    }
    ASSERT_TRUE(write_band_file(path, file));
    const auto band = read_sequoia_band(path).band;
    ASSERT_TRUE(band);
    EXPECT_EQ(band->lens.valid(), GetParam().cx.has_value());
    if (GetParam().cx) {
        EXPECT_NEAR(band->lens.cx, *GetParam().cx, 1e-6);  // the resolution is a single-precision rational
    }
    // The capture time comes from EXIF as well, so it is missing without that directory. An
    // unknown focal-plane unit spoils the lens alone and leaves the time in place.
    EXPECT_EQ(band->capture_time_us.has_value(), GetParam().unit.has_value());
}

// The first three rows state one resolution in different units: 4 per millimetre is 40 per
// centimetre and 4 x 25.4 = 101.6 per inch. All of them must therefore put the centre at 2 x 4 =
// 8.
const FocalPlaneCase kFocalPlanes[] = {
    {"Millimetre", 4, 4.0, 8.0},
    {"Centimetre", 3, 40.0, 8.0},
    {"Inch", 2, 101.6, 8.0},
    {"UnknownUnit", 5, 4.0, std::nullopt},
    {"NoExif", std::nullopt, 0.0, std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Units, FocalPlane, ::testing::ValuesIn(kFocalPlanes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RealMultispectralTiff, AnotherCamerasBandIsRefusedForItsMissingCaptureIdentity) {
    const std::filesystem::path path =
        std::filesystem::path(ZAVRIN_TESTDATA_DIR) / "tiff-multispectral/micasense-rededge/IMG_0001_4.tif";
    // A missing test file stops the test here, so it cannot be mistaken for the refusal checked
    // below.
    ASSERT_TRUE(std::filesystem::exists(path));
    const auto result = read_sequoia_band(path);
    EXPECT_FALSE(result.band);
    EXPECT_EQ(result.error, "XMP has no Camera:BandName / Camera:CaptureUUID: not a Sequoia band");

    // Its packet still reads with the same key lookups: element forms, rdf:Seq lists.
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint32_t size = 0;
    void* data = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_XMLPACKET, &size, &data), 1);
    // The packet comes with a length and need not end in a zero byte, so the string is built from
    // both. The memory belongs to libtiff; the copy does not depend on the handle.
    const std::string packet(static_cast<const char*>(data), size);
    // The band name is present, so of the two keys named in the error it is the capture id that
    // this file lacks.
    EXPECT_EQ(xmp_value(packet, "Camera:BandName"), "NIR");
    EXPECT_EQ(xmp_number(packet, "Camera:CentralWavelength"), 840.0);
    EXPECT_EQ(xmp_number(packet, "Camera:Irradiance"), 0.41153082251548767);
    // A missing key turns into an empty text and then an empty list, which fails the comparison
    // without dereferencing an empty optional.
    EXPECT_EQ(parse_number_list(xmp_value(packet, "Camera:PrincipalPoint").value_or("")),
              (std::vector<double>{2.43293, 1.82685}));
    EXPECT_EQ(parse_number_list(xmp_value(packet, "Camera:VignettingPolynomial").value_or("")).size(), 6u);
    // Has to run while the image directory is current, that is, before the EXIF directory is read
    // below.
    EXPECT_EQ(read_tiff_real(tif, TIFFTAG_XRESOLUTION).has_value(), false);  // not stored in this file
    // This camera writes its sensitivity only in the standard ISOSpeed tag.
    toff_t exif = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif), 1);
    // Makes the EXIF directory the handle's current one, which is where read_iso_speed then finds
    // its tag.
    ASSERT_TRUE(TIFFReadEXIFDirectory(tif, exif));
    EXPECT_EQ(read_iso_speed(tif), 100.0);
    TIFFClose(tif);
}

// A piece of packet text and what xmp_value must find in it; no value means that the key counts as
// absent.
struct XmpCase {
    const char* name;
    std::string packet;
    std::optional<std::string> value;
};

class XmpValue : public ::testing::TestWithParam<XmpCase> {};

// The key is fixed, so the packets in the table differ in how they store RigRelatives or leave it
// out.
TEST_P(XmpValue, FindsTheKeysText) {
    EXPECT_EQ(xmp_value(GetParam().packet, "Camera:RigRelatives"), GetParam().value);
}

// Text is expected back trimmed, and list items joined by commas whatever blanks surround them, so
// attribute and element forms yield the same string. An attribute that opens without a closing
// quote gives nothing, even when a complete element follows it.
const XmpCase kXmpCases[] = {
    {"Attribute", R"(<d Camera:RigRelatives=" 1,2,3 "/>)", "1,2,3"},
    {"AttributeWithoutClosingQuoteHidesElement",
     "<d Camera:RigRelatives=\"1,2 <Camera:RigRelatives>4</Camera:RigRelatives>", std::nullopt},
    {"AttributeAtEndOfPacket", "<d Camera:RigRelatives=\"", std::nullopt},
    {"ElementSeq",
     "<Camera:RigRelatives><rdf:Seq><rdf:li> 1 </rdf:li><rdf:li>2</rdf:li><rdf:li>3</rdf:li></rdf:Seq>"
     "</Camera:RigRelatives>",
     "1,2,3"},
    {"ElementItemWithAttributes", R"(<Camera:RigRelatives><rdf:li x="y">7</rdf:li></Camera:RigRelatives>)",
     "7"},
    {"ElementPlain", "<Camera:RigRelatives>\n 5 \n</Camera:RigRelatives>", "5"},
    {"ElementUnclosed", "<Camera:RigRelatives>5", std::nullopt},
    {"Absent", "<Camera:BandName>NIR</Camera:BandName>", std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Packets, XmpValue, ::testing::ValuesIn(kXmpCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmpNumbers, ListsAndSingleNumbers) {
    // One comma at the end is accepted, but an empty item anywhere else makes the whole list empty
    // instead of shortening it: "1,2," gives two numbers and "1,2,," none. A leading plus sign and
    // hexadecimal are refused too.
    const std::pair<std::string, std::vector<double>> lists[] = {
        {"1, 2 ,3", {1, 2, 3}},
        {"1,2,", {1, 2}},
        {"1,,2", {}},
        {",1", {}},
        {"1 2", {}},
        {"", {}},
        {"+1", {}},
        {"0x10", {}},
        {"-2.5e3", {-2500}},
        {"1,2,,", {}},
    };
    for (const auto& [text, expected] : lists) EXPECT_EQ(parse_number_list(text), expected) << text;
    // A key that holds two numbers has no single value, so the result is nothing and not the first
    // of them.
    EXPECT_EQ(xmp_number(R"(Camera:BandGain="1,2")", "Camera:BandGain"), std::nullopt);
    // Zero is a real reading and must stay distinct from an absent or unreadable one.
    EXPECT_EQ(xmp_number(R"(Camera:Irradiance="0")", "Camera:Irradiance"), 0.0);
    EXPECT_EQ(xmp_number(R"(Camera:Irradiance="abc")", "Camera:Irradiance"), std::nullopt);
}

TEST(ExifTime, ReadsCalendarDatesAsUtcMicroseconds) {
    // The sub-second text is a decimal fraction: "5" means 500000 microseconds, and "1234567" is
    // cut, not rounded, to 123456. Times before 1970 and days that do not exist give nothing. 2000
    // is a leap year and 1900 is not, which tests the century rule.
    const std::tuple<const char*, const char*, std::optional<std::int64_t>> cases[] = {
        {"2018:04:13 08:06:58", "123", 1523606818123000},
        {"2018:04:13 08:06:58", " 5 ", 1523606818500000},
        {"2018:04:13 08:06:58", "1234567", 1523606818123456},
        {"2018:04:13 08:06:58", "", 1523606818000000},
        {"1970:01:01 00:00:00", "", 0},
        {"2020:02:29 00:00:00", "", 1582934400000000},
        {"2000:02:29 00:00:00", "", 951782400000000},
        {"1969:12:31 23:59:59", "", std::nullopt},
        {"2019:02:29 00:00:00", "", std::nullopt},
        {"1900:02:29 00:00:00", "", std::nullopt},
        {"2018:13:01 00:00:00", "", std::nullopt},
        {"2018:04:13 08:06", "", std::nullopt},
        {"2018:04:13 -1:06:58", "", std::nullopt},
        {"2018:04:13 xx:06:58", "", std::nullopt},
    };
    for (const auto& [date, sub, expected] : cases)
        EXPECT_EQ(parse_exif_time_us(date, sub), expected) << date << sub;
}

// The affine matrix has off-diagonal terms and the polynomial has higher powers, so the inverse
// cannot succeed by treating the lens as a plain scale. The centre is the middle of the 160 x 120
// image.
SequoiaLens test_lens() {
    SequoiaLens lens;
    lens.affine = {1.1, 0.05, -0.02, 0.95};
    lens.polynomial = {0.0, 100.0, 8.0, -4.0};
    lens.cx = 80.0;
    lens.cy = 60.0;
    lens.width = 160;
    lens.height = 120;
    return lens;
}

TEST(SequoiaLensModel, ProjectAndUnprojectAgree) {
    const SequoiaLens lens = test_lens();
    // A point on the optical axis must land exactly on the centre, and the centre must lead back
    // to the axis; no tolerance is given.
    EXPECT_EQ(lens.project({0, 0, 1}), Eigen::Vector2d(80, 60));
    EXPECT_EQ(lens.unproject({80, 60}), Eigen::Vector3d(0, 0, 1));
    // Points beside or behind the camera, with z at zero or below, have no pixel.
    EXPECT_FALSE(lens.project({0.1, 0.1, 0.0}));
    EXPECT_FALSE(lens.project({0.1, 0.1, -1.0}));
    EXPECT_FALSE(lens.project({10.0, 0.0, 0.1}));  // lands right of the image
    for (const Eigen::Vector3d& point : {Eigen::Vector3d(0.3, -0.2, 1.0), Eigen::Vector3d(-1.0, 0.5, 2.0),
                                         Eigen::Vector3d(0.01, 0.02, 5.0)}) {
        // The points lie at different depths. unproject returns a direction of length one, so the
        // original point has to be normalized before the comparison.
        const auto pixel = lens.project(point);
        ASSERT_TRUE(pixel);
        const auto ray = lens.unproject(*pixel);
        ASSERT_TRUE(ray);
        EXPECT_LT((*ray - point.normalized()).norm(), 1e-9);
    }
    SequoiaLens flat = lens;
    // Without its linear coefficient the lens counts as invalid, although higher terms remain, and
    // unproject must then give nothing.
    flat.polynomial[1] = 0.0;
    EXPECT_FALSE(flat.valid());
    EXPECT_FALSE(flat.unproject({90, 60}));
    SequoiaLens singular = lens;
    // The determinant is 1 x 4 - 2 x 2 = 0, so the matrix cannot be inverted.
    singular.affine = {1, 2, 2, 4};
    EXPECT_FALSE(singular.valid());
}

TEST(SequoiaRadiometry, RadianceAndVignetting) {
    SequoiaBand band;
    band.width = 4;
    band.height = 2;
    band.pixels = {100, 200, 300, 400, 50, 100, 150, 200};
    band.sensor_model = std::array<double, 3>{0.5, 100.0, 0.0};
    band.exposure_s = 0.01;
    band.iso_speed = 100.0;
    band.f_number = 2.0;
    // Without terms the vignetting factor is 1, so it leaves the radiance unchanged.
    EXPECT_EQ(band.vignetting(3, 1), 1.0);
    // The black level is 100, the f-number squared is 4, and exposure times sensitivity is 0.01 x
    // 100 = 1. The result is 100 x 4 / 0.5 = 800.
    EXPECT_EQ(band.radiance(1, 0), (200.0 - 100.0) * 4.0 / 0.5);
    EXPECT_EQ(band.radiance(0, 1), (50.0 - 100.0) * 4.0 / 0.5);  // below the black level stays negative
    // Columns run from 0 to 3 and rows from 0 to 1, so these two lie just outside.
    EXPECT_FALSE(band.radiance(4, 0));
    EXPECT_FALSE(band.radiance(0, -1));
    band.vignetting_terms = {{1.0, 0.0, 2.0}, {0.0, 1.0, 1.0}};  // V = 2 x / 4 + y / 2
    // At column 2, row 1 this is 2 x 2 / 4 + 1 / 2 = 1.5; coordinates are divided by width and
    // height before the powers apply.
    EXPECT_EQ(band.vignetting(2, 1), 1.5);
    EXPECT_EQ(band.radiance(2, 1), (150.0 - 100.0) * 4.0 / 0.5 / 1.5);
    EXPECT_FALSE(band.radiance(0, 0));  // V = 0 there
    // The projection's whole-image plane holds exactly the positive radiances.
    band.vignetting_terms.push_back({0.5, 2.0, 0.3});
    const auto plane = band_radiance_plane(band);
    for (std::int32_t row = 0; row < 2; ++row) {
        for (std::int32_t column = 0; column < 4; ++column) {
            const auto value = band.radiance(column, row);
            const float stored = plane[std::size_t(row) * 4 + column];
            // Zero counts as not positive: the pixel at column 1, row 1 equals the black level of
            // 100, so the plane must hold NaN there. The same goes for the negative value to its
            // left.
            if (value && *value > 0) {
                EXPECT_EQ(stored, static_cast<float>(*value)) << column << "," << row;
            } else {
                EXPECT_TRUE(std::isnan(stored)) << column << "," << row;
            }
        }
    }
    // Back to the terms under which pixel (2, 1) had a radiance above, so the zero exposure is
    // what takes it away.
    band.vignetting_terms.pop_back();
    band.exposure_s = 0.0;
    EXPECT_FALSE(band.radiance(2, 1));
}

// All angles zero must give the identity. With 90 degrees about z, a turn by the plain angle would
// take the x axis to (0, 1, 0); the expected (0, -1, 0) fixes the opposite sense.
TEST(SequoiaRigRotation, TurnsByTheNegatedAngles) {
    SequoiaBand band;
    EXPECT_TRUE(band.rig_rotation().isIdentity());
    band.rig_relatives_deg = {0.0, 0.0, 90.0};
    const Eigen::Vector3d turned = band.rig_rotation() * Eigen::Vector3d::UnitX();
    // Compared with a tolerance because the cosine of 90 degrees is not exactly zero in floating
    // point.
    EXPECT_LT((turned - Eigen::Vector3d(0, -1, 0)).norm(), 1e-12);
}

}  // namespace
