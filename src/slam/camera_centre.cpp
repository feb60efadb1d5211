/*
 * Estimates where a camera stands from matched world points and pixels when its rotation is
 * already known. With the rotation fixed, a match becomes a linear constraint on the centre, so a
 * candidate comes from a 3 x 3 solve rather than an iterative search. Random pairs propose
 * centres, reprojection counts score them, and the inliers of the best one go through the same
 * solver again. The problem object keeps views of the caller's points, pixels and camera, which
 * must outlive it.
 */
#include "slam/camera_centre.hpp"

#include "slam/photometric_residual.hpp"

#include <Eigen/Cholesky>
#include <Eigen/LU>

#include <algorithm>
#include <optional>

namespace zavrin::slam {
namespace {

// The viewing ray b must be parallel to R (X - C), so skew(b) R C = skew(b) R X. Here a is skew(b)
// R and c is a X, which leaves the centre C as the sole unknown.
struct Constraint {
    Eigen::Matrix3d a;
    Eigen::Vector3d c;
};

class CentreProblem {
public:
    CentreProblem(std::span<const Eigen::Vector3d> points, std::span<const Eigen::Vector2d> pixels,
                  const camera::CameraModel& camera, const Eigen::Matrix3d& r_cw, double threshold)
        : points_(points), pixels_(pixels), camera_(camera), r_cw_(r_cw), threshold_(threshold) {
        // Pixels are indexed up to the point count, so both spans must have equal length;
        // estimate_camera_centre checks this first.
        constraints_.reserve(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            Eigen::Vector3d b = camera.unproject(pixels[i]);
            const double length = b.norm();
            // Unit rays make the residual the point's distance from the ray's line. A zero ray
            // stays zero and adds nothing to the sums in solve.
            if (length > 0.0) {
                b /= length;
            }
            const Eigen::Matrix3d a = skew(b) * r_cw;
            constraints_.push_back({a, a * points[i]});
        }
    }

    template <typename Indices>
    std::optional<Eigen::Vector3d> solve(const Indices& indices) const {
        Eigen::Matrix3d n = Eigen::Matrix3d::Zero();
        Eigen::Vector3d r = Eigen::Vector3d::Zero();
        for (const std::size_t i : indices) {
            n += constraints_[i].a.transpose() * constraints_[i].a;
            r += constraints_[i].a.transpose() * constraints_[i].c;
        }
        const Eigen::LDLT<Eigen::Matrix3d> ldlt(n);
        // For two unit rays at angle t the determinant is 2 sin^2(t): 2 at right angles, 0 when
        // parallel, where the depth along the rays is undetermined. The negated comparison rejects
        // NaN too.
        if (ldlt.info() != Eigen::Success || !(n.determinant() > 1e-12)) {
            return std::nullopt;
        }
        return ldlt.solve(r);
    }

    std::size_t countInliers(const Eigen::Vector3d& centre, std::vector<std::uint8_t>& mask) const {
        mask.assign(points_.size(), 0);
        std::size_t count = 0;
        for (std::size_t i = 0; i < points_.size(); ++i) {
            const Eigen::Vector3d p = r_cw_ * (points_[i] - centre);
            // A point behind the camera also satisfies the linear constraint, so the sign of the
            // depth has to be tested here.
            if (!(p.z() > 0.0)) {
                continue;
            }
            const std::optional<Eigen::Vector2d> pixel = camera_.project(p);
            if (pixel && (*pixel - pixels_[i]).norm() < threshold_) {
                mask[i] = 1;
                ++count;
            }
        }
        return count;
    }

private:
    std::span<const Eigen::Vector3d> points_;
    std::span<const Eigen::Vector2d> pixels_;
    const camera::CameraModel& camera_;
    Eigen::Matrix3d r_cw_;
    double threshold_;
    std::vector<Constraint> constraints_;
};

// Xorshift step that updates the caller's state in place. The state must not be zero, because zero
// maps to itself.
std::uint64_t next(std::uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

}  // namespace

CentreEstimate estimate_camera_centre(std::span<const Eigen::Vector3d> points,
                                      std::span<const Eigen::Vector2d> pixels,
                                      const camera::CameraModel& camera,
                                      const Eigen::Matrix3d& camera_from_world, double threshold_px,
                                      std::int32_t hypotheses, std::uint64_t min_inliers,
                                      std::vector<std::uint8_t>& inlier_mask) {
    const std::size_t n = points.size();
    inlier_mask.assign(n, 0);
    if (n <= 1 || pixels.size() != n) {
        return {};
    }
    const CentreProblem problem(points, pixels, camera, camera_from_world, threshold_px);
    std::uint64_t state = static_cast<std::uint64_t>(n) ^ 0x9E3779B97F4A7C15ULL;
    std::size_t best = 0;
    std::vector<std::uint8_t> mask;
    for (std::int32_t h = 0; h < hypotheses; ++h) {
        const std::size_t i = next(state) % n;
        std::size_t j = next(state) % n;
        // Two distinct indices are needed for a solvable pair. With n = 5 and i = j = 4, j wraps
        // to 0.
        if (j == i) {
            j = (j + 1) % n;
        }
        const std::optional<Eigen::Vector3d> centre = problem.solve(std::array<std::size_t, 2>{i, j});
        if (!centre) {
            continue;
        }
        const std::size_t count = problem.countInliers(*centre, mask);
        // The strict comparison keeps the earliest hypothesis on a tie.
        if (count > best) {
            best = count;
            inlier_mask = mask;
        }
    }
    // At least two inliers are required even if min_inliers is lower, since one ray cannot fix the
    // centre. Zero hypotheses also end here.
    if (best < std::max<std::uint64_t>(min_inliers, 2)) {
        inlier_mask.assign(n, 0);
        return {};
    }
    std::vector<std::size_t> inliers;
    for (std::size_t i = 0; i < n; ++i) {
        if (inlier_mask[i]) {
            inliers.push_back(i);
        }
    }
    const std::optional<Eigen::Vector3d> refined = problem.solve(inliers);
    if (!refined) {
        return {};
    }
    // On equal counts the mask of the refit wins, as it belongs to the centre being returned.
    if (problem.countInliers(*refined, mask) >= best) {
        inlier_mask = mask;
    }
    return {*refined, true};
}

}  // namespace zavrin::slam
