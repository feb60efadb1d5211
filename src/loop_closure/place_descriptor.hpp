#pragma once

#include "loop_closure/loop_closure_config.hpp"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace zavrin::slam {

// The keyframe's points with roll and pitch removed: the heading stays the x axis and heights
// are measured along gravity.
std::vector<Eigen::Vector3d> level_points(std::span<const Eigen::Vector3d> points,
                                          const Eigen::Isometry3d& pose);

// Maximum height per ring/sector cell of the points within `range` horizontally; invalid (all
// zero) when no point lands in a cell or the range is not positive.
PlaceDescriptor build_place_descriptor(std::span<const Eigen::Vector3d> points, double range);

// Cosine distance of the ring means, in [0, 1]; 1 when either descriptor is invalid or empty.
double ring_key_distance(const PlaceDescriptor& a, const PlaceDescriptor& b);

struct DescriptorMatch {
    double distance = 1.0;    // [0, 1]
    std::uint64_t shift = 0;  // 0 ... 59: candidate column (k + shift) mod 60 matches query column k
};

// Best mean column cosine distance over the 60 sector shifts; the smallest shift wins ties.
DescriptorMatch descriptor_distance(const PlaceDescriptor& query, const PlaceDescriptor& candidate);

// Heading of a sector shift in [0, 2 pi): shift 0 gives 0, shift 1 gives 354 degrees.
double shift_to_yaw(std::uint64_t shift);

}  // namespace zavrin::slam
