#include "import/ros2_bag/camera_provenance.hpp"

#include <charconv>
#include <fstream>
#include <system_error>

namespace zavrin::ros2_bag {

namespace {

// 17 significant digits, general notation, independent of the locale.
std::string number_text(double value) {
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    return error == std::errc() ? std::string(buffer, end) : std::string("nan");
}

std::string provenance_text(const camera::CameraIntrinsics& intrinsics, const std::string& source_text) {
    std::string text = "# Camera provenance for this session. Written on import from a ROS bag.\n";
    text += "serial (imported, unknown)\n";
    text +=
        "colour_size " + std::to_string(intrinsics.width) + " " + std::to_string(intrinsics.height) + "\n";
    text += "colour_intrinsics_fx_fy_cx_cy " + number_text(intrinsics.fx) + " " + number_text(intrinsics.fy) +
            " " + number_text(intrinsics.cx) + " " + number_text(intrinsics.cy) + "\n";
    text += "colour_distortion";
    for (double value : intrinsics.distortion) text += " " + number_text(value);
    text += "\n";
    text += "intrinsics_source ros_camera_info " + source_text + "\n";
    text += "sensor_timestamps unknown\n";
    return text;
}

}  // namespace

bool write_camera_provenance(const std::filesystem::path& session_path,
                             const camera::CameraIntrinsics& intrinsics, const std::string& source_text) {
    std::filesystem::path target = session_path;
    target += ".camera.txt";
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << provenance_text(intrinsics, source_text);
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

}  // namespace zavrin::ros2_bag
