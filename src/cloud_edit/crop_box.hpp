#pragma once

#include "pointfiles/point_stream.hpp"

namespace zavrin::desktop {

// The crop of the editor, in source coordinates: what is drawn, picked and written.
struct CropBox {
    bool enabled = false;
    Vec3d min{};
    Vec3d max{};

    bool contains(const Vec3d& p) const {
        return !enabled || (p[0] >= min[0] && p[0] <= max[0] && p[1] >= min[1] && p[1] <= max[1] &&
                            p[2] >= min[2] && p[2] <= max[2]);
    }
};

}  // namespace zavrin::desktop
