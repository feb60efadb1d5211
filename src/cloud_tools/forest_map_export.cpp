/*
 * Runs the forest analysis over a map's points, turns its ground flags into classes and writes the
 * classified cloud, followed by the terrain grid and stems table next to it. The figures for the
 * status sentence are copied into the run record after the cloud is written, so a failed write
 * leaves them at zero with an error set. The status text is built from that record alone and needs
 * no access to the analysis.
 */
#include "cloud_tools/forest_map_export.hpp"

#include "forest/forest_analysis.hpp"
#include "forest/forest_exports.hpp"
#include "forest/terrain_grid.hpp"
#include "platform/text_numbers.hpp"
#include "pointfiles/map_writers.hpp"

#include <vector>

namespace zavrin::desktop {

namespace {

constexpr std::uint8_t kGroundClass = 2;
constexpr std::uint8_t kUnclassified = 1;

// The result has exactly `count` entries, one per point as the cloud writer needs; points beyond
// the end of the ground flags stay unclassified.
std::vector<std::uint8_t> ground_classes(const std::vector<std::uint8_t>& ground, std::size_t count) {
    std::vector<std::uint8_t> classes(count, kUnclassified);
    for (std::size_t i = 0; i < count && i < ground.size(); ++i) {
        if (ground[i] != 0) classes[i] = kGroundClass;
    }
    return classes;
}

// The stems counted are those measured at breast height, as the editor's figures count them: a
// stem seen only above or below it may be a cluster of hanging branches, and its diameter is
// no DBH. The stems table still lists it, flagged.
struct MeasuredStems {
    std::int32_t count = 0;
    double mean_dbh_m = 0.0;  // 0 without stems
};

// The count and the mean cover the same stems. With diameters of 0.20 and 0.30 m at breast height
// and one of 0.50 m measured elsewhere, the count is 2 and the mean 0.25 m.
MeasuredStems measured_at_breast_height(const std::vector<forest::Stem>& stems) {
    MeasuredStems measured;
    double sum = 0.0;
    for (const forest::Stem& stem : stems) {
        if (!stem.dbh_at_breast_height) continue;
        ++measured.count;
        sum += stem.dbh_m;
    }
    if (measured.count > 0) measured.mean_dbh_m = sum / measured.count;
    return measured;
}

}  // namespace

// The suffix is appended to the stem instead of replacing an extension, so dots inside the name
// survive: "plot.v2.laz" with "_dtm.asc" becomes "plot.v2_dtm.asc".
std::filesystem::path forest_side_file(const std::filesystem::path& cloud_path, std::string_view suffix) {
    std::filesystem::path name = cloud_path.stem();
    name += std::string(suffix);
    return cloud_path.parent_path() / name;
}

ForestMapExport export_forest_map(std::span<const Eigen::Vector3d> points,
                                  std::span<const std::uint8_t> intensities, std::span<const Vec3f> colours,
                                  std::span<const std::uint8_t> flags,
                                  const std::filesystem::path& cloud_path) {
    ForestMapExport run;
    // The points go in without thinning, so that the ground flags can be matched to them by index
    // when the classes are built.
    const forest::ForestAnalysisResult analysis =
        forest::run_forest_analysis(points, forest::ForestAnalysisConfig{}, {}, nullptr);
    const std::vector<std::uint8_t> classes = ground_classes(analysis.ground, points.size());
    std::vector<Vec3d> positions;
    positions.reserve(points.size());
    for (const Eigen::Vector3d& p : points) positions.push_back({p.x(), p.y(), p.z()});
    // The cloud is the result that decides success. Returning here keeps a refused or failed write
    // from leaving a new grid and stems table beside a cloud that was not written.
    if (!write_map_cloud(cloud_path, positions, intensities, colours, flags, classes, {}, {}, false)) {
        run.error = "Could not write " + cloud_path.string();
        return run;
    }
    run.cloud_path = cloud_path;
    forest::write_ascii_grid(forest_side_file(cloud_path, "_dtm.asc"), analysis.dtm);
    forest::write_stems_csv(forest_side_file(cloud_path, "_stems.csv"), analysis.stems);
    run.total_points = analysis.point_count;
    run.ground_points = analysis.ground_point_count;
    run.dtm_columns = analysis.dtm.cols;
    run.dtm_rows = analysis.dtm.rows;
    const MeasuredStems measured = measured_at_breast_height(analysis.stems);
    run.stem_count = measured.count;
    run.mean_dbh_m = measured.mean_dbh_m;
    // Set last, once the figures are filled in, because the status text takes them as valid when
    // it sees this flag.
    run.ok = true;
    return run;
}

std::string forest_export_status_text(const ForestMapExport& run) {
    if (!run.ok)
        return "Forest analysis failed: " + (run.error.empty() ? std::string("write error") : run.error);
    // A run over no points reports 0.0% instead of dividing by zero. With 250 ground points out of
    // 1000 the sentence starts "Ground 25.0% (250/1000 pts)".
    const double share = run.total_points == 0 ? 0.0
                                               : static_cast<double>(run.ground_points) * 100.0 /
                                                     static_cast<double>(run.total_points);
    return "Ground " + platform::format_fixed(share, 1) + "% (" + std::to_string(run.ground_points) + "/" +
           std::to_string(run.total_points) + " pts), DTM " + std::to_string(run.dtm_columns) + "x" +
           std::to_string(run.dtm_rows) + " cells, " + std::to_string(run.stem_count) +
           (run.stem_count == 1 ? " stem" : " stems") + ", mean DBH " +
           platform::format_fixed(run.mean_dbh_m, 3) + " m -- wrote " + run.cloud_path.filename().string();
}

}  // namespace zavrin::desktop
