#pragma once

// Ground classification by a cloth simulation: the cloud is turned upside down, a cloth falls
// onto it, nodes that touch the inverted surface stick, and every point close to the settled
// cloth is ground. Large stands are cut into square tiles with a buffer so each cloth stays small.

#include "forest/forest_records.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <span>
#include <vector>

namespace zavrin::forest {

// The lattice of one filter run: node (col, row) stands at (origin_x + col * cell, origin_y +
// row * cell); node arrays are row-major.
struct ClothGrid {
    double origin_x = 0.0;
    double origin_y = 0.0;
    double cell_size_m = 0.5;
    std::int32_t cols = 0;
    std::int32_t rows = 0;

    // The bilinear value of a node array at (x, y), the position clamped to the lattice.
    double interpolate(std::span<const double> nodes, double x, double y) const;
};

// One flag per point in input order: 1 for ground, 0 otherwise. Points far outside the bulk of
// the stand are never gathered into a tile and stay 0.
std::vector<std::uint8_t> classify_ground(std::span<const Eigen::Vector3d> points, const GroundConfig& ground,
                                          const GroundTiling& tiling);

// The filter over one set of points (a tile or a whole small cloud). A lattice beyond
// kMaxGridCells is refused and every flag is 0.
std::vector<std::uint8_t> cloth_simulation_filter(std::span<const Eigen::Vector3d> points,
                                                  const GroundConfig& config);

}  // namespace zavrin::forest
