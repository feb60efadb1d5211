#pragma once

#include "cloud_edit/cloud_edit_ops.hpp"
#include "cloud_edit/crop_box.hpp"
#include "cloud_edit/ray_pick.hpp"
#include "cloud_edit/selection_tally.hpp"
#include "scene/scene_point_store.hpp"
#include "viewer_cache/lod_cache_reader.hpp"
#include "viewer_cache/lod_page_cache.hpp"
#include "viewer_cache/lod_view_selection.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace zavrin::desktop {

struct StreamSettings {
    std::uint64_t cache_budget = 268'435'456;
    std::uint64_t point_budget = 8'000'000;
    double min_projected_size = 30.0;
};

struct StreamedPickHit {
    Vec3d position{};  // render coordinates
    double spacing = 0.0;
    std::uint32_t depth = 0;
    float intensity = 0.0f;
    Vec3f colour{1, 1, 1};
    std::uint8_t classification = 0;
    std::uint8_t return_number = 0;
};

// What one streaming slice did.
struct StreamSliceResult {
    std::uint64_t nodes_read = 0;
    std::uint64_t points_uploaded = 0;
    std::uint64_t read_failures = 0;
    std::string last_error;
    bool work_left = false;
};

// Shows a cloud through its level-of-detail cache: selects nodes for the view, keeps read pages
// in a page cache and uploads them through the edit list in bounded batches.
class StreamedCloudScene {
public:
    static constexpr std::uint64_t batch_limit = 25'000;
    static constexpr std::uint64_t pending_limit = 500'000;
    static constexpr std::uint64_t node_limit = 20'000;

    StreamedCloudScene() = default;
    StreamedCloudScene(const StreamedCloudScene&) = delete;
    StreamedCloudScene& operator=(const StreamedCloudScene&) = delete;

    void clear();
    void attach(CloudLodTree tree, const StreamSettings& settings);
    // The tree is shared with the jobs that read every page of it; nobody changes it once open.
    void attach(std::shared_ptr<const CloudLodTree> tree, const StreamSettings& settings);
    void set_display_lod(const StreamSettings& settings);

    // A thinned view of the cloud while its cache is still being built: pieces of points in
    // source coordinates go to the store as they come, about the render origin of the given
    // bounds (those the file declares, or the first piece's). Nothing of it can be picked,
    // tallied or edited. Attaching the built tree replaces it, the preview staying on show until
    // the first batch of the tree's own points goes up, so no frame between them is empty.
    void begin_preview(const std::optional<DeclaredBounds>& bounds);
    void add_preview_points(const PointChunk& piece);
    // The intensity range the tree's levels will be scaled by, once the first pass knows it:
    // the preview was scaled by its first piece's, and is to be shaded again as the levels will
    // be, so that its colours do not jump when they take over. Pieces added later are scaled so
    // too. The shading is done by reshade_preview.
    void scale_preview_intensities(double least, double most);
    // Shades the preview's pieces again until `until` passes: a million points take longer than
    // the owner's thread may stall. True while pieces are left for the next call.
    bool reshade_preview(std::chrono::steady_clock::time_point until);
    bool previewing() const { return previewing_; }
    std::uint64_t preview_points() const { return preview_points_; }
    // The bounds that framed the preview: the declared ones, else those of its first piece.
    const DeclaredBounds& preview_bounds() const { return preview_bounds_; }
    bool request_view(const LodView& view, bool force);
    std::optional<std::int32_t> next_node_to_load() const;
    void store_node(std::int32_t node, PointChunk points);
    std::uint64_t upload_next_batch();
    bool has_pending() const { return !queue_.empty(); }
    bool set_edits(std::vector<CloudEdit> edits);
    // The kept point along the ray of the finest level on show, within one and a half cells of
    // it or within `cone` where that reaches further, inside `crop` (source coordinates).
    std::optional<StreamedPickHit> pick(const Vec3d& ray_origin, const Vec3d& ray_direction,
                                        const PickCone& cone = {}, const CropBox& crop = {}) const;
    ResidentSummary tally_selection(const CloudSelection* selection, std::uint64_t sample_limit) const;

    // A node whose pages cannot be read: it leaves the queue and is not asked for again until
    // the next restart, so a damaged cache never keeps the caller reading the same node.
    void skip_unreadable_node(std::int32_t node);
    // The owner's streaming loop for one time slice: read wanted nodes, upload batches.
    StreamSliceResult stream_slice(std::chrono::microseconds budget);

    const CloudLodTree& tree() const { return *tree_; }
    const std::shared_ptr<const CloudLodTree>& shared_tree() const { return tree_; }
    ScenePointStore& store() { return store_; }
    const LodSelection& selection() const { return selection_; }
    const Vec3d& render_origin() const { return render_origin_; }
    std::uint64_t shown_points() const { return shown_points_; }
    std::uint64_t cache_bytes() const { return pages_.usedBytes(); }
    std::uint64_t skipped_nodes() const { return skipped_nodes_; }
    const StreamSettings& settings() const { return settings_; }
    const std::deque<std::int32_t>& queue() const { return queue_; }
    bool is_shown(std::int32_t node) const { return shown_.count(node) != 0; }
    bool page_cached(std::int32_t node) const { return pages_.contains(node); }

private:
    void reset(bool keep_preview);
    void clear_store();
    void restart();
    void enqueue(std::int32_t node);
    void pop_front_node();
    void show_preview_piece(const PointChunk& piece);

    std::shared_ptr<const CloudLodTree> tree_ = std::make_shared<const CloudLodTree>();
    ScenePointStore store_;
    LodPageCache pages_;
    StreamSettings settings_;
    LodSelection selection_;
    Vec3d render_origin_{};
    std::optional<std::pair<std::int32_t, PointChunk>> head_;
    std::deque<std::int32_t> queue_;
    std::unordered_set<std::int32_t> queued_;
    std::unordered_set<std::int32_t> shown_;
    std::unordered_set<std::int32_t> unreadable_;
    std::uint64_t shown_points_ = 0;
    std::uint64_t head_offset_ = 0;
    std::uint64_t skipped_nodes_ = 0;
    bool viewed_ = false;
    // The store holds preview points, to be cleared before anything else goes up.
    bool preview_in_store_ = false;
    bool previewing_ = false;
    bool preview_framed_ = false;
    DeclaredBounds preview_bounds_;
    std::uint64_t preview_points_ = 0;
    double preview_intensity_min_ = 0.0;
    double preview_intensity_range_ = 0.0;
    // The range is the whole cloud's, not the first piece's.
    bool preview_range_final_ = false;
    // The preview's pieces while its intensities may be shaded again, and those still to be.
    std::vector<PointChunk> preview_pieces_;
    std::vector<PointChunk> reshaded_pieces_;
    std::size_t next_reshaded_ = 0;
    std::vector<CloudEdit> edits_;
    FilteredPoints batch_;
    std::vector<float> normalised_;
};

}  // namespace zavrin::desktop
