#pragma once

// Tree labels for every point: the non-ground points form a voxel graph, the voxels at the foot
// of each stem are its seeds, and every other voxel goes to the stem whose seeds reach it along
// the cheapest path (upward steps cost more). Point reassignment then hands unlabelled points
// above breast height to the nearest labelled column in plan view.

#include "forest/forest_records.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <span>
#include <vector>

namespace zavrin::forest {

// One label per point: 0 = no tree, k = the tree of stem k - 1. Voxels are listed in the order of
// their first point and equal-cost paths are decided by that order, so labels never depend on
// hashing or on the number of threads.
std::vector<std::uint32_t> segment_trees(std::span<const Eigen::Vector3d> points,
                                         std::span<const double> heights,
                                         std::span<const std::uint8_t> ground, const std::vector<Stem>& stems,
                                         const SegmentationConfig& config);

// Changes only labels that are 0.
void reassign_points(std::span<const Eigen::Vector3d> points, std::span<const double> heights,
                     std::span<const std::uint8_t> ground, std::span<std::uint32_t> labels,
                     const ReassignConfig& config);

}  // namespace zavrin::forest
