/*
 * Decides whether a new keyframe revisits a stored one and, if so, measures the relative pose.
 * check_loop searches for a candidate, by position and then by descriptor, and aligns the new
 * cloud with a map built around it. Later tests can only reject: fit error, spread of plane
 * normals, then size of the implied correction. The functions share no state; accepted is set
 * after the last test, so an early return means rejection.
 */
#include "loop_closure/loop_check.hpp"

#include "loop_closure/place_descriptor.hpp"
#include "spatial/icp.hpp"
#include "spatial/plane_fit.hpp"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace zavrin::slam {

namespace {

struct Candidate {
    const Keyframe* keyframe = nullptr;
    bool from_descriptor = false;
    double yaw = 0.0;  // rad, descriptor alignment
};

bool is_eligible(const Keyframe& k, const Keyframe& query, std::uint64_t min_gap) {
    // Testing the id order first keeps the unsigned subtraction from wrapping. With a gap of 10,
    // query 30 admits ids up to 20. A keyframe whose cloud was released drops out here, even if
    // its descriptor is still valid.
    return k.id < query.id && query.id - k.id >= min_gap && !k.points.empty();
}

const Keyframe* proximity_candidate(const Keyframe& query, std::span<const Keyframe> stored,
                                    const LoopClosureConfig& config) {
    const Keyframe* best = nullptr;
    // Squared, to match squaredNorm below: a radius of 5 m gives a limit of 25. A keyframe exactly
    // on the limit still counts, and of two equally near ones the first wins.
    double best_distance = config.search_radius * config.search_radius;
    for (const Keyframe& k : stored) {
        if (!is_eligible(k, query, config.candidate_min_gap)) continue;
        const double e = (k.pose.translation() - query.pose.translation()).squaredNorm();
        if (e > best_distance) continue;
        if (best == nullptr || e < best_distance) {
            best = &k;
            best_distance = e;
        }
    }
    return best;
}

std::optional<Candidate> descriptor_candidate(const Keyframe& query, std::span<const Keyframe> stored,
                                              const LoopClosureConfig& config) {
    if (!(config.descriptor_max_distance > 0.0) || !query.descriptor.valid) return std::nullopt;
    std::vector<std::pair<double, const Keyframe*>> list;
    for (const Keyframe& k : stored) {
        if (!is_eligible(k, query, config.candidate_min_gap) || !k.descriptor.valid) continue;
        const double r = ring_key_distance(query.descriptor, k.descriptor);
        if (r <= config.max_ring_key_distance) list.emplace_back(r, &k);
    }
    const std::uint64_t limit = config.max_descriptor_candidates;
    if (limit != 0 && list.size() > limit) {
        // Moves the nearest ring keys to the front in no particular order, which is enough because
        // the loop below scores each survivor. Without the limit != 0 guard, limit - 1 would wrap.
        std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(limit - 1), list.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        list.resize(limit);
    }
    std::optional<Candidate> found;
    // Starting at the threshold makes one comparison do both jobs: a match must be strictly below
    // 0.25 (the default), and later ones must beat the best so far.
    double best = config.descriptor_max_distance;
    for (const auto& [ring_distance, keyframe] : list) {
        const DescriptorMatch match = descriptor_distance(query.descriptor, keyframe->descriptor);
        if (match.distance < best) {
            best = match.distance;
            found = Candidate{keyframe, true, shift_to_yaw(match.shift)};
        }
    }
    return found;
}

std::optional<Candidate> search_candidate(const Keyframe& query, std::span<const Keyframe> stored,
                                          const LoopClosureConfig& config) {
    std::optional<Candidate> candidate;
    if (const Keyframe* near = proximity_candidate(query, stored, config))
        candidate = Candidate{near, false, 0.0};
    // With always_search_descriptors a descriptor match replaces the near candidate, but a
    // descriptor search that finds nothing leaves it in place.
    if (!candidate || config.always_search_descriptors) {
        if (auto by_descriptor = descriptor_candidate(query, stored, config)) candidate = by_descriptor;
    }
    return candidate;
}

VoxelMap candidate_local_map(const Keyframe& query, const Keyframe& candidate,
                             std::span<const Keyframe> stored, const LoopClosureConfig& config) {
    VoxelMap map(config.submap_voxel_size, 20);
    std::vector<Vector3d> world;
    for (const Keyframe& k : stored) {
        const std::uint64_t id_gap = k.id > candidate.id ? k.id - candidate.id : candidate.id - k.id;
        if (id_gap > config.submap_keyframe_window) continue;
        // Keeps recent keyframes out, or the query could be matched to surroundings that share its
        // own drift and the loop would seem to confirm itself. Query 30, candidate 18, window 12
        // and gap 10 give ids 6 to 20, not 6 to 30.
        if (k.id >= query.id || query.id - k.id < config.candidate_min_gap) continue;
        world.clear();
        world.reserve(k.points.size());
        for (const Vector3d& p : k.points) world.push_back(k.pose * p);
        map.insertAll(world);
    }
    return map;
}

void verify(const Keyframe& query, const Candidate& candidate, std::span<const Keyframe> stored,
            const LoopClosureConfig& config, LoopCheck& check) {
    const Keyframe& c = *candidate.keyframe;
    const VoxelMap map = candidate_local_map(query, c, stored, config);

    // A near candidate starts from the query's own pose. A descriptor match may lie far from it,
    // so the start becomes the candidate's position, with its orientation turned by the descriptor
    // yaw about the body z axis.
    Eigen::Isometry3d initial = query.pose;
    if (candidate.from_descriptor) {
        initial = Eigen::Isometry3d::Identity();
        initial.linear() =
            c.pose.linear() * Eigen::AngleAxisd(candidate.yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
        initial.translation() = c.pose.translation();
    }
    const IcpResult aligned = register_point_to_point(config.icp, query.points, map, initial);
    check.rms = aligned.rms;
    check.correspondences = aligned.correspondences;
    if (!aligned.ok || aligned.rms > config.max_loop_rms) return;
    const Eigen::Isometry3d& t = aligned.pose;

    const NormalScatter scatter = plane_normal_scatter(
        query.points, t, map, config.icp.max_correspondence_distance, config.max_loop_rms);
    // With unit normals the eigenvalues of the mean n n^T sum to 1. Eigen returns them in
    // ascending order, so lambda[0] belongs to the least covered direction and lambda[2] to the
    // dominant one.
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(scatter.scatter);
    if (scatter.plane_count >= kMinObservabilityPlanes && solver.info() == Eigen::Success) {
        const Eigen::Vector3d lambda = solver.eigenvalues();
        // A rotation about an axis is pinned down only by planes whose normals leave that axis;
        // 1 - lambda[2] is the share of normal weight off the dominant normal direction. When
        // almost all matched surfaces are one plane, a floor at the same sensor height matches
        // anywhere: the alignment tells neither the place nor the heading, so no loop.
        if (1.0 - lambda[2] < kMinOffPlaneNormalShare) return;
        // Evenly spread normals give 1/3 per eigenvalue, hence the factor 3. For 0.01, 0.29 and
        // 0.70 the off-plane share is 0.30 and passes, observability is 0.03, and with a minimum
        // strength of 0.05 only the last two directions (0.87 and 2.1) enter the projector.
        check.observability = std::clamp(3.0 * lambda[0], 0.0, 1.0);
        Eigen::Matrix3d projector = Eigen::Matrix3d::Zero();
        for (int j = 0; j < 3; ++j) {
            if (3.0 * lambda[j] >= config.min_direction_strength) {
                projector += solver.eigenvectors().col(j) * solver.eigenvectors().col(j).transpose();
            }
        }
        // The normals are in world axes, so the projector is turned into body axes, using the
        // aligned rotation rather than the drifted one.
        const Eigen::Matrix3d r = t.linear();
        check.translation_information = r.transpose() * projector * r;
    } else {
        check.observability = 0.0;
        check.translation_information = Eigen::Matrix3d::Identity() * kWeakSceneTranslationInformation;
    }

    const double travelled = query.path_length > c.path_length ? query.path_length - c.path_length : 0.0;
    // The permitted correction grows with the distance travelled since the candidate: 50 m at 0.2
    // per metre plus a base of 3 m allows 13 m.
    const double allowed = travelled * config.max_correction_per_metre + config.max_correction_base;
    const Eigen::Isometry3d delta = query.pose.inverse() * t;
    if (delta.translation().norm() > allowed) return;
    if (rotation_angle(delta.linear()) > config.max_correction_angle) return;

    check.accepted = true;
    check.from_id = c.id;
    check.to_id = query.id;
    check.relative_pose = c.pose.inverse() * t;
}

}  // namespace

double rotation_angle(const Eigen::Matrix3d& rotation) {
    // q and -q are the same rotation, so abs(w) picks the shorter angle: w = -0.707 with a vector
    // norm of 0.707 gives 90 degrees instead of 270.
    const Eigen::Quaterniond q = Eigen::Quaterniond(rotation).normalized();
    return 2.0 * std::atan2(q.vec().norm(), std::abs(q.w()));
}

NormalScatter plane_normal_scatter(std::span<const Eigen::Vector3d> points, const Eigen::Isometry3d& pose,
                                   const VoxelMap& map, double radius, double max_plane_distance) {
    NormalScatter out;
    const std::size_t m = points.size();
    // 10,000 points give a stride of 5 and 2000 samples. The lower bound of 1 matters for small
    // clouds, where a stride of 0 would never advance the loop.
    const std::size_t stride = std::max<std::size_t>(1, m / 2000);
    const PlaneFitParams params{5, 0.05, kScanLineSpreadRatio};
    std::array<Eigen::Vector3d, 5> neighbours;
    for (std::size_t i = 0; i < m; i += stride) {
        const Eigen::Vector3d q = pose * points[i];
        // The array is reused between points, so the span below ends at found to keep out entries
        // left by an earlier point.
        const std::uint64_t found = map.neighbours(q, 5, radius, neighbours);
        const auto plane = fit_plane(std::span<const Eigen::Vector3d>(neighbours.data(), found), params);
        // Only a plane the point lies on was matched; a wall next to a floor point says nothing
        // about how well the floor pins the alignment.
        if (!plane || !(std::abs(plane->normal.dot(q - plane->centroid)) <= max_plane_distance)) continue;
        ++out.plane_count;
        out.scatter += plane->normal * plane->normal.transpose();
    }
    if (out.plane_count > 0) out.scatter /= static_cast<double>(out.plane_count);
    return out;
}

LoopCheck check_loop(const Keyframe& new_keyframe, std::span<const Keyframe> stored,
                     const LoopClosureConfig& config) {
    LoopCheck check;
    const std::optional<Candidate> candidate = search_candidate(new_keyframe, stored, config);
    if (!candidate) return check;
    check.candidate_found = true;
    verify(new_keyframe, *candidate, stored, config, check);
    return check;
}

}  // namespace zavrin::slam
