#pragma once

// Converting camera frames between raw pixels and the compressed form that session files
// record, and turning any frame into a floating-point luma image.

#include "camera/camera_frame.hpp"
#include "camera/luma_image.hpp"

#include <cstdint>
#include <optional>

namespace zavrin::camera {

// The most pixels a JPEG or PNG frame may state (as many as 8192 x 8192): room for the largest
// survey cameras, about 61 megapixels, while a forged image header can make the decoder take no
// more than about 200 MB for a colour image. Multispectral band images are held to the same bound.
inline constexpr std::uint64_t kMaxCompressedFramePixels = std::uint64_t{64} * 1024 * 1024;

// A JPEG or PNG frame decoded to Grey8 or Bgr8 (every other field kept; width and height
// those of the image); any other frame comes back unchanged. Empty when the bytes are not an
// 8-bit image with one or three channels (a corrupt stream, alpha, 16-bit PNG), and for a JPEG
// or PNG whose image header is missing, states no pixels, more than kMaxCompressedFramePixels,
// or a size other than the frame's own (when the frame states one; frames from bags do not).
std::optional<CameraFrame> decode_camera_frame(const CameraFrame& frame);

// Compresses a raw Grey8 or Bgr8 frame to JPEG at `quality` with 4:4:4 chroma sampling. The
// result keeps every other field of the input. Empty when the frame is already compressed, of
// another format, its size does not match its bytes, or the encoder fails.
std::optional<CameraFrame> encode_frame_jpeg(const CameraFrame& frame, int quality);

// Luma of any frame: grey values as they are, colour as 0.299 R + 0.587 G + 0.114 B. Empty
// when decoding fails or the size does not match the bytes.
std::optional<LumaImage> frame_to_luma(const CameraFrame& frame);

// Bytes a raw frame of this size and format must hold: width x height (Grey8) or
// width x height x 3 (Bgr8); 0 for compressed or unknown formats.
std::uint64_t raw_frame_bytes(const CameraFrame& frame);

}  // namespace zavrin::camera
