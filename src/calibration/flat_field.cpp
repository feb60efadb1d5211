/*
 * Samples a frame on a coarse grid, converts each usable level to linear light and fits brightness
 * as a quadratic in squared radius by least squares. The fit then has to pass checks on its centre
 * value, corner falloff and residual before ok is set.
 */
#include "calibration/flat_field.hpp"

#include "calibration/exposure_bracket.hpp"
#include "platform/text_numbers.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace zavrin::desktop {

FlatFieldResult fit_flat_field(const camera::CameraFrame& frame,
                               const std::array<double, 256>& inverse_response) {
    FlatFieldResult result;
    const std::optional<camera::LumaImage> luma = decode_luma(frame);
    if (!luma || luma->width <= 0 || luma->height <= 0) {
        result.message = "the flat-field frame could not be decoded";
        return result;
    }
    const std::int32_t width = luma->width;
    const std::int32_t height = luma->height;
    const double cx = width / 2.0;
    const double cy = height / 2.0;
    const double half_diagonal = std::hypot(cx, cy);
    // A 1280x720 frame gives a step of 6, so 214 by 120 samples; a short side under 240 gives a
    // step of 1.
    const std::int32_t step = std::max<std::int32_t>(std::min(width, height) / 120, 1);

    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    Eigen::Vector3d rhs = Eigen::Vector3d::Zero();
    std::vector<std::pair<double, double>> kept;
    for (std::int32_t y = 0; y < height; y += step) {
        for (std::int32_t x = 0; x < width; x += step) {
            const long level =
                std::lround(luma->values[std::size_t(y) * std::size_t(width) + std::size_t(x)]);
            // Drops samples near either end of the range and also keeps the index into the
            // 256-entry table within bounds.
            if (level < 2 || level > 250) {
                continue;
            }
            const double r = std::hypot(x - cx, y - cy) / half_diagonal;
            const double rho = r * r;
            const double e = inverse_response[std::size_t(level)];
            const Eigen::Vector3d basis(1.0, rho, rho * rho);
            // Accumulates the normal equations for e = a + b rho + c rho^2, so the solve stays 3x3
            // however many samples are kept.
            normal += basis * basis.transpose();
            rhs += e * basis;
            kept.emplace_back(rho, e);
        }
    }
    if (kept.size() < 1000) {
        result.message = "the flat field is mostly clipped; lower the exposure so the target sits mid-grey";
        return result;
    }
    const Eigen::Vector3d abc = normal.ldlt().solve(rhs);
    const double a = abc[0];
    // The negated test also refuses NaN; a divides everything below.
    if (!(a > 0.0)) {
        result.message = "the flat-field fit is degenerate";
        return result;
    }
    // These stay filled when a later check refuses the fit, so callers must read ok first.
    result.v1 = abc[1] / a;
    result.v2 = abc[2] / a;
    double total = 0.0;
    for (const auto& [rho, e] : kept) {
        const double misfit = (e - a * (1.0 + result.v1 * rho + result.v2 * rho * rho)) / a;
        total += misfit * misfit;
    }
    result.residual = std::sqrt(total / double(kept.size()));
    // rho is 1 at the corners, so this is corner brightness over centre brightness: v1 = -0.3 and
    // v2 = -0.02 give 0.68, which passes.
    const double corner = 1.0 + result.v1 + result.v2;
    if (!(corner > 0.2 && corner <= 1.2)) {
        result.message = "the fitted falloff is implausible for a lens; is the target evenly lit?";
        return result;
    }
    if (result.residual > 0.08) {
        result.message = "the target is not uniformly lit (residual " +
                         platform::format_fixed(result.residual, 6) +
                         "); use a diffuser or an evenly lit wall";
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace zavrin::desktop
