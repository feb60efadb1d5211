#pragma once

// The terrain grid of a stand: built from the ground points, sampled bilinearly, used to turn
// every point's z into a height above the terrain, and written as (and read from) an ESRI ASCII
// grid.

#include "forest/forest_records.hpp"

#include <Eigen/Core>

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace zavrin::forest {

// Each node holds the median z of the ground points in its cell; holes are filled once from data
// nodes within fill_radius_m by inverse-distance weights. Ground points far outside the bulk of
// the stand are left out, and a grid that would exceed kMaxGridCells comes back empty.
TerrainGrid rasterize_dtm(std::span<const Eigen::Vector3d> ground_points, const DtmConfig& config);

// z minus the terrain height under each point; a quiet NaN where the grid has no value.
std::vector<double> normalize_heights(std::span<const Eigen::Vector3d> points, const TerrainGrid& grid);

// True only when the whole file was written and closed; an empty grid gives false.
bool write_ascii_grid(const std::filesystem::path& path, const TerrainGrid& grid);
std::optional<TerrainGrid> read_ascii_grid(const std::filesystem::path& path);

}  // namespace zavrin::forest
