#pragma once

// A small synthetic world for the camera steps: a corner of a room (a far wall, a side wall and
// the floor) with a smooth, non-repeating grey texture, rendered by casting one ray per pixel,
// and the same surfaces sampled into a geometry map.

#include "camera/camera_model.hpp"
#include "camera/luma_image.hpp"
#include "slam/camera_observation.hpp"
#include "slam/lio_state.hpp"
#include "spatial/voxel_map.hpp"

#include <Eigen/Core>

#include <cmath>
#include <limits>
#include <vector>

namespace zavrin::slam::testing {

struct ScenePlane {
    Eigen::Vector3d normal;  // unit, towards the room
    double offset;           // n . x = offset on the plane
    Eigen::Vector3d axis_u;  // texture axes in the plane
    Eigen::Vector3d axis_v;
};

inline std::vector<ScenePlane> room_corner() {
    return {
        {Eigen::Vector3d(-1, 0, 0), -7.0, Eigen::Vector3d(0, 1, 0), Eigen::Vector3d(0, 0, 1)},  // wall x = 7
        {Eigen::Vector3d(0, -1, 0), -3.5, Eigen::Vector3d(1, 0, 0),
         Eigen::Vector3d(0, 0, 1)},  // wall y = 3.5
        {Eigen::Vector3d(0, 1, 0), -3.5, Eigen::Vector3d(1, 0, 0),
         Eigen::Vector3d(0, 0, 1)},  // wall y = -3.5
        {Eigen::Vector3d(0, 0, 1), -1.5, Eigen::Vector3d(1, 0, 0),
         Eigen::Vector3d(0, 1, 0)},  // floor z = -1.5
        {Eigen::Vector3d(0, 0, -1), -2.5, Eigen::Vector3d(1, 0, 0),
         Eigen::Vector3d(0, 1, 0)},  // ceiling z = 2.5
    };
}

// Smooth blobs at incommensurate frequencies: plenty of corners, no exact repeats.
inline float texture_at(double u, double v) {
    return static_cast<float>(128.0 + 35.0 * std::sin(7.1 * u) * std::cos(5.3 * v) +
                              25.0 * std::sin(3.7 * u + 2.9 * v) + 18.0 * std::cos(11.3 * v - 1.7 * u));
}

// Camera z forward along body x, camera x along body -y, camera y along body -z.
inline Eigen::Matrix4d forward_looking_camera() {
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    t.topLeftCorner<3, 3>() << 0, 0, 1, -1, 0, 0, 0, -1, 0;
    t.topRightCorner<3, 1>() = Eigen::Vector3d(0.05, 0.0, 0.02);
    return t;
}

inline camera::CameraModel scene_camera(std::uint32_t width = 320, std::uint32_t height = 240) {
    camera::CameraIntrinsics intrinsics;
    intrinsics.width = width;
    intrinsics.height = height;
    intrinsics.fx = 0.8 * width;
    intrinsics.fy = 0.8 * width;
    intrinsics.cx = 0.5 * width - 0.5;
    intrinsics.cy = 0.5 * height - 0.5;
    return camera::make_camera_model(intrinsics);
}

// texture_scale > 1 packs more texture into each metre, for cameras of many pixels.
inline camera::LumaImage render(const std::vector<ScenePlane>& planes, const camera::CameraModel& camera,
                                const Eigen::Matrix4d& world_from_camera, double texture_scale = 1.0) {
    camera::LumaImage image;
    image.width = static_cast<std::int32_t>(camera.intrinsics.width);
    image.height = static_cast<std::int32_t>(camera.intrinsics.height);
    image.values.assign(static_cast<std::size_t>(image.width) * image.height, 0.0f);
    const Eigen::Matrix3d r = world_from_camera.topLeftCorner<3, 3>();
    const Eigen::Vector3d c = world_from_camera.topRightCorner<3, 1>();
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const Eigen::Vector3d ray = r * camera.unproject(Eigen::Vector2d(x, y));
            double best = std::numeric_limits<double>::infinity();
            float value = 0.0f;
            for (const ScenePlane& p : planes) {
                const double along = p.normal.dot(ray);
                const double s = (p.offset - p.normal.dot(c)) / along;
                if (along < 0.0 && s > 0.0 && s < best) {
                    best = s;
                    const Eigen::Vector3d hit = c + s * ray;
                    value = texture_at(texture_scale * p.axis_u.dot(hit), texture_scale * p.axis_v.dot(hit));
                }
            }
            image.values[static_cast<std::size_t>(y) * image.width + x] = value;
        }
    }
    return image;
}

// The surfaces on a grid of `step` metres.
inline VoxelMap scene_geometry(const std::vector<ScenePlane>& planes, double step = 0.1) {
    VoxelMap map(0.5, 0);
    for (const ScenePlane& p : planes) {
        const Eigen::Vector3d origin = p.normal * p.offset;
        for (double u = -8.0; u <= 8.0; u += step) {
            for (double v = -8.0; v <= 8.0; v += step) {
                const Eigen::Vector3d x = origin + u * p.axis_u + v * p.axis_v;
                if (x.x() >= -1.0 && x.x() <= 7.0 && std::abs(x.y()) <= 3.5 && x.z() >= -1.5 &&
                    x.z() <= 2.5) {
                    map.insert(x);
                }
            }
        }
    }
    return map;
}

inline CameraObservation scene_frame(const std::vector<ScenePlane>& planes, const camera::CameraModel& camera,
                                     const LioState& truth, const Eigen::Matrix4d& body_from_camera,
                                     std::int64_t time_ns, double texture_scale = 1.0) {
    CameraObservation frame;
    frame.camera = camera;
    frame.pyramid = camera::build_image_pyramid(
        render(planes, camera, state_pose(truth) * body_from_camera, texture_scale), 3);
    frame.time = time_ns;
    return frame;
}

}  // namespace zavrin::slam::testing
