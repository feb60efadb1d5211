#pragma once

// A made-up street 120 m long for the placement tests: rolling ground, house fronts on both sides
// with gaps and a cross wall, lamp posts and trees (trunk and crown). Every scan of it is its own
// random sample of the same surfaces over a stretch of the street, so two scans share no point,
// only the site, as two real passes do. Coordinates are in a projected system far from its
// origin, as georeferenced maps are.

#include "pointfiles/point_stream.hpp"

#include <Eigen/Geometry>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace zavrin::desktop::test {

// Where the street's local origin lies in the projected system.
inline const Eigen::Vector3d kStreetOrigin{431'200.0, 5'342'800.0, 312.0};

struct StreetStretch {
    double x_from = 0.0;  // m along the street, local
    double x_to = 40.0;
    bool ground = true;  // false: the ground was taken out of the scan (classified away)
    unsigned seed = 1;
};

inline double street_ground_height(double x, double y) {
    return 0.3 * std::sin(x / 17.0) + 0.2 * std::cos(y / 11.0) + 0.01 * x;
}

// A scan of the street between x_from and x_to, about 25 points per square metre of surface.
inline std::vector<Vec3d> street_scan(const StreetStretch& stretch) {
    struct Wall {
        double x0, y0, x1, y1, height;
    };
    // House fronts along y = +-14 with gaps between houses, a wall across a yard, and a garden
    // wall at an angle, so that walls constrain both horizontal directions.
    static const Wall walls[] = {
        {2, 14, 17, 14.5, 8},     {21, 14.3, 36, 14.1, 7},   {41, 14, 58, 14.6, 9},
        {62, 14.4, 80, 14.2, 6},  {84, 14, 101, 14.5, 8},    {105, 14.2, 119, 14, 7},
        {0, -14, 13, -14.3, 7},   {18, -14.2, 31, -14.6, 9}, {35, -14, 52, -14.1, 6},
        {56, -14.5, 72, -14, 8},  {77, -14, 95, -14.4, 7},   {99, -14.1, 118, -14.6, 9},
        {26, 14.2, 26.3, 19, 5},  {67, -14.2, 66.8, -19, 4}, {47, -9, 51, -12, 2},
        {90, 9, 93.5, 11.5, 2.5}, {109, -9, 112, -12.5, 2},  {8, 9, 11, 12, 2.2}};
    // Lamp posts every 8-10 m on both kerbs, trees in between.
    static const std::array<double, 2> posts[] = {
        {3, 7},    {12, 7.2},  {21, 7},   {30, 7.3}, {38.5, 7},  {47, 7.1}, {56, 7},
        {65, 7.2}, {74, 7},    {83, 7.3}, {92, 7},   {101, 7.1}, {110, 7},  {118, 7},
        {7, -7},   {16, -7.2}, {25, -7},  {34, -7},  {39, -7.1}, {44, -7},  {53, -7.2},
        {62, -7},  {71, -7.1}, {80, -7},  {89, -7},  {98, -7.2}, {107, -7}, {116, -7}};
    static const std::array<double, 2> trees[] = {
        {6, 10},   {17, -10}, {28, 10.5}, {37.5, -10}, {39.5, 10}, {49, 10}, {58, -10.5}, {69, 10},
        {78, -10}, {87, 10},  {96, -10},  {104, 10.5}, {113, -10}, {33, 10}, {61, 10.5}};
    constexpr double kDensity = 25.0;  // points per square metre
    std::mt19937 random(stretch.seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.01);
    std::vector<Vec3d> points;
    const auto keep = [&](double x, double y, double z) {
        if (x >= stretch.x_from && x <= stretch.x_to) {
            points.push_back({x + noise(random), y + noise(random), z + noise(random)});
        }
    };
    const auto draws = [&](double area) { return static_cast<std::size_t>(area * kDensity); };
    const double length = stretch.x_to - stretch.x_from;
    if (stretch.ground) {
        for (std::size_t i = 0, n = draws(length * 40.0); i < n; ++i) {
            const double x = stretch.x_from + length * u(random);
            const double y = -20.0 + 40.0 * u(random);
            keep(x, y, street_ground_height(x, y));
        }
    }
    for (const Wall& w : walls) {
        const double span = std::hypot(w.x1 - w.x0, w.y1 - w.y0);
        for (std::size_t i = 0, n = draws(span * w.height); i < n; ++i) {
            const double f = u(random);
            const double x = w.x0 + f * (w.x1 - w.x0);
            const double y = w.y0 + f * (w.y1 - w.y0);
            keep(x, y, street_ground_height(x, y) + w.height * u(random));
        }
    }
    for (const auto& p : posts) {
        const double base = street_ground_height(p[0], p[1]);
        for (std::size_t i = 0, n = draws(0.6 * 6.0); i < n; ++i) {
            const double a = 2.0 * M_PI * u(random);
            keep(p[0] + 0.1 * std::cos(a), p[1] + 0.1 * std::sin(a), base + 6.0 * u(random));
        }
    }
    for (const auto& t : trees) {
        const double base = street_ground_height(t[0], t[1]);
        for (std::size_t i = 0, n = draws(1.3 * 3.0); i < n; ++i) {
            const double a = 2.0 * M_PI * u(random);
            keep(t[0] + 0.2 * std::cos(a), t[1] + 0.2 * std::sin(a), base + 3.0 * u(random));
        }
        // The crown: leaves over a shell half a metre deep rather than a clean surface.
        for (std::size_t i = 0, n = draws(60.0); i < n; ++i) {
            const double a = 2.0 * M_PI * u(random);
            const double c = 2.0 * u(random) - 1.0;
            const double s = std::sqrt(1.0 - c * c);
            const double r = 1.0 - 0.25 * u(random);
            keep(t[0] + 2.4 * r * s * std::cos(a), t[1] + 2.4 * r * s * std::sin(a),
                 base + 5.0 + 1.8 * r * c);
        }
    }
    for (Vec3d& p : points) {
        p = {p[0] + kStreetOrigin.x(), p[1] + kStreetOrigin.y(), p[2] + kStreetOrigin.z()};
    }
    return points;
}

inline Eigen::Vector3d mean_point(const std::vector<Vec3d>& points) {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (const Vec3d& p : points) sum += Eigen::Vector3d(p[0], p[1], p[2]);
    return sum / static_cast<double>(std::max<std::size_t>(points.size(), 1));
}

// A yaw of `yaw_deg` about the scan's own centroid and then a shift: how a georeference is off.
inline Eigen::Matrix4d georeference_error(const std::vector<Vec3d>& scan, double yaw_deg,
                                          const Eigen::Vector3d& shift) {
    const Eigen::Vector3d c = mean_point(scan);
    const Eigen::Matrix3d r =
        Eigen::AngleAxisd(yaw_deg * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() = r;
    pose.topRightCorner<3, 1>() = c + shift - r * c;
    return pose;
}

}  // namespace zavrin::desktop::test
