/*
 * Shared helpers for the deliverables tests: a fixed alignment whose numbers reappear in the
 * expected output, and readers that return a written file as text or lines.
 */
#pragma once

#include "georef/map_alignment.hpp"
#include "support/shell_command.hpp"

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

// Binary mode keeps line endings as written. A file that cannot be opened reads as empty text.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A final newline adds no empty line: "a\nb\n" gives two.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

using test_support::run_command;
using test_support::shell_quote;

}  // namespace zavrin::desktop::test
