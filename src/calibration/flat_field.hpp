#pragma once

// The lens's radial brightness falloff from one frame of an evenly lit, featureless target,
// fitted in linear light through an inverse response as 1 + v1 r^2 + v2 r^4 (r the distance
// from the image centre over the half diagonal).

#include "camera/camera_frame.hpp"

#include <array>
#include <string>

namespace zavrin::desktop {

struct FlatFieldResult {
    bool ok = false;
    std::string message;
    double v0 = 1.0;
    double v1 = 0.0;
    double v2 = 0.0;
    double residual = 0.0;  // RMS misfit relative to the fitted centre value
};

FlatFieldResult fit_flat_field(const camera::CameraFrame& frame,
                               const std::array<double, 256>& inverse_response);

}  // namespace zavrin::desktop
