#pragma once

// Grey levels with their Scharr gradients, built once per frame, and the pyramidal
// Lucas-Kanade tracker that moves one point from one such pyramid into another.

#include "camera/luma_image.hpp"

#include <Eigen/Core>

#include <vector>

namespace zavrin::slam {

struct GradientPyramid {
    std::vector<camera::LumaImage> levels;
    std::vector<camera::LumaImage> gradient_x;
    std::vector<camera::LumaImage> gradient_y;

    bool empty() const { return levels.empty(); }
};

struct TrackResult {
    Eigen::Vector2d pixel = Eigen::Vector2d::Zero();  // level-0 pixels of the target pyramid
    bool ok = false;
};

// Five-tap smoothing and decimation per level (mirrored borders), levels of (w + 1) / 2 until one
// would fall below 16 pixels; Scharr gradients divided by 32 with a zero one-pixel border.
GradientPyramid build_gradient_pyramid(const camera::LumaImage& image, int max_levels);
// The same into an existing pyramid, reusing its storage (scratch holds the half-smoothed level).
void build_gradient_pyramid_into(const camera::LumaImage& image, int max_levels, GradientPyramid& pyramid,
                                 camera::LumaImage& scratch);

// Pyramidal Lucas-Kanade from `from_pixel` in `from`, starting at `guess` in `to`. Fails when
// the pyramids share no level, or on level 0 the window leaves either image or lacks texture
// (mean smallest structure-tensor eigenvalue not above min_eigenvalue).
TrackResult track_lucas_kanade(const GradientPyramid& from, const GradientPyramid& to,
                               const Eigen::Vector2d& from_pixel, const Eigen::Vector2d& guess,
                               int half_window, int max_iterations, double epsilon, double min_eigenvalue);

}  // namespace zavrin::slam
