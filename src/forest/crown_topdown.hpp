#pragma once

// Trees that stem detection missed, found from above: tops in a canopy height raster, crowns
// grown around them over the cells no labelled tree occupies, kept when they stand clear of the
// stem trees.

#include "forest/forest_records.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <span>
#include <vector>

namespace zavrin::forest {

struct TreeTop {
    double x_m = 0.0;
    double y_m = 0.0;
    double height_m = 0.0;
};

// New trees with ids after existing_tree_count; their points get the new ids in labels.
std::vector<Tree> detect_topdown_trees(std::span<const Eigen::Vector3d> points,
                                       std::span<const double> heights, std::span<const std::uint8_t> ground,
                                       std::vector<std::uint32_t>& labels, const TerrainGrid& dtm,
                                       int existing_tree_count, const CanopyRasterConfig& canopy,
                                       const TreeTopConfig& tree_tops, const CrownConfig& crowns,
                                       const TreeMetricsConfig& metrics);

// The highest height per cell (kNoData where empty), gaps filled from their neighbours. Empty when
// the raster would exceed kMaxGridCells.
TerrainGrid build_canopy_raster(std::span<const Eigen::Vector3d> points, std::span<const double> heights,
                                const CanopyRasterConfig& canopy);

double top_window_radius(double height_m, const TreeTopConfig& tree_tops);
// Highest first.
std::vector<TreeTop> find_tree_tops(const TerrainGrid& raster, const TreeTopConfig& tree_tops);
// 0 = no crown, k = the crown of the k-th top.
std::vector<std::int32_t> grow_crowns(const TerrainGrid& raster, const std::vector<TreeTop>& tops,
                                      const std::vector<std::uint8_t>& occupied, const CrownConfig& crowns);
std::vector<std::uint8_t> dilate_mask(const std::vector<std::uint8_t>& mask, std::int32_t cols,
                                      std::int32_t rows, double cell_size_m, double radius_m);

}  // namespace zavrin::forest
