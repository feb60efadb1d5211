/*
 * Solves for one LiDAR-to-camera pose by iterated weighted least squares over all scenes together.
 * Each iteration matches depth edges to image edges at the current pose, sums the normal
 * equations, solves for an increment with rotation first and translation last, and applies it. The
 * median residual of one pass sets the search radius of the next, so the first pass searches
 * widest. After the loop the last pass's matrix is inverted for the uncertainties. A failure keeps
 * ok false with a message, and one inside the loop also leaves the pose at its start value.
 */
#include "calibration/edge_alignment.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace zavrin::desktop {

namespace {

using Matrix6 = Eigen::Matrix<double, 6, 6>;
using Vector6 = Eigen::Matrix<double, 6, 1>;

struct Pass {
    Matrix6 weighted = Matrix6::Zero();  // H
    Matrix6 plain = Matrix6::Zero();     // A
    Vector6 gradient = Vector6::Zero();  // b
    EdgeMatchStats stats;
    std::vector<double> residuals;
    std::uint64_t matches = 0;
};

double pass_radius(double median, const EdgeSolveConfig& settings) {
    // A median of zero, as before the first pass, opens the search fully. With a factor of 3 and
    // limits of 5 and 40, a median of 4 gives 12 px, and a median of 1 gives 3, raised to 5.
    if (!(median > 0.0)) return settings.max_match_distance_px;
    const double r = median * settings.radius_median_factor;
    if (r > settings.max_match_distance_px) return settings.max_match_distance_px;
    if (r < settings.min_match_distance_px) return settings.min_match_distance_px;
    return r;
}

Pass accumulate_pass(std::span<const CalibrationScene> scenes, const RigidTransform& pose,
                     const EdgeSolveConfig& pass_settings) {
    Pass pass;
    const EdgeNoise noise{pass_settings.pixel_sigma_px, pass_settings.range_sigma_m,
                          pass_settings.beam_angle_sigma_rad};
    for (const auto& scene : scenes) {
        const auto matches = match_edges(scene, pose, pass_settings, &pass.stats);
        pass.matches += matches.size();
        for (const auto& match : matches) {
            const Eigen::Matrix<double, 1, 6> j = edge_jacobian_row(match, scene.camera_model, pose);
            const double variance =
                std::max(edge_residual_variance(match, scene.camera_model, pose, noise), 1e-12);
            double w = 1.0 / variance;
            const double z = std::abs(match.distance_px) / std::sqrt(variance);
            // Huber weighting on the normalised residual: with variance 4, a 6 px distance has z =
            // 3, so a threshold of 1.5 halves the weight from 0.25 to 0.125. The match still
            // counts, but its pull no longer grows with distance.
            if (z > pass_settings.huber_threshold) w *= pass_settings.huber_threshold / z;
            pass.weighted += w * j.transpose() * j;
            pass.plain += j.transpose() * j;
            pass.gradient += w * j.transpose() * match.distance_px;
            pass.residuals.push_back(std::abs(match.distance_px));
        }
    }
    return pass;
}

// Takes the upper of the two middle values for an even count: 1, 3, 5, 9 gives 5. values must not
// be empty, and its order is changed.
double upper_median(std::vector<double>& values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

Vector6 solve_increment(const Matrix6& weighted, const Vector6& gradient, TranslationMode mode) {
    // Slight damping, scaled to the largest diagonal entry, steadies the factorisation when a
    // direction is barely observed. covariance_of works on the undamped matrix, so such a
    // direction still shows as a large variance.
    const double lambda = 1e-9 * std::max(1.0, weighted.diagonal().maxCoeff());
    Vector6 increment = Vector6::Zero();
    if (mode == TranslationMode::rotation_only) {
        const Eigen::Matrix3d block = weighted.topLeftCorner<3, 3>() + lambda * Eigen::Matrix3d::Identity();
        increment.head<3>() = block.ldlt().solve(-gradient.head<3>());
    } else {
        const Matrix6 damped = weighted + lambda * Matrix6::Identity();
        increment = damped.ldlt().solve(-gradient);
    }
    return increment;
}

Matrix6 covariance_of(const Matrix6& weighted, TranslationMode mode) {
    // In rotation-only mode the translation entries stay zero, which means held fixed, not known
    // exactly.
    Matrix6 covariance = Matrix6::Zero();
    if (mode == TranslationMode::rotation_only) {
        const Eigen::Matrix3d block = weighted.topLeftCorner<3, 3>();
        // The fixed-size 3x3 inverse is the closed cofactor form: NaN or inf when singular.
        covariance.topLeftCorner<3, 3>() = block.inverse();
    } else {
        covariance = weighted.inverse();
    }
    return covariance;
}

void describe_uncertainty(EdgeAlignmentResult& result, TranslationMode mode) {
    const Matrix6& c = result.covariance;
    for (int i = 0; i < 3; ++i) {
        result.rotation_sigma_deg[static_cast<std::size_t>(i)] =
            std::sqrt(std::max(0.0, c(i, i))) * 180.0 / std::numbers::pi;
        result.translation_sigma_mm[static_cast<std::size_t>(i)] =
            std::sqrt(std::max(0.0, c(3 + i, 3 + i))) * 1000.0;
    }
    const Eigen::SelfAdjointEigenSolver<Matrix6> whole(c);
    if (whole.info() != Eigen::Success) return;
    // Eigen returns these eigenvalues in increasing order, so the last column is the least certain
    // direction. Solving the 3x3 block alone keeps translation out of it; in the other modes
    // radians and metres share one vector.
    if (mode == TranslationMode::rotation_only) {
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> rotation(c.topLeftCorner<3, 3>().eval());
        if (rotation.info() != Eigen::Success) return;
        result.weakest_direction.setZero();
        result.weakest_direction.head<3>() = rotation.eigenvectors().col(2);
        result.weakest_sigma = std::sqrt(std::max(0.0, rotation.eigenvalues()(2)));
    } else {
        result.weakest_direction = whole.eigenvectors().col(5);
        result.weakest_sigma = std::sqrt(std::max(0.0, whole.eigenvalues()(5)));
    }
}

std::string too_few_matches_sentence(std::uint64_t n, const EdgeSolveConfig& settings,
                                     const EdgeMatchStats& stats) {
    const std::string diagnosis = diagnose_edge_matches(stats);
    return "only " + std::to_string(n) + " LiDAR edge points could be matched to image edges (need " +
           std::to_string(settings.min_matches) + "): " +
           (diagnosis.empty() ? std::string("the scene has too few corners where flat surfaces meet")
                              : diagnosis);
}

}  // namespace

bool solver_trace_enabled() {
    static const bool enabled = std::getenv("ZAVRIN_SOLVER_TRACE") != nullptr;
    return enabled;
}

Eigen::Vector3d camera_centre_in_lidar(const RigidTransform& camera_from_lidar) {
    // The centre c satisfies R * c + t = 0; the transpose serves as the inverse only because the
    // linear part is a pure rotation.
    return -camera_from_lidar.linear().transpose() * camera_from_lidar.translation();
}

std::vector<DepthEdgePoint> thin_edge_points(std::span<const DepthEdgePoint> points, std::uint64_t budget) {
    if (budget == 0 || points.size() <= budget) return {points.begin(), points.end()};
    // The stride rounds down, so the result can exceed the budget: 2500 points with a budget of
    // 1000 gives a stride of 2 and 1250 kept. A budget of 0 means no limit.
    const std::size_t stride = points.size() / budget;
    std::vector<DepthEdgePoint> kept;
    kept.reserve(points.size() / stride + 1);
    for (std::size_t i = 0; i < points.size(); i += stride) kept.push_back(points[i]);
    return kept;
}

Eigen::Matrix<double, 1, 6> edge_jacobian_row(const EdgeMatch& match, const camera::CameraModel& camera,
                                              const RigidTransform& camera_from_lidar) {
    const Eigen::Vector3d p_c = camera_from_lidar * match.lidar_point;
    // k is the gradient of the pixel distance for a shift of the camera-frame point. A small turn
    // theta moves that point by theta x p_c, and k . (theta x p_c) = theta . (p_c x k), which
    // gives the rotation part of the row.
    const Eigen::Vector3d k = camera.project_jacobian(p_c).transpose() * match.line_normal;
    Eigen::Matrix<double, 1, 6> row;
    row.head<3>() = p_c.cross(k).transpose();
    row.tail<3>() = k.transpose();
    return row;
}

double edge_residual_variance(const EdgeMatch& match, const camera::CameraModel& camera,
                              const RigidTransform& camera_from_lidar, const EdgeNoise& noise) {
    const Eigen::Vector3d p_c = camera_from_lidar * match.lidar_point;
    const Eigen::RowVector3d h =
        match.line_normal.transpose() * camera.project_jacobian(p_c) * camera_from_lidar.linear();
    const double range = std::max(match.range_m, 1e-9);
    // Splits the gradient into its part along the beam, which takes the range error, and the rest,
    // which takes the angle error times range. For h = (3, 0, 4) and a beam along z, along is 4
    // and the squared remainder is 25 - 16 = 9.
    const double along = h.dot(match.lidar_point / range);
    return noise.pixel_sigma_px * noise.pixel_sigma_px +
           noise.range_sigma_m * noise.range_sigma_m * along * along +
           noise.beam_angle_sigma_rad * noise.beam_angle_sigma_rad * range * range *
               std::max(0.0, h.squaredNorm() - along * along);
}

EdgeAlignmentResult solve_edge_alignment(std::span<const CalibrationScene> scenes,
                                         const RigidTransform& start, const EdgeSolveConfig& settings,
                                         const CancelRequested& cancel) {
    EdgeAlignmentResult result;
    result.camera_from_lidar = start;
    if (scenes.empty()) {
        result.message = "no calibration scenes were supplied";
        return result;
    }
    std::vector<CalibrationScene> working(scenes.begin(), scenes.end());
    // Works on copies, thinned so that the scenes share the budget: 20000 over three scenes gives
    // 6667 each. The + 1 matters because thin_edge_points reads a budget of 0 as unlimited.
    for (auto& scene : working)
        scene.depth_edges =
            thin_edge_points(scene.depth_edges, settings.max_lidar_edge_points / working.size() + 1);
    const Eigen::Vector3d measured(settings.measured_offset_m[0], settings.measured_offset_m[1],
                                   settings.measured_offset_m[2]);
    const TranslationMode mode = settings.translation_mode;
    RigidTransform pose = start;
    double median = 0.0;
    Pass pass;
    for (std::uint64_t it = 0; it < settings.max_iterations; ++it) {
        if (cancel && cancel()) {
            result.message = "the calibration was cancelled";
            return result;
        }
        EdgeSolveConfig pass_settings = settings;
        pass_settings.max_match_distance_px = pass_radius(median, settings);
        pass = accumulate_pass(working, pose, pass_settings);
        if (!pass.residuals.empty()) median = upper_median(pass.residuals);
        if (pass.matches < settings.min_matches) {
            result.matched_points = pass.matches;
            result.match_stats = pass.stats;
            result.message = too_few_matches_sentence(pass.matches, settings, pass.stats);
            return result;
        }
        // Pulls the camera centre towards the measured offset with weight 1 / sigma^2, which is
        // 400 for 0.05 m. A translation step dt moves the centre by -R^T * dt and a small turn
        // leaves it in place, so only the translation block changes and the gradient takes R * e
        // with a minus sign. This must come before the solve, and it also enters the covariance.
        if (mode == TranslationMode::prior) {
            const Eigen::Vector3d e = camera_centre_in_lidar(pose) - measured;
            const double m = 1.0 / (settings.offset_prior_sigma_m * settings.offset_prior_sigma_m);
            pass.weighted.bottomRightCorner<3, 3>().diagonal().array() += m;
            pass.gradient.tail<3>() += -m * (pose.linear() * e);
        }
        const Vector6 increment = solve_increment(pass.weighted, pass.gradient, mode);
        if (!increment.allFinite()) {
            result.matched_points = pass.matches;
            result.message =
                "the calibration solve became numerically singular, which means the scene left at least one "
                "degree "
                "of freedom completely unconstrained. Record a scene with corners at several different "
                "orientations "
                "and depths.";
            return result;
        }
        pose = apply_pose_increment(pose, increment);
        result.iterations = it + 1;
        const double d_theta = increment.head<3>().norm();
        const double d_t = increment.tail<3>().norm();
        // increment^T * plain * increment is the sum of squared residual changes the linear model
        // predicts, unweighted, so dividing by the matches gives a root mean square in pixels.
        const double rms_change = std::sqrt(std::max(0.0, increment.dot(pass.plain * increment)) /
                                            static_cast<double>(std::max<std::uint64_t>(pass.matches, 1)));
        if (solver_trace_enabled())
            std::fprintf(stderr, "[solve] it=%zu n=%zu |dtheta|=%.3e rad |dt|=%.3e m rms change %.4f px\n",
                         static_cast<std::size_t>(it), static_cast<std::size_t>(pass.matches), d_theta, d_t,
                         rms_change);
        if (d_theta < settings.rotation_step_tol_rad && d_t < settings.translation_step_tol_m) {
            result.converged = true;
            break;
        }
        // A weakly constrained direction can keep the pose moving above the step tolerances while
        // the matched distances hardly change; this second test ends the loop then.
        if (rms_change < settings.rms_change_tol_px) {
            result.converged = true;
            result.converged_on_rms = true;
            break;
        }
    }
    // The counts and the matrix belong to the last pass, built at the pose before the final
    // increment, while the pose itself includes that increment.
    result.camera_from_lidar = pose;
    result.matched_points = pass.matches;
    result.match_stats = pass.stats;
    result.camera_centre_m = camera_centre_in_lidar(pose);
    result.centre_offset_mm = (result.camera_centre_m - measured).norm() * 1000.0;
    result.covariance = covariance_of(pass.weighted, mode);
    if (!result.covariance.allFinite()) {
        result.message =
            "the calibration's uncertainty could not be computed, which means the observations do not "
            "determine "
            "the extrinsic. Record a scene with corners at several orientations and depths.";
        return result;
    }
    describe_uncertainty(result, mode);
    // Without convergence the pose and uncertainties are still filled in, but ok stays false.
    if (result.converged) {
        result.ok = true;
    } else {
        result.message =
            "the calibration solve did not converge within " + std::to_string(settings.max_iterations) +
            " iterations. The starting pose is probably in the wrong basin: check the mount preset and "
            "the measured offset.";
    }
    return result;
}

}  // namespace zavrin::desktop
