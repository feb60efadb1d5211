#pragma once

// One measured tree per stem from the points labelled with it: position, terrain height, DBH,
// height, crown base from a height histogram, convex-hull crown area, stem volume and flags.

#include "forest/forest_records.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <span>
#include <vector>

namespace zavrin::forest {

std::vector<Tree> compute_tree_metrics(std::span<const Eigen::Vector3d> points,
                                       std::span<const double> heights, const TerrainGrid& dtm,
                                       const std::vector<Stem>& stems, std::span<const std::uint32_t> labels,
                                       const TreeMetricsConfig& config);

// Bin i counts heights from 0.5 i up to 0.5 (i + 1) metres.
double crown_base_from_histogram(const std::vector<std::uint64_t>& bins, double tree_height_m);

double convex_hull_area(std::vector<Eigen::Vector2d> points);

// The histogram bins of a tree of height H: max(1, ceil(2 H)).
std::size_t crown_histogram_bins(double tree_height_m);

}  // namespace zavrin::forest
