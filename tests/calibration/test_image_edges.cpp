/*
 * Checks edge extraction, the pixel grid that stores its result, and line fitting on those pixels,
 * using images and point sets made in memory. For the comparison with the reference, a seeded
 * scene goes to the extractor as floats and to a Python script as a PGM file, and the two sets of
 * counts must match exactly. The remaining tests fix the edge cases by hand: degenerate images,
 * sample rounding, the component length limit, grid clamping and point sets without a direction.
 * No state passes from one test to another.
 */
#include "calibration/image_edges.hpp"

#include "support/scratch_folder.hpp"
#include "support/shell_command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

namespace zavrin::desktop {
namespace {

// Samples are stored row by row, so pixel (x, y) sits at y * width + x. The width is widened
// before the product so that the multiplication is not done in 32 bits.
camera::LumaImage uniform_image(std::int32_t width, std::int32_t height, float value) {
    camera::LumaImage image;
    image.width = width;
    image.height = height;
    image.values.assign(static_cast<std::size_t>(width) * height, value);
    return image;
}

// A room-like view: two walls of different brightness meeting at a slanted crease, a door frame,
// a round lamp, short scratches and sensor noise.
camera::LumaImage rendered_scene(std::uint32_t seed) {
    camera::LumaImage image = uniform_image(320, 240, 90.0f);
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    for (std::int32_t y = 0; y < image.height; ++y) {
        for (std::int32_t x = 0; x < image.width; ++x) {
            // The integer division y / 4 slants the crease from x = 140 in the top row to x = 199
            // in the bottom one, so it stays just left of the door frame, which starts at x = 200.
            float value = x < 140 + y / 4 ? 70.0f : 140.0f;
            if (x >= 200 && x < 260 && y >= 40 && y < 220) value = 30.0f;
            const double dx = x - 80.0;
            const double dy = y - 60.0;
            if (dx * dx + dy * dy < 18.0 * 18.0) value = 230.0f;
            // The assignments run from background to foreground and the last one wins, so a
            // scratch also shows on top of the door and the lamp. A scratch is 4 pixels wide and
            // one row high.
            if (y % 37 == 5 && x % 53 < 4) value = 200.0f;  // scratches too short to be structure
            // Noise is added after the shape is chosen and drawn once per pixel in row order, so
            // one seed gives one repeatable image.
            image.values[static_cast<std::size_t>(y) * image.width + x] = value + noise(random);
        }
    }
    return image;
}

void write_pgm(const camera::LumaImage& image, const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << image.width << ' ' << image.height << "\n255\n";
    for (const float v : image.values)
        out.put(static_cast<char>(static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L))));
}

struct OpenCvCase {
    const char* name;
    std::uint32_t seed;
    double sigma;
    double low;
    double high;
    double fx;
    // When false, the check that some component was dropped is skipped; it does not claim that
    // none was.
    bool drops_short_components;
};

class EdgesAgainstOpenCv : public testing::TestWithParam<OpenCvCase> {};

// OpenCV's own blur, Canny and component labelling, run by Debian's python3-opencv, are the
// reference for every count of the extractor.
TEST_P(EdgesAgainstOpenCv, CountsAgree) {
    const OpenCvCase& c = GetParam();
    const camera::LumaImage image = rendered_scene(c.seed);
    test_support::ScratchFolder folder(std::string("edges_") + c.name);
    const auto path = folder.path() / "scene.pgm";
    write_pgm(image, path);
    ImageEdgeConfig config;
    config.blur_sigma_px = c.sigma;
    config.canny_low = c.low;
    config.canny_high = c.high;
    // The limit is computed here and handed to the script, so this test compares how the limit is
    // applied, not how it is derived. MinimumComponentLength covers the derivation.
    const std::int32_t min_length = config.min_component_length(c.fx);
    std::ostringstream command;
    command << ZAVRIN_PYTHON3 << ' ' << ZAVRIN_SOURCE_DIR << "/tests/calibration/opencv_edge_reference.py "
            << test_support::shell_quote(path.string()) << ' ' << c.sigma << ' ' << c.low << ' ' << c.high
            << ' ' << min_length;
    const auto output = test_support::run_command(command.str());
    ASSERT_TRUE(output) << command.str();
    std::istringstream reference(*output);
    std::uint64_t raw = 0, components = 0, kept_components = 0, kept_pixels = 0;
    // The script must print four numbers in this order; a missing or malformed one stops the test
    // here instead of comparing against zeros.
    ASSERT_TRUE(reference >> raw >> components >> kept_components >> kept_pixels) << *output;

    const ImageEdges edges = extract_image_edges(image, c.fx, config);
    // Without this, an empty result on both sides would count as agreement.
    EXPECT_GT(raw, 0u);
    EXPECT_EQ(edges.raw_edge_pixels, raw);
    EXPECT_EQ(edges.components, components);
    EXPECT_EQ(edges.kept_components, kept_components);
    EXPECT_EQ(edges.kept_edge_pixels, kept_pixels);
    EXPECT_EQ(edges.grid.pixels().size(), kept_pixels);
    if (c.drops_short_components) {
        EXPECT_LT(edges.kept_components, edges.components);
    }
}

// The focal length sets the component limit: 600 gives about 45 and 1000 gives 75, while 10 gives
// 0.75, which rounds to 1, so the last case keeps even single-pixel components.
INSTANTIATE_TEST_SUITE_P(Cases, EdgesAgainstOpenCv,
                         testing::Values(OpenCvCase{"defaults", 1, 1.0, 10, 30, 600, true},
                                         OpenCvCase{"narrow_blur", 2, 0.5, 10, 30, 600, true},
                                         OpenCvCase{"no_blur", 3, 0.0, 40, 120, 400, true},
                                         OpenCvCase{"wide_blur_high_thresholds", 4, 2.2, 20, 60, 1000, false},
                                         OpenCvCase{"every_component", 5, 1.0, 10, 30, 10, false}),
                         [](const testing::TestParamInfo<OpenCvCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // the same name also goes into the scratch folder's name.
                             return std::string(info.param.name);
                         });

TEST(ImageEdges, UnusableImagesGiveNothing) {
    const ImageEdgeConfig config;
    // The first two images are only two pixels across in one direction, the third has no pixels,
    // and the last is large enough but has no brightness step.
    for (const auto& image : {uniform_image(2, 100, 10), uniform_image(100, 2, 10), camera::LumaImage{},
                              uniform_image(64, 48, 128)}) {
        const ImageEdges edges = extract_image_edges(image, 600, config);
        EXPECT_EQ(edges.raw_edge_pixels, 0u);
        EXPECT_EQ(edges.components, 0u);
        EXPECT_TRUE(edges.grid.pixels().empty());
    }
    const ImageEdges narrow = extract_image_edges(uniform_image(2, 100, 10), 600, config);
    // The grid keeps its cell size even when it has no cells, so callers can read it without
    // checking for an empty image.
    EXPECT_EQ(narrow.grid.cell_size(), 4);
    EXPECT_TRUE(narrow.grid.cells().empty());
    // The output starts with a stale point to show that a search on an empty grid clears it and
    // does not merely add nothing.
    std::vector<ImagePoint> out{{1, 1}};
    narrow.grid.nearest({0, 0}, 5, out);
    EXPECT_TRUE(out.empty());
}

TEST(ImageEdges, SamplesAreRoundedAndClampedToBytes) {
    // A step from clamped-high to clamped-low values must give the same edges as the byte step.
    camera::LumaImage wild = uniform_image(40, 40, 300.0f);
    camera::LumaImage bytes = uniform_image(40, 40, 255.0f);
    for (std::int32_t y = 0; y < 40; ++y)
        for (std::int32_t x = 20; x < 40; ++x) {
            // Three bands result: 300 must act as 255, -4 as 0 and 127.5 as 128. Rounding 127.5
            // down, or letting -4 wrap around, would change the second step or the first.
            wild.values[static_cast<std::size_t>(y) * 40 + x] = x < 30 ? -4.0f : 127.5f;
            bytes.values[static_cast<std::size_t>(y) * 40 + x] = x < 30 ? 0.0f : 128.0f;
        }
    ImageEdgeConfig config;
    // With the blur off, edges come directly from the converted samples, with no smoothing to hide
    // a difference.
    config.blur_sigma_px = 0.0;
    const ImageEdges a = extract_image_edges(wild, 600, config);
    const ImageEdges b = extract_image_edges(bytes, 600, config);
    EXPECT_GT(a.raw_edge_pixels, 0u);
    EXPECT_EQ(a.raw_edge_pixels, b.raw_edge_pixels);
    EXPECT_EQ(a.grid.pixels(), b.grid.pixels());
}

// The length is fx times the factor, rounded to the nearest integer and never below 1. 1000 *
// 0.0015 = 1.5 gives 2, 1.49 gives 1, and 600 * 0.0125 = 7.5 gives 8; a product of 0.1 or a
// negative one is raised to 1.
TEST(ImageEdges, MinimumComponentLength) {
    const ImageEdgeConfig config;
    struct Case {
        double fx;
        double per_fx;
        std::int32_t length;
    };
    for (const Case c :
         {Case{1000, config.min_component_per_fx, 75}, Case{1000, 0.0001, 1}, Case{1000, 0.0015, 2},
          Case{1000, 0.00149, 1}, Case{1000, -1, 1}, Case{600, 0.0125, 8}}) {
        ImageEdgeConfig changed = config;
        changed.min_component_per_fx = c.per_fx;
        EXPECT_EQ(changed.min_component_length(c.fx), c.length) << c.per_fx;
    }
}

TEST(EdgePixelGrid, CellsCoverTheImageAndClampStrayPixels) {
    struct Case {
        std::int32_t width, height, cell_size, size, cols, rows;
    };
    // Partial cells count as whole ones: 641 / 4 = 160.25 needs 161 columns. Cell sizes of zero or
    // less become 1, and a cell larger than the image leaves a single cell.
    for (const Case c : {Case{641, 481, 4, 4, 161, 121}, Case{640, 480, 0, 1, 640, 480},
                         Case{10, 10, -3, 1, 10, 10}, Case{3, 3, 8, 8, 1, 1}}) {
        std::vector<ImagePoint> pixels{{0, 0}, {c.width - 1.0, c.height - 1.0}, {-20, 5}, {1e6, 1e6}};
        const EdgePixelGrid grid(std::move(pixels), c.width, c.height, c.cell_size);
        // The grid takes over the vector's storage, so the caller's vector is left empty.
        EXPECT_TRUE(pixels.empty());
        EXPECT_EQ(grid.cell_size(), c.size);
        EXPECT_EQ(grid.cols(), c.cols);
        EXPECT_EQ(grid.rows(), c.rows);
        ASSERT_EQ(grid.cells().size(), static_cast<std::size_t>(c.cols) * c.rows);
        // Cells hold indices into the pixel list, not points. An index found nowhere returns the
        // cell count, which matches no valid cell and so fails the checks below.
        const auto cell_of = [&](std::int32_t i) {
            for (std::size_t k = 0; k < grid.cells().size(); ++k)
                if (std::find(grid.cells()[k].begin(), grid.cells()[k].end(), i) != grid.cells()[k].end())
                    return k;
            return grid.cells().size();
        };
        EXPECT_EQ(cell_of(0), 0u);
        EXPECT_EQ(cell_of(1), grid.cells().size() - 1);                        // the last column and row
        // Cells are numbered row by row. For the 641-wide case, y = 5 falls in row 5 / 4 = 1, so
        // the stray pixel lands in cell 1 * 161 + 0 = 161.
        EXPECT_EQ(cell_of(2), static_cast<std::size_t>(5 / c.size) * c.cols);  // clamped to column 0
        EXPECT_EQ(cell_of(3), grid.cells().size() - 1);
    }
}

// The ring search against an exhaustive one, for queries inside, on the border of and far outside
// the image, and for more neighbours than there are pixels.
TEST(EdgePixelGrid, NearestMatchesAnExhaustiveSearch) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> column(0, 199);
    std::uniform_int_distribution<int> row(0, 149);
    std::vector<ImagePoint> pixels;
    for (int i = 0; i < 400; ++i) pixels.emplace_back(column(random), row(random));
    // The exhaustive search needs its own copy, because the next line moves the points into the
    // grid.
    const std::vector<ImagePoint> all = pixels;
    const EdgePixelGrid grid(std::move(pixels), 200, 150, 4);
    std::vector<ImagePoint> out;
    const std::vector<ImagePoint> queries{{10.5, 20.25}, {199.9, 149.9}, {-300, -40}, {1000, 75}, {100, 75}};
    for (const std::uint64_t k : {1u, 5u, 17u, 1000u}) {
        for (const ImagePoint& query : queries) {
            std::vector<double> expected;
            for (const auto& p : all) expected.push_back((p - query).squaredNorm());
            std::sort(expected.begin(), expected.end());
            // Asking for 1000 neighbours of 400 pixels must return 400, not fail or pad the
            // result.
            expected.resize(std::min<std::size_t>(k, expected.size()));
            grid.nearest(query, k, out);
            ASSERT_EQ(out.size(), expected.size());
            // Distances are compared instead of points, since pixels may be repeated or equally
            // far away and their order is then open. Comparing by position also requires the
            // result to be sorted from nearest to farthest.
            for (std::size_t i = 0; i < out.size(); ++i)
                EXPECT_DOUBLE_EQ((out[i] - query).squaredNorm(), expected[i])
                    << query.transpose() << " k " << k;
        }
    }
    // The vector still holds the previous query's points, so this also shows that k = 0 clears it.
    grid.nearest({5, 5}, 0, out);
    EXPECT_TRUE(out.empty());
}

TEST(FitEdgeLine, FitsLinesAndRefusesPointsWithoutDirection) {
    EdgeLine line;
    const std::vector<ImagePoint> one{{3, 4}};
    const std::vector<ImagePoint> same{{3, 4}, {3, 4}, {3, 4}};
    EXPECT_FALSE(fit_edge_line(one, line));
    EXPECT_FALSE(fit_edge_line(same, line));
    // These points lie on y = 2x + 1, with direction (1, 2) and mean (1.5, 4). The normal is
    // tested through its dot product with the direction, so either sign of it passes.
    const std::vector<ImagePoint> slanted{{0, 1}, {1, 3}, {2, 5}, {3, 7}};
    ASSERT_TRUE(fit_edge_line(slanted, line));
    EXPECT_NEAR(line.spread_ratio, 0.0, 1e-12);
    EXPECT_NEAR(line.normal.norm(), 1.0, 1e-12);
    EXPECT_NEAR(line.normal.dot(Eigen::Vector2d(1, 2).normalized()), 0.0, 1e-12);
    EXPECT_TRUE(line.centroid.isApprox(ImagePoint(1.5, 4.0)));
    // A square spreads equally both ways, so the fit succeeds with a ratio of 1. A true return
    // therefore does not mean the points form a line; the caller must look at spread_ratio, which
    // is 0 for a perfect one.
    const std::vector<ImagePoint> square{{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    ASSERT_TRUE(fit_edge_line(square, line));
    EXPECT_NEAR(line.spread_ratio, 1.0, 1e-12);
}

}  // namespace
}  // namespace zavrin::desktop
