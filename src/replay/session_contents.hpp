#pragma once

#include "camera/camera_frame.hpp"
#include "domain/raw_packet.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zavrin::replay {

// A whole session in memory, shared by pointer once loaded.
struct SessionContents {
    // Every message not on a camera topic, sorted by host time (stable: equal times keep
    // file order).
    std::vector<domain::RawPacket> packets;
    // Every decodable camera image, completed from its metadata message, sorted by host
    // receive time (or source time where that is 0), stable.
    std::vector<camera::CameraFrame> camera_frames;
    std::uint64_t undecodable_camera_messages = 0;
    // Empty when the file opened and read without problems; otherwise the first problem's
    // text, with " (+N more)" when there were further problems.
    std::string error;
};

}  // namespace zavrin::replay
