#pragma once

#include <array>

namespace zavrin::desktop {

using Matrix4d = std::array<double, 16>;  // column-major: element (r, c) at 4c + r

inline Matrix4d identity_matrix() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

}  // namespace zavrin::desktop
