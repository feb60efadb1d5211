#pragma once

// Turning raw camera frames into the compressed form that session files record.

#include "camera/camera_frame.hpp"

#include <optional>

namespace zavrin::camera {

// Compresses a raw Grey8 or Bgr8 frame to JPEG at `quality` with 4:4:4 chroma sampling. The
// result keeps every other field of the input. Empty when the frame is already compressed, of
// another format, its size does not match its bytes, or the encoder fails.
std::optional<CameraFrame> encode_frame_jpeg(const CameraFrame& frame, int quality);

}  // namespace zavrin::camera
