/*
 * Runs one frame through a chain of stages, each feeding the next: size check for raw formats,
 * decoding, luma, optional photometric correction, pyramid, colour copy. A stage that fails
 * returns the result at once with ok still false, which is why ok is set last. The luma image and
 * the decoded bytes are moved along, so the luma has to be taken from the decoded frame before the
 * colour step gives its bytes away.
 */
#include "mapping/camera_frame_preparation.hpp"

#include "camera/camera_frame_codec.hpp"

#include <algorithm>
#include <cmath>

namespace zavrin::desktop {
namespace {

using camera::CameraFrame;
using camera::PixelFormat;

// Rewrites the luma in place. The gain brings the response at level 255 to 255: with
// inverse_response[255] at 2.0 it is 127.5. The checks come before the first write, so a false
// return leaves the image untouched.
bool correct_photometrically(camera::LumaImage& luma, const camera::PhotometricModel& model) {
    const double full_scale = model.inverse_response[255];
    // The negated comparison also refuses a NaN full scale, which a plain `<= 0.0` would let
    // through to the division.
    if (std::uint32_t(luma.width) != model.width || std::uint32_t(luma.height) != model.height ||
        !(full_scale > 0.0)) {
        return false;
    }
    const double gain = 255.0 / full_scale;
    std::size_t i = 0;
    for (std::int32_t y = 0; y < luma.height; ++y) {
        for (std::int32_t x = 0; x < luma.width; ++x, ++i) {
            const double rounded = std::round(double(luma.values[i]));  // halves away from zero
            // Clamped before the cast, so the level stays within 0 to 255: 254.5 rounds to 255,
            // and 260.2 is cut to 255.
            const int level = int(std::clamp(rounded, 0.0, 255.0));
            luma.values[i] = float(gain * model.irradiance(level, double(x), double(y)));
        }
    }
    return true;
}

// Takes the decoded bytes over: red and blue change places in them.
camera::RgbImage to_rgb(CameraFrame&& bgr) {
    camera::RgbImage rgb{bgr.width, bgr.height, std::move(bgr.bytes)};
    // Testing i + 2 leaves an incomplete last triple alone and, unlike size() - 2, can't wrap on
    // an empty buffer.
    for (std::size_t i = 0; i + 2 < rgb.bytes.size(); i += 3) {
        std::swap(rgb.bytes[i], rgb.bytes[i + 2]);
    }
    return rgb;
}

}  // namespace

PreparedCameraFrame prepare_camera_frame(const CameraFrame& frame, const camera::CameraModel& camera,
                                         const Eigen::Vector3d& angular_rate,
                                         const std::optional<camera::PhotometricModel>& photometric) {
    PreparedCameraFrame prepared;
    const bool compressed = frame.pixel_format == PixelFormat::Jpeg || frame.pixel_format == PixelFormat::Png;
    // A raw frame's declared size is checked against its bytes before anything is copied.
    if (!compressed) {
        const std::uint64_t expected = camera::raw_frame_bytes(frame);
        if (expected == 0 || expected != frame.bytes.size()) {
            return prepared;
        }
    }
    std::optional<CameraFrame> decoded = camera::decode_camera_frame(frame);
    if (!decoded) {
        return prepared;
    }
    std::optional<camera::LumaImage> luma = camera::frame_to_luma(*decoded);
    if (!luma || luma->values.empty()) {
        return prepared;
    }
    if (photometric && !correct_photometrically(*luma, *photometric)) {
        return prepared;
    }
    prepared.pyramid = camera::build_image_pyramid(std::move(*luma), kPreparedPyramidLevels);
    prepared.camera = camera;
    prepared.angular_rate = angular_rate;
    prepared.time = static_cast<std::int64_t>(camera::frame_time_ns(frame));
    // Colour is optional: another format or a byte count that doesn't fit leaves it empty, and the
    // frame is still ok.
    if (decoded->pixel_format == PixelFormat::Bgr8 &&
        decoded->bytes.size() == std::size_t(decoded->width) * decoded->height * 3) {
        prepared.colour = to_rgb(std::move(*decoded));
    }
    prepared.ok = true;
    return prepared;
}

}  // namespace zavrin::desktop
