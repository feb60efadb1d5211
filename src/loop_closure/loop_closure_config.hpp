#pragma once

#include "loop_closure/pose_graph_types.hpp"
#include "spatial/icp.hpp"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace zavrin::slam {

// Loop-closure block of the mapping configuration. Defaults are those of the outdoor capture
// profile; apply_loop_closure_profile_overrides gives the others. Lengths in metres, angles in
// radians.
struct LoopClosureConfig {
    double keyframe_spacing = 1.0;
    double keyframe_angle = 0.5;
    double compact_voxel_size = 0.05;        // not positive: no map points are kept
    std::uint64_t compact_point_budget = 0;  // 0: computed from the free memory
    double search_radius = 5.0;
    double descriptor_range = 40.0;
    double descriptor_max_distance = 0.25;  // not positive: no descriptors
    bool always_search_descriptors = false;
    std::uint64_t max_descriptor_candidates = 20;  // 0: all
    double max_ring_key_distance = 0.35;
    std::uint64_t candidate_min_gap = 10;  // replaced by min_keyframe_gap at construction
    IcpParams icp{25, 0.9, 10, 1e-6, 0.45, 0.3, false};
    double max_loop_rms = 0.3;
    double max_correction_base = 3.0;
    double max_correction_per_metre = 0.2;
    double max_correction_angle = 0.6;
    double min_direction_strength = 0.05;
    double submap_voxel_size = 1.0;
    std::uint64_t submap_keyframe_window = 12;
    std::uint64_t min_keyframe_gap = 10;
    std::uint64_t anchors_per_solve = 10;  // 0: anchors never start a solve
    double loop_information_scale = 10.0;
    std::uint64_t cloud_window = 4000;
    PoseGraphOptions graph;
    double odometry_sigma_translation = 0.0053;
    double odometry_sigma_rotation = 0.001;
};

// Capture-profile values of the block (indoor 0, outdoor 1, aerial 2, forest 3; any other value
// is outdoor). Only keyframe spacing, map-point voxel, search radius and correction base differ.
void apply_loop_closure_profile_overrides(LoopClosureConfig& config, int capture_profile);

inline constexpr std::uint64_t kDescriptorRings = 20;
inline constexpr std::uint64_t kDescriptorSectors = 60;

// Ring/sector grid of maximum heights around the sensor in the levelled frame. Ring j covers
// horizontal distances [j, j + 1) x range / 20, sector s the azimuths [s, s + 1) x 6 degrees.
struct PlaceDescriptor {
    std::array<float, kDescriptorRings * kDescriptorSectors> cells{};  // ring-major, 0 = empty
    std::array<float, kDescriptorRings> ring_key{};                    // mean of each ring
    bool valid = false;                                                // holds at least one point

    float cell(std::uint64_t ring, std::uint64_t sector) const {
        return cells[ring * kDescriptorSectors + sector];
    }
};

struct Keyframe {
    std::uint64_t id = 0;
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();  // body to world
    double path_length = 0.0;                                // m
    std::vector<Eigen::Vector3d> points;                     // body frame; released by the cloud window
    std::vector<float> intensities;
    double time = 0.0;  // s
    PlaceDescriptor descriptor;
    std::vector<Eigen::Vector3f> compact_points;  // map points, body frame
    std::vector<float> compact_intensities;
    std::vector<std::uint8_t> compact_flags;  // 0 for the keyframe's own scan, else the point's tag
};

// A GNSS position the keyframe with this id should have.
struct GnssAnchor {
    std::uint64_t keyframe_id = 0;
    Eigen::Vector3d position = Eigen::Vector3d::Zero();  // m, world frame
    double weight = 0.0;                                 // > 0
};

// What every operation that may move keyframes returns.
struct LoopClosureResult {
    bool applied = false;  // a solve ran and the keyframe poses were replaced
    // New pose of the newest keyframe times the inverse of its pose before the solve.
    Eigen::Isometry3d correction = Eigen::Isometry3d::Identity();
    std::optional<Eigen::Matrix<double, 6, 6>> latest_covariance;  // translation then rotation
    // Outcome of the pose-graph solve when one ran; a solve with `solve_failed` set is not
    // applied, so it moves no keyframe and starts no map rebuild.
    std::optional<PoseGraphResult> solve;
};

}  // namespace zavrin::slam
