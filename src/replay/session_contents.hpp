#pragma once

#include "camera/camera_frame.hpp"
#include "domain/raw_packet.hpp"

#include <cstdint>
#include <optional>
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
    // The packets the file's closing summary lists, which a damaged file may hold more of than
    // could be read; none for a file without one (an interrupted recording).
    std::optional<std::uint64_t> listed_packets;
};

}  // namespace zavrin::replay
