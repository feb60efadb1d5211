/*
 * Builds a complete data set in the constructor, after which callers only read the public members.
 * One analytic motion, pose_at, feeds both sides: the trajectory samples it at the stamped times,
 * while the frames are rendered from it true_offset_s later, so that shift is the known answer for
 * a search. Wall points carry positions only, and brightness exists only in the images. The camera
 * and its mounting have to be set before the first frame is rendered.
 */
#pragma once

// A rig turned by hand in the middle of a textured room: its trajectory, the room's wall points
// and camera frames rendered at a chosen time offset. Shared by the time-offset tests and
// benchmark.

#include "calibration_runs/time_offset_search.hpp"

#include <Eigen/Geometry>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zavrin::desktop::test {

struct TurningRigOptions {
    double yaw_amplitude = 1.2;    // rad; 0 keeps the rig still
    double true_offset_s = 0.023;  // the frames are rendered this late
    double texture = 1.0;          // amplitude scale of the wall pattern
    double noise = 0.0;            // grey levels of per-pixel noise, uniform +-
    // Must be positive, as the wall loops advance by it.
    double point_spacing_m = 0.08;
    std::size_t frames = 55;
    std::uint32_t width = 320;
    std::uint32_t height = 240;
};

class TurningRig {
public:
    static constexpr std::uint64_t kStart = 1'000'000'000;  // ns
    static constexpr double kHalfRoom = 5.0;

    explicit TurningRig(const TurningRigOptions& options) : options_(options) {
        camera::CameraIntrinsics intrinsics;
        intrinsics.width = options.width;
        intrinsics.height = options.height;
        intrinsics.fx = intrinsics.fy = 0.7 * options.width;
        // Pixel centres lie on whole coordinates, so the middle of 320 columns is 159.5.
        intrinsics.cx = (options.width - 1) / 2.0;
        intrinsics.cy = (options.height - 1) / 2.0;
        camera = camera::make_camera_model(intrinsics);
        // Maps camera axes to body axes: the viewing direction z becomes body x (forward), image
        // right becomes -y and image down becomes -z.
        body_from_camera.topLeftCorner<3, 3>() << 0, 0, 1, -1, 0, 0, 0, -1, 0;
        body_from_camera.topRightCorner<3, 1>() = Eigen::Vector3d(0.1, 0.0, 0.05);
        // 601 poses, 10 ms apart, cover 0 to 6 s with both ends included.
        for (std::uint64_t k = 0; k <= 600; ++k) {
            const std::uint64_t t = kStart + k * 10'000'000;
            trajectory.push_back({t, pose_at(double(t - kStart) * 1e-9)});
        }
        build_walls();
        for (std::size_t f = 0; f < options.frames; ++f) {
            // Stamps run from 0.3 to 5.7 s, 0.1 s apart for 55 frames, which leaves 0.3 s of
            // trajectory on both sides for shifted lookups. The max keeps a single frame from
            // dividing by zero and puts it at 0.3 s.
            const double stamp_s =
                0.3 + 5.4 * double(f) / double(std::max<std::size_t>(options.frames - 1, 1));
            frames.push_back(render(stamp_s));
        }
    }

    // Pitch and translation scale with the yaw amplitude too, so an amplitude of 0 gives the
    // identity at any time. With the default 1.2 the yaw rate peaks near 1.2 * 2 * pi * 0.35 = 2.6
    // rad/s, where a 23 ms delay shifts the image centre by about 14 pixels.
    Eigen::Matrix4d pose_at(double s) const {
        const double yaw = options_.yaw_amplitude * std::sin(2.0 * M_PI * 0.35 * s);
        const double pitch = 0.15 * options_.yaw_amplitude * std::sin(1.3 * s);
        Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
        pose.topLeftCorner<3, 3>() = (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
                                      Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()))
                                         .toRotationMatrix();
        pose.topRightCorner<3, 1>() =
            0.25 * options_.yaw_amplitude * Eigen::Vector3d(std::sin(0.7 * s), std::cos(0.5 * s) - 1.0, 0.0);
        return pose;
    }

    // The grey level depends on the position s along the wall and the height h. The two terms add
    // up to at most 80, so at texture 1 the values stay within 48 to 208; a scale above about 1.6
    // would be clipped in render.
    double wall_grey(double s, double h) const {
        return 128.0 +
               options_.texture * (50.0 * std::sin(2 * M_PI * s / 0.41) * std::cos(2 * M_PI * h / 0.33) +
                                   30.0 * std::sin(2 * M_PI * (s + h) / 0.17));
    }

    camera::CameraModel camera;
    Eigen::Matrix4d body_from_camera = Eigen::Matrix4d::Identity();
    std::vector<StampedPose> trajectory;
    std::vector<Eigen::Vector3d> points;
    std::vector<TimeOffsetFrame> frames;

private:
    void build_walls() {
        const double step = options_.point_spacing_m;
        // Starting half a step in centres the samples in their strips and keeps the four walls
        // from sharing points at the corners.
        for (double s = -kHalfRoom + step / 2; s < kHalfRoom; s += step) {
            for (double h = -1.5 + step / 2; h < 2.5; h += step) {
                points.emplace_back(kHalfRoom, s, h);
                points.emplace_back(-kHalfRoom, s, h);
                points.emplace_back(s, kHalfRoom, h);
                points.emplace_back(s, -kHalfRoom, h);
            }
        }
    }

    // The frame stamped `stamp_s` was exposed true_offset_s later.
    TimeOffsetFrame render(double stamp_s) const {
        const Eigen::Matrix4d map_from_camera = pose_at(stamp_s + options_.true_offset_s) * body_from_camera;
        const Eigen::Matrix3d rotation = map_from_camera.topLeftCorner<3, 3>();
        const Eigen::Vector3d origin = map_from_camera.topRightCorner<3, 1>();
        TimeOffsetFrame frame;
        // The stamp leaves out the offset on purpose; adding it here would make the images agree
        // with the trajectory and leave nothing to measure.
        frame.time = std::int64_t(kStart) + std::llround(stamp_s * 1e9);
        frame.width = std::int32_t(options_.width);
        frame.height = std::int32_t(options_.height);
        frame.grey.resize(std::size_t(options_.width) * options_.height);
        const auto& k = camera.intrinsics;
        // Seeding from the stamp makes the noise differ between frames yet repeat from run to run.
        std::uint32_t hash = std::uint32_t(frame.time / 1000) * 2654435761u;
        for (std::uint32_t v = 0; v < options_.height; ++v) {
            for (std::uint32_t u = 0; u < options_.width; ++u) {
                const Eigen::Vector3d ray =
                    rotation * Eigen::Vector3d((u - k.cx) / k.fx, (v - k.cy) / k.fy, 1.0);
                // Unsigned arithmetic wraps, which the generator relies on. It advances for every
                // pixel even when noise is 0, and the shift below drops the low bits, which are
                // the least random in such a generator.
                hash = hash * 1664525u + 1013904223u;
                const double noise = options_.noise * (double(hash >> 8) / double(1u << 24) * 2.0 - 1.0);
                frame.grey[std::size_t(v) * options_.width + u] =
                    float(std::clamp(grey_along(origin, ray) + noise, 0.0, 255.0));
            }
        }
        return frame;
    }

    // Returns the brightness of the nearest wall in front of the camera. The ray is not
    // normalised, so t is a multiple of its length, which is enough to order hits along the same
    // ray. The walls have no height limit here, unlike the sampled points.
    double grey_along(const Eigen::Vector3d& origin, const Eigen::Vector3d& ray) const {
        double nearest = std::numeric_limits<double>::infinity();
        double grey = 0.0;
        for (int axis = 0; axis < 2; ++axis) {
            for (const double wall : {-kHalfRoom, kHalfRoom}) {
                if (std::abs(ray[axis]) < 1e-12) continue;
                const double t = (wall - origin[axis]) / ray[axis];
                // Written as a negation so that a NaN is rejected together with walls behind the
                // camera.
                if (!(t > 0.0) || t >= nearest) continue;
                const Eigen::Vector3d hit = origin + t * ray;
                // This has to come before nearest is updated, or a hit on the wall's plane outside
                // the room could hide the real wall.
                if (std::abs(hit[1 - axis]) > kHalfRoom) continue;
                nearest = t;
                grey = wall_grey(hit[1 - axis], hit.z());
            }
        }
        return grey;
    }

    TurningRigOptions options_;
};

}  // namespace zavrin::desktop::test
