#pragma once

// The hand-over point between the threads that produce display points and the renderer.
// Two locks: the writer lock serialises producers (and guards the voxel sets and the anchor),
// the exchange lock guards everything the renderer reads. Writer before exchange, never the
// other way round; the renderer only ever try-locks the exchange lock.

#include "domain/decoded_packet.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace zavrin::desktop {

using ScenePose = std::array<double, 16>;  // column-major 4x4 rigid transform
using ScenePosition = std::array<double, 3>;
using SceneColour = std::array<float, 3>;

ScenePose identity_pose();

// A colour or intensity channel 0..1 as a byte: nearest integer, halves away from zero,
// clamped to 0..255; NaN gives 0.
std::uint8_t pack_unit_to_byte(double value);

// Exactly the 24-byte vertex the renderer uploads.
struct ScenePoint {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    std::uint8_t r = 255, g = 255, b = 255;
    std::uint8_t intensity = 0;
    float time = 0.0f;
    std::uint16_t range_dm = 0;
    std::uint8_t classification = 0;
    std::uint8_t returns = 0;
};
static_assert(sizeof(ScenePoint) == 24);

struct SceneStatistics {
    std::uint64_t count = 0;
    std::uint64_t coloured_count = 0;
    float z_min = 0, z_max = 0, range_min = 0, range_max = 0, time_min = 0, time_max = 0, intensity_min = 0,
          intensity_max = 0;
    double intensity_sum = 0, intensity_sq_sum = 0;
    double x_sum = 0, y_sum = 0, z_sum = 0, x_sq_sum = 0, y_sq_sum = 0, z_sq_sum = 0;
    std::array<float, 3> bounds_min{}, bounds_max{};
};

struct SceneChunk {
    std::uint64_t key = 0;
    bool anchored = false;
    ScenePose pose = identity_pose();
    std::array<float, 3> bounds_min{3.402823466e38f, 3.402823466e38f, 3.402823466e38f};
    std::array<float, 3> bounds_max{-3.402823466e38f, -3.402823466e38f, -3.402823466e38f};
    // Levels grown point by point (scans, batches). A chunk filled whole keeps its points in
    // whole_points instead, shared with the renderer's hand-over rather than copied for it.
    std::array<std::vector<ScenePoint>, 4> levels;
    std::shared_ptr<std::vector<ScenePoint>> whole_points;
    // Once lent (to the renderer or a producer reading outside the locks), whole points are never
    // written again: a change writes a copy.
    bool whole_lent = false;
    std::array<std::uint64_t, 4> handed{};
    std::array<std::vector<std::uint32_t>, 4> uncoloured;
    std::uint64_t uncoloured_count = 0;
    // The number of points of a chunk filled whole whose points the renderer was handed, in a
    // store that lets those go (0 for any other): it keeps their number, bounds and statistics,
    // and its producer makes the points again when a renderer starting over or an edit wants them.
    // A chunk is only let go with points in it.
    std::uint64_t released_count = 0;
    // A chunk filled whole does not list its points waiting for colour until they are first
    // taken: they are then its white ones. A static cloud without colour would otherwise hold
    // four bytes more a point for a backfill that never comes.
    bool uncoloured_unlisted = false;
    std::chrono::steady_clock::time_point last_append{};
    bool header_dirty = true;
    bool queued = false;
    // Its points were replaced: the renderer takes them whole, in place of what it holds.
    bool replaced = false;
    // While it is filled whole (whole_points): its points' share of the store's statistics,
    // which a replacement takes out at once instead of point by point.
    SceneStatistics whole_statistics;

    // Filled whole in one step (a static chunk), not grown point by point.
    bool is_whole() const { return whole_points != nullptr; }
    const std::vector<ScenePoint>& points(std::size_t level) const {
        return level == 0 && is_whole() ? *whole_points : levels[level];
    }
    // The level's points to change in place; whole points that were lent are copied first, so
    // what was handed out never changes under its reader.
    std::vector<ScenePoint>& writable_points(std::size_t level);
    std::shared_ptr<const std::vector<ScenePoint>> lend_whole_points() {
        whole_lent = whole_points != nullptr;
        return whole_points;
    }
    void keep_whole_points(std::shared_ptr<std::vector<ScenePoint>> points) {
        whole_points = std::move(points);
        whole_lent = false;
    }
    bool released() const { return released_count > 0; }
    std::uint64_t level_size(std::size_t level) const {
        return level == 0 && released() ? released_count : points(level).size();
    }
    std::uint64_t size() const {
        return level_size(0) + levels[1].size() + levels[2].size() + levels[3].size();
    }
    // The places of its points waiting for colour, found from the points when not listed.
    void list_uncoloured();
};

// Open-addressing set of voxel cells. Each cell is kept as its three full integer indices, so
// cells far apart never share an entry, however large the map.
class VoxelKeySet {
public:
    VoxelKeySet() { clear(); }
    bool insert(std::int64_t i, std::int64_t j, std::int64_t k);  // true when new
    void clear();
    std::size_t size() const { return count_; }
    std::size_t slot_count() const { return slots_.size(); }

private:
    struct Slot {
        std::int64_t i = 0, j = 0, k = 0;
        bool used = false;
    };
    static std::uint64_t hash(std::int64_t i, std::int64_t j, std::int64_t k);
    void grow();
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// One point of a chunk, by detail level and position within that level.
struct ScenePointRef {
    std::uint8_t level = 0;
    std::uint32_t index = 0;
};

// Points of one chunk taken for colouring. The generation says which map they belong to: after
// a clear the same chunk index names other points, so colours for an older generation are dropped.
struct UncolouredPoints {
    std::uint64_t generation = 0;
    std::vector<ScenePointRef> refs;
    std::vector<ScenePosition> positions;  // world positions, one per ref
};

struct ChunkHeaderUpdate {
    std::uint32_t chunk = 0;
    std::array<float, 16> pose{};
    std::array<float, 3> bounds_min{}, bounds_max{};
};

struct ChunkUpload {
    std::uint32_t chunk = 0;
    std::uint32_t level = 0;
    std::uint64_t first = 0;
    // The points to place from `first`, read from `storage`: a copy for a level still growing,
    // the store's own points for a chunk filled whole (they are never changed once handed).
    std::span<const ScenePoint> points;
    std::shared_ptr<const std::vector<ScenePoint>> storage;
    // The level now holds exactly these points (first is 0), fewer than before or none at all.
    bool replace = false;
};

struct LineVertex {
    float x, y, z, r, g, b;
};

// The renderer's record of what it has been handed.
struct SceneSyncState {
    std::uint64_t generation = 0;
    std::vector<ChunkHeaderUpdate> headers;
    std::vector<ChunkUpload> uploads;
    std::uint64_t pending = 0;
    bool live_changed = false;
    std::vector<ScenePoint> live_scan;
    bool lines_changed = false;
    std::vector<LineVertex> lines;
    std::uint64_t line_vertex_count = 0;
    ScenePose pose = identity_pose();
    bool has_pose = false;
    std::uint64_t total = 0;
    double base_voxel_size = 0.05;
    double latest_time = 0.0;
    SceneStatistics statistics;
};

// Colours for world positions, one per position; empty when no colour camera is available.
using ScanColourer = std::function<std::vector<SceneColour>(std::span<const ScenePosition>)>;

struct AnchorPoseEntry {
    std::uint64_t key = 0;
    ScenePose pose = identity_pose();
};

class ScenePointStore;

// What a renderer holds on to across frames instead of the store itself: it reaches the store
// while the store lives and finds nothing once it is gone, and the store's end waits for a use
// under way.
class SceneStoreLink {
public:
    // Runs `use` on the store; false, with nothing run, once the store is gone.
    template <typename Use>
    bool with_store(Use&& use) {
        std::lock_guard lock(mutex_);
        if (store_ == nullptr) return false;
        use(*store_);
        return true;
    }

private:
    friend class ScenePointStore;
    std::mutex mutex_;
    ScenePointStore* store_ = nullptr;
};

// Of the first `first_points` points, taking every stride-th from the first, those whose world
// position (through the column-major `model`) lies inside [low, high].
std::uint64_t count_points_inside(std::span<const ScenePoint> points, const std::array<float, 16>& model,
                                  std::uint64_t stride, std::uint64_t first_points,
                                  const std::array<float, 3>& low, const std::array<float, 3>& high);

class ScenePointStore {
public:
    static constexpr std::uint64_t default_point_budget = 8'000'000;
    static constexpr std::uint64_t chunk_point_limit = 65'536;
    static constexpr double base_voxel_size = 0.05;
    static constexpr double colour_backfill_max_age_s = 20.0;
    static constexpr std::uint64_t colour_backfill_points = 4'000;

    ScenePointStore();
    ~ScenePointStore();
    ScenePointStore(const ScenePointStore&) = delete;
    ScenePointStore& operator=(const ScenePointStore&) = delete;

    void appendScan(const ScenePose& pose, std::span<const domain::DecodedPoint> points, double time,
                    const ScanColourer& colourer = {});
    void appendBatch(std::span<const ScenePosition> positions, std::span<const float> intensities,
                     double time, std::span<const SceneColour> colours, std::span<const std::uint8_t> classes,
                     std::span<const std::uint8_t> returns);
    // A chunk of its own for these points, made by the producer in the store's form, each at its
    // render position (at most chunk_point_limit, all at level 0, as a batch kept whole); its
    // index, for a later replacement.
    std::uint32_t appendChunk(std::vector<ScenePoint> points);
    // The chunk's points become these; the renderer is handed them in one piece, so a frame shows
    // the chunk either as it was or as it is now. False for an unknown or anchored chunk.
    bool replaceChunk(std::uint32_t chunk, std::vector<ScenePoint> points);
    // Takes the points at these places (ascending, each below the chunk's size) out of a chunk
    // filled whole; the others keep their order. Handed over as a replacement is. Only the points
    // taken out are counted out of the statistics, and the chunk's bounds stay. False for an
    // unknown or anchored chunk or one not filled whole.
    bool thinChunk(std::uint32_t chunk, std::span<const std::uint32_t> removed);
    // The points of a chunk filled whole, lent as they are now (they are never changed in
    // place); none for any other chunk or one whose points were let go.
    std::shared_ptr<const std::vector<ScenePoint>> wholePoints(std::uint32_t chunk);
    // From now on a chunk filled whole lets its points go once the renderer has been handed all
    // of them: the renderer's copy is then the only one. A renderer starting over finds such a
    // chunk wanted, and its producer hands the points back with refillChunk.
    void letGoOfHandedPoints();
    // Chunks whose points were let go and that a renderer is waiting for, ascending.
    std::vector<std::uint32_t> wantedChunks() const;
    // Lock-free, from any thread: whether wantedChunks has any.
    bool pointsWanted() const;
    // The points of a chunk that let them go, made again: the renderer is handed them, and the
    // counts and statistics stay. Points other than as many as it had replace it (replaceChunk).
    // False, with nothing done, for a chunk that holds its points or an unknown one.
    bool refillChunk(std::uint32_t chunk, std::vector<ScenePoint> points);
    // Points the store holds copies of (the renderer's own not counted).
    std::uint64_t heldPoints() const;
    // For a renderer: the store while it lives (see SceneStoreLink).
    std::shared_ptr<SceneStoreLink> link() const { return link_; }
    void setAnchor(std::uint64_t key, const ScenePose& pose);
    void endAnchor();
    void updateAnchorPoses(std::span<const AnchorPoseEntry> entries);
    void setLiveScan(const ScenePose& pose, std::span<const domain::DecodedPoint> points, double time);
    void setCurrentPose(const ScenePose& pose);
    void appendTrajectoryPoint(const ScenePosition& position);
    void setTrajectory(std::span<const ScenePosition> positions);
    void setPointBudget(std::uint64_t points);
    std::uint64_t pendingPoints() const;
    void clear();

    // Renderer hand-over: false when a producer holds the exchange lock (nothing done).
    bool syncToRenderer(SceneSyncState& state, std::uint64_t max_points);

    // Colour backfill (exchange lock only). Points stored without colour wait in per-chunk
    // lists; a producer takes them, colours their world positions and hands the colours back,
    // which sends the recoloured points to the renderer again.
    // Chunks, ascending, with uncoloured points whose last append lies at most max_age_s ago.
    std::vector<std::uint32_t> chunksAwaitingColour(double max_age_s) const;
    std::vector<std::uint32_t> chunksAwaitingColour(double max_age_s,
                                                    std::chrono::steady_clock::time_point now) const;
    // Empties the chunk's waiting lists; an unknown chunk or nothing waiting gives no refs.
    UncolouredPoints takeUncolouredPoints(std::uint32_t chunk);
    // colours[i] belongs to taken.refs[i]. A point given no colour, a white or non-finite one
    // goes back onto its waiting list; refs of another generation or out of range are skipped.
    void applyColours(std::uint32_t chunk, const UncolouredPoints& taken,
                      std::span<const SceneColour> colours);

    // Grows with every change the renderer would have to be handed (points, live scan, lines,
    // poses, a clear); a view compares it with the last one it saw to draw only after a change.
    // Lock-free, from any thread.
    std::uint64_t revision() const;
    // Read-outs for owners and tests (each under the exchange lock).
    std::uint64_t generation() const;
    std::uint64_t total() const;
    std::uint64_t pointBudget() const;
    double latestTime() const;
    std::size_t chunkCount() const;
    std::uint64_t chunkPointCount(std::size_t chunk) const;
    std::uint64_t chunkUncolouredCount(std::size_t chunk) const;
    std::vector<std::uint32_t> dirtyChunks() const;
    // Of the first `first_points` points of a chunk's level, taking every stride-th from the
    // first, those whose world position lies inside [low, high]: what a clipped frame shows.
    // Nothing for a chunk whose points were let go: the renderer counts its own.
    std::optional<std::uint64_t> countInside(std::uint32_t chunk, std::uint32_t level, std::uint64_t stride,
                                             std::uint64_t first_points, const std::array<float, 3>& low,
                                             const std::array<float, 3>& high) const;
    std::vector<ScenePoint> liveScan() const;
    std::vector<ScenePosition> trajectory() const;
    SceneStatistics statistics() const;
    // Holds the exchange lock for the guard's lifetime (to test the renderer's busy path).
    std::unique_lock<std::mutex> lockExchangeForTest() { return std::unique_lock<std::mutex>(exchange_); }

private:
    struct Accepted {
        ScenePoint point;
        std::uint8_t level = 0;
        std::array<float, 3> world{};
    };
    struct BatchColumns {
        std::span<const ScenePosition> positions;
        std::span<const float> intensities;
        double time = 0.0;
        std::span<const SceneColour> colours;
        std::span<const std::uint8_t> classes;
        std::span<const std::uint8_t> returns;
    };
    // A static chunk's points as the store keeps them, made ready before any lock is taken.
    struct WholeChunk {
        std::vector<ScenePoint> points;
        std::uint64_t uncoloured_count = 0;
        std::array<float, 3> bounds_min = SceneChunk{}.bounds_min, bounds_max = SceneChunk{}.bounds_max;
        SceneStatistics statistics;
    };
    static Accepted batchPoint(const BatchColumns& batch, std::size_t i);
    static WholeChunk prepareWhole(std::vector<ScenePoint>&& points);
    // The chunk's points become the prepared ones, all at level 0 (exchange lock held).
    void installWhole(std::uint32_t chunk, WholeChunk&& whole);
    void removeStatistics(const ScenePoint& point, const ScenePose& pose);  // exchange lock held
    // Detail level of a world position, or -1 when its base cell is taken (writer lock held).
    int detailLevel(const ScenePosition& world);
    // Chunk for the next points; creates one when needed (writer lock held, takes exchange).
    std::uint32_t pickChunk(bool use_anchor, ScenePose& to_chunk);
    void commit(std::uint32_t chunk, const std::vector<Accepted>& points);  // exchange lock held
    void queueChunk(std::uint32_t chunk);
    void markChanged();
    // Lets the chunk's points go when the renderer has been handed all of them (exchange lock held).
    void releaseIfHanded(SceneChunk& chunk);
    void forgetWanted(std::uint32_t chunk);  // exchange lock held

    mutable std::mutex writer_;
    mutable std::mutex exchange_;
    // Guarded by the writer lock.
    std::array<VoxelKeySet, 4> voxel_sets_;
    bool anchored_ = false;
    std::uint64_t anchor_key_ = 0;
    ScenePose anchor_pose_ = identity_pose();
    bool has_current_chunk_ = false;
    std::uint32_t current_chunk_ = 0;
    // Guarded by the exchange lock.
    std::uint64_t generation_ = 1;
    std::vector<SceneChunk> chunks_;
    std::unordered_map<std::uint64_t, std::uint32_t> chunk_by_key_;
    std::vector<std::uint32_t> dirty_;
    std::uint64_t total_ = 0;
    std::uint64_t handed_total_ = 0;
    SceneStatistics statistics_;
    std::vector<ScenePoint> live_scan_;
    bool live_changed_ = false;
    std::vector<ScenePosition> trajectory_;
    ScenePose current_pose_ = identity_pose();
    bool has_pose_ = false;
    bool lines_changed_ = true;
    double latest_time_ = 0.0;
    std::uint64_t point_budget_ = default_point_budget;
    bool let_go_of_handed_ = false;
    std::vector<std::uint32_t> wanted_;
    std::atomic<bool> points_wanted_{false};
    std::atomic<std::uint64_t> revision_{0};
    std::shared_ptr<SceneStoreLink> link_;
};

// One colour backfill cycle: the chunks that grew within max_age_s, newest first, each taken,
// coloured by the colourer (called without any store lock held) and handed back, until at
// least point_target points were processed. Returns the number processed.
std::uint64_t backfill_scene_colours(ScenePointStore& store, const ScanColourer& colourer,
                                     double max_age_s = ScenePointStore::colour_backfill_max_age_s,
                                     std::uint64_t point_target = ScenePointStore::colour_backfill_points);

}  // namespace zavrin::desktop
