/*
 * Fits a yaw and a translation that carry map-frame antenna positions onto ENU fixes, then
 * converts points through the result. The solver first gates on fix count and horizontal extent,
 * makes one weighted closed-form fit, refits with less weight on large residuals, and finally
 * counts inliers to set the status. Roll, pitch and scale are not estimated, so the map's z axis
 * must already point up and its units must be metres. The transforms use the stored yaw and
 * translation whatever the status is, so callers have to look at the status themselves.
 */
#include "georef/map_alignment.hpp"

#include <GeographicLib/Geocentric.hpp>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace zavrin::gnss {
namespace {

Eigen::Matrix3d yaw_rotation(double yaw_rad) {
    return Eigen::AngleAxisd(yaw_rad, Eigen::Vector3d::UnitZ()).toRotationMatrix();
}

}  // namespace

std::string alignment_status_text(AlignmentStatus status) {
    switch (status) {
    case AlignmentStatus::NoFixes:
        return "no accepted fixes yet";
    case AlignmentStatus::TooFewFixes:
        return "too few accepted fixes";
    case AlignmentStatus::InsufficientMovement:
        return "not enough movement to resolve heading";
    case AlignmentStatus::ResidualAbovePolicy:
        return "residual above policy";
    case AlignmentStatus::Aligned:
        return "aligned";
    }
    // Reached only for a value outside the enumerators, such as a bad cast from an integer.
    return "unknown";
}

Eigen::Matrix4d GeoreferenceResult::transform() const {
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    t.topLeftCorner<3, 3>() = yaw_rotation(yaw_rad);
    t.topRightCorner<3, 1>() = translation_m;
    return t;
}

// For a rotation R and translation t the inverse is R transposed and -R transposed times t, so no
// general matrix inversion is needed.
Eigen::Matrix4d GeoreferenceResult::inverse_transform() const {
    const Eigen::Matrix3d r = yaw_rotation(yaw_rad);
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    t.topLeftCorner<3, 3>() = r.transpose();
    t.topRightCorner<3, 1>() = -r.transpose() * translation_m;
    return t;
}

// Of the refusals, only ResidualAbovePolicy comes with a fit; the earlier ones leave yaw and
// translation at zero. With a 1 m policy, 12 inliers at 1.8 m rms are refused as Aligned but pass
// here.
bool GeoreferenceResult::approximate_usable() const {
    return status == AlignmentStatus::ResidualAbovePolicy && inliers >= 10 && rms_m <= 5.0;
}

// Diagonal of the axis-aligned box around the map positions, ignoring height: a box of 3 m by 4 m
// gives 5 m.
double horizontal_extent(std::span<const AlignmentPair> pairs) {
    if (pairs.empty()) return 0.0;
    double min_x = pairs[0].map_m.x(), max_x = min_x, min_y = pairs[0].map_m.y(), max_y = min_y;
    for (const AlignmentPair& p : pairs) {
        min_x = std::min(min_x, p.map_m.x());
        max_x = std::max(max_x, p.map_m.x());
        min_y = std::min(min_y, p.map_m.y());
        max_y = std::max(max_y, p.map_m.y());
    }
    return std::hypot(max_x - min_x, max_y - min_y);
}

// Weighted least squares in closed form. The weights run parallel to the pairs, so there must be
// at least as many of them.
YawTranslation fit_yaw_translation(std::span<const AlignmentPair> pairs, std::span<const double> weights) {
    double total = 0.0;
    Eigen::Vector3d map_centroid = Eigen::Vector3d::Zero();
    Eigen::Vector3d enu_centroid = Eigen::Vector3d::Zero();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        total += weights[i];
        map_centroid += weights[i] * pairs[i].map_m;
        enu_centroid += weights[i] * pairs[i].enu_m;
    }
    // The negated test also catches a NaN total, and it stops the division by zero that empty
    // input would cause.
    if (!(total > 0.0)) return {};
    map_centroid /= total;
    enu_centroid /= total;
    // Centring both sets removes the translation, so yaw can be solved alone. A map offset of (1,
    // 0) matching an ENU offset of (0, 1) gives cross 1 and dot 0, hence a yaw of +90 degrees.
    double cross = 0.0, dot = 0.0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const Eigen::Vector3d p = pairs[i].map_m - map_centroid;
        const Eigen::Vector3d q = pairs[i].enu_m - enu_centroid;
        cross += weights[i] * (p.x() * q.y() - p.y() * q.x());
        dot += weights[i] * (p.x() * q.x() + p.y() * q.y());
    }
    YawTranslation fit;
    fit.yaw_rad = std::atan2(cross, dot);
    // Yaw leaves z unchanged, so the vertical part is simply the weighted mean height difference.
    fit.translation_m = enu_centroid - yaw_rotation(fit.yaw_rad) * map_centroid;
    return fit;
}

// Residuals are 3D distances, so a height error alone can turn a pair into an outlier.
void alignment_residuals(std::span<const AlignmentPair> pairs, double yaw_rad,
                         const Eigen::Vector3d& translation_m, std::vector<double>& residuals) {
    const Eigen::Matrix3d r = yaw_rotation(yaw_rad);
    residuals.resize(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        residuals[i] = (r * pairs[i].map_m + translation_m - pairs[i].enu_m).norm();
    }
}

GeoreferenceResult solve_alignment(std::span<const AlignmentPair> pairs, const AlignmentParameters& params) {
    GeoreferenceResult result;
    const std::size_t n = pairs.size();
    if (n == 0) return result;
    // The count is cast to signed because a negative minimum would otherwise convert to a huge
    // unsigned number.
    if (static_cast<std::int64_t>(n) < params.min_fixes) {
        result.status = AlignmentStatus::TooFewFixes;
        return result;
    }
    if (params.min_extent_m > horizontal_extent(pairs)) {
        result.status = AlignmentStatus::InsufficientMovement;
        return result;
    }
    std::vector<double> sigmas(n), weights(n), residuals(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The 1 mm floor keeps a sigma of zero from dividing by zero and caps a weight at about
        // 1e6.
        sigmas[i] = std::max(0.001, pairs[i].sigma_m);
        weights[i] = 1.0 / (sigmas[i] * sigmas[i]);
    }
    YawTranslation fit = fit_yaw_translation(pairs, weights);
    alignment_residuals(pairs, fit.yaw_rad, fit.translation_m, residuals);
    const double k = params.outlier_sigmas;
    for (std::int64_t pass = 0; pass < params.iterations; ++pass) {
        for (std::size_t i = 0; i < n; ++i) {
            const double base = 1.0 / (sigmas[i] * sigmas[i]);
            // Huber weighting: past k sigmas the weight shrinks in proportion to the residual.
            // With sigma 0.1, k 3 and residual 0.6, a base of 100 becomes 50. Starting from the
            // base on each pass lets a pair regain full weight.
            weights[i] = residuals[i] <= k * sigmas[i] ? base : base * (k * sigmas[i] / residuals[i]);
        }
        fit = fit_yaw_translation(pairs, weights);
        // Must follow the last fit, because the inlier count below reads these residuals.
        alignment_residuals(pairs, fit.yaw_rad, fit.translation_m, residuals);
    }

    const Eigen::Matrix3d r = yaw_rotation(fit.yaw_rad);
    double sum_3d = 0.0, sum_h = 0.0, sum_v = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Eigen::Vector3d d = r * pairs[i].map_m + fit.translation_m - pairs[i].enu_m;
        // The maximum covers outliers too, while the rms sums below take inliers only.
        result.max_residual_m = std::max(result.max_residual_m, d.norm());
        if (residuals[i] > k * sigmas[i]) {
            ++result.outliers;
            continue;
        }
        ++result.inliers;
        sum_3d += d.squaredNorm();
        sum_h += d.x() * d.x() + d.y() * d.y();
        sum_v += d.z() * d.z();
    }
    result.yaw_rad = fit.yaw_rad;
    result.translation_m = fit.translation_m;
    if (result.inliers > 0) {
        const double count = static_cast<double>(result.inliers);
        result.rms_m = std::sqrt(sum_3d / count);
        result.rms_horizontal_m = std::sqrt(sum_h / count);
        result.rms_vertical_m = std::sqrt(sum_v / count);
    }
    // Doubling the inliers avoids integer halving: 9 pairs need 5 inliers. With no inliers the rms
    // stays 0, but this majority test still refuses the fit. A NaN rms fails its comparison as
    // well.
    const bool enough = static_cast<std::int64_t>(result.inliers) >= params.min_fixes &&
                        2 * result.inliers >= n && params.max_rms_m >= result.rms_m;
    result.status = enough ? AlignmentStatus::Aligned : AlignmentStatus::ResidualAbovePolicy;
    return result;
}

LocalEnuFrame::LocalEnuFrame(double latitude_deg, double longitude_deg, double height_m)
    : latitude_deg_(latitude_deg),
      longitude_deg_(longitude_deg),
      height_m_(height_m),
      cartesian_(latitude_deg, longitude_deg, height_m, GeographicLib::Geocentric::WGS84()) {}

Eigen::Vector3d LocalEnuFrame::to_enu(double latitude_deg, double longitude_deg, double height_m) const {
    Eigen::Vector3d enu;
    cartesian_.Forward(latitude_deg, longitude_deg, height_m, enu.x(), enu.y(), enu.z());
    return enu;
}

Eigen::Vector3d LocalEnuFrame::to_geodetic(const Eigen::Vector3d& enu_m) const {
    Eigen::Vector3d geodetic;
    cartesian_.Reverse(enu_m.x(), enu_m.y(), enu_m.z(), geodetic.x(), geodetic.y(), geodetic.z());
    return geodetic;
}

Eigen::Vector3d Georeference::map_to_enu(const Eigen::Vector3d& map_m) const {
    return yaw_rotation(result.yaw_rad) * map_m + result.translation_m;
}

Eigen::Vector3d Georeference::map_to_geodetic(const Eigen::Vector3d& map_m) const {
    // The frame is rebuilt from the origin fields on each call, so a changed origin takes effect
    // at once.
    return LocalEnuFrame(origin_latitude_deg, origin_longitude_deg, origin_height_m)
        .to_geodetic(map_to_enu(map_m));
}

}  // namespace zavrin::gnss
