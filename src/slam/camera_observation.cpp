/*
 * Maps camera-frame points to pixels through a pinhole model with optional lens distortion, and
 * reads interpolated colour at fractional pixel positions. Both operations return an empty
 * optional for input they cannot serve, so callers must test the result before use.
 */
#include "slam/camera_observation.hpp"

#include <cmath>

namespace zavrin::slam {

CameraModel make_camera_model(const CameraIntrinsics& intrinsics) {
    CameraModel model;
    model.intrinsics = intrinsics;
    model.no_distortion = true;
    for (double k : intrinsics.distortion) {
        if (k != 0.0) {
            model.no_distortion = false;
        }
    }
    return model;
}

std::optional<Eigen::Vector2d> CameraModel::project(const Eigen::Vector3d& p) const {
    // Written as a negated comparison so that a NaN depth fails; allFinite then catches infinite
    // coordinates.
    if (!(p.z() > 1e-6) || !p.allFinite()) {
        return std::nullopt;
    }
    double x = p.x() / p.z();
    double y = p.y() / p.z();
    if (!no_distortion) {
        const auto& [k1, k2, p1, p2, k3] = intrinsics.distortion;
        const double r2 = x * x + y * y;
        // Horner form of 1 + k1 r^2 + k2 r^4 + k3 r^6. With k1 = 0.1 alone, x = 0.5 and y = 0 give
        // r2 = 0.25, radial = 1.025 and x = 0.5125.
        const double radial = 1.0 + r2 * (k1 + r2 * (k2 + r2 * k3));
        const double xd = x * radial + 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x);
        const double yd = y * radial + p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y;
        x = xd;
        y = yd;
    }
    const double u = intrinsics.fx * x + intrinsics.cx;
    const double v = intrinsics.fy * y + intrinsics.cy;
    // The range is half-open: at width 640, u = 639.9 passes and u = 640 does not.
    if (!(u >= 0.0 && u < static_cast<double>(intrinsics.width) && v >= 0.0 &&
          v < static_cast<double>(intrinsics.height))) {
        return std::nullopt;
    }
    return Eigen::Vector2d(u, v);
}

std::optional<std::array<float, 3>> RgbImage::sampleBilinear(double x, double y) const {
    if (width < 2 || height < 2 || bytes.size() != static_cast<std::size_t>(width) * height * 3) {
        return std::nullopt;
    }
    // The right and lower neighbours must exist too. At width 640 the largest x is 638, which
    // reads columns 638 and 639.
    if (!(x >= 0.0 && y >= 0.0 && x <= static_cast<double>(width - 1) - 1.0 &&
          y <= static_cast<double>(height - 1) - 1.0)) {
        return std::nullopt;
    }
    const double fx_floor = std::floor(x);
    const double fy_floor = std::floor(y);
    const auto x0 = static_cast<std::size_t>(fx_floor);
    const auto y0 = static_cast<std::size_t>(fy_floor);
    const auto fx = static_cast<float>(x - fx_floor);
    const auto fy = static_cast<float>(y - fy_floor);
    auto at = [this](std::size_t col, std::size_t row, int c) {
        return static_cast<float>(bytes[(row * width + col) * 3 + static_cast<std::size_t>(c)]);
    };
    std::array<float, 3> out{};
    for (int c = 0; c < 3; ++c) {
        // The four weights sum to 1; fx = 0.25 and fy = 0 give 0.75 of the left pixel and 0.25 of
        // the right.
        out[c] = (1.0f - fx) * (1.0f - fy) * at(x0, y0, c) + fx * (1.0f - fy) * at(x0 + 1, y0, c) +
                 (1.0f - fx) * fy * at(x0, y0 + 1, c) + fx * fy * at(x0 + 1, y0 + 1, c);
    }
    return out;
}

}  // namespace zavrin::slam
