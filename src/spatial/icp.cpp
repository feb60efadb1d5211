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

    while (result.iterations < params.max_iterations) {
        sources.clear();
        targets.clear();
        const Isometry3d pose = result.pose;
        // Each task writes only its own slots, so the pairs do not depend on the partitioning.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 256),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t i = range.begin(); i != range.end(); ++i) {
                                  slots[i] = map.nearest(pose * cloud[i], params.max_correspondence_distance);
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
