#pragma once

// Turns a recorded or live camera frame into what the odometry colours the map with: a
// photometrically corrected grey pyramid, an RGB copy and the camera model and angular rate of
// that moment. Pure: runs on the worker's camera preparation thread, outside every feed lock.

#include "camera/camera_frame.hpp"
#include "camera/camera_model.hpp"
#include "camera/luma_image.hpp"
#include "camera/photometric_model.hpp"
#include "camera/rgb_image.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <optional>

namespace zavrin::desktop {

inline constexpr int kPreparedPyramidLevels = 3;

struct PreparedCameraFrame {
    camera::ImagePyramid pyramid;  // level 0 the full-size corrected grey image
    camera::CameraModel camera;
    Eigen::Vector3d angular_rate = Eigen::Vector3d::Zero();  // rad/s
    std::int64_t time = 0;  // ns; the worker puts it on the device clock before the feed sees it
    std::optional<camera::RgbImage> colour;  // only for three-channel frames
    bool ok = false;                         // false: nothing else is filled
};

// Decodes the frame, takes its luma, corrects it with the photometric model when one is given
// (a full-scale, unvignetted pixel becomes 255) and builds a pyramid of at most three levels.
// Not ok when the frame does not decode, its size does not match its bytes, or the model is
// for another image size or has no positive response at 255.
PreparedCameraFrame prepare_camera_frame(const camera::CameraFrame& frame, const camera::CameraModel& camera,
                                         const Eigen::Vector3d& angular_rate,
                                         const std::optional<camera::PhotometricModel>& photometric);

}  // namespace zavrin::desktop
