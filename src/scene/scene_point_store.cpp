/*
 * Keeps a growing point cloud as chunks, each with its own pose and four levels of detail, and
 * tracks which of them changed. Scans are thinned through four voxel grids and stored in the frame
 * of the anchor's chunk; batches and whole chunks are stored unthinned in world coordinates.
 * Producers serialise on writer_, and exchange_ guards what readers also see; where both are held,
 * writer_ is taken first. A change bumps the revision, and a changed chunk is also queued in
 * dirty_. Totals and statistics are kept up to date along the way, so taking points out must undo
 * what adding them did.
 */
#include "scene/scene_point_store.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zavrin::desktop {

ScenePose identity_pose() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Scales 0..1 to 0..255, rounding to nearest: 0.5 gives 127.5 and so 128. Values outside the range
// are clamped, because casting an out-of-range double to an integer is undefined.
std::uint8_t pack_unit_to_byte(double value) {
    const double scaled = value * 255.0;
    // Written as a negation so that NaN, which fails each comparison, also ends up as 0.
    if (!(scaled > 0.0)) return 0;
    if (scaled >= 255.0) return 255;
    return static_cast<std::uint8_t>(std::round(scaled));
}

namespace {

// The matrix is stored column by column: m[0..2] is the first axis and m[12..14] the translation.
ScenePosition transform(const ScenePose& m, double x, double y, double z) {
    return {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
            m[2] * x + m[6] * y + m[10] * z + m[14]};
}

// Applies b first and then a. Element (r, c) is at 4 * c + r, so the inner sum runs along row r of
// a and down column c of b.
ScenePose multiply(const ScenePose& a, const ScenePose& b) {
    ScenePose out{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[static_cast<std::size_t>(4 * k + r)] * b[static_cast<std::size_t>(4 * c + k)];
            out[static_cast<std::size_t>(4 * c + r)] = sum;
        }
    }
    return out;
}

// Inverts by transposing the rotation and turning the translation back through it, which holds
// only for a rotation plus a translation, not for a matrix with scale or shear. A pure shift of
// (5, 0, 0) becomes (-5, 0, 0).
ScenePose rigid_inverse(const ScenePose& m) {
    ScenePose out = identity_pose();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            out[static_cast<std::size_t>(4 * c + r)] = m[static_cast<std::size_t>(4 * r + c)];
    }
    // Reads the rotation from out, so the transposition above has to be finished first.
    for (int r = 0; r < 3; ++r) {
        out[static_cast<std::size_t>(12 + r)] =
            -(out[static_cast<std::size_t>(r)] * m[12] + out[static_cast<std::size_t>(4 + r)] * m[13] +
              out[static_cast<std::size_t>(8 + r)] * m[14]);
    }
    return out;
}

std::uint8_t unit_to_byte(double value) {
    return pack_unit_to_byte(value);
}

// Tenths of a metre in 16 bits: 12.34 m becomes 123. NaN and negative values give 0, and anything
// from 6553.5 m up stays at 65535.
std::uint16_t range_to_dm(double metres) {
    const double dm = metres * 10.0;
    if (!(dm > 0.0)) return 0;
    if (dm >= 65535.0) return 65535;
    return static_cast<std::uint16_t>(std::round(dm));
}

std::int64_t cell_index(double coordinate, double size) {
    // Floor rather than truncation keeps the cells on both sides of zero apart: with a size of
    // 0.1, -0.05 falls in cell -1 and 0.05 in cell 0.
    const double cell = std::floor(coordinate / size);
    // Just under 2^63, about 9.22e18, so the cast below stays in range. NaN fails the next test
    // and shares the lowest cell with hugely negative values.
    constexpr double limit = 9.0e18;
    if (!(cell > -limit)) return std::numeric_limits<std::int64_t>::min();
    if (cell >= limit) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(cell);
}

// Pure white stands for "no colour yet", so a point whose real colour is exactly 255, 255, 255 is
// counted as uncoloured too.
bool has_colour(const ScenePoint& p) {
    return !(p.r == 255 && p.g == 255 && p.b == 255);
}

// Position comes from the world coordinates, but the range is the length of the point in the
// scan's own frame, that is, its distance from that frame's origin. Colour is left at the default
// of ScenePoint.
ScenePoint scan_point(const ScenePosition& world, const domain::DecodedPoint& p, double time) {
    ScenePoint out;
    out.x = static_cast<float>(world[0]);
    out.y = static_cast<float>(world[1]);
    out.z = static_cast<float>(world[2]);
    out.intensity = unit_to_byte(p.reflectivity / 255.0);
    out.time = static_cast<float>(time);
    const double range = std::sqrt(double{p.x} * p.x + double{p.y} * p.y + double{p.z} * p.z);
    out.range_dm = range_to_dm(range);
    return out;
}

}  // namespace

// Chains the three indices through the mixer, so their order counts and (1, 2, 3) hashes
// differently from (3, 2, 1). The mixer maps zero to zero; the 1 added keeps cell (0, 0, 0) from
// hashing to plain zero.
std::uint64_t VoxelKeySet::hash(std::int64_t i, std::int64_t j, std::int64_t k) {
    auto mix = [](std::uint64_t x) {
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ULL;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBULL;
        x ^= x >> 31;
        return x;
    };
    std::uint64_t h = mix(static_cast<std::uint64_t>(i) + 1);
    h = mix(h ^ static_cast<std::uint64_t>(j));
    return mix(h ^ static_cast<std::uint64_t>(k));
}

void VoxelKeySet::clear() {
    slots_.assign(1024, Slot{});
    count_ = 0;
}

// Sizes go 0, 1024, 2048 and on by doubling. They must stay powers of two, because the mask that
// stands in for a modulo works only then.
void VoxelKeySet::grow() {
    const std::size_t next = slots_.size() < 513 ? 1024 : slots_.size() * 2;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(next, Slot{});
    const std::size_t mask = next - 1;
    // A key's slot depends on the mask, so the keys are placed afresh. They are known to differ
    // from one another, so looking for a free slot is enough.
    for (const Slot& s : old) {
        if (!s.used) continue;
        std::size_t at = hash(s.i, s.j, s.k) & mask;
        while (slots_[at].used) at = (at + 1) & mask;
        slots_[at] = s;
    }
}

// Returns true when the cell was new and false when it was already held. Collisions move on to the
// next slot, wrapping at the end.
bool VoxelKeySet::insert(std::int64_t i, std::int64_t j, std::int64_t k) {
    // Keeps the table at most half full, so the probe below always meets a free slot and ends.
    // With 1024 slots, the call that finds 512 keys held grows it to 2048 first; the mask must
    // therefore be taken after this line.
    if (slots_.size() < 2 * count_ + 2) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash(i, j, k) & mask;
    while (slots_[at].used) {
        if (slots_[at].i == i && slots_[at].j == j && slots_[at].k == k) return false;
        at = (at + 1) & mask;
    }
    slots_[at] = Slot{i, j, k, true};
    ++count_;
    return true;
}

// The link is shared and can outlive the store. The destructor empties it under the link's mutex,
// so a holder that reads store_ under that mutex finds either a live store or null.
ScenePointStore::ScenePointStore() : link_(std::make_shared<SceneStoreLink>()) {
    link_->store_ = this;
}

ScenePointStore::~ScenePointStore() {
    std::lock_guard lock(link_->mutex_);
    link_->store_ = nullptr;
}

// Picks the level by the coarsest grid in which the point opens a new cell, marking cells as it
// goes. A taken cell in the finest grid gives -1. With a base size of 0.1, a point new at 0.1 but
// in a taken 0.2 cell gets level 3; if only its 0.4 cell is taken, 2; if only its 0.8 cell is
// taken, 1; if it is new in all four, 0. Level 0 is thus the sparsest.
int ScenePointStore::detailLevel(const ScenePosition& w) {
    double size = base_voxel_size;
    if (!voxel_sets_[0].insert(cell_index(w[0], size), cell_index(w[1], size), cell_index(w[2], size)))
        return -1;
    for (int set = 1; set < 4; ++set) {
        size *= 2;
        if (!voxel_sets_[static_cast<std::size_t>(set)].insert(cell_index(w[0], size), cell_index(w[1], size),
                                                               cell_index(w[2], size))) {
            return 4 - set;
        }
    }
    return 0;
}

void ScenePointStore::markChanged() {
    // Relaxed order is enough because the counter only tells that something changed; the data
    // itself is read under exchange_.
    revision_.fetch_add(1, std::memory_order_relaxed);
}

// Called with exchange_ held. The queued flag keeps a chunk from being listed twice in dirty_,
// while the revision still moves on each call.
void ScenePointStore::queueChunk(std::uint32_t chunk) {
    markChanged();
    if (chunks_[chunk].queued) return;
    chunks_[chunk].queued = true;
    dirty_.push_back(chunk);
}

// Chooses the chunk for new points and gives the transform from world into its frame. It takes
// exchange_ itself, so callers hold writer_ only. The index stays good after the return because
// chunks are removed only by clear, which needs writer_ as well.
std::uint32_t ScenePointStore::pickChunk(bool use_anchor, ScenePose& to_chunk) {
    std::lock_guard exchange(exchange_);
    if (use_anchor && anchored_) {
        auto found = chunk_by_key_.find(anchor_key_);
        // The first scan under an anchor makes its chunk; going back to an earlier key finds the
        // old one. An anchor's chunk is not held to the point limit.
        if (found == chunk_by_key_.end()) {
            SceneChunk chunk;
            chunk.key = anchor_key_;
            chunk.anchored = true;
            chunk.pose = anchor_pose_;
            chunks_.push_back(std::move(chunk));
            found = chunk_by_key_.emplace(anchor_key_, static_cast<std::uint32_t>(chunks_.size() - 1)).first;
        }
        // Uses the chunk's own pose, not anchor_pose_: setAnchor can name a key whose chunk
        // already has a pose, and new points must share the frame of those stored there.
        to_chunk = rigid_inverse(chunks_[found->second].pose);
        return found->second;
    }
    to_chunk = identity_pose();
    // Chunks outside an anchor have the identity pose and are followed by a new one once they
    // reach the limit.
    if (!has_current_chunk_ || chunks_[current_chunk_].size() > chunk_point_limit - 1) {
        chunks_.emplace_back();
        current_chunk_ = static_cast<std::uint32_t>(chunks_.size() - 1);
        has_current_chunk_ = true;
    }
    return current_chunk_;
}

namespace {

void add_to_statistics(SceneStatistics& s, const ScenePoint& p, const std::array<float, 3>& world) {
    const float range = p.range_dm / 10.0f;
    const float intensity = p.intensity / 255.0f;
    // The first point sets both ends of each range; otherwise the default values would count as
    // measurements. This also starts the ranges afresh after removals have brought the count down
    // to zero.
    if (s.count == 0) {
        s.z_min = s.z_max = world[2];
        s.range_min = s.range_max = range;
        s.time_min = s.time_max = p.time;
        s.intensity_min = s.intensity_max = intensity;
        s.bounds_min = s.bounds_max = world;
    }
    s.z_min = std::min(s.z_min, world[2]);
    s.z_max = std::max(s.z_max, world[2]);
    s.range_min = std::min(s.range_min, range);
    s.range_max = std::max(s.range_max, range);
    s.time_min = std::min(s.time_min, p.time);
    s.time_max = std::max(s.time_max, p.time);
    s.intensity_min = std::min(s.intensity_min, intensity);
    s.intensity_max = std::max(s.intensity_max, intensity);
    s.intensity_sum += intensity;
    // With the count and the plain sums, the sums of squares yield the variance as mean square
    // minus squared mean, with no need to visit the points again.
    s.intensity_sq_sum += double{intensity} * intensity;
    s.x_sum += world[0];
    s.y_sum += world[1];
    s.z_sum += world[2];
    s.x_sq_sum += double{world[0]} * world[0];
    s.y_sq_sum += double{world[1]} * world[1];
    s.z_sq_sum += double{world[2]} * world[2];
    for (std::size_t a = 0; a < 3; ++a) {
        s.bounds_min[a] = std::min(s.bounds_min[a], world[a]);
        s.bounds_max[a] = std::max(s.bounds_max[a], world[a]);
    }
    ++s.count;
    if (has_colour(p)) ++s.coloured_count;
}

// Adds the statistics of other points; `part` counts none of those `into` counts.
void merge_statistics(SceneStatistics& into, const SceneStatistics& part) {
    // An empty part has no real extremes, so it must not reach the comparisons below.
    if (part.count == 0) return;
    if (into.count == 0) {
        into.z_min = part.z_min, into.z_max = part.z_max;
        into.range_min = part.range_min, into.range_max = part.range_max;
        into.time_min = part.time_min, into.time_max = part.time_max;
        into.intensity_min = part.intensity_min, into.intensity_max = part.intensity_max;
        into.bounds_min = part.bounds_min, into.bounds_max = part.bounds_max;
    }
    into.z_min = std::min(into.z_min, part.z_min);
    into.z_max = std::max(into.z_max, part.z_max);
    into.range_min = std::min(into.range_min, part.range_min);
    into.range_max = std::max(into.range_max, part.range_max);
    into.time_min = std::min(into.time_min, part.time_min);
    into.time_max = std::max(into.time_max, part.time_max);
    into.intensity_min = std::min(into.intensity_min, part.intensity_min);
    into.intensity_max = std::max(into.intensity_max, part.intensity_max);
    for (std::size_t a = 0; a < 3; ++a) {
        into.bounds_min[a] = std::min(into.bounds_min[a], part.bounds_min[a]);
        into.bounds_max[a] = std::max(into.bounds_max[a], part.bounds_max[a]);
    }
    into.intensity_sum += part.intensity_sum;
    into.intensity_sq_sum += part.intensity_sq_sum;
    into.x_sum += part.x_sum;
    into.y_sum += part.y_sum;
    into.z_sum += part.z_sum;
    into.x_sq_sum += part.x_sq_sum;
    into.y_sq_sum += part.y_sq_sum;
    into.z_sq_sum += part.z_sq_sum;
    into.count += part.count;
    into.coloured_count += part.coloured_count;
}

// Takes the share of points `into` counts out of the sums and the counts; the extremes stay,
// as they do when a point is taken out alone.
void subtract_statistics(SceneStatistics& into, const SceneStatistics& part) {
    if (into.count == 0) return;
    into.intensity_sum -= part.intensity_sum;
    into.intensity_sq_sum -= part.intensity_sq_sum;
    into.x_sum -= part.x_sum;
    into.y_sum -= part.y_sum;
    into.z_sum -= part.z_sum;
    into.x_sq_sum -= part.x_sq_sum;
    into.y_sq_sum -= part.y_sq_sum;
    into.z_sq_sum -= part.z_sq_sum;
    // Clamped so that the count stops at zero instead of wrapping round.
    into.count -= std::min(into.count, part.count);
    into.coloured_count -= std::min(into.coloured_count, part.coloured_count);
}

}  // namespace

// Takes a point's share out of the sums and the counts. The extremes stay: they cannot be
// narrowed without the other points, and a range a little wide after an edit does no harm.
void ScenePointStore::removeStatistics(const ScenePoint& p, const ScenePose& pose) {
    SceneStatistics& s = statistics_;
    if (s.count == 0) return;
    // Stored points are in the chunk's frame while the statistics are in world coordinates, so the
    // point is moved by the chunk's pose and narrowed to float, as it was when added.
    const ScenePosition w = transform(pose, p.x, p.y, p.z);
    const std::array<float, 3> world{static_cast<float>(w[0]), static_cast<float>(w[1]),
                                     static_cast<float>(w[2])};
    const float intensity = p.intensity / 255.0f;
    s.intensity_sum -= intensity;
    s.intensity_sq_sum -= double{intensity} * intensity;
    s.x_sum -= world[0];
    s.y_sum -= world[1];
    s.z_sum -= world[2];
    s.x_sq_sum -= double{world[0]} * world[0];
    s.y_sq_sum -= double{world[1]} * world[1];
    s.z_sq_sum -= double{world[2]} * world[2];
    --s.count;
    if (has_colour(p) && s.coloured_count > 0) --s.coloured_count;
}

// Builds the index list of uncoloured points in level 0 only when it is needed, since filling a
// chunk whole merely counts them. Later calls return at once until another whole fill sets the
// flag again.
void SceneChunk::list_uncoloured() {
    if (!uncoloured_unlisted) return;
    uncoloured_unlisted = false;
    std::vector<std::uint32_t>& listed = uncoloured[0];
    listed.clear();
    const std::vector<ScenePoint>& held = points(0);
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (!has_colour(held[i])) listed.push_back(static_cast<std::uint32_t>(i));
    }
}

// Copies before writing: when the whole points are lent out, the chunk goes on with a copy of its
// own and the borrower's vector stays as it was.
std::vector<ScenePoint>& SceneChunk::writable_points(std::size_t level) {
    if (level != 0 || !is_whole()) return levels[level];
    if (whole_lent) keep_whole_points(std::make_shared<std::vector<ScenePoint>>(*whole_points));
    return *whole_points;
}

namespace {

// Points appended to a chunk filled whole: it grows point by point from now on, and its points
// leave the statistics one by one when it is replaced.
void stop_keeping_whole(SceneChunk& chunk) {
    if (!chunk.is_whole()) return;
    // commit appends the indices of new uncoloured points to this list, so the earlier ones have
    // to be in it first.
    chunk.list_uncoloured();
    // Going through writable_points matters here: moving straight out of a lent vector would empty
    // it under its borrower.
    chunk.levels[0] = std::move(chunk.writable_points(0));
    chunk.keep_whole_points(nullptr);
}

}  // namespace

// Needs both locks held by the caller. An empty list changes nothing and queues nothing. Bounds
// are widened in the chunk's own frame, while the statistics take the world position carried along
// in each entry.
void ScenePointStore::commit(std::uint32_t index, const std::vector<Accepted>& points) {
    SceneChunk& chunk = chunks_[index];
    if (!points.empty()) stop_keeping_whole(chunk);
    // A static batch goes to one level whole: room for it at once rather than point by point,
    // still growing by doubling so that many small batches do not copy the level each time.
    if (!points.empty() && points.front().level == points.back().level) {
        // Only the first and last level are compared, so a mixed scan may get here too; that
        // affects the room reserved, not where points go. With a capacity of 1000, 900 held and
        // 200 arriving, 2000 is reserved rather than 1100.
        auto& level = chunk.levels[points.front().level];
        if (level.capacity() < level.size() + points.size())
            level.reserve(std::max(level.size() + points.size(), 2 * level.capacity()));
    }
    for (const Accepted& a : points) {
        auto& level = chunk.levels[a.level];
        if (!has_colour(a.point)) {
            // The size before the push is the index the point is about to get.
            chunk.uncoloured[a.level].push_back(static_cast<std::uint32_t>(level.size()));
            ++chunk.uncoloured_count;
        }
        level.push_back(a.point);
        const std::array<float, 3> local{a.point.x, a.point.y, a.point.z};
        for (std::size_t axis = 0; axis < 3; ++axis) {
            chunk.bounds_min[axis] = std::min(chunk.bounds_min[axis], local[axis]);
            chunk.bounds_max[axis] = std::max(chunk.bounds_max[axis], local[axis]);
        }
        add_to_statistics(statistics_, a.point, a.world);
    }
    total_ += points.size();
    if (!points.empty()) {
        chunk.header_dirty = true;
        chunk.last_append = std::chrono::steady_clock::now();
        queueChunk(index);
    }
}

// Replaces the live scan with all points of this scan and adds those that pass the voxel grids to
// the anchor's chunk, or to the current one when there is no anchor. The per-point work and the
// colouring run without exchange_, so readers wait only for the final hand-over.
void ScenePointStore::appendScan(const ScenePose& pose, std::span<const domain::DecodedPoint> points,
                                 double time, const ScanColourer& colourer) {
    std::lock_guard writer(writer_);
    ScenePose to_chunk;
    const std::uint32_t chunk = pickChunk(true, to_chunk);
    // Joins scan to world and world to chunk once, so each point goes to the chunk's frame in a
    // single double-precision step.
    const ScenePose scan_to_chunk = multiply(to_chunk, pose);
    std::uint64_t total = 0, budget = 0;
    {
        std::lock_guard exchange(exchange_);
        // Other producers are kept out by writer_, so the total cannot move during the scan. A
        // scan that starts below the budget is therefore not cut off midway.
        total = total_;
        budget = point_budget_;
    }
    std::vector<ScenePoint> live;
    live.reserve(points.size());
    std::vector<Accepted> accepted;
    for (const domain::DecodedPoint& p : points) {
        const ScenePosition world = transform(pose, p.x, p.y, p.z);
        const ScenePoint point = scan_point(world, p, time);
        live.push_back(point);
        // Comes after the live copy, so points in cells already taken still show in the live scan.
        const int level = detailLevel(world);
        if (level < 0) continue;
        // Over budget, only levels 0 and 1 are still taken: new areas keep appearing but gain no
        // fine detail. The cells were marked by detailLevel already, so later points in the same
        // finest cell are refused as well.
        if (total >= budget && level > 1) continue;
        Accepted a;
        a.point = point;
        const ScenePosition local = transform(scan_to_chunk, p.x, p.y, p.z);
        a.point.x = static_cast<float>(local[0]);
        a.point.y = static_cast<float>(local[1]);
        a.point.z = static_cast<float>(local[2]);
        a.level = static_cast<std::uint8_t>(level);
        a.world = {point.x, point.y, point.z};
        accepted.push_back(a);
    }
    // The colourer gets world positions and may return fewer colours than asked for; the remaining
    // points keep their default. The live scan was copied earlier and stays without these colours.
    if (colourer && !accepted.empty()) {
        std::vector<ScenePosition> worlds;
        worlds.reserve(accepted.size());
        for (const Accepted& a : accepted) worlds.push_back({a.world[0], a.world[1], a.world[2]});
        const std::vector<SceneColour> colours = colourer(worlds);
        for (std::size_t i = 0; i < std::min(colours.size(), accepted.size()); ++i) {
            accepted[i].point.r = unit_to_byte(colours[i][0]);
            accepted[i].point.g = unit_to_byte(colours[i][1]);
            accepted[i].point.b = unit_to_byte(colours[i][2]);
        }
    }
    std::lock_guard exchange(exchange_);
    latest_time_ = std::max(latest_time_, time);
    live_scan_ = std::move(live);
    live_changed_ = true;
    markChanged();
    commit(chunk, accepted);
}

// Makes a point from columns that may be shorter than the positions: a missing intensity becomes
// 0.5, stored as 128, a missing class or return number becomes 0, and a missing colour keeps the
// default. Positions count as world coordinates, which fits the identity pose of the chunks that
// batches go to.
ScenePointStore::Accepted ScenePointStore::batchPoint(const BatchColumns& batch, std::size_t i) {
    Accepted a;
    a.point.x = static_cast<float>(batch.positions[i][0]);
    a.point.y = static_cast<float>(batch.positions[i][1]);
    a.point.z = static_cast<float>(batch.positions[i][2]);
    a.point.intensity = unit_to_byte(i < batch.intensities.size() ? batch.intensities[i] : 0.5);
    a.point.time = static_cast<float>(batch.time);
    if (i < batch.colours.size()) {
        a.point.r = unit_to_byte(batch.colours[i][0]);
        a.point.g = unit_to_byte(batch.colours[i][1]);
        a.point.b = unit_to_byte(batch.colours[i][2]);
    }
    a.point.classification = i < batch.classes.size() ? batch.classes[i] : 0;
    a.point.returns = i < batch.returns.size() ? batch.returns[i] : 0;
    a.world = {a.point.x, a.point.y, a.point.z};
    return a;
}

// Works on the given points alone, so callers run it before taking a lock. It takes the positions
// as world coordinates, so the result suits only a chunk with the identity pose.
ScenePointStore::WholeChunk ScenePointStore::prepareWhole(std::vector<ScenePoint>&& points) {
    WholeChunk whole;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const ScenePoint& p = points[i];
        const std::array<float, 3> world{p.x, p.y, p.z};
        if (!has_colour(p)) ++whole.uncoloured_count;
        for (std::size_t axis = 0; axis < 3; ++axis) {
            whole.bounds_min[axis] = std::min(whole.bounds_min[axis], world[axis]);
            whole.bounds_max[axis] = std::max(whole.bounds_max[axis], world[axis]);
        }
        add_to_statistics(whole.statistics, p, world);
    }
    whole.points = std::move(points);
    return whole;
}

// Needs both locks, and whatever the chunk held before must already be out of the totals and
// statistics, because the new share is simply added.
void ScenePointStore::installWhole(std::uint32_t index, WholeChunk&& whole) {
    SceneChunk& chunk = chunks_[index];
    // Must read the size before the points are moved out further down.
    total_ += whole.points.size();
    chunk.uncoloured_count = whole.uncoloured_count;
    chunk.levels[0].clear();
    chunk.keep_whole_points(std::make_shared<std::vector<ScenePoint>>(std::move(whole.points)));
    chunk.uncoloured[0].clear();
    chunk.uncoloured_unlisted = true;
    chunk.bounds_min = whole.bounds_min;
    chunk.bounds_max = whole.bounds_max;
    merge_statistics(statistics_, whole.statistics);
    // Kept so that a later replacement can take the whole share out in one step instead of point
    // by point.
    chunk.whole_statistics = whole.statistics;
    chunk.header_dirty = true;
    chunk.last_append = std::chrono::steady_clock::now();
    queueChunk(index);
}

// Splits the input over chunks at the point limit. With a limit of 1000 and 900 held, 250 points
// go in as 100 and then 150 in a new chunk. exchange_ is let go between passes so that readers get
// a turn. Neither the voxel grids nor the budget applies here.
void ScenePointStore::appendBatch(std::span<const ScenePosition> positions,
                                  std::span<const float> intensities, double time,
                                  std::span<const SceneColour> colours, std::span<const std::uint8_t> classes,
                                  std::span<const std::uint8_t> returns) {
    const BatchColumns batch{positions, intensities, time, colours, classes, returns};
    std::lock_guard writer(writer_);
    std::size_t next = 0;
    std::vector<Accepted> pass;
    while (next < positions.size()) {
        ScenePose unused;
        const std::uint32_t chunk = pickChunk(false, unused);
        std::uint64_t held = 0;
        {
            std::lock_guard exchange(exchange_);
            held = chunks_[chunk].size();
        }
        // At least 1, so each pass moves forward and the loop ends.
        const std::uint64_t room = held < chunk_point_limit ? chunk_point_limit - held : 1;
        const std::size_t end =
            static_cast<std::size_t>(std::min<std::uint64_t>(positions.size(), next + room));
        pass.clear();
        for (std::size_t i = next; i < end; ++i) pass.push_back(batchPoint(batch, i));
        {
            std::lock_guard exchange(exchange_);
            latest_time_ = std::max(latest_time_, time);
            commit(chunk, pass);
        }
        next = end;
    }
}

std::uint32_t ScenePointStore::appendChunk(std::vector<ScenePoint> points) {
    WholeChunk whole = prepareWhole(std::move(points));
    std::lock_guard writer(writer_);
    // Later batches start a chunk of their own rather than filling this one.
    has_current_chunk_ = false;
    std::lock_guard exchange(exchange_);
    chunks_.emplace_back();
    const auto index = static_cast<std::uint32_t>(chunks_.size() - 1);
    // An empty chunk is handed over too, so that its points can arrive by a later replacement.
    installWhole(index, std::move(whole));
    // The caller's handle for replacing, thinning or refilling this chunk; it holds until clear.
    return index;
}

// Swaps a chunk's contents while keeping its index. Returns false for an unknown index and for an
// anchored chunk, whose points are not in world coordinates as prepareWhole takes them to be.
bool ScenePointStore::replaceChunk(std::uint32_t index, std::vector<ScenePoint> points) {
    WholeChunk whole = prepareWhole(std::move(points));
    // The points replaced are let go once the locks are: the renderer need not wait for that.
    std::array<std::vector<ScenePoint>, 4> retired;
    // Declared ahead of the lock guards because locals are destroyed in reverse order: the locks
    // open first and the memory is freed after.
    std::shared_ptr<std::vector<ScenePoint>> retired_whole;
    std::lock_guard writer(writer_);
    std::lock_guard exchange(exchange_);
    if (index >= chunks_.size() || chunks_[index].anchored) return false;
    SceneChunk& chunk = chunks_[index];
    // A released chunk has no points left to go through, but its whole_statistics still describe
    // them, so its share can be taken out all the same. That has to happen before installWhole
    // overwrites them.
    const bool was_whole = chunk.is_whole() || chunk.released();
    if (was_whole) subtract_statistics(statistics_, chunk.whole_statistics);
    for (std::uint8_t level = 0; level < 4; ++level) {
        if (!was_whole) {
            for (const ScenePoint& p : chunk.levels[level]) removeStatistics(p, chunk.pose);
        }
        total_ -= chunk.level_size(level);
        // pendingPoints is the difference of the two totals, so what this chunk had handed over
        // leaves the one as its points leave the other.
        handed_total_ -= chunk.handed[level];
        retired[level].swap(chunk.levels[level]);
        chunk.uncoloured[level].clear();
        chunk.handed[level] = 0;
    }
    retired_whole = std::move(chunk.whole_points);
    chunk.released_count = 0;
    forgetWanted(index);
    chunk.replaced = true;
    // Counts, bounds and the header come from the new points.
    installWhole(index, std::move(whole));
    return true;
}

// Removes points by index from a chunk kept whole. The indices must ascend without repeats, since
// a single pass matches them: {1, 3} out of five points keeps 0, 2 and 4, whereas an index out of
// order stops the matching from there on.
bool ScenePointStore::thinChunk(std::uint32_t index, std::span<const std::uint32_t> removed) {
    std::shared_ptr<const std::vector<ScenePoint>> old;
    {
        std::lock_guard exchange(exchange_);
        if (index >= chunks_.size() || chunks_[index].anchored || !chunks_[index].is_whole()) return false;
        old = chunks_[index].lend_whole_points();
    }
    // The points themselves are gone through outside the locks, from the points lent here; only
    // this chunk's own producer replaces them meanwhile.
    auto kept = std::make_shared<std::vector<ScenePoint>>();
    // The smaller of the two sizes is subtracted, so an overlong list cannot wrap the reservation
    // round.
    kept->reserve(old->size() - std::min(old->size(), removed.size()));
    std::uint64_t uncoloured = 0;
    SceneStatistics gone;
    std::size_t r = 0;
    for (std::size_t i = 0; i < old->size(); ++i) {
        const ScenePoint& p = (*old)[i];
        if (r < removed.size() && removed[r] == i) {
            ++r;
            add_to_statistics(gone, p, {p.x, p.y, p.z});
            continue;
        }
        if (!has_colour(p)) ++uncoloured;
        kept->push_back(p);
    }
    // Locks again, writer_ first. Comparing pointers is a sound test for a change meanwhile,
    // because old still holds its vector and no new one can have the same address.
    std::lock_guard writer(writer_);
    std::lock_guard exchange(exchange_);
    // A clear or another replacement meanwhile leaves what it made.
    if (index >= chunks_.size() || chunks_[index].anchored || chunks_[index].whole_points != old)
        return false;
    SceneChunk& chunk = chunks_[index];
    subtract_statistics(statistics_, gone);
    // The chunk's own statistics shrink too, or a later replacement would take the removed points
    // out a second time.
    subtract_statistics(chunk.whole_statistics, gone);
    total_ -= gone.count;
    for (std::uint8_t level = 0; level < 4; ++level) {
        // The kept points have moved to new indices, so nothing handed over before counts any
        // longer and the chunk is pending in full.
        handed_total_ -= chunk.handed[level];
        chunk.handed[level] = 0;
    }
    chunk.uncoloured_count = uncoloured;
    chunk.uncoloured[0].clear();
    chunk.uncoloured_unlisted = true;
    // The renderer may still hold the old points; they go when it lets them go.
    chunk.keep_whole_points(std::move(kept));
    chunk.replaced = true;
    chunk.header_dirty = true;
    chunk.last_append = std::chrono::steady_clock::now();
    queueChunk(index);
    return true;
}

// Gives a shared hold on the points rather than a copy, so they live on with the caller even if
// the chunk is replaced. Null for an unknown index.
std::shared_ptr<const std::vector<ScenePoint>> ScenePointStore::wholePoints(std::uint32_t index) {
    std::lock_guard exchange(exchange_);
    if (index >= chunks_.size()) return nullptr;
    return chunks_[index].lend_whole_points();
}

void ScenePointStore::letGoOfHandedPoints() {
    std::lock_guard exchange(exchange_);
    // Nothing here switches this off again, and clear leaves it on.
    let_go_of_handed_ = true;
}

// Drops a whole chunk's points once all of them have been handed over, keeping their number in
// released_count. It takes no lock of its own. An empty chunk is left alone, as it has nothing to
// free.
void ScenePointStore::releaseIfHanded(SceneChunk& chunk) {
    if (!let_go_of_handed_ || !chunk.is_whole() || chunk.whole_points->empty() ||
        chunk.handed[0] < chunk.whole_points->size()) {
        return;
    }
    // What was just handed holds the points until the renderer has them; then they are gone.
    chunk.released_count = chunk.whole_points->size();
    chunk.keep_whole_points(nullptr);
}

void ScenePointStore::forgetWanted(std::uint32_t index) {
    const auto found = std::find(wanted_.begin(), wanted_.end(), index);
    if (found != wanted_.end()) wanted_.erase(found);
    // Mirrors whether the list is empty, so pointsWanted can be polled without a lock.
    points_wanted_ = !wanted_.empty();
}

std::vector<std::uint32_t> ScenePointStore::wantedChunks() const {
    std::lock_guard exchange(exchange_);
    std::vector<std::uint32_t> wanted = wanted_;
    std::sort(wanted.begin(), wanted.end());
    return wanted;
}

bool ScenePointStore::pointsWanted() const {
    return points_wanted_.load();
}

// Brings back the points of a released chunk. When the number matches, they are taken to be the
// same points, so totals, statistics and bounds stay as they are; only the number is checked. A
// different number goes through a full replacement.
bool ScenePointStore::refillChunk(std::uint32_t index, std::vector<ScenePoint> points) {
    {
        std::lock_guard exchange(exchange_);
        if (index >= chunks_.size() || !chunks_[index].released()) return false;
        SceneChunk& chunk = chunks_[index];
        if (points.size() == chunk.released_count) {
            chunk.released_count = 0;
            chunk.keep_whole_points(std::make_shared<std::vector<ScenePoint>>(std::move(points)));
            forgetWanted(index);
            queueChunk(index);
            return true;
        }
    }
    // Reached with exchange_ let go, as replaceChunk takes both locks itself. The points are still
    // intact, because they are moved only in the branch that returns.
    return replaceChunk(index, std::move(points));
}

// Counts points in memory now; total also includes those of released chunks.
std::uint64_t ScenePointStore::heldPoints() const {
    std::lock_guard exchange(exchange_);
    std::uint64_t held = 0;
    for (const SceneChunk& chunk : chunks_) {
        held +=
            chunk.points(0).size() + chunk.levels[1].size() + chunk.levels[2].size() + chunk.levels[3].size();
    }
    return held;
}

// Only notes the anchor. Its chunk is made by the next scan, so an anchor without scans leaves no
// empty chunk.
void ScenePointStore::setAnchor(std::uint64_t key, const ScenePose& pose) {
    std::lock_guard writer(writer_);
    anchored_ = true;
    anchor_key_ = key;
    anchor_pose_ = pose;
}

void ScenePointStore::endAnchor() {
    std::lock_guard writer(writer_);
    anchored_ = false;
}

void ScenePointStore::updateAnchorPoses(std::span<const AnchorPoseEntry> entries) {
    std::lock_guard writer(writer_);
    std::lock_guard exchange(exchange_);
    for (const AnchorPoseEntry& e : entries) {
        // Also done when the anchor has no chunk yet, so that one made later starts from the
        // corrected pose.
        if (anchored_ && e.key == anchor_key_) anchor_pose_ = e.pose;
        const auto found = chunk_by_key_.find(e.key);
        if (found == chunk_by_key_.end()) continue;
        // The points are relative to this pose, so changing it moves the whole chunk without
        // rewriting them; only the header needs handing over again.
        chunks_[found->second].pose = e.pose;
        chunks_[found->second].header_dirty = true;
        queueChunk(found->second);
    }
}

// Shows points without adding them to a chunk or marking voxels. They are built before the lock so
// that it is held only for the swap.
void ScenePointStore::setLiveScan(const ScenePose& pose, std::span<const domain::DecodedPoint> points,
                                  double time) {
    std::vector<ScenePoint> live;
    live.reserve(points.size());
    for (const domain::DecodedPoint& p : points)
        live.push_back(scan_point(transform(pose, p.x, p.y, p.z), p, time));
    std::lock_guard exchange(exchange_);
    // No points in place of none changes nothing on screen, and wakes no view: an editor's count
    // that ends with nothing selected cost a large cloud's view one more frame drawn lean, then
    // whole again.
    if (live.empty() && live_scan_.empty() && !(time > latest_time_)) return;
    latest_time_ = std::max(latest_time_, time);
    live_scan_ = std::move(live);
    live_changed_ = true;
    markChanged();
}

void ScenePointStore::setCurrentPose(const ScenePose& pose) {
    std::lock_guard exchange(exchange_);
    current_pose_ = pose;
    has_pose_ = true;
    lines_changed_ = true;
    markChanged();
}

void ScenePointStore::appendTrajectoryPoint(const ScenePosition& position) {
    std::lock_guard exchange(exchange_);
    if (!trajectory_.empty()) {
        const ScenePosition& last = trajectory_.back();
        const double dx = position[0] - last[0], dy = position[1] - last[1], dz = position[2] - last[2];
        // Measured from the last point kept, not the last one offered, so slow movement still adds
        // up: in steps of 2 cm, the third one, at 6 cm, is kept.
        if (dx * dx + dy * dy + dz * dz < 0.05 * 0.05) return;
    }
    trajectory_.push_back(position);
    lines_changed_ = true;
    markChanged();
}

void ScenePointStore::setTrajectory(std::span<const ScenePosition> positions) {
    std::lock_guard exchange(exchange_);
    trajectory_.assign(positions.begin(), positions.end());
    lines_changed_ = true;
    markChanged();
}

void ScenePointStore::setPointBudget(std::uint64_t points) {
    std::lock_guard exchange(exchange_);
    // Never below 100,000: asking for 50,000 gives 100,000. Points already stored stay, and the
    // new value counts from the next scan that reads it.
    point_budget_ = std::max<std::uint64_t>(points, 100'000);
}

std::uint64_t ScenePointStore::pendingPoints() const {
    std::lock_guard exchange(exchange_);
    return total_ - handed_total_;
}

// Empties the scene but keeps the point budget. Both locks are held, so no producer is left
// working with an index from before.
void ScenePointStore::clear() {
    std::lock_guard writer(writer_);
    // Without this, points of the next scene would be refused wherever the old one had filled a
    // cell.
    for (VoxelKeySet& set : voxel_sets_) set.clear();
    has_current_chunk_ = false;
    anchored_ = false;
    std::lock_guard exchange(exchange_);
    // Chunk indices start again from 0, so a changed generation tells a reader that the ones it
    // remembers are void.
    ++generation_;
    markChanged();
    chunks_.clear();
    chunk_by_key_.clear();
    dirty_.clear();
    wanted_.clear();
    points_wanted_ = false;
    total_ = 0;
    handed_total_ = 0;
    statistics_ = SceneStatistics{};
    live_scan_.clear();
    live_changed_ = true;
    markChanged();
    trajectory_.clear();
    current_pose_ = identity_pose();
    has_pose_ = false;
    latest_time_ = 0.0;
    lines_changed_ = true;
    markChanged();
}

std::uint64_t ScenePointStore::revision() const {
    return revision_.load(std::memory_order_relaxed);
}

std::uint64_t ScenePointStore::generation() const {
    std::lock_guard exchange(exchange_);
    return generation_;
}

std::uint64_t ScenePointStore::total() const {
    std::lock_guard exchange(exchange_);
    return total_;
}

std::uint64_t ScenePointStore::pointBudget() const {
    std::lock_guard exchange(exchange_);
    return point_budget_;
}

double ScenePointStore::latestTime() const {
    std::lock_guard exchange(exchange_);
    return latest_time_;
}

std::size_t ScenePointStore::chunkCount() const {
    std::lock_guard exchange(exchange_);
    return chunks_.size();
}

std::uint64_t ScenePointStore::chunkPointCount(std::size_t chunk) const {
    std::lock_guard exchange(exchange_);
    return chunk < chunks_.size() ? chunks_[chunk].size() : 0;
}

std::uint64_t ScenePointStore::chunkUncolouredCount(std::size_t chunk) const {
    std::lock_guard exchange(exchange_);
    return chunk < chunks_.size() ? chunks_[chunk].uncoloured_count : 0;
}

// A copy; the queue itself is left as it is.
std::vector<std::uint32_t> ScenePointStore::dirtyChunks() const {
    std::lock_guard exchange(exchange_);
    return dirty_;
}

// Tests each stride-th point among the first first_points: a stride of 4 over 10 points looks at
// 0, 4 and 8. The box is in the frame m maps to and includes its faces; a point with a NaN
// coordinate is never inside.
std::uint64_t count_points_inside(std::span<const ScenePoint> points, const std::array<float, 16>& m,
                                  std::uint64_t stride, std::uint64_t first_points,
                                  const std::array<float, 3>& low, const std::array<float, 3>& high) {
    // A stride of 0 would keep the loop on the first point for ever.
    if (stride == 0) return 0;
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(first_points, points.size()));
    std::uint64_t inside = 0;
    for (std::size_t i = 0; i < end; i += stride) {
        const ScenePoint& p = points[i];
        const float w[3] = {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
                            m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
        if (w[0] >= low[0] && w[0] <= high[0] && w[1] >= low[1] && w[1] <= high[1] && w[2] >= low[2] &&
            w[2] <= high[2]) {
            ++inside;
        }
    }
    return inside;
}

// No value means the points were released and cannot be counted here, unlike 0 for nothing inside
// or arguments out of range. exchange_ is held for the whole count, so a small stride on a large
// chunk keeps others waiting.
std::optional<std::uint64_t> ScenePointStore::countInside(std::uint32_t index, std::uint32_t level,
                                                          std::uint64_t stride, std::uint64_t first_points,
                                                          const std::array<float, 3>& low,
                                                          const std::array<float, 3>& high) const {
    std::lock_guard exchange(exchange_);
    if (index >= chunks_.size() || level >= 4 || stride == 0) return 0;
    const SceneChunk& chunk = chunks_[index];
    if (level == 0 && chunk.released()) return std::nullopt;
    std::array<float, 16> m{};
    for (std::size_t e = 0; e < 16; ++e) m[e] = static_cast<float>(chunk.pose[e]);
    return count_points_inside(chunk.points(level), m, stride, first_points, low, high);
}

std::vector<ScenePoint> ScenePointStore::liveScan() const {
    std::lock_guard exchange(exchange_);
    return live_scan_;
}

std::vector<ScenePosition> ScenePointStore::trajectory() const {
    std::lock_guard exchange(exchange_);
    return trajectory_;
}

// After removals the ranges may be wider than the points left, while the sums and counts follow
// the removal.
SceneStatistics ScenePointStore::statistics() const {
    std::lock_guard exchange(exchange_);
    return statistics_;
}

}  // namespace zavrin::desktop
