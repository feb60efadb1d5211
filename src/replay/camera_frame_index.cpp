/*
 * Holds a replay's camera frames sorted by time and, when they exceed a byte budget, thinned
 * evenly. build() fills the index from scratch, and the other functions depend on its ascending
 * order: frame_at() searches it for a moment, feed_camera_frames() walks it forward from a
 * position the caller keeps between calls.
 */
#include "replay/camera_frame_index.hpp"

#include <algorithm>

namespace zavrin::replay {

using camera::frame_time_ns;

void CameraFrameIndex::clear() {
    // The swap releases the row storage too, which rows.clear() would keep as capacity.
    std::vector<camera::CameraFrame>().swap(rows);
    total_frames = 0;
    kept_frames = 0;
    undecodable_messages = 0;
    kept_bytes = 0;
    thinned = false;
}

void CameraFrameIndex::build(std::vector<camera::CameraFrame> frames, std::uint64_t undecodable,
                             std::uint64_t budget_bytes) {
    clear();
    total_frames = frames.size();
    undecodable_messages = undecodable;
    if (frames.empty()) return;
    std::stable_sort(frames.begin(), frames.end(),
                     [](const camera::CameraFrame& a, const camera::CameraFrame& b) {
                         return frame_time_ns(a) < frame_time_ns(b);
                     });
    std::uint64_t total_bytes = 0;
    for (const auto& frame : frames) total_bytes += frame.bytes.size();

    if (budget_bytes == 0 || total_bytes <= budget_bytes) {
        rows = std::move(frames);
        kept_bytes = total_bytes;
        kept_frames = total_frames;
        return;
    }
    // The budget ratio rounded up.
    const std::uint64_t stride =
        std::max<std::uint64_t>(1, total_bytes / budget_bytes + (total_bytes % budget_bytes != 0 ? 1 : 0));
    rows.reserve(total_frames / stride + 1);
    // A total of 250 bytes against a budget of 100 gives stride 3, so frames 0, 3, 6 and so on are
    // kept.
    for (std::uint64_t i = 0; i < total_frames; i += stride) {
        kept_bytes += frames[i].bytes.size();
        rows.push_back(std::move(frames[i]));
    }
    kept_frames = rows.size();
    thinned = kept_frames != total_frames;
}  // the frames not kept are released with `frames`

std::optional<std::uint64_t> CameraFrameIndex::frame_at(std::uint64_t t) const {
    if (rows.empty() || t < frame_time_ns(rows.front())) return std::nullopt;
    // Finds the first row later than t; the one before it is the answer, the last of several with
    // equal times. The early return ensures that there is one.
    const auto after = std::upper_bound(
        rows.begin(), rows.end(), t,
        [](std::uint64_t time, const camera::CameraFrame& frame) { return time < frame_time_ns(frame); });
    return static_cast<std::uint64_t>(after - rows.begin()) - 1;
}

std::uint64_t feed_camera_frames(const CameraFrameIndex& frames, std::uint64_t next, std::uint64_t up_to,
                                 const std::function<bool(std::uint64_t)>& due,
                                 const std::function<void(const camera::CameraFrame&)>& submit) {
    for (; next < frames.rows.size(); ++next) {
        const auto& frame = frames.rows[next];
        const std::uint64_t t = frame_time_ns(frame);
        // Leaves next at this frame, so a later call with a higher up_to offers it.
        if (t > up_to) break;
        if (due(t)) submit(frame);
    }
    return next;
}

}  // namespace zavrin::replay
