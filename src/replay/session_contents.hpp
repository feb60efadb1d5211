#pragma once

#include "camera/camera_frame.hpp"
#include "domain/packet_format.hpp"
#include "domain/raw_packet.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::replay {

// A place in the recording where the reader lost data (a damaged chunk skipped, records it
// could not make out): between the host times of the packets read on either side of it. None
// before it when nothing was read before it; none after it when the summary says the recording
// went on past the last message read.
struct ReadGap {
    std::optional<std::uint64_t> after_ns;
    std::optional<std::uint64_t> before_ns;
};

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
    // Where data is missing, in time order; empty for a session read whole. A file cut short
    // lacks its tail without saying how much was recorded there, so that is no gap.
    std::vector<ReadGap> gaps;
    // The point packets read, and those of them in a device clock mode the mapping cannot date.
    domain::ClockModeTally clock_modes;
};

}  // namespace zavrin::replay
