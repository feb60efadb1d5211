/*
 * Maps camera-frame points to pixels and back through a pinhole with radial-tangential distortion.
 * The factory functions derive no_distortion from the coefficients, and projection, its derivative
 * and the inverse all branch on it, so code that edits the coefficients of a finished model must
 * set the flag again. All three use distort for the lens, which keeps the polynomial and its
 * derivative in one place. Going forward the order is divide by z, lens, focal lengths and centre;
 * unproject undoes these in reverse.
 */
#include "camera/camera_model.hpp"

#include <algorithm>
#include <cmath>

namespace zavrin::camera {
namespace {

constexpr double kMinDepth = 1e-6;
constexpr int kNewtonIterations = 12;
// Squared length in normalised units: the iteration ends once the remaining error is shorter than
// 1e-12.
constexpr double kConvergedSquaredError = 1e-24;
constexpr double kSingularDeterminant = 1e-12;

}  // namespace

CameraModel make_camera_model(const CameraIntrinsics& intrinsics) {
    CameraModel model;
    model.intrinsics = intrinsics;
    // NaN != 0.0, so a NaN coefficient keeps the lens switched on.
    model.no_distortion = std::all_of(intrinsics.distortion.begin(), intrinsics.distortion.end(),
                                      [](double k) { return k == 0.0; });
    return model;
}

CameraModel camera_model_at_level(const CameraIntrinsics& intrinsics, int level) {
    // Shifting a 32-bit width by 32 or more is undefined, hence the cap at 31. The shift drops an
    // odd last column or row, so 5 pixels become 2. The distortion is left alone because it acts
    // on normalised coordinates, which do not depend on pixel size.
    const int l = std::clamp(level, 0, 31);
    CameraIntrinsics scaled = intrinsics;
    scaled.width = intrinsics.width >> l;
    scaled.height = intrinsics.height >> l;
    const double scale = std::ldexp(1.0, -l);
    scaled.fx = intrinsics.fx * scale;
    scaled.fy = intrinsics.fy * scale;
    // A coarse pixel j covers the fine pixels 2j and 2j + 1, whose midpoint 2j + 0.5 is its centre.
    for (int i = 0; i < l; ++i) {
        // From cx = 319.5 one level gives 320 * 0.5 - 0.5 = 159.5 and the next 79.5; plain halving
        // would give 159.75.
        scaled.cx = (scaled.cx + 0.5) * 0.5 - 0.5;
        scaled.cy = (scaled.cy + 0.5) * 0.5 - 0.5;
    }
    return make_camera_model(scaled);
}

Eigen::Vector2d CameraModel::distort(const Eigen::Vector2d& normalised, Eigen::Matrix2d* jacobian) const {
    const auto& [k1, k2, p1, p2, k3] = intrinsics.distortion;
    const double x = normalised.x();
    const double y = normalised.y();
    const double r2 = x * x + y * y;
    const double r4 = r2 * r2;
    const double radial = 1.0 + k1 * r2 + k2 * r4 + k3 * r4 * r2;
    const Eigen::Vector2d distorted(x * radial + 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x),
                                    y * radial + p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y);
    if (jacobian) {
        // Derivative of radial by r2, which the chain rule multiplies by 2x or 2y. With only k1 =
        // 0.1 at (1, 0), radial is 1.1, s is 0.1 and entry (0, 0) is 1.1 + 0.2 = 1.3.
        const double s = k1 + 2.0 * k2 * r2 + 3.0 * k3 * r4;
        const double cross = 2.0 * x * y * s + 2.0 * p1 * x + 2.0 * p2 * y;
        (*jacobian)(0, 0) = radial + 2.0 * x * x * s + 2.0 * p1 * y + 6.0 * p2 * x;
        (*jacobian)(0, 1) = cross;
        (*jacobian)(1, 0) = cross;
        (*jacobian)(1, 1) = radial + 2.0 * y * y * s + 6.0 * p1 * y + 2.0 * p2 * x;
    }
    return distorted;
}

std::optional<Eigen::Vector2d> CameraModel::project(const Eigen::Vector3d& point) const {
    // Negated so that a NaN depth is refused as well; the bounds test below treats a NaN pixel the
    // same way.
    if (!(point.z() > kMinDepth)) {
        return std::nullopt;
    }
    Eigen::Vector2d normalised(point.x() / point.z(), point.y() / point.z());
    if (!no_distortion) {
        normalised = distort(normalised);
    }
    const double u = intrinsics.fx * normalised.x() + intrinsics.cx;
    const double v = intrinsics.fy * normalised.y() + intrinsics.cy;
    if (!(u >= 0.0 && v >= 0.0 && u < double(intrinsics.width) && v < double(intrinsics.height))) {
        return std::nullopt;
    }
    return Eigen::Vector2d(u, v);
}

Eigen::Matrix<double, 2, 3> CameraModel::project_jacobian(const Eigen::Vector3d& point) const {
    Eigen::Matrix<double, 2, 3> result = Eigen::Matrix<double, 2, 3>::Zero();
    const double z = point.z();
    if (!(z > kMinDepth)) {
        return result;
    }
    Eigen::Matrix2d lens = Eigen::Matrix2d::Identity();
    if (!no_distortion) {
        distort(Eigen::Vector2d(point.x() / z, point.y() / z), &lens);
    }
    Eigen::Matrix<double, 2, 3> perspective;
    perspective << 1.0 / z, 0.0, -point.x() / (z * z), 0.0, 1.0 / z, -point.y() / (z * z);
    // Chain rule read from right to left; cx and cy are constants and drop out.
    result = Eigen::Vector2d(intrinsics.fx, intrinsics.fy).asDiagonal() * lens * perspective;
    return result;
}

Eigen::Vector3d CameraModel::unproject(const Eigen::Vector2d& pixel) const {
    const Eigen::Vector2d target((pixel.x() - intrinsics.cx) / intrinsics.fx,
                                 (pixel.y() - intrinsics.cy) / intrinsics.fy);
    if (no_distortion) {
        return Eigen::Vector3d(target.x(), target.y(), 1.0);
    }
    Eigen::Vector2d estimate = target;
    for (int i = 0; i < kNewtonIterations; ++i) {
        Eigen::Matrix2d j;
        const Eigen::Vector2d error = distort(estimate, &j) - target;
        if (error.squaredNorm() < kConvergedSquaredError) {
            break;
        }
        const double det = j(0, 0) * j(1, 1) - j(0, 1) * j(1, 0);
        if (std::abs(det) < kSingularDeterminant) {
            break;
        }
        const double inv = 1.0 / det;
        // Newton step with the 2x2 inverse written out. The error was computed before either
        // update, so the y step does not see the new x.
        estimate.x() -= inv * (j(1, 1) * error.x() - j(0, 1) * error.y());
        estimate.y() -= inv * (-j(1, 0) * error.x() + j(0, 0) * error.y());
    }
    return Eigen::Vector3d(estimate.x(), estimate.y(), 1.0);
}

bool CameraModel::in_image(const Eigen::Vector2d& pixel, int margin) const {
    // For width 640 and margin 2, m is 3 and x may run from 3 up to, but not including, 637.
    const double m = double(margin) + 1.0;
    return pixel.x() >= m && pixel.y() >= m && pixel.x() < double(intrinsics.width) - m &&
           pixel.y() < double(intrinsics.height) - m;
}

}  // namespace zavrin::camera
