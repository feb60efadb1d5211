#pragma once

#include <array>
#include <cstdint>

namespace zavrin::camera {

// A camera's pinhole intrinsics in pixels and its radial-tangential distortion.
struct CameraIntrinsics {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fx = 0.0;
    double fy = 0.0;
    double cx = 0.0;
    double cy = 0.0;
    std::array<double, 5> distortion{};  // k1, k2, p1, p2, k3 (OpenCV's order)
};

}  // namespace zavrin::camera
