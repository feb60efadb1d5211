#pragma once

// Figures of one camera frame that decide whether it can serve a calibration capture.

#include "camera/luma_image.hpp"

namespace zavrin::desktop {

// Mean absolute Laplacian over the interior pixels; 0 for an image narrower or lower than 3.
double frame_sharpness(const camera::LumaImage& image);

struct LumaStatistics {
    double mean = 0.0;
    double dark_fraction = 0.0;    // share of values at or below the dark level
    double bright_fraction = 0.0;  // share of values at or above the bright level
};

// All 0 for an image without values.
LumaStatistics luma_statistics(const camera::LumaImage& image, double dark_level, double bright_level);

}  // namespace zavrin::desktop
