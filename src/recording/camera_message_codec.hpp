#pragma once

// The two CDR messages that carry one camera frame in a session file: the CompressedImage
// message with the encoded image and the 68-byte CameraFrameMetadata message with everything
// else about the frame.

#include "camera/camera_frame.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::recording {

struct DecodedFrameMetadata {
    std::uint32_t image_message_sequence = 0;
    camera::CameraFrame frame;  // every described field, empty `bytes`
};

// Empty when the frame is not JPEG or PNG (raw frames have no compressed form).
std::vector<std::uint8_t> encode_compressed_image(const camera::CameraFrame& frame,
                                                  const std::string& frame_id);

// Always 68 bytes.
std::vector<std::uint8_t> encode_camera_frame_metadata(const camera::CameraFrame& frame,
                                                       std::uint32_t image_message_sequence);

// Nothing unless the bytes are a valid version-1 metadata message.
std::optional<DecodedFrameMetadata> decode_camera_frame_metadata(const std::uint8_t* data,
                                                                 std::uint64_t size);

}  // namespace zavrin::recording
