#pragma once

// The colour camera's settings model: what the camera offers, the validation of a settings
// record with its operator sentences, and the advice against mains flicker.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::camera {

inline constexpr std::size_t kPictureControlCount = 8;

struct ColourCameraSettings {
    std::string serial;
    std::uint32_t width = 640;
    std::uint32_t height = 480;
    std::uint32_t frame_rate_hz = 30;
    bool auto_exposure = true;
    std::uint32_t exposure_us = 8000;  // colour stream
    std::uint32_t gain = 32;           // colour stream
    bool stream_infrared = false;
    std::uint32_t infrared_exposure_us = 8000;
    std::uint32_t infrared_gain = 16;
    bool external_trigger = false;
    std::uint32_t powerline_hz = 50;  // 0 off, 50 or 60
    bool auto_white_balance = true;
    std::uint32_t white_balance_k = 4600;
    // By slot of the picture-control table; an unset control leaves the camera's own setting.
    std::array<std::optional<std::int32_t>, kPictureControlCount> picture_controls{};
};

struct CameraResolution {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const char* label = "";
};

struct PictureControl {
    std::size_t slot = 0;
    const char* key = "";
    const char* label = "";
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
};

const std::vector<CameraResolution>& camera_resolution_choices();
const std::vector<std::uint32_t>& camera_frame_rate_choices();
const std::vector<PictureControl>& camera_picture_controls();

// The first problem of the settings as an operator sentence; empty when they are valid.
std::string validate_camera_settings(const ColourCameraSettings& settings);

// A warning when a manual exposure is not a whole number of mains half-cycles; empty otherwise.
std::string mains_flicker_advice(const ColourCameraSettings& settings);

}  // namespace zavrin::camera
