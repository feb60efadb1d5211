#pragma once

#include "camera/camera_intrinsics.hpp"

#include <filesystem>
#include <string>

namespace zavrin::ros2_bag {

// The ".camera.txt" sidecar of an imported session: the session file's full name with
// ".camera.txt" appended. Written through a temporary file and renamed into place; returns
// false when that failed (the import goes on: the session itself is complete).
bool write_camera_provenance(const std::filesystem::path& session_path,
                             const camera::CameraIntrinsics& intrinsics, const std::string& source_text);

}  // namespace zavrin::ros2_bag
