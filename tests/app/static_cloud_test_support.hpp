#pragma once

// Helpers of the static-cloud bridge tests: waiting on the event loop, a top-down view over a
// box of source coordinates, grid clouds written as LAS, and point counts read straight from a
// file with the point readers.

#include "bridges/static_cloud_bridge.hpp"
#include "pointfiles/las_writer.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "support/run_events_until.hpp"

#include <QCoreApplication>

#include <Eigen/Core>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zavrin::desktop::test {

using zavrin::test_support::run_events_until;

inline const char* const utm32_wkt =
    "PROJCS[\"WGS 84 / UTM zone 32N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
    "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION["
    "\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",9],"
    "PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],"
    "UNIT[\"metre\",1],AUTHORITY[\"EPSG\",\"32632\"]]";

inline constexpr double grid_x0 = 500'000.0;
inline constexpr double grid_y0 = 5'400'000.0;

// n x n points at 1 m in UTM zone 32N, class 1, z rising 1 cm per column.
inline bool write_grid_las(const std::filesystem::path& path, int n = 100,
                           const std::string& wkt = utm32_wkt) {
    std::vector<Vec3d> points;
    std::vector<std::uint8_t> intensities, classes;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            points.push_back({grid_x0 + i, grid_y0 + j, 10.0 + 0.01 * i});
            intensities.push_back(static_cast<std::uint8_t>(i));
            classes.push_back(1);
        }
    }
    return write_las_cloud(path, points, intensities, {}, {}, classes, wkt, {}, {}, {}, false);
}

// Top-down orthographic view-projection in render coordinates mapping the source box's x and y
// onto the whole viewport (x right, y up).
inline Eigen::Matrix4d top_view(const StaticCloudBridge& bridge, const Vec3d& source_min,
                                const Vec3d& source_max) {
    const Eigen::Vector3d origin = bridge.render_to_source(Eigen::Vector3d::Zero());
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    const double dx = source_max[0] - source_min[0], dy = source_max[1] - source_min[1];
    const double dz = std::max(source_max[2] - source_min[2], 1.0);
    m(0, 0) = 2.0 / dx;
    m(0, 3) = -2.0 * (source_min[0] - origin.x()) / dx - 1.0;
    m(1, 1) = 2.0 / dy;
    m(1, 3) = -2.0 * (source_min[1] - origin.y()) / dy - 1.0;
    m(2, 2) = -1.0 / dz;
    return m;
}

inline void report_top_view(StaticCloudBridge& bridge, const Vec3d& source_min, const Vec3d& source_max) {
    const Eigen::Vector3d origin = bridge.render_to_source(Eigen::Vector3d::Zero());
    const Eigen::Vector3d centre(0.5 * (source_min[0] + source_max[0]) - origin.x(),
                                 0.5 * (source_min[1] + source_max[1]) - origin.y(), 1000.0);
    bridge.view_changed(centre, top_view(bridge, source_min, source_max), 1000.0, 0.7853981633974483,
                        source_max[1] - source_min[1]);
}

inline QVariantMap ndc(double x, double y) {
    return {{QStringLiteral("x"), x}, {QStringLiteral("y"), y}};
}

// An outline rectangle in normalised device coordinates.
inline QVariantList ndc_rectangle(double x0, double y0, double x1, double y1) {
    return {ndc(x0, y0), ndc(x1, y0), ndc(x1, y1), ndc(x0, y1)};
}

// Every point of a file, read with the project's own readers.
inline std::vector<Vec3d> read_positions(const std::filesystem::path& path) {
    std::vector<Vec3d> out;
    PointStreamOpenResult opened = open_point_stream(path, PointStreamLimits{});
    if (!opened.stream) return out;
    PointChunk chunk;
    while (opened.stream->read_chunk(chunk, 1'000'000) && !chunk.positions.empty()) {
        out.insert(out.end(), chunk.positions.begin(), chunk.positions.end());
        chunk.clear();
    }
    return out;
}

}  // namespace zavrin::desktop::test
