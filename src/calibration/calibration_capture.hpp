#pragma once

// One still calibration capture as loaded from a recording: the LiDAR points (thinned to one per
// small cube), the IMU samples and the camera frames, in recording order.

#include "camera/camera_frame.hpp"
#include "domain/decoded_packet.hpp"

#include <span>
#include <vector>

namespace zavrin::desktop {

struct CapturePoint {
    double x = 0.0;  // metres, LiDAR frame
    double y = 0.0;
    double z = 0.0;
    float reflectivity = 0.0f;  // 0-255
};

struct CalibrationCapture {
    std::vector<CapturePoint> points;
    std::vector<domain::ImuSample> imu;
    std::vector<camera::CameraFrame> frames;
};

// The first point met in each cube of the given side, in input order; all points when the side
// is not above 0. A point without a cube (not finite) is dropped.
std::vector<CapturePoint> thin_points_to_cells(std::span<const CapturePoint> points, double cell_m);

}  // namespace zavrin::desktop
