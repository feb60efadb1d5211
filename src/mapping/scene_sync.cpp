// The renderer's hand-over from the scene point store: only what changed since the last call,
// a bounded number of points at a time, never waiting for a producer.

#include "mapping/scene_point_store.hpp"

#include <algorithm>

namespace zavrin::desktop {

namespace {

// Adds two vertices for each segment, so the list is drawn as separate lines and not as a strip.
void add_segment(std::vector<LineVertex>& lines, const ScenePosition& a, const ScenePosition& b,
                 const std::array<float, 3>& colour)
{
    lines.push_back({static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2]), colour[0],
                     colour[1], colour[2]});
    lines.push_back({static_cast<float>(b[0]), static_cast<float>(b[1]), static_cast<float>(b[2]), colour[0],
                     colour[1], colour[2]});
}

}  // namespace

// Adds the changes to state and returns true, or returns false with state untouched if a producer
// holds the lock; the changes then wait for the next call. Headers and uploads are appended, so
// the caller removes those it has consumed.
bool ScenePointStore::syncToRenderer(SceneSyncState& state, std::uint64_t max_points)
{
    std::unique_lock exchange(exchange_, std::try_to_lock);
    if (!exchange.owns_lock()) return false;
    // The state was filled from other contents of the store. What it still holds is dropped, and
    // each chunk is queued again from its first point.
    if (state.generation != generation_) {
        state.headers.clear();
        state.uploads.clear();
        state.generation = generation_;
        dirty_.clear();
        handed_total_ = 0;
        for (std::uint32_t i = 0; i < chunks_.size(); ++i) {
            chunks_[i].handed = {};
            chunks_[i].header_dirty = true;
            // The flag mirrors membership of dirty_, so the two are set together.
            chunks_[i].queued = true;
            dirty_.push_back(i);
        }
    }
    std::uint64_t waiting = 0;
    for (const ChunkUpload& upload : state.uploads) waiting += upload.points.size();
    // Points handed over earlier but not yet taken use up the limit: with a limit of 100000 and
    // 70000 waiting, 30000 may follow. The comparison keeps the unsigned difference from wrapping.
    std::uint64_t allowance = max_points > waiting ? max_points - waiting : 0;
    // Unfinished chunks are moved to the front of dirty_ in place. kept never passes d, so no
    // entry is overwritten before it is read.
    std::size_t kept = 0;
    for (std::size_t d = 0; d < dirty_.size(); ++d) {
        const std::uint32_t index = dirty_[d];
        SceneChunk& chunk = chunks_[index];
        // Sent even when the allowance is used up, so a changed pose or bound does not wait for
        // points.
        if (chunk.header_dirty) {
            ChunkHeaderUpdate header;
            header.chunk = index;
            for (std::size_t e = 0; e < 16; ++e) header.pose[e] = static_cast<float>(chunk.pose[e]);
            header.bounds_min = chunk.bounds_min;
            header.bounds_max = chunk.bounds_max;
            state.headers.push_back(header);
            chunk.header_dirty = false;
        }
        bool complete = true;
        // The levels share the allowance in order. With 500 left, 300 points in level 0 and 400 in
        // level 1, the call hands over 300 and 200, and the chunk stays queued for the rest.
        for (std::uint32_t level = 0; level < 4; ++level) {
            const auto& points = chunk.levels[level];
            const std::uint64_t left = points.size() - chunk.handed[level];
            const std::uint64_t k = std::min(allowance, left);
            if (k > 0) {
                ChunkUpload upload;
                upload.chunk = index;
                upload.level = level;
                upload.first = chunk.handed[level];
                upload.points.assign(points.begin() + static_cast<std::ptrdiff_t>(upload.first),
                                     points.begin() + static_cast<std::ptrdiff_t>(upload.first + k));
                state.uploads.push_back(std::move(upload));
                chunk.handed[level] += k;
                handed_total_ += k;
                allowance -= k;
            }
            if (chunk.handed[level] < points.size()) complete = false;
        }
        if (complete) {
            chunk.queued = false;
        } else {
            dirty_[kept++] = index;
        }
    }
    dirty_.resize(kept);
    if (live_changed_) {
        state.live_scan = live_scan_;
        // Only raised here; lowering it again is up to the caller.
        state.live_changed = true;
        live_changed_ = false;
    }
    if (lines_changed_) {
        state.lines_changed = true;
        state.lines.clear();
        // Starts at the second point, so a trajectory of none or one gives no line.
        for (std::size_t i = 1; i < trajectory_.size(); ++i) {
            add_segment(state.lines, trajectory_[i - 1], trajectory_[i], {0.15f, 0.95f, 0.55f});
        }
        if (has_pose_) {
            // The pose is stored by columns: 12 to 14 hold the position, and each axis direction
            // starts at 4 times its index. The three lines drawn from the position are as long as
            // those columns, one unit for a rotation.
            const ScenePosition origin{current_pose_[12], current_pose_[13], current_pose_[14]};
            const std::array<std::array<float, 3>, 3> colours{{{1.0f, 0.3f, 0.3f}, {0.35f, 1.0f, 0.4f}, {0.35f, 0.6f, 1.0f}}};
            for (std::size_t axis = 0; axis < 3; ++axis) {
                const ScenePosition tip{origin[0] + current_pose_[4 * axis], origin[1] + current_pose_[4 * axis + 1],
                                        origin[2] + current_pose_[4 * axis + 2]};
                add_segment(state.lines, origin, tip, colours[axis]);
            }
        }
        state.line_vertex_count = state.lines.size();
        lines_changed_ = false;
    }
    // Counts points still in the store only; those copied into uploads count as handed over even
    // before the caller takes them.
    state.pending = total_ - handed_total_;
    state.pose = current_pose_;
    state.has_pose = has_pose_;
    state.total = total_;
    state.base_voxel_size = base_voxel_size;
    state.latest_time = latest_time_;
    state.statistics = statistics_;
    return true;
}

}  // namespace zavrin::desktop
