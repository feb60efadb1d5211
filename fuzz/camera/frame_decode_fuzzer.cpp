#include "camera/camera_frame_codec.hpp"

#include <cstddef>
#include <cstdint>

using namespace zavrin::camera;

// A camera frame as a session file or a bag delivers it: five leading bytes give the pixel
// format and the stated size, the rest is the image. A decoded frame's bytes always match its
// size, and turning it into grey never reads past them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    CameraFrame frame;
    frame.pixel_format = static_cast<PixelFormat>(data[0] % 4);
    frame.width = std::uint32_t{data[1]} | std::uint32_t{data[2]} << 8;
    frame.height = std::uint32_t{data[3]} | std::uint32_t{data[4]} << 8;
    frame.bytes.assign(data + 5, data + size);
    const auto decoded = decode_camera_frame(frame);
    if (!decoded) return 0;
    if (decoded->pixel_format == PixelFormat::Jpeg || decoded->pixel_format == PixelFormat::Png)
        __builtin_trap();
    if (raw_frame_bytes(*decoded) != decoded->bytes.size()) __builtin_trap();
    // A JPEG or PNG decodes to the size the frame states, if it states one, and never past the cap.
    if (frame.pixel_format == PixelFormat::Jpeg || frame.pixel_format == PixelFormat::Png) {
        const bool states_size = frame.width != 0 || frame.height != 0;
        if (states_size && (decoded->width != frame.width || decoded->height != frame.height))
            __builtin_trap();
        if (std::uint64_t{decoded->width} * decoded->height > kMaxCompressedFramePixels) __builtin_trap();
    }
    if (const auto luma = frame_to_luma(*decoded)) {
        if (luma->values.size() != std::size_t(decoded->width) * decoded->height) __builtin_trap();
    }
    return 0;
}
