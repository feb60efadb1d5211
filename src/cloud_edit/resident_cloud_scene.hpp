#pragma once

#include "cloud_edit/arriving_cloud.hpp"
#include "cloud_edit/cloud_document.hpp"
#include "cloud_edit/cloud_edit_ops.hpp"
#include "cloud_edit/crop_box.hpp"
#include "cloud_edit/ray_pick.hpp"
#include "scene/scene_point_store.hpp"
#include "viewer_cache/lod_cache_reader.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zavrin::desktop {

// Shows a cloud held whole in memory: uploads it through the edit list in blocks, one store chunk
// each, and picks the nearest kept point along a ray (clouds of at most 1,000,000 points). A new
// edit list filters again only the blocks whose points it can change and replaces their chunks.
// A cloud still being read (an ArrivingCloud) is shown thinned from the heads of its blocks on,
// and whole once the read is done and its document comes.
//
// By default every call does its work before it returns. With work on a worker thread (see
// work_on_worker) the upload and the filtering after new edits run there, one job at a time, and
// the owner's thread only starts and collects them in advance_work: a window that owns the scene
// stays responsive while a large cloud is filtered.
class ResidentCloudScene {
public:
    // A block fills one chunk of the store.
    static constexpr std::uint64_t batch_limit = ScenePointStore::chunk_point_limit;
    // What may wait for the renderer: a few of its hand-overs, so that the upload keeps ahead of
    // it without outrunning it by the whole cloud.
    static constexpr std::uint64_t pending_limit = 8'000'000;
    static constexpr std::uint64_t pick_index_limit = 1'000'000;
    // The first pass of a large cloud takes every this-many-th point.
    static constexpr std::uint64_t preview_stride = 16;
    // Blocks filtered side by side on the worker before they go to the store together.
    static constexpr std::uint64_t upload_group_blocks = 16;

    ResidentCloudScene() = default;
    ~ResidentCloudScene();
    ResidentCloudScene(const ResidentCloudScene&) = delete;
    ResidentCloudScene& operator=(const ResidentCloudScene&) = delete;

    // From now on upload_next_batch is not called by the owner, and set_edits only asks for the
    // work: advance_work, called on every tick, does it on a worker thread. The store then keeps
    // no copy of the points it has handed to the renderer: a renderer that starts over waits for
    // them (points_wanted), and advance_work makes them again from the document.
    void work_on_worker();
    struct WorkStep {
        bool working = false;     // more to do: call again
        bool progressed = false;  // a job finished or started since the last call
        std::string failure;      // the operator's sentence of a job that failed
    };
    // Collects a finished job and starts the next: edits asked for meanwhile first, then the
    // points a renderer waits for, then the next blocks of the upload.
    WorkStep advance_work();
    // A job runs on the worker, or edits or a renderer wait for one.
    bool work_pending() const;
    // A renderer waits for points the store let go (lock-free): the owner calls advance_work.
    bool points_wanted() const { return store_.pointsWanted(); }

    void clear();
    void attach(CloudDocument document);
    // Shows a cloud whose block heads have arrived; the rest goes up once the document comes.
    // The heads give the render origin and, until then, the bounds.
    void attach_arriving(std::shared_ptr<const ArrivingCloud> cloud);
    // The arriving cloud's document once its read is done: what is on screen stays, the rest
    // goes up from it. False, with nothing changed, when no cloud is arriving or the document
    // holds another number of points.
    bool finish_arriving(CloudDocument&& document);
    bool arriving() const { return arriving_ != nullptr; }
    // A document, or a cloud still arriving, is shown.
    bool holds_cloud() const { return document_ || arriving_; }
    // Whether the first view of an arriving cloud is still going up: the owner lets it go up
    // whole before a frame shows it, so that the first view is the whole cloud thinned.
    bool first_pass_uploading() const { return holds_cloud() && uploaded_ < first_pass_points_; }
    // `known` may answer for the new list's last edit (see KnownSelection): its points are then
    // not tested against that edit's selection again.
    bool set_edits(std::vector<CloudEdit> edits, std::shared_ptr<const KnownSelection> known = {});
    std::uint64_t upload_next_batch();
    bool uploading() const;
    bool measurement_available() const;
    int default_shade() const;
    // The nearest kept point along the ray within the scene's own radius, or within `cone` where
    // that reaches further, inside `crop` (source coordinates).
    std::optional<std::uint64_t> pick(const Vec3d& ray_origin, const Vec3d& ray_direction,
                                      const PickCone& cone = {}, const CropBox& crop = {}) const;
    std::optional<Vec3d> pick_render_point(const Vec3d& ray_origin, const Vec3d& ray_direction,
                                           const PickCone& cone = {}, const CropBox& crop = {}) const;

    const std::optional<CloudDocument>& document() const { return document_; }
    ScenePointStore& store() { return store_; }
    const Vec3d& render_origin() const { return render_origin_; }
    std::uint64_t uploaded() const { return uploaded_; }
    // The document's points, or those of the cloud still arriving.
    std::uint64_t point_count() const;
    const LodBounds& bounds() const { return bounds_; }
    double pick_radius() const { return pick_radius_; }
    double voxel_size() const { return voxel_size_; }
    const std::vector<CloudEdit>& edits() const { return edits_; }

private:
    // Upload positions start .. start + size - 1: the document's points origin, origin + stride,
    // origin + 2 x stride, ...; stride 0 stands for the points a sampled pass left, in file order,
    // from origin on. The passes of an arriving cloud each lie in one of its blocks.
    struct UploadPass {
        std::uint64_t start = 0, size = 0, stride = 1, origin = 0;
    };
    // Consecutive upload positions of one pass, held by one chunk of the store.
    // A block's points in this many runs of equal length, each with its own bounds: a block of a
    // shuffled or strip-ordered file spans far more than its points cover, and an edit filters
    // again only the blocks one of whose runs it can reach.
    static constexpr std::size_t block_runs = 16;
    struct UploadBlock {
        std::uint64_t first = 0, count = 0;
        std::uint32_t chunk = 0;
        std::array<LodBounds, block_runs> runs;  // source coordinates of all its points, kept or not
        // Bit q: the block's point q is kept by the current edits, so its chunk holds it.
        PointBits kept;
        // What it kept before the latest thinning reached it; empty when that left it alone.
        PointBits kept_before;
    };
    void prepare();
    // What prepare derives from the points: shading, origin, pick radius.
    void derive_from_points(const Vec3d& min, const Vec3d& max);
    void plan_passes();
    void plan_arriving_passes();
    const UploadPass& pass_at(std::uint64_t upload_position) const;
    static std::uint64_t document_index(const UploadPass& pass, std::uint64_t upload_position);
    // A block's points: where they are in the document, and those the edits keep, as the store
    // keeps them.
    struct BlockBuffers {
        std::vector<std::uint64_t> indices;
        std::vector<ScenePoint> kept;
        PointBits kept_bits;                 // as UploadBlock::kept
        std::vector<std::uint32_t> removed;  // places in the chunk, for a thinning
    };
    void index_block(const UploadBlock& block, BlockBuffers& buffers) const;
    // The block's points through the current edits into buffers.kept.
    void filter_block(const UploadBlock& block, BlockBuffers& buffers) const;
    template <typename Columns>
    void filter_from(const Columns& columns, BlockBuffers& buffers) const;
    // Filters the blocks again and replaces their chunks, side by side.
    void refilter(const std::vector<UploadBlock*>& blocks);
    void refilter_block(UploadBlock& block, BlockBuffers& buffers);
    // Into buffers.removed, the places in the block's chunk of the points an edit that removes
    // the selected points (or those not selected) takes away, by `known`; buffers.kept_bits
    // becomes what the block keeps after it.
    void mark_removed(const UploadBlock& block, bool removes_selected, const KnownSelection& known,
                      BlockBuffers& buffers) const;
    // The undo of the latest thinning: each chunk it reached takes back the points it lost, made
    // again from the document, and keeps the others as they are.
    void restore();
    void restore_block(UploadBlock& block, BlockBuffers& buffers);
    // The points of the chunks a renderer waits for, made again through the current edits.
    void remake(const std::vector<std::uint32_t>& chunks);
    UploadBlock* block_of_chunk(std::uint32_t chunk);
    // One edit that only removes points, `added`, went on top of the edits the blocks were
    // filtered through, and `known` answers for it: each chunk loses the points it takes, without
    // the others being filtered again. A chunk the store cannot thin is filtered again.
    void thin(const std::vector<UploadBlock*>& blocks, const CloudEdit& added, const KnownSelection& known);
    // The factor that brings intensities into 0..1; 0 without intensities.
    float first_intensity_scale() const;
    // Runs the work on the worker when work_on_worker was called, else at once.
    void run(std::function<void()> work);
    bool job_running() const;
    // Waits for the running job; `cancel` makes it stop after its current block, leaving the
    // blocks part done (only for a scene about to be emptied).
    void wait_for_job(bool cancel);
    bool apply_edits(std::vector<CloudEdit> edits, std::shared_ptr<const KnownSelection> known);
    // The upload on the worker: the first view of an arriving cloud filtered side by side and
    // handed to the store together, then the rest a group of blocks at a time until a newer
    // request comes.
    void upload_on_worker();
    // The next `total` upload positions, made into blocks side by side and handed to the store in
    // order.
    void upload_side_by_side(std::uint64_t total);
    // The next block's points through the edits, with the bounds of its runs.
    UploadBlock make_block(std::uint64_t first, std::uint64_t count, BlockBuffers& buffers) const;
    void install_block(UploadBlock&& block, BlockBuffers& buffers);
    std::uint64_t upload_room() const;
    std::optional<std::uint64_t> pick_in_cone(const PickRay& ray, const PickCone& cone,
                                              const CropBox& crop) const;

    bool on_worker_ = false;
    std::future<void> job_;
    std::atomic<bool> cancel_job_{false};
    std::atomic<bool> yield_job_{false};  // an upload job stops at its next block
    struct QueuedEdits {
        std::vector<CloudEdit> edits;
        std::shared_ptr<const KnownSelection> known;
    };
    std::optional<QueuedEdits> queued_edits_;
    bool refilter_queued_ = false;  // every block again, for a new intensity scale
    std::uint64_t uploaded_when_advanced_ = 0;

    std::optional<CloudDocument> document_;
    std::shared_ptr<const ArrivingCloud> arriving_;  // set while the cloud is still being read
    std::uint64_t first_pass_points_ = 0;
    bool indexed_ = false;  // uploaded in file order, into the pick index
    ScenePointStore store_;
    Vec3d render_origin_{};
    std::vector<CloudEdit> edits_;
    std::shared_ptr<const KnownSelection> known_;  // given with the edits, for the document
    // The edit list the latest thinning started from, while undoing it can put its points back.
    std::vector<CloudEdit> thinned_from_;
    bool can_restore_ = false;
    BlockBuffers buffers_;
    std::vector<UploadPass> passes_;
    std::vector<UploadBlock> blocks_;
    // Read by the owner while a job on the worker adds to it.
    std::atomic<std::uint64_t> uploaded_{0};
    float intensity_scale_ = 0.0f;
    int default_shade_ = 2;  // 0 colour, 1 intensity, 2 height
    LodBounds bounds_;
    double pick_radius_ = 0.02;
    double voxel_size_ = 0.04;
    std::unordered_map<VoxelKey, std::vector<std::uint32_t>, VoxelKeyHash> pick_index_;
};

}  // namespace zavrin::desktop
