#include "slam/lio_odometry.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace zavrin::slam {
namespace {

constexpr std::uint64_t kMaxPlaneNeighbours = 32;

// A residual beyond this many standard deviations of what the prior pose uncertainty and the
// point's own noise explain marks a point of one surface matched to a plane of another (a
// pilaster's front face matched to its side, a newly seen surface next to a mapped one).
constexpr double kResidualGateSigmas = 3.0;

// h^T P h over the non-zero entries of h (a point-to-plane row has 12 of 25).
double quadratic_form(const Matrix25d& p, const Vector25d& h) {
    std::array<int, 25> nonzero;
    int count = 0;
    for (int i = 0; i < 25; ++i) {
        if (h[i] != 0.0) {
            nonzero[count++] = i;
        }
    }
    double sum = 0.0;
    for (int a = 0; a < count; ++a) {
        const int i = nonzero[a];
        double row = 0.0;
        for (int b = 0; b < count; ++b) {
            row += p(i, nonzero[b]) * h[nonzero[b]];
        }
        sum += h[i] * row;
    }
    return sum;
}

// The Huber threshold works on residuals in metres and is far wider than a point's noise, so a
// handful of such mismatches still steer any direction the rest of the scan barely constrains:
// on a wall seen along its length two of them moved the pose 9 cm in one scan, and the drift
// entered the map. Those rows stay in the list (the correspondence count and the mean residual
// still judge the scan) but carry no weight. noise[i] is row i's own variance: the point's and
// its surface's, without the down-weighting by the surface's point count, which spreads one
// surface's information over its points and says nothing about how far one point may lie off.
// When most rows fail the test the prediction itself is off (a relocalisation, a knocked
// state), and no row is gated.
void gate_mismatched_rows(std::vector<FilterObservation>& rows, std::vector<double>& noise,
                          const Matrix25d& prior_covariance) {
    constexpr double kLimit = kResidualGateSigmas * kResidualGateSigmas;
    // Each row's form is its own, so the rows are shared among the threads: on the mapping
    // thread alone they took a twentieth of the odometry's time.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size(), 256),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              const FilterObservation& row = rows[i];
                              const double predicted =
                                  noise[i] + quadratic_form(prior_covariance, row.jacobian);
                              // Reuses the slot for the squared normalised residual.
                              noise[i] = predicted > 0.0 ? row.residual * row.residual / predicted : 0.0;
                          }
                      });
    const auto outside = static_cast<std::size_t>(
        std::count_if(noise.begin(), noise.end(), [](double value) { return value > kLimit; }));
    if (2 * outside > rows.size()) {
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (noise[i] > kLimit) {
            rows[i].weight = 0.0;
        }
    }
}

std::int32_t nearest_i32(double v) {
    // Halves away from zero; values beyond the i32 range saturate instead of overflowing.
    const double r = std::round(v);
    if (!(r > -2147483648.0)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (!(r < 2147483647.0)) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(r);
}

}  // namespace

double LioOdometry::pointVariance(const Vector3d& p, const Vector3d& n, const Eigen::Matrix3d& r,
                                  double v) const {
    const double range_variance = params.range_sigma * params.range_sigma;
    const double d = p.norm();
    if (d <= 1e-6) {
        return range_variance + v;
    }
    const double u = std::abs(n.dot(r * p) / d);
    const double m = std::max(params.min_incidence_cos, u);
    // cos(theta -+ e/2) for theta = acos(m) by the angle-sum rule: one sincos of the half
    // divergence instead of an acos and three cosines for every point of every iteration.
    const double cos_theta = std::min(1.0, m);
    const double sin_theta = std::sqrt(std::max(0.0, 1.0 - cos_theta * cos_theta));
    double sin_half = 0.0;
    double cos_half = 1.0;
    ::sincos(params.beam_divergence / 2.0, &sin_half, &cos_half);
    const double c = cos_half;
    const double cos_plus = cos_theta * cos_half - sin_theta * sin_half;
    const double cos_minus = cos_theta * cos_half + sin_theta * sin_half;
    const double f = d * (c / cos_plus - c / cos_minus);
    const double b = std::sqrt(std::max(0.0, 1.0 - m * m)) * d * params.bearing_sigma;
    return (range_variance + f * f) * m * m + b * b + v;
}

SurfaceKey LioOdometry::surfaceKeyOf(const Vector3d& normal, const Vector3d& centroid) const {
    Vector3d n = normal;
    if (n.x() < 0.0 || (n.x() == 0.0 && n.y() < 0.0) || (n.x() == 0.0 && n.y() == 0.0 && n.z() < 0.0)) {
        n = -n;
    }
    const double s = params.surface_normal_scale > 0.0 ? params.surface_normal_scale : 8.0;
    const double q = params.surface_offset_step > 0.0 ? params.surface_offset_step : 0.5;
    return SurfaceKey{nearest_i32(n.x() * s), nearest_i32(n.y() * s), nearest_i32(n.z() * s),
                      nearest_i32(n.dot(centroid) / q)};
}

bool PlaneFitMemo::holds(std::span<const Vector3d> points) const {
    return count != 0 && points.size() == count && std::equal(points.begin(), points.end(), input.begin());
}

void PlaneFitMemo::remember(std::span<const Vector3d> points, const std::optional<PlaneFit>& fit) {
    if (points.empty() || points.size() > kMaxPoints) {
        count = 0;
        return;
    }
    std::copy(points.begin(), points.end(), input.begin());
    count = points.size();
    plane = fit;
}

void LioOdometry::matchPoint(PointMatch& match, PlaneFitMemo& memo, const Vector3d& p,
                             const MatchContext& context) const {
    match.valid = false;
    const Vector3d x = context.rotation * p + context.position;
    if (context.reuse) {
        if (!match.has_plane) {
            return;
        }
        match.observation = make_point_to_plane_observation(
            p, context.rotation, context.position, match.plane_normal, match.plane_centroid,
            context.extrinsic_rotation, context.extrinsic_translation);
        match.variance = pointVariance(p, match.plane_normal, context.rotation, match.plane_variance);
        match.valid = true;
        return;
    }
    match.has_plane = false;
    match.from_voxel = false;
    std::optional<PlaneFit> plane;
    if (params.use_voxel_planes) {
        plane = map.planeAt(x);
        if (plane && (x - plane->centroid).norm() <= params.voxel_plane_max_distance) {
            match.from_voxel = true;
        } else {
            plane.reset();
        }
    }
    if (!plane) {
        std::array<Vector3d, kMaxPlaneNeighbours> buffer;
        const std::uint64_t found = map.neighbours(x, context.k, params.plane_search_radius,
                                                   std::span<Vector3d>(buffer.data(), context.k));
        const std::span<const Vector3d> neighbours(buffer.data(), found);
        if (!context.first_iteration && memo.holds(neighbours)) {
            plane = memo.plane;
        } else {
            // The few nearest map points often lie on one scan line; a plane through them would
            // drag the pose by decimetres, so the fit must spread in two directions.
            plane = fit_plane(neighbours, PlaneFitParams{params.plane_min_points,
                                                         params.plane_max_eigen_ratio, kScanLineSpreadRatio});
            memo.remember(neighbours, plane);
        }
        if (!plane) {
            return;
        }
    }
    match.observation =
        make_point_to_plane_observation(p, context.rotation, context.position, plane->normal, plane->centroid,
                                        context.extrinsic_rotation, context.extrinsic_translation);
    match.key = surfaceKeyOf(plane->normal, plane->centroid);
    match.variance = pointVariance(p, plane->normal, context.rotation, plane->normal_variance);
    match.plane_normal = plane->normal;
    match.plane_centroid = plane->centroid;
    match.plane_variance = plane->normal_variance;
    match.has_plane = true;
    match.valid = true;
}

void LioOdometry::iterateScan(std::span<const Vector3d> points, ScanResult& result) {
    const FilterSnapshot snapshot = saveFilter();
    matches.resize(points.size());
    fit_memos_.resize(points.size());
    double last_step = std::numeric_limits<double>::max();
    std::uint64_t iterations = 0;
    std::vector<FilterObservation> observations;
    observations.reserve(points.size());
    std::vector<double> row_noise;
    row_noise.reserve(points.size());
    double mean = 0.0;
    const double shared_variance = std::max(params.shared_surface_sigma * params.shared_surface_sigma, 0.0);
    // The points were moved into the body frame with the extrinsic held at the start. The
    // update estimates the extrinsic too, so every iteration re-expresses them with the
    // current one: otherwise the residuals would ignore an extrinsic step that the Jacobian
    // rows credit them with, and the iterations would drift the extrinsic against the pose.
    const Eigen::Matrix3d start_extrinsic_rotation = filter.state.imu_from_lidar_rotation.toRotationMatrix();
    const Vector3d start_extrinsic_translation = filter.state.imu_from_lidar_translation;

    for (std::uint64_t i = 0; i < params.max_iterations; ++i) {
        MatchContext context;
        context.rotation = filter.state.rotation.toRotationMatrix();
        context.position = filter.state.position;
        context.extrinsic_rotation = filter.state.imu_from_lidar_rotation.toRotationMatrix();
        context.extrinsic_translation = filter.state.imu_from_lidar_translation;
        context.k = std::min<std::uint64_t>(params.plane_neighbours, kMaxPlaneNeighbours);
        context.reuse =
            params.correspondence_reuse_step > 0.0 && i > 0 && last_step < params.correspondence_reuse_step;
        context.first_iteration = i == 0;
        const Eigen::Matrix3d re_rotation = context.extrinsic_rotation * start_extrinsic_rotation.transpose();
        const Vector3d re_translation =
            context.extrinsic_translation - re_rotation * start_extrinsic_translation;

        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, points.size(), 128),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t j = range.begin(); j != range.end(); ++j) {
                                  matchPoint(matches[j], fit_memos_[j],
                                             re_rotation * points[j] + re_translation, context);
                              }
                          });

        surface_counts.clear();
        for (const PointMatch& match : matches) {
            if (match.valid) {
                ++surface_counts[match.key];
            }
        }
        observations.clear();
        row_noise.clear();
        std::uint64_t voxel_matches = 0;
        double residual_sum = 0.0;
        for (PointMatch& match : matches) {
            if (!match.valid) {
                continue;
            }
            const std::uint64_t n = std::max<std::uint64_t>(1, surface_counts[match.key]);
            const double var = static_cast<double>(n) * shared_variance + std::max(match.variance, 0.0);
            match.observation.weight = var > 0.0 ? 1.0 / var : 2500.0;
            observations.push_back(match.observation);
            row_noise.push_back(shared_variance + std::max(match.variance, 0.0));
            if (match.from_voxel) {
                ++voxel_matches;
            }
            residual_sum += std::abs(match.observation.residual);
        }
        gate_mismatched_rows(observations, row_noise, filter.prior_covariance);
        result.voxel_plane_matches = voxel_matches;
        result.fitted_plane_matches = observations.size() - voxel_matches;
        result.surfaces = surface_counts.size();
        if (i == 0 && observations.size() < params.min_correspondences) {
            restoreFilter(snapshot);
            result.status = ScanStatus::TooFewCorrespondences;
            result.correspondences = observations.size();
            return;
        }
        // A failed factorisation applies nothing; it reads as a zero step.
        const double step = filter.iterateLidar(observations, params.lidar_huber_threshold).value_or(0.0);
        ++iterations;
        mean = observations.empty() ? 0.0 : residual_sum / static_cast<double>(observations.size());
        last_step = step;
        if (params.convergence_step > 0.0 && step < params.convergence_step) {
            break;
        }
    }
    result.iterations = iterations;
    // A commit whose factorisation fails changes nothing; the iterated state then stays with
    // the prior covariance, which is the conservative outcome.
    filter.commitLidar(observations, params.lidar_huber_threshold);
    result.observability = translation_observability(observations);
    if (mean > params.max_mean_residual) {
        restoreFilter(snapshot);
        result.status = ScanStatus::ResidualTooLarge;
    } else {
        result.status = ScanStatus::None;
    }
    result.mean_residual = mean;
    result.correspondences = observations.size();
}

}  // namespace zavrin::slam
