#pragma once

// A synthetic calibration scene: a room with boxes standing in it, seen by a LiDAR at the origin
// (x forward, y left, z up) and rendered by a pinhole camera at a known camera-from-LiDAR
// transform. Every face has its own shade, so creases and silhouettes show as image edges.

#include "calibration/calibration_capture.hpp"
#include "calibration/calibration_capture_config.hpp"
#include "camera/camera_frame.hpp"
#include "camera/camera_intrinsics.hpp"
#include "camera/luma_image.hpp"
#include "rig/rigid_transform.hpp"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace zavrin::desktop::synthetic {

struct Box {
    Eigen::Vector3d low;
    Eigen::Vector3d high;
    bool inside = false;  // seen from within (the room itself)
    float shade_base = 0.0f;
};

struct Room {
    std::vector<Box> boxes;
};

struct Hit {
    double distance = std::numeric_limits<double>::infinity();
    float shade = 0.0f;
};

// Face shades by axis and side: neighbouring faces always differ by at least 30 levels.
inline float face_shade(const Box& box, int axis, bool high_side) {
    static const float shades[3][2] = {{150.0f, 95.0f}, {205.0f, 60.0f}, {120.0f, 175.0f}};
    return std::fmod(box.shade_base + shades[axis][high_side ? 1 : 0], 200.0f) + 30.0f;
}

// Slab test; for a room seen from inside the exit face is the one hit.
inline void intersect(const Box& box, const Eigen::Vector3d& origin, const Eigen::Vector3d& ray, Hit& best) {
    double enter = -std::numeric_limits<double>::infinity();
    double leave = std::numeric_limits<double>::infinity();
    int enter_axis = 0, leave_axis = 0;
    bool enter_high = false, leave_high = false;
    for (int a = 0; a < 3; ++a) {
        if (std::abs(ray(a)) < 1e-15) {
            if (origin(a) < box.low(a) || origin(a) > box.high(a)) return;
            continue;
        }
        double t0 = (box.low(a) - origin(a)) / ray(a);
        double t1 = (box.high(a) - origin(a)) / ray(a);
        bool high0 = false;
        if (t0 > t1) {
            std::swap(t0, t1);
            high0 = true;
        }
        if (t0 > enter) {
            enter = t0;
            enter_axis = a;
            enter_high = high0;
        }
        if (t1 < leave) {
            leave = t1;
            leave_axis = a;
            leave_high = !high0;
        }
    }
    if (enter > leave) return;
    const double t = box.inside ? leave : enter;
    if (t <= 1e-9 || t >= best.distance) return;
    best.distance = t;
    best.shade =
        box.inside ? face_shade(box, leave_axis, leave_high) : face_shade(box, enter_axis, enter_high);
}

inline Hit cast(const Room& room, const Eigen::Vector3d& origin, const Eigen::Vector3d& ray) {
    Hit best;
    for (const auto& box : room.boxes) intersect(box, origin, ray, best);
    return best;
}

// A room 7 m deep and 6 m wide with boxes whose places and sizes vary with the seed.
inline Room make_room(std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Room room;
    room.boxes.push_back({{-1.0, -3.0, -1.2}, {6.0, 3.0, 2.0}, true, 0.0f});
    for (int i = 0; i < 4; ++i) {
        const double x = 2.2 + 2.5 * unit(random);
        const double y = -2.0 + 4.0 * unit(random);
        const double z = -1.2 + (i % 2 == 0 ? 0.0 : 0.4 + 0.6 * unit(random));
        const Eigen::Vector3d size(0.5 + 0.5 * unit(random), 0.5 + 0.6 * unit(random),
                                   0.5 + 0.7 * unit(random));
        room.boxes.push_back(
            {{x, y, z}, Eigen::Vector3d(x, y, z) + size, false, static_cast<float>(37 * (i + 1))});
    }
    return room;
}

inline camera::CameraIntrinsics room_camera() {
    camera::CameraIntrinsics k;
    k.width = 640;
    k.height = 480;
    k.fx = 500.0;
    k.fy = 500.0;
    k.cx = 319.5;
    k.cy = 239.5;
    return k;
}

// Camera looking along the LiDAR's x axis: camera x = -LiDAR y, camera y = -LiDAR z.
inline RigidTransform forward_camera_from_lidar(const Eigen::Vector3d& camera_centre_in_lidar) {
    RigidTransform t = RigidTransform::Identity();
    t.linear() << 0, -1, 0, 0, 0, -1, 1, 0, 0;
    t.translation() = -t.linear() * camera_centre_in_lidar;
    return t;
}

// Each pixel's shade, averaged over 2 x 2 samples so edges are anti-aliased, plus sensor noise.
inline camera::LumaImage render(const Room& room, const camera::CameraIntrinsics& k,
                                const RigidTransform& camera_from_lidar, std::uint32_t seed) {
    camera::LumaImage image;
    image.width = static_cast<std::int32_t>(k.width);
    image.height = static_cast<std::int32_t>(k.height);
    image.values.resize(static_cast<std::size_t>(k.width) * k.height);
    const RigidTransform lidar_from_camera = camera_from_lidar.inverse();
    const Eigen::Vector3d origin = lidar_from_camera.translation();
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (std::uint32_t v = 0; v < k.height; ++v) {
        for (std::uint32_t u = 0; u < k.width; ++u) {
            float sum = 0.0f;
            for (const double du : {-0.25, 0.25}) {
                for (const double dv : {-0.25, 0.25}) {
                    const Eigen::Vector3d ray_c((u + du - k.cx) / k.fx, (v + dv - k.cy) / k.fy, 1.0);
                    sum += cast(room, origin, lidar_from_camera.linear() * ray_c).shade;
                }
            }
            image.values[static_cast<std::size_t>(v) * k.width + u] = sum / 4.0f + noise(random);
        }
    }
    return image;
}

// The LiDAR's accumulated cloud of a still capture: rays spread over its 70 x 77 degree view.
inline std::vector<CapturePoint> scan(const Room& room, std::size_t rays, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> azimuth(-35.0 * M_PI / 180.0, 35.0 * M_PI / 180.0);
    std::uniform_real_distribution<double> elevation(-38.5 * M_PI / 180.0, 38.5 * M_PI / 180.0);
    std::normal_distribution<double> range_noise(0.0, 0.002);
    std::vector<CapturePoint> points;
    points.reserve(rays);
    for (std::size_t i = 0; i < rays; ++i) {
        const double a = azimuth(random);
        const double e = elevation(random);
        const Eigen::Vector3d ray(std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e));
        const Hit hit = cast(room, Eigen::Vector3d::Zero(), ray);
        if (!std::isfinite(hit.distance)) continue;
        const Eigen::Vector3d p = ray * (hit.distance + range_noise(random));
        points.push_back({p.x(), p.y(), p.z(), hit.shade});
    }
    return points;
}

// A raw grey frame of the image, as the camera would have recorded it.
inline camera::CameraFrame grey_frame(const camera::LumaImage& image, std::uint64_t time_ns) {
    camera::CameraFrame frame;
    frame.width = static_cast<std::uint32_t>(image.width);
    frame.height = static_cast<std::uint32_t>(image.height);
    frame.pixel_format = camera::PixelFormat::Grey8;
    frame.host_receive_time_ns = time_ns;
    frame.source_time_ns = time_ns;
    frame.bytes.reserve(image.values.size());
    for (const float v : image.values)
        frame.bytes.push_back(static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)));
    return frame;
}

// Twenty seconds of a rig standing still: 200 Hz IMU at rest, a few camera frames of the room.
inline std::vector<domain::ImuSample> still_imu(std::size_t count) {
    std::vector<domain::ImuSample> imu(count);
    for (std::size_t k = 0; k < count; ++k) {
        imu[k].device_time_ns = 1'000'000'000 + k * 5'000'000;
        imu[k].host_time_ns = imu[k].device_time_ns;
        imu[k].accel = {0.0, 0.0, 9.81};
    }
    return imu;
}

inline CalibrationCapture room_capture(std::uint32_t seed, const RigidTransform& camera_from_lidar,
                                       std::size_t frames = 3) {
    const Room room = make_room(seed);
    CalibrationCapture capture;
    capture.points = scan(room, 400000, seed);
    capture.imu = still_imu(4000);
    for (std::size_t f = 0; f < frames; ++f)
        capture.frames.push_back(grey_frame(
            render(room, room_camera(), camera_from_lidar, seed * 100 + static_cast<std::uint32_t>(f)),
            2'000'000'000 + f * 100'000'000));
    return capture;
}

// The same capture as the session loader hands it over: its points thinned to the edge
// extractor's grid.
inline CalibrationCapture loaded_room_capture(std::uint32_t seed, const RigidTransform& camera_from_lidar) {
    CalibrationCapture capture = room_capture(seed, camera_from_lidar);
    capture.points = thin_points_to_cells(capture.points, PlanePairEdgeConfig{}.thin_cell_m);
    return capture;
}

}  // namespace zavrin::desktop::synthetic
