#include "rig/camera_sidecar.hpp"
#include "rig/rig_calibration_file.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace zavrin::desktop;

namespace {

bool finite_intrinsics(const zavrin::camera::CameraIntrinsics& intrinsics) {
    bool finite = std::isfinite(intrinsics.fx) && std::isfinite(intrinsics.fy) &&
                  std::isfinite(intrinsics.cx) && std::isfinite(intrinsics.cy);
    for (const double k : intrinsics.distortion) finite = finite && std::isfinite(k);
    return finite;
}

}  // namespace

// The rig calibration file and a session's camera sidecar, both text a user can edit. A rig
// file read without complaint writes back into one that reads the same; lens numbers handed on
// are finite.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto loaded = parse_rig_calibration(text);
    if (loaded.error.empty()) {
        if (loaded.rig.intrinsics_override && !finite_intrinsics(*loaded.rig.intrinsics_override))
            __builtin_trap();
        const std::string written = format_rig_calibration(loaded.rig);
        const auto reread = parse_rig_calibration(written);
        if (!reread.error.empty() || format_rig_calibration(reread.rig) != written) __builtin_trap();
    }
    if (const auto intrinsics = parse_camera_intrinsics(text)) {
        if (!finite_intrinsics(*intrinsics)) __builtin_trap();
    }
    return 0;
}
