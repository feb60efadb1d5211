#pragma once

// Turning one calibration capture into a scene for the extrinsic solve, or refusing it with what
// to record differently: the rig moved, a sensor delivered nothing, the picture is blank, dark or
// crushed, or either edge extractor found too little structure.

#include "calibration/calibration_capture.hpp"
#include "calibration/calibration_capture_config.hpp"
#include "calibration/calibration_scene.hpp"
#include "calibration/rig_stillness.hpp"
#include "camera/camera_model.hpp"
#include "camera/luma_image.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zavrin::desktop {

struct PreparedCapture {
    bool ok = false;
    CalibrationScene scene;  // complete only when ok; label and camera model always
    StillnessReport stillness;
    std::uint64_t depth_edge_points = 0;
    std::uint64_t corner_lines = 0;
    std::uint64_t planes = 0;
    std::uint64_t raw_edge_pixels = 0;
    std::uint64_t structure_edge_pixels = 0;
    double sharpness = 0.0;
    double mean_brightness = 0.0;
    double crushed_fraction = 0.0;
    double bright_fraction = 0.0;
    std::uint64_t chosen_frame = 0;
    std::uint64_t frames_examined = 0;
    std::uint64_t frames_undecodable = 0;
    std::uint64_t lidar_points = 0;
    camera::LumaImage luma;  // of the chosen frame
    std::vector<std::string> notes;
    std::string error;
};

PreparedCapture prepare_calibration_capture(const CalibrationCapture& capture,
                                            const camera::CameraModel& camera, const std::string& label,
                                            const CalibrationCaptureConfig& config);

}  // namespace zavrin::desktop
