/*
 * The reader loads the whole file, takes the row count and the columns of x, y and z from the
 * header, and then copies those three floats out of equally long rows; the writer produces just
 * those three columns. Both copy floats in the machine's own byte order and so rely on a
 * little-endian host. Coordinates pass through single precision, which makes a round trip exact
 * only for values a float can hold.
 */
#pragma once

// Minimal reader and writer of binary little-endian PLY clouds whose vertex properties are all
// 4-byte floats, just enough for the registration tests.

#include <Eigen/Core>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zavrin::slam::testing {

inline std::optional<std::vector<Eigen::Vector3d>> read_float_ply(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string end_marker = "end_header\n";
    // Offsets are taken from the first marker, since the binary data after it may contain any
    // bytes.
    const std::size_t header_end = bytes.find(end_marker);
    if (header_end == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream header(bytes.substr(0, header_end));
    std::string line;
    std::uint64_t count = 0;
    int properties = 0;
    int x_index = -1, y_index = -1, z_index = -1;
    bool little_endian = false;
    bool in_vertex = false;
    while (std::getline(header, line)) {
        std::istringstream words(line);
        std::string word, type, name;
        words >> word;
        if (word == "format") {
            words >> type;
            little_endian = type == "binary_little_endian";
        } else if (word == "element") {
            words >> name >> count;
            in_vertex = name == "vertex";
        } else if (word == "property" && in_vertex) {
            words >> type >> name;
            // The row length below assumes four bytes per property, so another type would shift
            // the columns that follow it.
            if (type != "float" && type != "float32") {
                return std::nullopt;
            }
            if (name == "x") x_index = properties;
            if (name == "y") y_index = properties;
            if (name == "z") z_index = properties;
            ++properties;
        }
    }
    const std::size_t data = header_end + end_marker.size();
    const std::size_t stride = static_cast<std::size_t>(properties) * 4;
    // The index tests come first because they guarantee at least one property, and so a nonzero
    // stride for the division. Dividing avoids the overflow that count * stride could cause, and
    // it bounds the reserve below. With four properties the stride is 16, and 100 remaining bytes
    // allow at most 6 rows.
    if (!little_endian || x_index < 0 || y_index < 0 || z_index < 0 ||
        count > (bytes.size() - data) / stride) {
        return std::nullopt;
    }
    std::vector<Eigen::Vector3d> points;
    points.reserve(count);
    auto value = [&](std::size_t row, int column) {
        float f;
        // Uses memcpy because the header can have any length, so the floats need not be aligned.
        std::memcpy(&f, bytes.data() + data + row * stride + static_cast<std::size_t>(column) * 4, 4);
        return static_cast<double>(f);
    };
    for (std::size_t i = 0; i < count; ++i) {
        points.emplace_back(value(i, x_index), value(i, y_index), value(i, z_index));
    }
    return points;
}

inline bool write_float_ply(const std::string& path, const std::vector<Eigen::Vector3d>& points) {
    std::ofstream out(path, std::ios::binary);
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << points.size()
        << "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
    for (const Eigen::Vector3d& p : points) {
        const float xyz[3] = {static_cast<float>(p.x()), static_cast<float>(p.y()),
                              static_cast<float>(p.z())};
        out.write(reinterpret_cast<const char*>(xyz), sizeof(xyz));
    }
    // Closing first flushes the buffer, so a late write error still shows in the result, as does a
    // failed open.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace zavrin::slam::testing
