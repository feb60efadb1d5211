/*
 * Maintains the keyframes of a mapping run and corrects their poses when loops or GNSS anchors
 * call for it. A scan far enough from the newest keyframe becomes a new one, is checked for a loop
 * and linked to its predecessor by an odometry edge; other scans only add map points to the newest
 * keyframe. Accepted loops and batches of anchors end in the same solve over the whole graph,
 * which rewrites the poses. Map points are stored in body coordinates, so a solve leaves them
 * valid, and the voxel key set covers the newest keyframe alone.
 */
#include "loop_closure/loop_closure.hpp"

#include "loop_closure/loop_check.hpp"
#include "loop_closure/place_descriptor.hpp"
#include "loop_closure/pose_graph.hpp"
#include "platform/memory_info.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <utility>

namespace zavrin::slam {

namespace {

constexpr std::uint64_t kMinPointBudget = 20'000'000;
constexpr std::int64_t kVoxelIndexLimit = std::int64_t{1} << 20;

// Signed voxel index of a coordinate, or nothing when it is not finite or not below 2^20 in
// magnitude (21 bits per axis in the packed key).
std::optional<std::int64_t> map_voxel_index(double coordinate, double inverse_voxel_size) {
    // floor, not truncation, so that -0.3 falls in cell -1; truncating would merge the cells on
    // both sides of zero.
    const double cell = std::floor(coordinate * inverse_voxel_size);
    if (!std::isfinite(cell) || !(std::abs(cell) < static_cast<double>(kVoxelIndexLimit)))
        return std::nullopt;
    return static_cast<std::int64_t>(cell);
}

}  // namespace

// Needs a grown table, because shift_ starts at 64 and a shift by the full width is undefined:
// contains returns early when empty, insert grows first. With 1024 slots the shift is 54, which
// leaves 10 bits, slots 0 to 1023.
std::size_t PackedKeySet::slotOf(std::uint64_t key) const {
    // Fibonacci hashing: the top bits of the product spread keys that differ in any field.
    return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> shift_);
}

bool PackedKeySet::contains(std::uint64_t key) const {
    if (slots_.empty() || key == 0) return false;
    const std::size_t mask = slots_.size() - 1;
    // A free slot proves the key absent because keys are never removed one by one, and a table at
    // most half full guarantees that the walk ends.
    for (std::size_t slot = slotOf(key);; slot = (slot + 1) & mask) {
        if (slots_[slot] == key) return true;
        if (slots_[slot] == 0) return false;
    }
}

bool PackedKeySet::insert(std::uint64_t key) {
    if (key == 0) return false;
    // Growing before the probe keeps the table at most half full: with 1024 slots, an insert that
    // finds 512 keys doubles it, even if its own key turns out to be a duplicate.
    if (2 * (count_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = slotOf(key);; slot = (slot + 1) & mask) {
        if (slots_[slot] == key) return false;
        if (slots_[slot] == 0) {
            slots_[slot] = key;
            ++count_;
            return true;
        }
    }
}

void PackedKeySet::clear() {
    std::fill(slots_.begin(), slots_.end(), 0);
    count_ = 0;
}

void PackedKeySet::grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    const std::size_t size = old.empty() ? 1024 : 2 * old.size();
    slots_.assign(size, 0);
    // Must be set before the loop below, since slotOf uses it to place the old keys. count_ stays,
    // as the keys are the same.
    shift_ = 64 - std::countr_zero(size);
    const std::size_t mask = size - 1;
    for (const std::uint64_t key : old) {
        if (key == 0) continue;
        std::size_t slot = slotOf(key);
        while (slots_[slot] != 0) slot = (slot + 1) & mask;
        slots_[slot] = key;
    }
}

std::uint64_t point_budget_for(std::optional<std::uint64_t> available_bytes) {
    if (!available_bytes || *available_bytes == 0) return kMinPointBudget;
    // 0.03125 is 1/32, for 32 bytes per point. 8e9 free bytes give 87,500,000 points; 1e9 would
    // give 10,937,500 and is raised to the floor.
    const double budget = std::floor(static_cast<double>(*available_bytes) * 0.35 * 0.03125);
    if (!(budget > static_cast<double>(kMinPointBudget))) return kMinPointBudget;
    return static_cast<std::uint64_t>(budget);
}

std::uint64_t compute_point_budget() {
    const auto memory = platform::physical_memory();
    return point_budget_for(memory ? std::optional<std::uint64_t>(memory->available_bytes) : std::nullopt);
}

LoopClosure::LoopClosure(const LoopClosureConfig& configuration) : config(configuration) {
    // check_loop reads candidate_min_gap, so a value the caller put there has no effect.
    config.candidate_min_gap = config.min_keyframe_gap;
    if (config.compact_point_budget == 0) config.compact_point_budget = compute_point_budget();
}

bool LoopClosure::needs_keyframe(const Eigen::Isometry3d& pose) const {
    if (keyframes.empty()) return true;
    // Measured against the stored pose, which a solve may have moved, so the pose passed in has to
    // carry the same correction.
    const Eigen::Isometry3d delta = keyframes.back().pose.inverse() * pose;
    if (delta.translation().norm() >= config.keyframe_spacing) return true;
    return rotation_angle(delta.linear()) >= config.keyframe_angle;
}

// Tests run in order: budget, finite coordinates, index range, then occupancy. The first three
// count the point as dropped and an occupied voxel does not, though once the budget is spent its
// points count too. The three compact vectors grow together and stay index-aligned.
void LoopClosure::addMapPoint(Keyframe& keyframe, const Eigen::Isometry3d& transform,
                              const Eigen::Vector3d& point, float intensity, std::uint8_t flag,
                              double inverse_voxel_size) {
    if (compact_point_count >= config.compact_point_budget) {
        ++dropped_point_count;
        return;
    }
    const Eigen::Vector3d q = transform * point;
    if (!q.allFinite()) {
        ++dropped_point_count;
        return;
    }
    const auto ix = map_voxel_index(q.x(), inverse_voxel_size);
    const auto iy = map_voxel_index(q.y(), inverse_voxel_size);
    const auto iz = map_voxel_index(q.z(), inverse_voxel_size);
    if (!ix || !iy || !iz) {
        ++dropped_point_count;
        return;
    }
    // Adding 2^20 makes each index positive: -1 becomes 1048575 and 0 becomes 1048576. The range
    // check leaves 1 to 2^21 - 1, so the fields cannot overlap and the key is never 0, the set's
    // mark for a free slot.
    const std::uint64_t key = (static_cast<std::uint64_t>(*ix + kVoxelIndexLimit) << 42) |
                              (static_cast<std::uint64_t>(*iy + kVoxelIndexLimit) << 21) |
                              static_cast<std::uint64_t>(*iz + kVoxelIndexLimit);
    if (!compact_keys.insert(key)) return;  // the voxel already has its point
    keyframe.compact_points.push_back(q.cast<float>());
    keyframe.compact_intensities.push_back(intensity);
    keyframe.compact_flags.push_back(flag);
    ++compact_point_count;
}

void LoopClosure::addKeyframePoints(Keyframe& keyframe, const Eigen::Isometry3d& pose,
                                    std::span<const Eigen::Vector3d> points,
                                    std::span<const float> intensities) {
    if (!(config.compact_voxel_size > 0.0)) return;
    const Eigen::Isometry3d transform = keyframe.pose.inverse() * pose;
    const double inverse_voxel_size = 1.0 / config.compact_voxel_size;
    for (std::size_t i = 0; i < points.size(); ++i) {
        addMapPoint(keyframe, transform, points[i], i < intensities.size() ? intensities[i] : 0.0f, 0,
                    inverse_voxel_size);
    }
}

void LoopClosure::addScanPoints(const Eigen::Isometry3d& pose, std::span<const domain::DecodedPoint> points) {
    if (keyframes.empty() || !(config.compact_voxel_size > 0.0)) return;
    Keyframe& newest = keyframes.back();
    const Eigen::Isometry3d transform = newest.pose.inverse() * pose;
    const double inverse_voxel_size = 1.0 / config.compact_voxel_size;
    for (const domain::DecodedPoint& p : points) {
        addMapPoint(newest, transform, Eigen::Vector3d(p.x, p.y, p.z),
                    static_cast<float>(p.reflectivity) / 255.0f, p.tag, inverse_voxel_size);
    }
}

// Looks at a single keyframe, so it has to run once per added one: with a window of 4000 and 4001
// keyframes, that is index 0. A released keyframe can no longer be a loop candidate or add to a
// local map.
void LoopClosure::releaseCloudLeavingWindow() {
    const std::uint64_t n = keyframes.size();
    const std::uint64_t window = config.cloud_window;
    if (n <= window) return;
    Keyframe& leaving = keyframes[n - window - 1];
    // A keyframe that got no map points because the budget ran out lets its cloud go too, so
    // the cloud window keeps bounding memory; with map points switched off the clouds are the map.
    const bool budget_exhausted =
        config.compact_voxel_size > 0.0 && compact_point_count >= config.compact_point_budget;
    if (leaving.compact_points.empty() && !budget_exhausted) return;
    // Swapping with a temporary gives the memory back; clear() would keep the capacity.
    std::vector<Eigen::Vector3d>().swap(leaving.points);
    std::vector<float>().swap(leaving.intensities);
}

LoopClosureResult LoopClosure::add_keyframe(
    const Eigen::Isometry3d& pose, std::span<const Eigen::Vector3d> points,
    std::span<const float> intensities, double time,
    const std::optional<Eigen::Matrix<double, 6, 6>>& odometry_information) {
    LoopClosureResult result;
    if (points.empty()) return result;
    if (!needs_keyframe(pose)) {
        if (!keyframes.empty()) addKeyframePoints(keyframes.back(), pose, points, intensities);
        return result;
    }

    Keyframe keyframe;
    keyframe.id = next_id++;
    keyframe.pose = pose;
    if (!keyframes.empty()) {
        const Keyframe& newest = keyframes.back();
        // Set before check_loop, which derives the permitted correction from the difference of two
        // path lengths.
        keyframe.path_length = newest.path_length + (pose.translation() - newest.pose.translation()).norm();
    }
    keyframe.points.assign(points.begin(), points.end());
    keyframe.intensities.assign(intensities.begin(), intensities.end());
    keyframe.time = time;
    if (config.descriptor_max_distance > 0.0) {
        keyframe.descriptor =
            build_place_descriptor(level_points(keyframe.points, pose), config.descriptor_range);
    }

    const LoopCheck check = check_loop(keyframe, keyframes, config);

    if (!keyframes.empty()) {
        PoseGraphEdge edge;
        // The new keyframe is not stored yet, so size() is the index it will get: with five
        // stored, the edge runs from 4 to 5. The measurement is taken here, before a solve moves
        // the poses.
        edge.from = keyframes.size() - 1;
        edge.to = keyframes.size();
        edge.measurement = keyframes.back().pose.inverse() * pose;
        edge.information = odometry_information ? *odometry_information : defaultOdometryInformation();
        edge.robust = false;
        odometry_edges.push_back(edge);
    }
    keyframes.push_back(std::move(keyframe));
    // Voxel indices are relative to a keyframe's own frame, so the previous keyframe's keys would
    // wrongly block points of this one.
    compact_keys.clear();
    Keyframe& added = keyframes.back();
    addKeyframePoints(added, added.pose, added.points, added.intensities);
    // Must follow the thinning: with a window of 0 the keyframe just added is the one that leaves,
    // and its cloud is the source of its map points.
    releaseCloudLeavingWindow();

    if (check.candidate_found) {
        ++candidates_checked;
        const double r = check.rms;
        // Zero correspondences on record means no usable residual yet, so the next check is taken
        // whatever its value.
        if (best_residual_correspondences == 0 || (r > 0.0 && r < best_residual)) {
            best_residual = r;
            best_residual_correspondences = check.correspondences;
        }
    }
    if (!check.accepted) {
        if (check.candidate_found) ++candidates_rejected;
        return result;
    }

    // The check reports ids, while graph edges name positions in the keyframe vector.
    const std::uint64_t from = indexOf(check.from_id);
    const std::uint64_t to = indexOf(check.to_id);
    if (from >= keyframes.size() || to >= keyframes.size()) return result;
    ++loops_closed;
    const double s = config.loop_information_scale;
    PoseGraphEdge loop;
    loop.from = from;
    loop.to = to;
    loop.measurement = check.relative_pose;
    loop.information.setZero();
    // With a scale of 10, an observed direction gets 10, an unobserved one 0, and a scene with too
    // few planes 1 in each direction (10 x 0.1). Rotation gets the full scale in each case.
    loop.information.topLeftCorner<3, 3>() = s * check.translation_information;
    loop.information.bottomRightCorner<3, 3>() = s * Eigen::Matrix3d::Identity();
    loop.robust = true;
    loop_edges.push_back(loop);

    const Keyframe& a = keyframes[from];
    const Keyframe& b = keyframes[to];
    std::printf(
        "[LoopClosure] from keyframe %zu (id %llu, pose: %.2f, %.2f) to keyframe %zu (id %llu, pose: %.2f, "
        "%.2f), "
        "residual: %.4f m, observability: %.3f\n",
        static_cast<std::size_t>(from), static_cast<unsigned long long>(a.id), a.pose.translation().x(),
        a.pose.translation().y(), static_cast<std::size_t>(to), static_cast<unsigned long long>(b.id),
        b.pose.translation().x(), b.pose.translation().y(), check.rms, check.observability);
    std::fflush(stdout);
    return optimiseGraph();
}

std::uint64_t LoopClosure::indexOf(std::uint64_t id) const {
    for (std::size_t i = 0; i < keyframes.size(); ++i) {
        if (keyframes[i].id == id) return i;
    }
    return keyframes.size();
}

// The configuration, with its computed point budget, survives. Ids start again at 0, so an id kept
// from before would name a different keyframe.
void LoopClosure::reset() {
    keyframes.clear();
    loop_edges.clear();
    odometry_edges.clear();
    anchors.clear();
    compact_keys.clear();
    anchors_since_solve = 0;
    loops_closed = 0;
    candidates_checked = 0;
    candidates_rejected = 0;
    best_residual = 0.0;
    best_residual_correspondences = 0;
    next_id = 0;
    // A new capture starts with the whole map-point budget.
    compact_point_count = 0;
    dropped_point_count = 0;
}

Eigen::Matrix<double, 6, 6> LoopClosure::defaultOdometryInformation() const {
    Eigen::Matrix<double, 6, 6> information = Eigen::Matrix<double, 6, 6>::Zero();
    // Inverse variance; the lower bound avoids a division by zero and caps the result at 1e8. The
    // default sigmas give about 35,600 for translation and 1,000,000 for rotation.
    const double translation =
        1.0 / std::max(1e-8, config.odometry_sigma_translation * config.odometry_sigma_translation);
    const double rotation =
        1.0 / std::max(1e-8, config.odometry_sigma_rotation * config.odometry_sigma_rotation);
    information.diagonal() << translation, translation, translation, rotation, rotation, rotation;
    return information;
}

LoopClosureResult LoopClosure::addGnssAnchor(std::uint64_t keyframe_id, const Eigen::Vector3d& position,
                                             double weight) {
    if (keyframes.empty() || !(weight > 0.0) || !position.allFinite()) return {};
    if (indexOf(keyframe_id) >= keyframes.size()) return {};
    anchors.push_back({keyframe_id, position, weight});
    ++anchors_since_solve;
    // A solve started by a loop clears the counter too, so it counts anchors no solve has used
    // yet. With a single keyframe nothing is solved and the counter keeps rising, so the next
    // anchor tries again.
    if (config.anchors_per_solve != 0 && anchors_since_solve >= config.anchors_per_solve)
        return solveAfterAnchors();
    return {};
}

LoopClosureResult LoopClosure::solveAfterAnchors() {
    if (keyframes.size() > 1) return optimiseGraph();
    return {};
}

LoopClosureResult LoopClosure::optimiseGraph() {
    LoopClosureResult result;
    if (keyframes.empty()) return result;
    std::vector<PoseGraphEdge> edges = odometry_edges;
    edges.insert(edges.end(), loop_edges.begin(), loop_edges.end());
    std::vector<PoseGraphAnchor> graph_anchors;
    for (const GnssAnchor& anchor : anchors) {
        const std::uint64_t index = indexOf(anchor.keyframe_id);
        if (index < keyframes.size()) graph_anchors.push_back({index, anchor.position, anchor.weight});
    }
    const Eigen::Isometry3d newest_before = keyframes.back().pose;
    // The solver works on this copy, so a failed solve leaves the keyframes untouched. Its order
    // must match the keyframe vector, because edges and anchors refer to it by index.
    std::vector<Eigen::Isometry3d> poses = keyframePoses();
    PoseGraphOptions options = config.graph;
    options.covariance_pose = poses.size() - 1;
    options.compute_covariance = true;

    const PoseGraphResult solve = optimise_pose_graph(poses, edges, graph_anchors, options);
    // Cleared even after a failure, so the next attempt started by anchors waits for a full batch.
    anchors_since_solve = 0;
    result.solve = solve;
    if (solve.solve_failed) return result;  // nothing moved, nothing to rebuild

    for (std::size_t i = 0; i < keyframes.size(); ++i) keyframes[i].pose = poses[i];
    result.applied = true;
    // Multiplying a world pose from before the solve by this on the left moves it along with the
    // newest keyframe: correction x old = new.
    result.correction = keyframes.back().pose * newest_before.inverse();
    result.latest_covariance = solve.covariance;
    return result;
}

std::vector<Eigen::Isometry3d> LoopClosure::keyframePoses() const {
    std::vector<Eigen::Isometry3d> poses;
    poses.reserve(keyframes.size());
    for (const Keyframe& k : keyframes) poses.push_back(k.pose);
    return poses;
}

}  // namespace zavrin::slam
