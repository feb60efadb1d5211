// The two ways data leaves the scene point store after it was stored: the renderer's hand-over
// (only what changed since the last call, a bounded number of points at a time, never waiting
// for a producer) and the colour backfill of points stored before camera colour could see them.

#include "scene/scene_point_store.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zavrin::desktop {

namespace {

void add_segment(std::vector<LineVertex>& lines, const ScenePosition& a, const ScenePosition& b,
                 const std::array<float, 3>& colour) {
    lines.push_back({static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2]), colour[0],
                     colour[1], colour[2]});
    lines.push_back({static_cast<float>(b[0]), static_cast<float>(b[1]), static_cast<float>(b[2]), colour[0],
                     colour[1], colour[2]});
}

// `count` points of a level from `first`: a chunk filled whole lends its own points, which are
// never changed in place once handed; a growing level is copied, as scans keep appending to it.
ChunkUpload hand_over(SceneChunk& chunk, std::uint32_t level, std::uint64_t first, std::uint64_t count) {
    ChunkUpload upload;
    upload.level = level;
    upload.first = first;
    // An empty level still yields an upload, with no storage and an empty span; sent as a
    // replacement, it tells the renderer that the level now holds nothing.
    if (count == 0) return upload;
    const auto& points = chunk.points(level);
    const auto from = points.begin() + static_cast<std::ptrdiff_t>(first);
    if (level == 0 && chunk.is_whole()) {
        upload.storage = chunk.lend_whole_points();
    } else {
        upload.storage =
            std::make_shared<const std::vector<ScenePoint>>(from, from + static_cast<std::ptrdiff_t>(count));
        // The copy begins with the first point handed over, while upload.first keeps the place in
        // the level: for first 100 and count 50 the copy holds places 0 to 49 and upload.first
        // stays 100. Lent storage is the full vector, so there the offset remains.
        first = 0;
    }
    upload.points = std::span<const ScenePoint>(upload.storage->data() + first, count);
    return upload;
}

bool is_white(const ScenePoint& p) {
    return p.r == 255 && p.g == 255 && p.b == 255;
}

}  // namespace

// Finds what changed from the dirty list with its handed counts and from the live scan and lines
// flags. Headers and uploads are appended to what state still holds, and its changed flags are set
// but not reset here, so the reader clears what it has used.
bool ScenePointStore::syncToRenderer(SceneSyncState& state, std::uint64_t max_points) {
    std::unique_lock exchange(exchange_, std::try_to_lock);
    if (!exchange.owns_lock()) return false;
    // A new state carries generation 0 and the store starts at 1, so a renderer starting over
    // comes through here. Zeroing the handed counts and queueing every chunk makes the loop below
    // send the map from its beginning.
    if (state.generation != generation_) {
        state.headers.clear();
        state.uploads.clear();
        state.generation = generation_;
        dirty_.clear();
        handed_total_ = 0;
        wanted_.clear();
        for (std::uint32_t i = 0; i < chunks_.size(); ++i) {
            chunks_[i].handed = {};
            // With nothing handed yet there is no old content to swap, so the chunk may go out in
            // parts within the allowance.
            chunks_[i].replaced = false;
            chunks_[i].header_dirty = true;
            chunks_[i].queued = true;
            dirty_.push_back(i);
            if (chunks_[i].released()) wanted_.push_back(i);
        }
        points_wanted_ = !wanted_.empty();
    }
    std::uint64_t waiting = 0;
    for (const ChunkUpload& upload : state.uploads) waiting += upload.points.size();
    // Uploads not yet consumed count against the limit: with max_points 1000 and 300 waiting, 700
    // more may go out. The comparison keeps the unsigned subtraction from wrapping when more than
    // the limit waits.
    std::uint64_t allowance = max_points > waiting ? max_points - waiting : 0;
    std::size_t kept = 0;
    // Chunks with work left move to the front of the same list; kept does not pass d, so no unread
    // entry is overwritten.
    for (std::size_t d = 0; d < dirty_.size(); ++d) {
        const std::uint32_t index = dirty_[d];
        SceneChunk& chunk = chunks_[index];
        if (chunk.header_dirty) {
            ChunkHeaderUpdate header;
            header.chunk = index;
            for (std::size_t e = 0; e < 16; ++e) header.pose[e] = static_cast<float>(chunk.pose[e]);
            header.bounds_min = chunk.bounds_min;
            header.bounds_max = chunk.bounds_max;
            state.headers.push_back(header);
            chunk.header_dirty = false;
        }
        if (chunk.released()) {
            // Its producer makes the points again; until then it waits here.
            dirty_[kept++] = index;
            continue;
        }
        if (chunk.replaced) {
            // Whole, whatever the allowance: a frame never shows half of the old and half of the new.
            for (std::uint32_t level = 0; level < 4; ++level) {
                const auto& points = chunk.points(level);
                ChunkUpload upload = hand_over(chunk, level, 0, points.size());
                upload.chunk = index;
                upload.replace = true;
                state.uploads.push_back(std::move(upload));
                // The unsigned difference may wrap when the level shrank, yet the sum comes out
                // right: 100 handed before and 40 now lowers handed_total_ by 60.
                handed_total_ += points.size() - chunk.handed[level];
                chunk.handed[level] = points.size();
                allowance -= std::min<std::uint64_t>(allowance, points.size());
            }
            chunk.replaced = false;
            chunk.queued = false;
            releaseIfHanded(chunk);
            continue;
        }
        bool complete = true;
        // Lower levels take the allowance first. With 1000 allowed, 800 left at level 0 and 500 at
        // level 1, level 1 sends 200 and the chunk stays listed for the other 300.
        for (std::uint32_t level = 0; level < 4; ++level) {
            const auto& points = chunk.points(level);
            const std::uint64_t left = points.size() - chunk.handed[level];
            const std::uint64_t k = std::min(allowance, left);
            if (k > 0) {
                ChunkUpload upload = hand_over(chunk, level, chunk.handed[level], k);
                upload.chunk = index;
                state.uploads.push_back(std::move(upload));
                chunk.handed[level] += k;
                handed_total_ += k;
                allowance -= k;
            }
            if (chunk.handed[level] < points.size()) complete = false;
        }
        if (complete) {
            chunk.queued = false;
            releaseIfHanded(chunk);
        } else {
            dirty_[kept++] = index;
        }
    }
    dirty_.resize(kept);
    if (live_changed_) {
        state.live_scan = live_scan_;
        state.live_changed = true;
        live_changed_ = false;
    }
    if (lines_changed_) {
        state.lines_changed = true;
        state.lines.clear();
        for (std::size_t i = 1; i < trajectory_.size(); ++i) {
            add_segment(state.lines, trajectory_[i - 1], trajectory_[i], {0.15f, 0.95f, 0.55f});
        }
        // The renderer draws these leading vertices as the trajectory and the rest as sensor axes.
        state.line_vertex_count = state.lines.size();
        if (has_pose_) {
            const ScenePosition origin{current_pose_[12], current_pose_[13], current_pose_[14]};
            const std::array<std::array<float, 3>, 3> colours{
                {{1.0f, 0.3f, 0.3f}, {0.35f, 1.0f, 0.4f}, {0.35f, 0.6f, 1.0f}}};
            for (std::size_t axis = 0; axis < 3; ++axis) {
                // The pose is column-major: entries from 4 * axis hold that axis's direction and
                // 12 to 14 the position. A rigid pose makes each drawn axis one unit long.
                const ScenePosition tip{origin[0] + current_pose_[4 * axis],
                                        origin[1] + current_pose_[4 * axis + 1],
                                        origin[2] + current_pose_[4 * axis + 2]};
                add_segment(state.lines, origin, tip, colours[axis]);
            }
        }
        lines_changed_ = false;
    }
    state.pending = total_ - handed_total_;
    state.pose = current_pose_;
    state.has_pose = has_pose_;
    state.total = total_;
    state.base_voxel_size = base_voxel_size;
    state.latest_time = latest_time_;
    state.statistics = statistics_;
    return true;
}

std::vector<std::uint32_t> ScenePointStore::chunksAwaitingColour(double max_age_s) const {
    return chunksAwaitingColour(max_age_s, std::chrono::steady_clock::now());
}

std::vector<std::uint32_t> ScenePointStore::chunksAwaitingColour(
    double max_age_s, std::chrono::steady_clock::time_point now) const {
    std::lock_guard exchange(exchange_);
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < chunks_.size(); ++i) {
        const SceneChunk& chunk = chunks_[i];
        // The count is tested rather than the lists, because a chunk filled whole may not have
        // listed its white points yet.
        if (chunk.uncoloured_count == 0) continue;
        const double age_s = std::chrono::duration<double>(now - chunk.last_append).count();
        if (age_s <= max_age_s) ids.push_back(i);
    }
    return ids;
}

UncolouredPoints ScenePointStore::takeUncolouredPoints(std::uint32_t index) {
    std::lock_guard exchange(exchange_);
    UncolouredPoints taken;
    taken.generation = generation_;
    if (index >= chunks_.size() || chunks_[index].uncoloured_count == 0 || chunks_[index].released())
        return taken;
    SceneChunk& chunk = chunks_[index];
    chunk.list_uncoloured();
    const ScenePose& m = chunk.pose;
    for (std::uint8_t level = 0; level < 4; ++level) {
        const std::vector<ScenePoint>& points = chunk.points(level);
        for (const std::uint32_t at : chunk.uncoloured[level]) {
            if (at >= points.size()) continue;
            const double x = points[at].x, y = points[at].y, z = points[at].z;
            // The pose takes the stored point to the world: with no rotation and m[12] = 10, x = 1
            // becomes 11. Pushing to both vectors in one step keeps positions[i] matched to
            // refs[i].
            taken.refs.push_back({level, at});
            taken.positions.push_back({m[0] * x + m[4] * y + m[8] * z + m[12],
                                       m[1] * x + m[5] * y + m[9] * z + m[13],
                                       m[2] * x + m[6] * y + m[10] * z + m[14]});
        }
        // Clearing keeps a second taker from getting the same points. uncoloured_count is left
        // alone until applyColours stores a colour.
        chunk.uncoloured[level].clear();
    }
    return taken;
}

void ScenePointStore::applyColours(std::uint32_t index, const UncolouredPoints& taken,
                                   std::span<const SceneColour> colours) {
    std::lock_guard exchange(exchange_);
    // After a clear the index names a chunk of another map: its points must not take these colours.
    if (taken.generation != generation_ || index >= chunks_.size()) return;
    SceneChunk& chunk = chunks_[index];
    // The largest value marks a level without recoloured points; it cannot lie below a handed
    // count, so the resend loop skips that level.
    constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
    std::array<std::uint64_t, 4> lowest{none, none, none, none};
    for (std::size_t i = 0; i < taken.refs.size(); ++i) {
        const ScenePointRef ref = taken.refs[i];
        if (ref.level >= 4 || ref.index >= chunk.points(ref.level).size()) continue;
        // For lent whole points this yields a copy, so uploads the renderer still reads keep their
        // old colours.
        ScenePoint& point = chunk.writable_points(ref.level)[ref.index];
        // A point the colourer gave nothing usable for (no entry, non-finite, or a colour that
        // packs to white) keeps waiting, so a later cycle can colour it.
        bool usable = i < colours.size();
        std::array<std::uint8_t, 3> packed{255, 255, 255};
        if (usable) {
            for (std::size_t c = 0; c < 3; ++c) {
                usable = usable && std::isfinite(colours[i][c]);
                packed[c] = pack_unit_to_byte(colours[i][c]);
            }
            // White marks a point as uncoloured, so the packed bytes are tested: 0.999 in all
            // channels gives 254.7, rounds to 255 and counts as no colour.
            usable = usable && !(packed[0] == 255 && packed[1] == 255 && packed[2] == 255);
        }
        if (!usable) {
            // A point coloured since it was taken is no longer white and must not be listed again.
            if (is_white(point)) chunk.uncoloured[ref.level].push_back(ref.index);
            continue;
        }
        const bool was_white = is_white(point);
        point.r = packed[0];
        point.g = packed[1];
        point.b = packed[2];
        // Recolouring a point that already had a colour must leave both counts as they are.
        if (was_white) {
            ++statistics_.coloured_count;
            if (chunk.uncoloured_count > 0) --chunk.uncoloured_count;
        }
        lowest[ref.level] = std::min<std::uint64_t>(lowest[ref.level], ref.index);
    }
    bool resend = false;
    for (std::size_t level = 0; level < 4; ++level) {
        if (lowest[level] >= chunk.handed[level]) continue;
        // Handed points form a prefix of the level, so one recoloured point means resending all
        // handed from it on: with 1000 handed and 400 the lowest place, handed drops to 400 and
        // 600 points become pending. Places not yet handed go out with their new colour anyway.
        handed_total_ -= chunk.handed[level] - lowest[level];
        chunk.handed[level] = lowest[level];
        resend = true;
    }
    if (resend) queueChunk(index);
}

std::uint64_t backfill_scene_colours(ScenePointStore& store, const ScanColourer& colourer, double max_age_s,
                                     std::uint64_t point_target) {
    if (!colourer) return 0;
    const std::vector<std::uint32_t> ids = store.chunksAwaitingColour(max_age_s);
    std::uint64_t processed = 0;
    // Ids ascend, so walking backwards begins with the highest index. The target is checked
    // between chunks and can be exceeded: for 4000 and chunks of 3000 points, two are processed
    // and 6000 returned.
    for (auto id = ids.rbegin(); id != ids.rend() && processed < point_target; ++id) {
        const UncolouredPoints taken = store.takeUncolouredPoints(*id);
        if (taken.refs.empty()) continue;
        // No store lock is held here, so the map may be cleared meanwhile; applyColours then sees
        // an older generation and drops the colours.
        const std::vector<SceneColour> colours = colourer(taken.positions);
        store.applyColours(*id, taken, colours);
        // Counts the points offered to the colourer, coloured or not, so the target still ends the
        // cycle when nothing usable comes back.
        processed += taken.refs.size();
    }
    return processed;
}

}  // namespace zavrin::desktop
