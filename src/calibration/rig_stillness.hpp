#pragma once

// Whether the rig stood still through a calibration capture, judged from its IMU alone.

#include "calibration/calibration_capture_config.hpp"
#include "domain/decoded_packet.hpp"

#include <span>
#include <string>

namespace zavrin::desktop {

struct StillnessReport {
    bool still = false;
    double rotation_deg = 0.0;     // largest rotation from the start, gyro bias removed
    double gyro_bias_deg_s = 0.0;  // magnitude of the mean angular rate
    double peak_rate_deg_s = 0.0;  // largest bias-free angular rate
    double lean_deg = 0.0;         // largest angle between the gravity directions of two eighths
    std::string message;           // refusal, empty when still
};

StillnessReport check_rig_stillness(std::span<const domain::ImuSample> imu,
                                    const CalibrationCaptureConfig& config);

}  // namespace zavrin::desktop
