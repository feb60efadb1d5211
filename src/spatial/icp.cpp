#include "spatial/icp.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <Eigen/SVD>

#include <cmath>
#include <optional>
#include <vector>

namespace zavrin::slam {
namespace {

struct WeightedCentroids {
    Vector3d source = Vector3d::Zero();
    Vector3d target = Vector3d::Zero();
};

std::optional<WeightedCentroids> weighted_centroids(std::span<const Vector3d> sources,
                                                    std::span<const Vector3d> targets,
                                                    std::span<const double> weights) {
    if (sources.empty() || sources.size() != targets.size() || sources.size() != weights.size()) {
        return std::nullopt;
    }
    double total = 0.0;
    WeightedCentroids c;
    for (std::size_t j = 0; j < sources.size(); ++j) {
        total += weights[j];
        c.source += weights[j] * sources[j];
        c.target += weights[j] * targets[j];
    }
    if (!(total > 0.0) || !std::isfinite(total)) {
        return std::nullopt;
    }
    c.source /= total;
    c.target /= total;
    return c;
}

Isometry3d make_transform(const Eigen::Matrix3d& rotation, const WeightedCentroids& c) {
    Isometry3d result = Isometry3d::Identity();
    result.linear() = rotation;
    result.translation() = c.target - rotation * c.source;
    return result;
}

double pair_rms(const Isometry3d& pose, const std::vector<Vector3d>& sources,
                const std::vector<Vector3d>& targets) {
    double sum = 0.0;
    for (std::size_t j = 0; j < sources.size(); ++j) {
        sum += (pose * sources[j] - targets[j]).squaredNorm();
    }
    return std::sqrt(sum / static_cast<double>(sources.size()));
}

}  // namespace

Isometry3d fit_rigid_transform(std::span<const Vector3d> sources, std::span<const Vector3d> targets,
                               std::span<const double> weights) {
    const auto c = weighted_centroids(sources, targets, weights);
    if (!c) {
        return Isometry3d::Identity();
    }
    Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
    for (std::size_t j = 0; j < sources.size(); ++j) {
        h += weights[j] * (sources[j] - c->source) * (targets[j] - c->target).transpose();
    }
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d v = svd.matrixV();
    Eigen::Matrix3d rotation = v * svd.matrixU().transpose();
    if (rotation.determinant() < 0.0) {
        v.col(2) = -v.col(2);  // singular values are sorted descending
        rotation = v * svd.matrixU().transpose();
    }
    return make_transform(rotation, *c);
}

Isometry3d fit_yaw_transform(std::span<const Vector3d> sources, std::span<const Vector3d> targets,
                             std::span<const double> weights) {
    const auto c = weighted_centroids(sources, targets, weights);
    if (!c) {
        return Isometry3d::Identity();
    }
    double a = 0.0;
    double b = 0.0;
    for (std::size_t j = 0; j < sources.size(); ++j) {
        const Vector3d s = sources[j] - c->source;
        const Vector3d t = targets[j] - c->target;
        a += weights[j] * (s.x() * t.x() + s.y() * t.y());
        b += weights[j] * (s.x() * t.y() - s.y() * t.x());
    }
    const Eigen::Matrix3d rotation =
        Eigen::AngleAxisd(std::atan2(b, a), Vector3d::UnitZ()).toRotationMatrix();
    return make_transform(rotation, *c);
}

namespace {

Vector3d centroid_of(std::span<const Vector3d> points) {
    Vector3d sum = Vector3d::Zero();
    for (const Vector3d& p : points) sum += p;
    return points.empty() ? sum : Vector3d(sum / static_cast<double>(points.size()));
}

// Where a pose sits, as a rotation vector and the image of the cloud's centroid: well scaled
// however far the cloud lies from its origin.
using PoseVector = Eigen::Matrix<double, 6, 1>;

// Point-to-point steps over a dominant plane shrink by a nearly constant factor along a nearly
// constant direction: the structure that fixes the pose is outweighed by the plane's pairs, which
// do not resist a slide. When two steps line up and shrink, the sum of the geometric tail they
// start is taken at once; the next correspondences check the jump as they check any step.
class GeometricTail {
public:
    explicit GeometricTail(const Vector3d& centroid) : centroid_(centroid) {}

    Isometry3d extrapolated(const Isometry3d& before, const Isometry3d& after) {
        const PoseVector step = vector_of(after) - vector_of(before);
        const bool had = has_previous_;
        const PoseVector previous = previous_;
        previous_ = step;
        has_previous_ = true;
        if (!had || !(previous.norm() > 0.0) || !(step.norm() > 0.0)) return after;
        const double ratio = step.norm() / previous.norm();
        const double alignment = step.dot(previous) / (step.norm() * previous.norm());
        if (!(ratio < 1.0) || alignment < kAligned) return after;
        has_previous_ = false;  // the jump is not a step of the tail
        const double gain = std::min(ratio / (1.0 - ratio), kLongestJump);
        return pose_of(vector_of(after) + gain * step);
    }

private:
    static constexpr double kAligned = 0.985;     // cos 10 degrees
    static constexpr double kLongestJump = 20.0;  // steps

    PoseVector vector_of(const Isometry3d& pose) const {
        const Eigen::AngleAxisd turn(pose.linear());
        PoseVector v;
        v << turn.angle() * turn.axis(), pose * centroid_;
        return v;
    }
    Isometry3d pose_of(const PoseVector& v) const {
        Isometry3d pose = Isometry3d::Identity();
        const double angle = v.head<3>().norm();
        if (angle > 0.0) pose.linear() = Eigen::AngleAxisd(angle, v.head<3>() / angle).toRotationMatrix();
        pose.translation() = v.tail<3>() - pose.linear() * centroid_;
        return pose;
    }

    Vector3d centroid_;
    PoseVector previous_ = PoseVector::Zero();
    bool has_previous_ = false;
};

// Whether a pair of the cloud point `source` (at `moved` under the current pose) and its nearest
// map point `target` takes part in the fit; `own` holds the cloud's points when pairs are to be
// reciprocal, `inverse` undoes the current pose.
bool pair_counts(const IcpParams& params, const std::optional<PointKdTree>& own, const Isometry3d& inverse,
                 const Vector3d& source, const Vector3d& moved, const Vector3d& target) {
    // A map point at the edge of the map's coverage, where the cloud's own surface goes on, has
    // neighbours on one side only: pairs with it pull the cloud over that edge.
    if (params.map_edges != nullptr && params.map_edges->at_edge(target) &&
        !(params.cloud_edges != nullptr && params.cloud_edges->at_edge(source))) {
        return false;
    }
    if (!own) return true;
    // A cloud point past what the map covers reaches for the nearest map surface, which the
    // cloud's own points of that surface lie far closer to.
    const double nearer = ((moved - target).norm() - params.reciprocal_slack) / 2.0;
    return !(nearer > 0.0) || !own->nearest(inverse * target, nearer);
}

// The loop shared by every map kind: `map` answers nearest(point, radius) with an optional point.
template <class NearestPoints>
IcpResult register_against(const IcpParams& params, std::span<const Vector3d> cloud, const NearestPoints& map,
                           const Isometry3d& initial_pose) {
    IcpResult result;
    result.pose = initial_pose;
    const std::size_t n = cloud.size();
    std::vector<std::optional<Vector3d>> slots(n);
    std::vector<Vector3d> sources;
    std::vector<Vector3d> targets;
    std::vector<double> weights;
    GeometricTail tail(centroid_of(cloud));
    std::optional<PointKdTree> own;
    if (params.reciprocal) own.emplace(cloud);

    while (result.iterations < params.max_iterations) {
        sources.clear();
        targets.clear();
        const Isometry3d pose = result.pose;
        const Isometry3d inverse = pose.inverse();
        // Each task writes only its own slots, so the pairs do not depend on the partitioning.
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, n, 256), [&](const tbb::blocked_range<std::size_t>& range) {
                for (std::size_t i = range.begin(); i != range.end(); ++i) {
                    const Vector3d moved = pose * cloud[i];
                    slots[i] = map.nearest(moved, params.max_correspondence_distance);
                    if (slots[i] && !pair_counts(params, own, inverse, cloud[i], moved, *slots[i])) {
                        slots[i].reset();
                    }
                }
            });
        for (std::size_t i = 0; i < n; ++i) {
            if (slots[i]) {
                sources.push_back(cloud[i]);
                targets.push_back(*slots[i]);
            }
        }
        result.correspondences = sources.size();
        ++result.iterations;
        if (sources.empty() || result.correspondences < params.min_correspondences) {
            result.failure = IcpFailure::TooFewCorrespondences;
            return result;
        }
        weights.assign(sources.size(), 1.0);
        if (params.huber_threshold > 0.0) {
            for (std::size_t j = 0; j < sources.size(); ++j) {
                const double d = (pose * sources[j] - targets[j]).norm();
                if (d > params.huber_threshold) {
                    weights[j] = params.huber_threshold / d;
                }
            }
        }
        const Isometry3d next = params.yaw_only ? fit_yaw_transform(sources, targets, weights)
                                                : fit_rigid_transform(sources, targets, weights);
        if (!next.matrix().allFinite()) {
            break;  // keep the last finite pose; the residual below decides
        }
        const double moved = (next.translation() - pose.translation()).norm();
        result.pose = next;
        if (params.convergence_translation > moved) {
            break;
        }
        // The last iteration's pose is the one its pairs were measured against.
        if (params.accelerate && result.iterations < params.max_iterations) {
            result.pose = tail.extrapolated(pose, next);
        }
    }
    if (sources.empty()) {
        // No iteration ran (max_iterations 0): nothing was matched.
        result.failure = IcpFailure::TooFewCorrespondences;
        return result;
    }
    result.rms = pair_rms(result.pose, sources, targets);
    if (!std::isfinite(result.rms) || result.rms > params.max_rms) {
        result.failure = IcpFailure::ResidualTooLarge;
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace

IcpResult register_point_to_point(const IcpParams& params, std::span<const Vector3d> cloud,
                                  const VoxelMap& map, const Isometry3d& initial_pose) {
    return register_against(params, cloud, map, initial_pose);
}

IcpResult register_point_to_point(const IcpParams& params, std::span<const Vector3d> cloud,
                                  const PointKdTree& map, const Isometry3d& initial_pose) {
    return register_against(params, cloud, map, initial_pose);
}

}  // namespace zavrin::slam
