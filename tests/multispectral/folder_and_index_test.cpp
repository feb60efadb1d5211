// Still folders grouped into captures, and the NDVI/NDRE rasters written from them, read back
// by tiffinfo and GDAL.

#include "band_fixture.hpp"
#include "multispectral/index_rasters.hpp"
#include "multispectral/sequoia_folder.hpp"
#include "support/scratch_folder.hpp"
#include "support/shell_command.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

using namespace zavrin::camera;
using namespace zavrin::test_support;

// Writes small Sequoia stills into a scratch folder and checks them through each stage: the scan
// that groups files into captures, the normalized difference of two bands resampled onto the Green
// band's grid, and the float TIFFs holding the result. Expected pixels are recomputed here from
// the raw ramps through `image` and `radiance`, so fixture and expectation share one definition.
// Finished rasters are read back by tools other than the writer. Scans carry metadata only, so
// pixels have to be loaded before bands are combined directly.
std::vector<std::string> capture_ids(const SequoiaFolderScan& scan) {
    std::vector<std::string> ids;
    for (const auto& capture : scan.captures) ids.push_back(capture.capture_id);
    return ids;
}

// Extensions match in any letter case, but must end the name. Files that must be ignored carry
// identity "C", so reading one by mistake would show up as a third capture.
TEST(SequoiaFolder, GroupsTiffFilesByCaptureIdentity) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const auto& dir = scratch.path();
    ASSERT_TRUE(write_sequoia_band(dir / "a.tif", "Green", "B"));
    ASSERT_TRUE(write_sequoia_band(dir / "b.TIFF", "NIR", "A"));
    ASSERT_TRUE(write_sequoia_band(dir / "c.Tif", "Red", "B"));
    ASSERT_TRUE(write_sequoia_band(dir / "Z.tif", "Red edge", "B"));  // upper case sorts before lower
    ASSERT_TRUE(write_sequoia_band(dir / "d.tiff.bak", "NIR", "C"));
    ASSERT_TRUE(write_sequoia_band(dir / "e.TIF.part", "NIR", "C"));
    // A folder whose name looks like a still is neither reported as unreadable nor searched, hence
    // the valid band placed inside it.
    std::filesystem::create_directory(dir / "f.TIF");
    ASSERT_TRUE(write_sequoia_band(dir / "f.TIF" / "inner.tif", "NIR", "C"));
    std::ofstream(dir / "g.jpg") << "jpeg";
    ASSERT_TRUE(write_sequoia_band(dir / "h.tif", "NIR", "", nullptr));
    std::ofstream(dir / "i.tif") << "text";

    const SequoiaFolderScan scan = scan_sequoia_folder(dir);
    EXPECT_EQ(capture_ids(scan), (std::vector<std::string>{"A", "B"}));
    // Stops here on a wrong count, because `captures[1]` is indexed below.
    ASSERT_EQ(scan.captures.size(), 2u);
    std::vector<std::string> names;
    for (const auto& band : scan.captures[1].bands) names.push_back(band.path.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"Z.tif", "a.tif", "c.Tif"}));
    EXPECT_TRUE(scan.captures[1].bands[0].pixels.empty()) << "the scan keeps metadata only";
    EXPECT_EQ(scan.problems, (std::vector<std::string>{
                                 "h.tif: XMP has no Camera:BandName / Camera:CaptureUUID: not a Sequoia band",
                                 "i.tif: not a readable TIFF"}));
    // Band names are matched exactly, including case. The pointer returned leads into the
    // capture's own `bands`, so it is good only as long as that capture lives.
    EXPECT_NE(scan.captures[1].find_band("Red edge"), nullptr);
    EXPECT_EQ(scan.captures[1].find_band("red edge"), nullptr);
    EXPECT_EQ(scan.captures[1].find_band("Red"), &scan.captures[1].bands[2]);

    std::filesystem::create_directory(dir / "empty");
    // A missing path, a path to a plain file and an empty folder all give an empty scan with no
    // problem line.
    for (const auto& empty : {dir / "missing", dir / "a.tif", dir / "empty"}) {
        const auto nothing = scan_sequoia_folder(empty);
        EXPECT_TRUE(nothing.captures.empty());
        EXPECT_TRUE(nothing.problems.empty());
    }
}

// The float raster as libtiff reads it back.
std::vector<float> read_float_tiff(const std::filesystem::path& path, std::uint32_t& width,
                                   std::uint32_t& height) {
    std::vector<float> values;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    // On failure the caller gets an empty vector and its `width` and `height` stay as they were,
    // so callers set them to zero first.
    if (tif == nullptr) return values;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // One float per pixel, row after row. The scanline reads below rely on this: each fills
    // exactly `width` floats, which holds for a single 32-bit sample per pixel.
    values.resize(std::size_t(width) * height);
    for (std::uint32_t r = 0; r < height; ++r)
        TIFFReadScanline(tif, values.data() + std::size_t(r) * width, r, 0);
    TIFFClose(tif);
    return values;
}

// Raw values of the fixture bands: the NIR ramp 1000 + 10 row + column, Red 300 + column.
std::uint16_t nir_raw(int column, int row) {
    return std::uint16_t(1000 + 10 * row + column);
}
// The row is unused but kept in the signature, so that `image` can take this function and
// `nir_raw` through the same pointer type.
std::uint16_t red_raw(int column, int /*row*/) {
    return std::uint16_t(300 + column);
}

// Row-major, 16 columns by 12 rows, so pixel (7, 5) sits at index 5 * 16 + 7 = 87. The tests index
// rasters the same way.
std::vector<std::uint16_t> image(std::uint16_t (*raw)(int, int)) {
    std::vector<std::uint16_t> pixels;
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 16; ++c) pixels.push_back(raw(c, r));
    return pixels;
}

// Radiance of the fixture's sensor model (0.5, 100, 0), exposure 0.01 s, ISO 100, f/2.
double radiance(double raw) {
    // The constants reduce to a factor of 8: raw 1057 gives 957 * 8 = 7656 and raw 307 gives 207 *
    // 8 = 1656.
    return (raw - 100.0) * 2.0 * 2.0 / (0.5 * 0.01 * 100.0);
}

// GoogleTest builds a new fixture object for each test, so one test's files and changes do not
// reach the next.
class IndexRasters : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        stills = scratch.path() / "stills";
        // Only named here, not created; a test that needs the folder beforehand makes it itself.
        out = scratch.path() / "out" / "sequoia-indices";
        std::filesystem::create_directories(stills);
        const auto set_pixels = [](std::uint16_t (*raw)(int, int), double irradiance) {
            // Captures by value, since the returned lambda runs after `set_pixels` has returned
            // and its parameters are gone.
            return [raw, irradiance](std::vector<XmpKey>& keys, BandFile& file) {
                file.pixels = image(raw);
                set_key(keys, "Irradiance", {std::to_string(irradiance)});
            };
        };
        ASSERT_TRUE(write_sequoia_band(stills / "IMG_0001_GRE.TIF", "Green", "one"));
        ASSERT_TRUE(write_sequoia_band(stills / "IMG_0001_NIR.TIF", "NIR", "one", set_pixels(nir_raw, 0.8)));
        ASSERT_TRUE(write_sequoia_band(stills / "IMG_0001_RED.TIF", "Red", "one", set_pixels(red_raw, 0.5)));
        ASSERT_TRUE(write_sequoia_band(stills / "IMG_0001_REG.TIF", "Red edge", "one",
                                       [](auto& keys, auto&) { erase_key(keys, "SensorModel"); }));
        // Capture "two" has no NIR; "three" has a Green band without focal-plane resolution and no
        // Red edge band.
        ASSERT_TRUE(write_sequoia_band(stills / "IMG_0002_GRE.TIF", "Green", "two"));
        ASSERT_TRUE(write_sequoia_band(stills / "IMG_0002_RED.TIF", "Red", "two"));
        ASSERT_TRUE(
            write_sequoia_band(stills / "IMG_0003_GRE.TIF", "Green", "three",
                               [](auto&, BandFile& file) { file.exif->focal_plane_x_resolution = 0; }));
        ASSERT_TRUE(write_sequoia_band(stills / "IMG_0003_NIR.TIF", "NIR", "three"));
        ASSERT_TRUE(write_sequoia_band(stills / "IMG_0003_RED.TIF", "Red", "three"));
    }

    ScratchFolder scratch;
    std::filesystem::path stills;
    std::filesystem::path out;
};

TEST_F(IndexRasters, WritesNdviAndNdreThatGdalReads) {
    std::filesystem::create_directories(out);
    // Occupies the target name with something that is not a TIFF, so the checks below also prove
    // that an existing file is replaced.
    std::ofstream(out / "IMG_0001_NDVI.tif") << "an older raster";
    const auto scan = scan_sequoia_folder(stills);
    ASSERT_EQ(scan.captures.size(), 3u);
    // The earlier entry must survive: problems are appended to the caller's list, which is not
    // cleared.
    std::vector<std::string> problems{"earlier line"};
    // Both rasters come from IMG_0001. Capture "three" fails on its Green band, the reference
    // grid, and "two" lacks NIR.
    EXPECT_EQ(write_index_rasters(scan.captures, out, problems), 2u);
    // Captures come in identity order: "one", "three", "two".
    EXPECT_EQ(problems,
              (std::vector<std::string>{"earlier line", "IMG_0003: NDVI could not be computed or written",
                                        "two: no Green or NIR band, so no index"}));
    EXPECT_FALSE(std::filesystem::exists(out / "IMG_0001_NDVI.tif.part"));
    // A capture without a Red edge band gets no NDRE and no problem line about it.
    EXPECT_FALSE(std::filesystem::exists(out / "IMG_0003_NDRE.tif"));

    const auto ndvi_path = out / "IMG_0001_NDVI.tif";
    const auto info = run_command("tiffinfo " + shell_quote(ndvi_path.string()) + " 2>&1");
    ASSERT_TRUE(info);
    for (const char* line :
         {"Image Width: 16 Image Length: 12", "Bits/Sample: 32", "Sample Format: IEEE floating point",
          "Compression Scheme: LZW", "Rows/Strip: 16", "Samples/Pixel: 1"}) {
        EXPECT_NE(info->find(line), std::string::npos) << line << " not in\n" << *info;
    }
    // Interior pixels against the hand computation; the last column and row have no right or
    // lower neighbour to interpolate with, so they hold no value.
    const auto gdal_value = [&](int column, int row) {
        const auto text = run_command("gdallocationinfo -valonly " + shell_quote(ndvi_path.string()) + " " +
                                      std::to_string(column) + " " + std::to_string(row) + " 2>/dev/null");
        // The fallback lies outside the -1 to 1 range of an index and is not NaN, so a failed
        // command fails the value checks and the NaN checks alike.
        return text ? std::stod(*text) : -99.0;
    };
    // Column 14 and row 10 are the last that still have a right and a lower neighbour.
    for (const auto& [column, row] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{14, 10}}) {
        // At (7, 5): 7656 / 0.8 = 9570 and 1656 / 0.5 = 3312, so the index is 6258 / 12882, about
        // 0.486.
        const double x = radiance(nir_raw(column, row)) / 0.8;
        const double y = radiance(red_raw(column, row)) / 0.5;
        EXPECT_NEAR(gdal_value(column, row), (x - y) / (x + y), 1e-5) << column << "," << row;
    }
    EXPECT_TRUE(std::isnan(gdal_value(15, 4)));
    EXPECT_TRUE(std::isnan(gdal_value(3, 11)));
    EXPECT_TRUE(run_command("gdalinfo " + shell_quote(ndvi_path.string()) + " > /dev/null 2>&1"));

    // The Red edge band has no sensor model: its raster is written, without a single value.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const auto ndre = read_float_tiff(out / "IMG_0001_NDRE.tif", width, height);
    EXPECT_EQ(width, 16u);
    EXPECT_EQ(height, 12u);
    // Must come before the NaN check, because `all_of` is true for an empty range.
    ASSERT_EQ(ndre.size(), 16u * 12u);
    EXPECT_TRUE(std::all_of(ndre.begin(), ndre.end(), [](float v) { return std::isnan(v); }));
}

TEST_F(IndexRasters, IrradianceDividesOnlyWhenBothBandsHaveIt) {
    auto scan = scan_sequoia_folder(stills);
    std::vector<std::string> ignored;
    // The scan left `pixels` empty, so they are loaded before any band arithmetic.
    SequoiaCapture capture = load_capture_pixels(scan.captures[0], ignored);
    ASSERT_TRUE(ignored.empty());
    const SequoiaBand& green = *capture.find_band("Green");
    // NIR and Red are copies, so changing `red` below leaves the loaded capture intact.
    SequoiaBand nir = *capture.find_band("NIR");
    SequoiaBand red = *capture.find_band("Red");
    const auto with = normalized_difference(nir, red, green);
    ASSERT_TRUE(with);
    EXPECT_TRUE(with->irradiance_normalised);
    // An absent reading and a reading of zero are treated alike: NIR still has its 0.8, yet
    // neither band is divided.
    for (const auto& irradiance : {std::optional<double>{}, std::optional<double>{0.0}}) {
        red.irradiance = irradiance;
        const auto without = normalized_difference(nir, red, green);
        ASSERT_TRUE(without);
        EXPECT_FALSE(without->irradiance_normalised);
        const double x = radiance(nir_raw(7, 5));
        const double y = radiance(red_raw(7, 5));
        EXPECT_NEAR(without->values[5 * 16 + 7], (x - y) / (x + y), 1e-5);
        // Without the division, (7, 5) gives 6000 / 9312, about 0.644 against 0.486, so the gap is
        // well above 0.05.
        EXPECT_GT(std::abs(without->values[5 * 16 + 7] - with->values[5 * 16 + 7]), 0.05);
    }
    // Bands of different captures, or a band whose lens is invalid, do not resample.
    SequoiaBand other = red;
    other.capture_id = "else";
    EXPECT_FALSE(resample_band(other, green));
    // Copies `red` again to restore the capture identity, leaving the lens as the sole reason for
    // the refusal.
    other = red;
    other.lens = SequoiaLens{};
    EXPECT_FALSE(normalized_difference(nir, other, green));
}

TEST(FloatTiff, RefusesInconsistentRastersWithoutTouchingTheDisk) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const auto path = scratch.path() / "x.tif";
    // In turn: zero size, although the empty value list matches it; three values for four pixels;
    // a negative width.
    const IndexRaster cases[] = {{0, 0, {}, false}, {2, 2, {1.0f, 2.0f, 3.0f}, false}, {-1, 2, {}, false}};
    for (const auto& raster : cases) EXPECT_FALSE(write_float_tiff(path, raster));
    // Refusal has to come before any file is created, so not even a partial one may remain.
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
    // The raster itself is valid; the call fails because the writer does not create the parent
    // folder.
    EXPECT_FALSE(write_float_tiff(scratch.path() / "no-such-folder" / "x.tif", {1, 1, {0.5f}, false}));
    ASSERT_TRUE(write_float_tiff(path, {2, 1, {0.25f, std::numeric_limits<float>::quiet_NaN()}, false}));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const auto values = read_float_tiff(path, width, height);
    ASSERT_EQ(values.size(), 2u);
    // Exact comparison is fine: 0.25 has an exact float representation and the samples are stored
    // as floats without loss.
    EXPECT_EQ(values[0], 0.25f);
    EXPECT_TRUE(std::isnan(values[1]));
}

}  // namespace
