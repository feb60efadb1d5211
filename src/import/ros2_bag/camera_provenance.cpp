/*
 * Formats the imported intrinsics with their source text as a camera sidecar and writes it for the
 * session, passing on the writer's success flag.
 */
#include "import/ros2_bag/camera_provenance.hpp"

#include "rig/camera_sidecar.hpp"

namespace zavrin::ros2_bag {

bool write_camera_provenance(const std::filesystem::path& session_path,
                             const camera::CameraIntrinsics& intrinsics, const std::string& source_text) {
    return desktop::write_camera_sidecar(session_path,
                                         desktop::format_imported_camera_sidecar(intrinsics, source_text));
}

}  // namespace zavrin::ros2_bag
