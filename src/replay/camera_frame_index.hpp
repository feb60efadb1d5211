#pragma once

#include "camera/camera_frame.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zavrin::replay {

// A session's camera frames in time order, thinned to a byte budget by keeping every k-th
// frame, with the counters of the replay status line.
struct CameraFrameIndex {
    std::vector<camera::CameraFrame> rows;   // ascending by camera::frame_time_ns
    std::uint64_t total_frames = 0;          // frames handed to build
    std::uint64_t kept_frames = 0;           // frames in rows
    std::uint64_t undecodable_messages = 0;  // the caller's count, kept unchanged
    std::uint64_t kept_bytes = 0;            // image bytes in rows
    bool thinned = false;                    // kept_frames != total_frames

    void clear();
    // A budget of 0 means no limit. The stride follows from the total alone, so kept_bytes can
    // exceed the budget, and a single frame larger than the budget is kept whole.
    void build(std::vector<camera::CameraFrame> frames, std::uint64_t undecodable,
               std::uint64_t budget_bytes);
    // Index of the last row at or before t.
    std::optional<std::uint64_t> frame_at(std::uint64_t t) const;
};

// Hands the mapping worker the retained frames from `next` on whose time is at most `up_to`
// (the newest packet just submitted), each only when `due` says so for its time: a frame
// passed over is not offered again. Returns the next frame to offer.
std::uint64_t feed_camera_frames(const CameraFrameIndex& frames, std::uint64_t next, std::uint64_t up_to,
                                 const std::function<bool(std::uint64_t)>& due,
                                 const std::function<void(const camera::CameraFrame&)>& submit);

}  // namespace zavrin::replay
