#pragma once

#include "georef/map_alignment.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zavrin::desktop::test {

// An alignment of the map near 48.2 N, 15.2 E (UTM zone 33N), turned by `yaw_rad`.
inline gnss::Georeference aligned_georeference(double yaw_rad = 0.0) {
    gnss::Georeference g;
    g.origin_latitude_deg = 48.2;
    g.origin_longitude_deg = 15.2;
    g.origin_height_m = 310.5;
    g.result.status = gnss::AlignmentStatus::Aligned;
    g.result.yaw_rad = yaw_rad;
    g.result.translation_m = {12.0, -4.0, 1.5};
    g.result.inliers = 37;
    g.result.rms_m = 0.0123;
    g.result.max_residual_m = 0.05;
    return g;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Standard output of a shell command, or nothing when it could not run or failed.
inline std::optional<std::string> run_command(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
    return ::pclose(pipe) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

}  // namespace zavrin::desktop::test
