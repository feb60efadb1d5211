#pragma once

// Scans of one made-up site for the stitching tests: a floor, two walls at an angle and a few
// posts, sampled at random and written as LAS files.

#include "pointfiles/las_writer.hpp"

#include <proj.h>

#include <Eigen/Geometry>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace zavrin::desktop::test {

inline std::vector<Vec3d> site_points(std::size_t count, unsigned seed, double x_from = -20.0,
                                      double x_to = 20.0) {
    // Posts at irregular places, so that no shift of the site looks like the site itself.
    static const double posts[][2] = {{-17, -9}, {-11, 4}, {-6, -3}, {-2, 8}, {1, -11},  {3, 2},
                                      {6, -6},   {8, 10},  {12, -2}, {15, 6}, {17, -12}, {-14, 11}};
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Vec3d> points;
    points.reserve(count);
    const auto keep = [&](double x, double y, double z) {
        if (x >= x_from && x <= x_to) points.push_back({x, y, z});
    };
    for (std::size_t draw = 0; points.size() < count; ++draw) {
        const double x = x_from + (x_to - x_from) * u(random);
        const double y = -15.0 + 30.0 * u(random);
        const double z = 4.0 * u(random);
        switch (draw % 5) {
        case 0:
            keep(x, y, 0.02 * std::sin(x) + 0.1 * std::cos(0.3 * y));  // rolling floor
            break;
        case 1:
            keep(x, 15.0 + 0.1 * x, z);  // a long wall, slightly skewed
            break;
        case 2:
            keep(4.0 + 0.2 * (y + 11.0), -14.0 + 6.0 * u(random), z);  // a short cross wall
            break;
        default: {
            const auto& post = posts[draw % 12];
            const double angle = 6.283185307 * u(random);
            keep(post[0] + 0.15 * std::cos(angle), post[1] + 0.15 * std::sin(angle), z);
        }
        }
    }
    return points;
}

inline Eigen::Matrix4d yaw_pose(double yaw_deg, const Eigen::Vector3d& t) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(yaw_deg * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    pose.topRightCorner<3, 1>() = t;
    return pose;
}

inline std::vector<Vec3d> moved(const std::vector<Vec3d>& points, const Eigen::Matrix4d& pose) {
    std::vector<Vec3d> out;
    for (const Vec3d& p : points) {
        const Eigen::Vector3d q =
            pose.topLeftCorner<3, 3>() * Eigen::Vector3d(p[0], p[1], p[2]) + pose.topRightCorner<3, 1>();
        out.push_back({q.x(), q.y(), q.z()});
    }
    return out;
}

inline bool write_scan(const std::filesystem::path& path, const std::vector<Vec3d>& points,
                       const std::string& wkt, const std::vector<double>& times = {},
                       const std::vector<Vec3f>& colours = {}) {
    return write_las_cloud(path, points, {}, colours, {}, {}, wkt, {}, {}, times, true);
}

// The system as PROJ writes it in the given WKT flavour.
inline std::string crs_wkt(const char* definition, PJ_WKT_TYPE flavour = PJ_WKT1_GDAL) {
    PJ_CONTEXT* context = proj_context_create();
    PJ* crs = proj_create(context, definition);
    std::string wkt;
    if (crs != nullptr) {
        const char* text = proj_as_wkt(context, crs, flavour, nullptr);
        if (text != nullptr) wkt = text;
        proj_destroy(crs);
    }
    proj_context_destroy(context);
    return wkt;
}

}  // namespace zavrin::desktop::test
