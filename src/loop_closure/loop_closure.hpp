#pragma once

#include "domain/decoded_packet.hpp"
#include "loop_closure/loop_closure_config.hpp"
#include "loop_closure/pose_graph_types.hpp"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zavrin::slam {

// Largest map-point count from the free physical memory: 35 % of it at 32 bytes per point,
// never below twenty million.
std::uint64_t compute_point_budget();
// The same from a given free-memory figure (0 or unknown: the floor).
std::uint64_t point_budget_for(std::optional<std::uint64_t> available_bytes);

// Set of packed voxel keys (never 0, which marks a free slot) in one open-addressing array: the
// map-point thinning asks it once for every point of every scan, at the Avia's triple return
// 720,000 times a second, where a node set paid a bucket division, a chain walk and, for each new
// key, an allocation.
class PackedKeySet {
public:
    // True when the key was not there yet.
    bool insert(std::uint64_t key);
    bool contains(std::uint64_t key) const;
    // Forgets every key; the room is kept for the keys a rebuild puts back.
    void clear();
    std::size_t size() const { return count_; }

private:
    std::size_t slotOf(std::uint64_t key) const;
    void grow();

    std::vector<std::uint64_t> slots_;  // size a power of two (or 0), at most half full
    int shift_ = 64;
    std::size_t count_ = 0;
};

// Keyframe database of one mapping run: keyframe policy, voxel-thinned map points under a
// memory budget, loop detection and verification, and the keyframe pose graph with its GNSS
// anchors. Poses are body to world. Not thread-safe: the mapping thread owns it.
class LoopClosure {
public:
    explicit LoopClosure(const LoopClosureConfig& config);

    bool needs_keyframe(const Eigen::Isometry3d& pose) const;
    LoopClosureResult add_keyframe(const Eigen::Isometry3d& pose, std::span<const Eigen::Vector3d> points,
                                   std::span<const float> intensities, double time,
                                   const std::optional<Eigen::Matrix<double, 6, 6>>& odometry_information);
    // A scan that did not become a keyframe adds its points to the newest keyframe's map points.
    void addScanPoints(const Eigen::Isometry3d& pose, std::span<const domain::DecodedPoint> points);
    void addKeyframePoints(Keyframe& keyframe, const Eigen::Isometry3d& pose,
                           std::span<const Eigen::Vector3d> points, std::span<const float> intensities);
    void addMapPoint(Keyframe& keyframe, const Eigen::Isometry3d& transform, const Eigen::Vector3d& point,
                     float intensity, std::uint8_t flag, double inverse_voxel_size);
    // Index of the keyframe with this id, or the keyframe count when there is none.
    std::uint64_t indexOf(std::uint64_t id) const;
    void reset();

    Eigen::Matrix<double, 6, 6> defaultOdometryInformation() const;
    LoopClosureResult addGnssAnchor(std::uint64_t keyframe_id, const Eigen::Vector3d& position,
                                    double weight);
    LoopClosureResult solveAfterAnchors();
    // Solves the whole graph and moves every keyframe. A solve that failed numerically moves
    // nothing and is reported with `applied` clear and the solver's outcome in `solve`.
    LoopClosureResult optimiseGraph();
    std::vector<Eigen::Isometry3d> keyframePoses() const;

    LoopClosureConfig config;
    std::vector<Keyframe> keyframes;
    PackedKeySet compact_keys;
    std::uint64_t compact_point_count = 0;
    std::uint64_t dropped_point_count = 0;
    std::vector<PoseGraphEdge> loop_edges;
    std::vector<PoseGraphEdge> odometry_edges;
    std::vector<GnssAnchor> anchors;
    std::uint64_t anchors_since_solve = 0;
    std::uint64_t loops_closed = 0;
    std::uint64_t candidates_checked = 0;
    std::uint64_t candidates_rejected = 0;
    double best_residual = 0.0;
    std::uint64_t best_residual_correspondences = 0;
    std::uint64_t next_id = 0;

private:
    void releaseCloudLeavingWindow();
};

}  // namespace zavrin::slam
