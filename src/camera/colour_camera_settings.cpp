/*
 * Holds the limits and choice lists of the camera and turns a settings record into either an empty
 * string or one sentence for the operator. Validation runs from stream format to colour, picture
 * controls and infrared, and stops at the first problem; later steps rely on earlier ones, so the
 * order matters. Values that an automatic mode or a switched-off stream makes irrelevant are not
 * checked. The flicker advice is separate: it never makes settings invalid, and validation does
 * not call it.
 */
#include "camera/colour_camera_settings.hpp"

#include <algorithm>

namespace zavrin::camera {
namespace {

constexpr std::uint32_t kExposureMinUs = 100;
constexpr std::uint32_t kExposureMaxUs = 165000;
constexpr std::uint32_t kGainMax = 128;
constexpr std::uint32_t kWhiteBalanceMinK = 2800;
constexpr std::uint32_t kWhiteBalanceMaxK = 6500;
constexpr std::uint32_t kInfraredGainMin = 16;
constexpr std::uint32_t kInfraredGainMax = 248;
constexpr std::uint32_t kWideWidth = 1280;
constexpr std::uint32_t kWideMaxRate = 30;

// Takes 64 bits so that unsigned settings and negative limits such as -180 both print with their
// true value.
std::string number(std::int64_t value) {
    return std::to_string(value);
}

bool offered_resolution(std::uint32_t width, std::uint32_t height) {
    const auto& choices = camera_resolution_choices();
    return std::any_of(choices.begin(), choices.end(),
                       [&](const CameraResolution& r) { return r.width == width && r.height == height; });
}

bool offered_rate(std::uint32_t rate) {
    const auto& rates = camera_frame_rate_choices();
    return std::find(rates.begin(), rates.end(), rate) != rates.end();
}

std::string colour_exposure_problem(const ColourCameraSettings& s) {
    if (s.exposure_us < kExposureMinUs || s.exposure_us > kExposureMaxUs) {
        return "Colour exposure must be between " + number(kExposureMinUs) + " and " +
               number(kExposureMaxUs) + " microseconds. " + number(s.exposure_us) +
               " is outside what the camera accepts.";
    }
    // Divides by the rate, so it must be non-zero; validate_camera_settings makes sure of that by
    // testing the rate list first. At 30 fps the interval is 1000000 / 30 = 33333, so 33333
    // microseconds fit and 33334 do not. At 6 fps it is 166666, and the fixed maximum of 165000 is
    // the tighter limit.
    const std::uint32_t interval = 1000000 / s.frame_rate_hz;
    if (s.exposure_us > interval) {
        return "A " + number(s.exposure_us) + " microsecond exposure does not fit in the " +
               number(interval) + " microseconds between frames at " + number(s.frame_rate_hz) +
               " fps. The camera would quietly drop the frame rate. Shorten the exposure, raise the gain, or "
               "lower the frame rate.";
    }
    if (s.gain > kGainMax) {
        return "Colour gain must be " + number(kGainMax) + " or less.";
    }
    return {};
}

std::string picture_control_problem(const ColourCameraSettings& s) {
    for (const PictureControl& control : camera_picture_controls()) {
        // The slot indexes the settings array directly, so each table entry must keep it below
        // kPictureControlCount. An unset control has nothing to check and passes.
        const std::optional<std::int32_t>& value = s.picture_controls[control.slot];
        if (value && (*value < control.minimum || *value > control.maximum)) {
            return std::string(control.label) + " must be between " + number(control.minimum) + " and " +
                   number(control.maximum) + ". " + number(*value) + " is outside what the camera accepts.";
        }
    }
    return {};
}

std::string infrared_problem(const ColourCameraSettings& s) {
    if (s.infrared_exposure_us < kExposureMinUs || s.infrared_exposure_us > kExposureMaxUs) {
        return "Infrared exposure must be between " + number(kExposureMinUs) + " and " +
               number(kExposureMaxUs) + " microseconds.";
    }
    if (s.infrared_gain < kInfraredGainMin || s.infrared_gain > kInfraredGainMax) {
        return "Infrared gain must be between " + number(kInfraredGainMin) + " and " +
               number(kInfraredGainMax) + ".";
    }
    return {};
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays usable.
// Width and height are matched as a pair: 640 x 240 is refused although both numbers occur in the
// list.
const std::vector<CameraResolution>& camera_resolution_choices() {
    static const std::vector<CameraResolution> choices{{424, 240, "424 x 240"},
                                                       {640, 360, "640 x 360"},
                                                       {640, 480, "640 x 480"},
                                                       {848, 480, "848 x 480"},
                                                       {1280, 720, "1280 x 720"}};
    return choices;
}

const std::vector<std::uint32_t>& camera_frame_rate_choices() {
    static const std::vector<std::uint32_t> rates{6, 15, 30, 60};
    return rates;
}

// A new control needs its own slot and a larger kPictureControlCount, since slots 0 to 7 fill the
// array.
const std::vector<PictureControl>& camera_picture_controls() {
    static const std::vector<PictureControl> controls{
        {0, "brightness", "Brightness", -64, 64},
        {1, "contrast", "Contrast", 0, 100},
        {2, "saturation", "Saturation", 0, 100},
        {3, "gamma", "Gamma", 100, 500},
        {4, "sharpness", "Sharpness", 0, 100},
        {5, "hue", "Hue", -180, 180},
        {6, "backlightCompensation", "Backlight compensation", 0, 1},
        {7, "autoExposurePriority", "Auto-exposure priority", 0, 1}};
    return controls;
}

std::string validate_camera_settings(const ColourCameraSettings& s) {
    if (!offered_resolution(s.width, s.height)) {
        return "The camera does not offer " + number(s.width) + " x " + number(s.height) +
               ". Choose one of the listed resolutions -- this list was measured against a real D455, not "
               "taken "
               "from the datasheet.";
    }
    if (!offered_rate(s.frame_rate_hz)) {
        return "The camera does not offer " + number(s.frame_rate_hz) +
               " frames per second. Choose one of the listed rates.";
    }
    // Each value can be on its list while the pair is not allowed: 1280 x 720 passes at 30 fps and
    // is refused at 60.
    if (s.width >= kWideWidth && s.frame_rate_hz > kWideMaxRate) {
        return "1280 x 720 runs at up to 30 frames per second on this camera, not " +
               number(s.frame_rate_hz) + ". Lower the frame rate or the resolution.";
    }
    if (s.powerline_hz != 0 && s.powerline_hz != 50 && s.powerline_hz != 60) {
        return "Mains frequency must be 50 Hz, 60 Hz, or off. " + number(s.powerline_hz) +
               " Hz is not something the camera can filter.";
    }
    // With auto-exposure on, the stored exposure and gain may hold any value without blocking the
    // record.
    if (!s.auto_exposure) {
        if (std::string problem = colour_exposure_problem(s); !problem.empty()) {
            return problem;
        }
    }
    if (!s.auto_white_balance &&
        (s.white_balance_k < kWhiteBalanceMinK || s.white_balance_k > kWhiteBalanceMaxK)) {
        return "White balance must be between " + number(kWhiteBalanceMinK) + " and " +
               number(kWhiteBalanceMaxK) + " K. " + number(s.white_balance_k) +
               " is outside what the camera accepts.";
    }
    if (std::string problem = picture_control_problem(s); !problem.empty()) {
        return problem;
    }
    // The last check, so its result, empty or not, is the final answer.
    if (s.stream_infrared) {
        return infrared_problem(s);
    }
    return {};
}

std::string mains_flicker_advice(const ColourCameraSettings& s) {
    if (s.auto_exposure || s.powerline_hz == 0) {
        return {};
    }
    // Length of half a mains cycle in whole microseconds: 1000000 / 120 cut to 8333 for 60 Hz, and
    // 10000 for 50 Hz. Exposures of 8333 and 16666 therefore count as whole multiples at 60 Hz.
    const std::uint32_t half_cycle = s.powerline_hz == 60 ? 8333 : 10000;
    if (s.exposure_us % half_cycle == 0) {
        return {};
    }
    // Rounds down to a multiple, but never to zero. At 50 Hz, 12000 gives 10000 and 20000; 8000
    // would round down to 0, so max lifts it to 10000 and the upper suggestion is again 20000.
    const std::uint32_t lower = std::max(s.exposure_us / half_cycle * half_cycle, half_cycle);
    const std::uint32_t upper = lower + half_cycle;
    return "A " + number(s.exposure_us) + " microsecond exposure is not a whole number of " +
           number(s.powerline_hz) +
           " Hz half-cycles, so the picture will beat against the room lighting. Use " + number(lower) +
           " or " + number(upper) + " microseconds, or turn auto-exposure on.";
}

}  // namespace zavrin::camera
