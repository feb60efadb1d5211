/*
 * Parses the text file beside a session line by line and returns the intrinsics only if size and
 * focal values were read and are usable. Unknown keys, blank lines and lines starting with # are
 * skipped, and when a key is repeated its last line counts.
 */
#include "replay/camera_intrinsics_file.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace zavrin::desktop {

namespace {

template <typename T, std::size_t N>
bool read_values(std::istringstream& line, std::array<T, N>& values) {
    for (auto& value : values)
        if (!(line >> value)) return false;
    return true;
}

}  // namespace

std::optional<camera::CameraIntrinsics> read_camera_intrinsics(const std::filesystem::path& session_file) {
    std::filesystem::path path = session_file;
    // Appended to the whole name, not replacing the extension: a.mcap gives a.mcap.camera.txt.
    path += ".camera.txt";
    std::ifstream in(path);
    if (!in) return std::nullopt;
    camera::CameraIntrinsics intrinsics;
    bool has_size = false;
    bool has_focal = false;
    for (std::string text; std::getline(in, text);) {
        // getline removes only the newline, so with CRLF endings a blank line would not look
        // empty.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty() || text.front() == '#') continue;
        std::istringstream line(text);
        std::string key;
        line >> key;
        if (key == "colour_size") {
            std::array<std::uint32_t, 2> size{};
            has_size = read_values(line, size);
            intrinsics.width = size[0];
            intrinsics.height = size[1];
        } else if (key == "colour_intrinsics_fx_fy_cx_cy") {
            std::array<double, 4> k{};
            has_focal = read_values(line, k);
            intrinsics.fx = k[0];
            intrinsics.fy = k[1];
            intrinsics.cx = k[2];
            intrinsics.cy = k[3];
        } else if (key == "colour_distortion") {
            for (auto& value : intrinsics.distortion) {
                // A failed read blocks the stream, so it is cleared and the bad word skipped: "0.1
                // ? 0.3" is read as 0.1, 0, 0.3. On a short line each remaining value fails in
                // turn and becomes 0.
                if (!(line >> value)) {
                    value = 0.0;
                    line.clear();
                    std::string skipped;
                    line >> skipped;
                }
            }
        }
    }
    const bool sound = has_size && has_focal && intrinsics.width != 0 && intrinsics.height != 0 &&
                       intrinsics.fx > 0.0 && intrinsics.fy > 0.0;
    return sound ? std::optional(intrinsics) : std::nullopt;
}

}  // namespace zavrin::desktop
