#pragma once

#include "camera/camera_intrinsics.hpp"

#include <filesystem>
#include <optional>

namespace zavrin::desktop {

// The camera intrinsics recorded beside a session: "<session file>.camera.txt". Present only
// when the image size (both nonzero) and fx, fy (positive), cx, cy were read; a distortion
// value that cannot be read counts as 0.
std::optional<camera::CameraIntrinsics> read_camera_intrinsics(const std::filesystem::path& session_file);

}  // namespace zavrin::desktop
