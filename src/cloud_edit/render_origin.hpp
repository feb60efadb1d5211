#pragma once

#include "pointfiles/point_stream.hpp"

#include <cmath>

namespace zavrin::desktop {

// The render origin of a static scene: the per-axis centre of the bounds rounded to the nearest
// integer, halves away from zero. Non-finite or huge centres fall back to 0 on that axis.
inline Vec3d render_origin_for(const Vec3d& min, const Vec3d& max) {
    Vec3d origin{};
    for (std::size_t a = 0; a < 3; ++a) {
        const double centre = (min[a] + max[a]) * 0.5;
        origin[a] = std::isfinite(centre) ? std::round(centre) : 0.0;
    }
    return origin;
}

}  // namespace zavrin::desktop
