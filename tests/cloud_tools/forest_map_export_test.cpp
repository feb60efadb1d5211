// The forest analysis of a mapped scan written as files: the classified cloud in each format,
// the terrain grid and stems beside it, the refusal of a format we cannot write, and the
// operator's sentence for every outcome.

#include "cloud_tools/forest_map_export.hpp"

#include "pointfiles/point_file_opening.hpp"
#include "support/scratch_folder.hpp"
#include "synthetic_stand.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

// The stand is built on the first call and shared by the tests that follow. It is const because a
// change made by one test would reach the others.
const forest::testing::SyntheticStand& small_stand() {
    static const forest::testing::SyntheticStand stand = [] {
        forest::testing::StandOptions options;
        options.width_m = 20.0;
        options.depth_m = 10.0;
        options.bushes = 2;
        return forest::testing::make_synthetic_stand(options);
    }();
    return stand;
}

// A file that cannot be opened gives an empty list, not an error, so callers must assert the size
// before they index a line.
std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct FormatCase {
    const char* file;
    bool classes;  // the format carries the classification
};

class ForestMapFiles : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ForestMapFiles, CloudCarriesGroundAndTheGridAndStemsLieBesideIt) {
    const FormatCase& c = GetParam();
    test_support::ScratchFolder scratch;
    // With an empty path, the file names below would become relative to the working directory and
    // the export would write there.
    ASSERT_FALSE(scratch.path().empty());
    const auto& stand = small_stand();
    // Intensities and flags need one entry per point; the refusal test shows that a list one entry
    // short fails the export.
    const std::vector<std::uint8_t> intensities(stand.points.size(), 40);
    const std::vector<std::uint8_t> flags(stand.points.size(), 0);
    const fs::path cloud = scratch.path() / c.file;

    const ForestMapExport run = export_forest_map(stand.points, intensities, {}, flags, cloud);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.cloud_path, cloud);
    EXPECT_EQ(run.total_points, stand.points.size());
    // Both bounds matter: a run that called everything ground, or nothing, would otherwise pass
    // for formats that carry no classes.
    EXPECT_GT(run.ground_points, 0u);
    EXPECT_LT(run.ground_points, run.total_points);

    // The cloud is read back from disk, so these checks rest on what was written and not on what
    // the export reports.
    const auto opened = open_point_stream(cloud, {});
    ASSERT_TRUE(opened.stream) << opened.error;
    ASSERT_EQ(opened.stream->point_count(), stand.points.size());
    EXPECT_EQ(opened.stream->has_classification(), c.classes);
    if (c.classes) {
        PointChunk chunk;
        // Asking for as many points as the stand has brings the whole cloud in one chunk, so index
        // i means the same point in chunk.classes and stand.is_ground.
        ASSERT_TRUE(opened.stream->read_chunk(chunk, stand.points.size()));
        ASSERT_EQ(chunk.classes.size(), stand.points.size());
        std::uint64_t ground = 0, ground_agreeing = 0, true_ground = 0;
        for (std::size_t i = 0; i < chunk.classes.size(); ++i) {
            // The export writes just ground (2) and unclassified (1); vegetation gets no class of
            // its own here.
            ASSERT_TRUE(chunk.classes[i] == 1 || chunk.classes[i] == 2) << int(chunk.classes[i]);
            ground += chunk.classes[i] == 2 ? 1 : 0;
            true_ground += stand.is_ground[i];
            ground_agreeing += chunk.classes[i] == 2 && stand.is_ground[i] ? 1 : 0;
        }
        // A matching count alone could hide classes written in the wrong order, which is why the
        // overlap with the stand's true ground is tested as well.
        EXPECT_EQ(ground, run.ground_points);
        // The classes follow the points: the ground of the stand is what the cloud calls ground.
        EXPECT_GT(static_cast<double>(ground_agreeing), 0.9 * static_cast<double>(true_ground));
    }

    // Folder and stem of the cloud's path, whatever its extension.
    const std::string stem = fs::path(c.file).stem().string();
    // Only the last extension is dropped: "plot.2024.LAZ" leads to "plot.2024_dtm.asc".
    const auto grid = lines_of(scratch.path() / (stem + "_dtm.asc"));
    ASSERT_GT(grid.size(), 6u);
    EXPECT_EQ(grid[0], "ncols " + std::to_string(run.dtm_columns));
    EXPECT_EQ(grid[1], "nrows " + std::to_string(run.dtm_rows));
    // Six header lines, then one line for each row of the grid.
    EXPECT_EQ(grid.size(), 6u + static_cast<std::size_t>(run.dtm_rows));
    const auto stems = lines_of(scratch.path() / (stem + "_stems.csv"));
    ASSERT_FALSE(stems.empty());
    EXPECT_EQ(stems[0], "x_m,y_m,dbh_m,point_count,fit_rms_m,angular_coverage_deg,height_m,at_breast_height");
    // Guards the division by stem_count below, and fails a run that found no stems.
    ASSERT_GT(run.stem_count, 0);
    // The figures are those of the rows measured at breast height.
    double dbh_sum = 0.0;
    std::int32_t measured = 0;
    for (std::size_t i = 1; i < stems.size(); ++i) {
        // The last field, at_breast_height, decides. Rows without a 1 there are listed in the file
        // but belong to neither the stem count nor the mean.
        if (stems[i].substr(stems[i].rfind(',') + 1) != "1") continue;
        std::istringstream row(stems[i]);
        std::string x, y, dbh;
        std::getline(row, x, ',');
        std::getline(row, y, ',');
        std::getline(row, dbh, ',');
        ++measured;
        dbh_sum += std::stod(dbh);
    }
    ASSERT_EQ(measured, run.stem_count);
    // The diameters come back from text, so the means are compared to within 0.1 mm and not bit
    // for bit.
    EXPECT_NEAR(run.mean_dbh_m, dbh_sum / run.stem_count, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Formats, ForestMapFiles,
                         ::testing::Values(FormatCase{"plot.las", true}, FormatCase{"plot.2024.LAZ", true},
                                           FormatCase{"plot.ply", false}, FormatCase{"plot.pcd", false}),
                         [](const auto& info) {
                             // GoogleTest does not accept dots in a test name, so "plot.2024.LAZ"
                             // becomes "plot_2024_LAZ".
                             std::string name = info.param.file;
                             // The cast to unsigned char is needed because std::isalnum is
                             // undefined for negative values.
                             for (char& ch : name)
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST(ForestMapRefusal, CloudThatCannotBeWrittenLeavesNoFileBehind) {
    test_support::ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const auto& stand = small_stand();
    const std::vector<std::uint8_t> intensities(stand.points.size(), 40);
    const std::vector<std::uint8_t> flags(stand.points.size(), 0);
    // Taken while mapping went on, one list may be a point short.
    const std::vector<std::uint8_t> short_intensities(stand.points.size() - 1, 40);
    struct Case {
        fs::path cloud;
        const std::vector<std::uint8_t>* intensities;
    };
    // Three separate causes: an extension with no writer, a folder that does not exist, and an
    // intensity list one entry short under an otherwise good path. All three give the same
    // message, which names the cloud's path.
    for (const Case& c : {Case{scratch.path() / "plot.txt", &intensities},
                          Case{scratch.path() / "missing" / "plot.las", &intensities},
                          Case{scratch.path() / "plot.las", &short_intensities}}) {
        const ForestMapExport run = export_forest_map(stand.points, *c.intensities, {}, flags, c.cloud);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.error, "Could not write " + c.cloud.string());
        EXPECT_EQ(forest_export_status_text(run),
                  "Forest analysis failed: Could not write " + c.cloud.string());
    }
    // Checked after all three runs: no partial cloud, no grid or stem list beside it, and no
    // "missing" folder created on the way.
    EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(ForestMapStatus, ShowsTheFiguresWithTheirDecimalsAndTheCloudsName) {
    struct Case {
        ForestMapExport run;
        const char* text;
    };
    // 456789 of 1234567 is 36.9999 percent and shows as 37.0, and 0.31249 m shows as 0.312. Only
    // the file name of the path is shown.
    ForestMapExport plot;
    plot.ok = true;
    plot.cloud_path = "/out/site/plot.2024.las";
    plot.total_points = 1234567;
    plot.ground_points = 456789;
    plot.dtm_columns = 180;
    plot.dtm_rows = 95;
    plot.stem_count = 1042;
    plot.mean_dbh_m = 0.31249;
    // With no points at all, the share must read 0.0% and not the outcome of 0 / 0.
    ForestMapExport bare = plot;
    bare.total_points = 0;
    bare.ground_points = 0;
    bare.stem_count = 0;
    bare.mean_dbh_m = 0.0;
    // One stem takes the singular, while none takes the plural, as the bare run shows.
    ForestMapExport one = plot;
    one.stem_count = 1;
    // ok stays at its default, false, so the error text replaces the figures. A failed run with no
    // error text, the last case, reads "write error".
    ForestMapExport failed;
    failed.error = "Could not write /out/x.txt";
    const Case cases[] = {
        {plot,
         "Ground 37.0% (456789/1234567 pts), DTM 180x95 cells, 1042 stems, mean DBH 0.312 m -- wrote "
         "plot.2024.las"},
        {bare, "Ground 0.0% (0/0 pts), DTM 180x95 cells, 0 stems, mean DBH 0.000 m -- wrote plot.2024.las"},
        {one,
         "Ground 37.0% (456789/1234567 pts), DTM 180x95 cells, 1 stem, mean DBH 0.312 m -- wrote "
         "plot.2024.las"},
        {failed, "Forest analysis failed: Could not write /out/x.txt"},
        {ForestMapExport{}, "Forest analysis failed: write error"},
    };
    for (const Case& c : cases) EXPECT_EQ(forest_export_status_text(c.run), c.text);
}

}  // namespace
}  // namespace zavrin::desktop
