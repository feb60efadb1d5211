#pragma once

// The forest analysis of a mapped scan written as files: the map as a classified cloud at the
// operator's path, the terrain grid and the stems table beside it, and the sentences that tell
// the operator how a run went. The map arrays are copies the caller took; nothing here locks.

#include "pointfiles/point_stream.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace zavrin::desktop {

struct ForestMapExport {
    bool ok = false;    // the classified cloud was written and the figures are valid
    std::string error;  // the failure sentence when not ok
    std::filesystem::path cloud_path;
    std::uint64_t total_points = 0;
    std::uint64_t ground_points = 0;
    std::int32_t dtm_columns = 0;
    std::int32_t dtm_rows = 0;
    // The stems measured at breast height and the mean of their diameters there.
    std::int32_t stem_count = 0;
    double mean_dbh_m = 0.0;  // 0 without stems
};

// "<folder>/<stem><suffix>" of the cloud path: its folder and its name less the last extension.
std::filesystem::path forest_side_file(const std::filesystem::path& cloud_path, std::string_view suffix);

// Runs the analysis with its defaults over the whole map, then writes the cloud (ground class 2,
// every other point 1) by the path's extension, and only when that worked "_dtm.asc" and
// "_stems.csv" beside it; their outcome does not change the result. Attribute arrays that do
// not match the points make the cloud writer refuse. Exceptions of the analysis pass through.
ForestMapExport export_forest_map(std::span<const Eigen::Vector3d> points,
                                  std::span<const std::uint8_t> intensities, std::span<const Vec3f> colours,
                                  std::span<const std::uint8_t> flags,
                                  const std::filesystem::path& cloud_path);

// The operator sentences of a run.
inline constexpr std::string_view forest_no_map_text =
    "Forest analysis refused: the mapping filter has no map yet";
inline constexpr std::string_view forest_running_text = "Analyzing forest (ground, DTM, stems)\u2026";
// The figures and the cloud's file name, or "Forest analysis failed: " and the error.
std::string forest_export_status_text(const ForestMapExport& run);

}  // namespace zavrin::desktop
