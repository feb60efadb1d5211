#pragma once
// A small ray-cast world of axis-aligned boxes and a 360-degree scanner, for loop tests.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace zavrin::slam::test {

struct Box {
    Eigen::Vector3d min;
    Eigen::Vector3d max;
};

// Distance along the unit ray to the nearest box surface ahead, if any within max_range.
inline std::optional<double> cast_ray(const std::vector<Box>& boxes, const Eigen::Vector3d& origin,
                                      const Eigen::Vector3d& direction, double max_range) {
    double best = max_range;
    bool hit = false;
    for (const Box& box : boxes) {
        double t_near = -std::numeric_limits<double>::infinity();
        double t_far = std::numeric_limits<double>::infinity();
        bool miss = false;
        for (int a = 0; a < 3 && !miss; ++a) {
            if (std::abs(direction[a]) < 1e-12) {
                if (origin[a] < box.min[a] || origin[a] > box.max[a]) miss = true;
                continue;
            }
            double t1 = (box.min[a] - origin[a]) / direction[a];
            double t2 = (box.max[a] - origin[a]) / direction[a];
            if (t1 > t2) std::swap(t1, t2);
            t_near = std::max(t_near, t1);
            t_far = std::min(t_far, t2);
            if (t_near > t_far) miss = true;
        }
        if (miss || t_near <= 0.05 || t_near >= best) continue;
        best = t_near;
        hit = true;
    }
    if (!hit) return std::nullopt;
    return best;
}

// Points in the body frame of the pose: 120 azimuths x 16 elevations (-25 to +20 degrees).
inline std::vector<Eigen::Vector3d> scan_from(const std::vector<Box>& boxes,
                                              const Eigen::Isometry3d& body_to_world,
                                              double max_range = 40.0) {
    std::vector<Eigen::Vector3d> points;
    for (int e = 0; e < 16; ++e) {
        const double elevation = (-25.0 + 3.0 * e) * M_PI / 180.0;
        for (int a = 0; a < 120; ++a) {
            const double azimuth = (a + 0.5) * 2.0 * M_PI / 120.0;
            const Eigen::Vector3d body_dir(std::cos(elevation) * std::cos(azimuth),
                                           std::cos(elevation) * std::sin(azimuth), std::sin(elevation));
            const Eigen::Vector3d dir = body_to_world.linear() * body_dir;
            if (auto range = cast_ray(boxes, body_to_world.translation(), dir, max_range)) {
                points.push_back(body_dir * *range);
            }
        }
    }
    return points;
}

// A walled yard (50 x 30 m) with a central building and irregular crates along the lanes.
inline std::vector<Box> yard() {
    std::vector<Box> b;
    auto add = [&b](double x0, double y0, double z0, double x1, double y1, double z1) {
        b.push_back({Eigen::Vector3d(x0, y0, z0), Eigen::Vector3d(x1, y1, z1)});
    };
    add(-1, -1, -0.5, 51, 31, 0);  // ground
    add(-1, -1, 0, 0, 31, 4);      // west wall
    add(50, -1, 0, 51, 31, 4);     // east wall
    add(-1, -1, 0, 51, 0, 3);      // south wall
    add(-1, 30, 0, 51, 31, 5);     // north wall
    add(10, 10, 0, 40, 20, 6);     // building
    const double crates[][4] = {
        {3, 2, 1.0, 1.2},     {14, 1.5, 0.8, 2.0}, {22, 7, 1.5, 0.7},  {31, 2, 0.6, 1.6},
        {44, 3, 1.2, 2.2},    {47, 12, 0.9, 1.0},  {43, 22, 1.4, 1.8}, {48, 27, 0.7, 2.5},
        {35, 27.5, 1.6, 1.1}, {26, 23, 0.8, 2.0},  {17, 28, 1.1, 0.9}, {8, 26, 1.3, 1.5},
        {2, 21, 0.9, 2.2},    {6, 14, 1.0, 1.3},   {2, 8, 1.5, 0.8},   {37, 8, 0.7, 1.9}};
    for (const auto& c : crates) add(c[0], c[1], 0, c[0] + c[2], c[1] + c[2] * 0.8, c[3]);
    return b;
}

// A different place: a plain hall with two pillars.
inline std::vector<Box> hall() {
    std::vector<Box> b;
    b.push_back({Eigen::Vector3d(-30, -30, -0.5), Eigen::Vector3d(80, 60, 0)});
    b.push_back({Eigen::Vector3d(-30, -30, 0), Eigen::Vector3d(-29, 60, 8)});
    b.push_back({Eigen::Vector3d(79, -30, 0), Eigen::Vector3d(80, 60, 8)});
    b.push_back({Eigen::Vector3d(-30, -30, 0), Eigen::Vector3d(80, -29, 8)});
    b.push_back({Eigen::Vector3d(-30, 59, 0), Eigen::Vector3d(80, 60, 8)});
    b.push_back({Eigen::Vector3d(4, 6, 0), Eigen::Vector3d(4.5, 6.5, 8)});
    b.push_back({Eigen::Vector3d(9, 1, 0), Eigen::Vector3d(9.5, 1.5, 8)});
    return b;
}

// The lap around the building, 4 m out from it, starting at (5, 5) heading east, at a sensor
// height of 1.5 m; s is the distance along the lap (wrapping every 120 m).
inline Eigen::Isometry3d yard_lap_pose(double s) {
    const double lap = 120.0;
    s = std::fmod(s, lap);
    Eigen::Vector3d p;
    double yaw;
    if (s < 40) {
        p = {5 + s, 5, 1.5};
        yaw = 0;
    } else if (s < 60) {
        p = {45, 5 + (s - 40), 1.5};
        yaw = M_PI / 2;
    } else if (s < 100) {
        p = {45 - (s - 60), 25, 1.5};
        yaw = M_PI;
    } else {
        p = {5, 25 - (s - 100), 1.5};
        yaw = -M_PI / 2;
    }
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    pose.linear() = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    pose.translation() = p;
    return pose;
}

}  // namespace zavrin::slam::test
