#include "cloud_edit/resident_cloud_scene.hpp"

#include "cloud_edit/ray_pick.hpp"
#include "cloud_edit/render_origin.hpp"
#include "platform/parallel_work.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

namespace zavrin::desktop {

ResidentCloudScene::~ResidentCloudScene() {
    wait_for_job(true);
}

void ResidentCloudScene::work_on_worker() {
    on_worker_ = true;
    store_.letGoOfHandedPoints();
}

void ResidentCloudScene::run(std::function<void()> work) {
    if (!on_worker_) {
        work();
        return;
    }
    // The future hands a failure of the job to advance_work, on the owner's thread.
    job_ = std::async(std::launch::async, std::move(work));
}

bool ResidentCloudScene::job_running() const {
    return job_.valid() && job_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

bool ResidentCloudScene::work_pending() const {
    return job_.valid() || queued_edits_ || refilter_queued_ || points_wanted();
}

void ResidentCloudScene::wait_for_job(bool cancel) {
    if (!job_.valid()) return;
    if (cancel) cancel_job_ = true;
    yield_job_ = true;
    job_.wait();
    // What went wrong in work now left behind is no longer the owner's concern.
    try {
        job_.get();
    } catch (...) {
    }
    cancel_job_ = false;
    yield_job_ = false;
}

ResidentCloudScene::WorkStep ResidentCloudScene::advance_work() {
    WorkStep step;
    if (job_.valid()) {
        if (job_running()) {
            step.working = true;
            step.progressed = uploaded_ != uploaded_when_advanced_;
            uploaded_when_advanced_ = uploaded_;
            return step;
        }
        try {
            job_.get();
        } catch (const std::exception& e) {
            step.failure = std::string("Unable to show the cloud: ") + e.what();
        } catch (...) {
            step.failure = "Unable to show the cloud";
        }
        yield_job_ = false;
        step.progressed = true;
    }
    uploaded_when_advanced_ = uploaded_;
    if (refilter_queued_) {
        refilter_queued_ = false;
        std::vector<UploadBlock*> all;
        for (UploadBlock& block : blocks_) all.push_back(&block);
        run([this, all = std::move(all)] { refilter(all); });
    } else if (queued_edits_) {
        QueuedEdits queued = std::move(*queued_edits_);
        queued_edits_.reset();
        apply_edits(std::move(queued.edits), std::move(queued.known));
    } else if (points_wanted()) {
        run([this, wanted = store_.wantedChunks()] { remake(wanted); });
    } else if (upload_room() > 0) {
        run([this] { upload_on_worker(); });
    }
    step.progressed = step.progressed || job_.valid();
    step.working = job_.valid() || uploading();
    return step;
}

void ResidentCloudScene::clear() {
    wait_for_job(true);
    queued_edits_.reset();
    refilter_queued_ = false;
    edits_.clear();
    known_.reset();
    can_restore_ = false;
    store_.clear();
    document_.reset();
    arriving_.reset();
    first_pass_points_ = 0;
    indexed_ = false;
    default_shade_ = 2;
    uploaded_ = 0;
    intensity_scale_ = 0.0f;
    pick_index_.clear();
    passes_.clear();
    blocks_.clear();
    bounds_ = LodBounds{};
    render_origin_ = {0, 0, 0};
}

void ResidentCloudScene::attach(CloudDocument document) {
    wait_for_job(true);
    queued_edits_.reset();
    refilter_queued_ = false;
    edits_.clear();
    known_.reset();
    can_restore_ = false;
    store_.clear();
    document_.reset();
    arriving_.reset();
    document_.emplace(std::move(document));
    uploaded_ = 0;
    intensity_scale_ = 0.0f;
    prepare();
}

namespace {

// Whether a column's values differ over the block heads of a cloud still arriving: a column
// whose every value is the same (intensities all 0, every point white) shades the whole cloud in
// one colour.
template <typename Column>
bool varies_in_heads(const Column& column, const ArrivingCloud& cloud) {
    if (column.empty() || cloud.block_count() == 0) return false;
    const auto first = column[cloud.block_at(0).first];
    for (std::size_t b = 0; b < cloud.block_count(); ++b) {
        const ArrivingCloud::Block& block = cloud.block_at(b);
        for (std::uint64_t i = block.first; i < block.first + block.head; ++i) {
            if (column[i] != first) return true;
        }
    }
    return false;
}

float largest_intensity(const IntensityColumn& intensities, std::uint64_t first, std::uint64_t count) {
    float m = 0.0f;
    for (std::uint64_t i = first; i < first + count; ++i) m = std::max(m, intensities[i]);
    return m;
}

// The first colouring that tells points apart: colour, then intensity, else height. The document's
// check found which vary, so the GUI thread need not look at every point again.
int shade_for(const CloudColumnFacts& facts) {
    return facts.colours_vary ? 0 : facts.intensities_vary ? 1 : 2;
}

// Intensities in 0..1 stay as they are; larger ranges such as 16-bit values are brought into 0..1.
float intensity_scale_for(float largest) {
    return largest > 1.0f ? 1.0f / largest : 1.0f;
}

}  // namespace

void ResidentCloudScene::attach_arriving(std::shared_ptr<const ArrivingCloud> cloud) {
    clear();
    if (cloud == nullptr || cloud->point_count() == 0 || !cloud->heads_arrived()) return;
    arriving_ = std::move(cloud);
    const ArrivingCloud& c = *arriving_;
    const CloudDocumentParts& columns = c.columns();
    plan_arriving_passes();
    default_shade_ = varies_in_heads(columns.colours, c)       ? 0
                     : varies_in_heads(columns.intensities, c) ? 1
                                                               : 2;
    LodBounds heads;
    for (std::size_t b = 0; b < c.block_count(); ++b) {
        const ArrivingCloud::Block& block = c.block_at(b);
        for (std::uint64_t i = block.first; i < block.first + block.head; ++i) {
            for (std::size_t a = 0; a < 3; ++a) {
                const double v = columns.positions[i][a];
                if (!std::isfinite(v)) continue;
                heads.min[a] = std::min(heads.min[a], v);
                heads.max[a] = std::max(heads.max[a], v);
            }
        }
    }
    bounds_ = heads;
    derive_from_points(bounds_.min, bounds_.max);
}

bool ResidentCloudScene::finish_arriving(CloudDocument&& document) {
    if (!arriving_ || document.positions.size() != arriving_->point_count()) return false;
    // An upload job reads the arriving columns and stops at its next block.
    wait_for_job(false);
    arriving_.reset();
    document_.emplace(std::move(document));
    const CloudDocument& doc = *document_;
    default_shade_ = shade_for(doc.facts);
    bounds_.min = doc.bounds_min;
    bounds_.max = doc.bounds_max;
    // The render origin stays where the heads put it: the points on screen are relative to it.
    const Vec3d origin = render_origin_;
    derive_from_points(bounds_.min, bounds_.max);
    render_origin_ = origin;
    // The rest of a block may hold a brighter point than any head: what is on screen was scaled
    // by too large a factor and goes up again.
    if (intensity_scale_ > 0.0f && !doc.intensities.empty()) {
        const float scale = intensity_scale_for(doc.facts.largest_intensity);
        if (scale != intensity_scale_) {
            intensity_scale_ = scale;
            can_restore_ = false;
            if (on_worker_) {
                refilter_queued_ = true;
            } else {
                std::vector<UploadBlock*> all;
                for (UploadBlock& block : blocks_) all.push_back(&block);
                refilter(all);
            }
        }
    }
    return true;
}

void ResidentCloudScene::derive_from_points(const Vec3d& min, const Vec3d& max) {
    render_origin_ = render_origin_for(min, max);
    double diagonal_sq = 0.0;
    for (std::size_t a = 0; a < 3; ++a) diagonal_sq += (max[a] - min[a]) * (max[a] - min[a]);
    pick_radius_ = std::clamp(0.001 * std::sqrt(diagonal_sq), 0.02, 2.0);
    if (!std::isfinite(pick_radius_)) pick_radius_ = 2.0;
    voxel_size_ = 2 * pick_radius_;
}

void ResidentCloudScene::prepare() {
    pick_index_.clear();
    blocks_.clear();
    default_shade_ = 2;
    plan_passes();
    if (!document_) return;
    default_shade_ = shade_for(document_->facts);
    bounds_.min = document_->bounds_min;
    bounds_.max = document_->bounds_max;
    derive_from_points(bounds_.min, bounds_.max);
    if (indexed_) {
        pick_index_.max_load_factor(1.0f);
        pick_index_.reserve(document_->positions.size());
    }
}

std::uint64_t ResidentCloudScene::point_count() const {
    return document_ ? document_->positions.size() : arriving_ ? arriving_->point_count() : 0;
}

bool ResidentCloudScene::uploading() const {
    return holds_cloud() && uploaded_ < point_count();
}

bool ResidentCloudScene::measurement_available() const {
    return document_ && !uploading() && indexed_;
}

int ResidentCloudScene::default_shade() const {
    return default_shade_;
}

void ResidentCloudScene::plan_passes() {
    passes_.clear();
    first_pass_points_ = 0;
    indexed_ = false;
    const std::uint64_t count = document_ ? document_->positions.size() : 0;
    if (count == 0) return;
    // A large cloud goes up in two passes: every sixteenth point first, then the others in file
    // order. The first frames show the whole cloud thinned, not the first part of the file whole,
    // and the second pass still reads the document front to back. Small clouds keep the file
    // order, which their pick index relies on.
    if (count <= pick_index_limit) {
        passes_.push_back({0, count, 1, 0});
        indexed_ = true;
        return;
    }
    const std::uint64_t sampled = (count + preview_stride - 1) / preview_stride;
    passes_.push_back({0, sampled, preview_stride, 0});
    passes_.push_back({sampled, count - sampled, 0, 0});
}

// The first view is every preview_stride-th point of every block's head: a little of every part
// of the file, so of the whole cloud, and few enough points that a software rasteriser draws the
// first frame at once. The rest of each block follows in file order: the other points of its
// head, then its tail.
void ResidentCloudScene::plan_arriving_passes() {
    passes_.clear();
    std::uint64_t start = 0;
    const auto add = [&](std::uint64_t size, std::uint64_t stride, std::uint64_t origin) {
        if (size == 0) return;
        passes_.push_back({start, size, stride, origin});
        start += size;
    };
    const ArrivingCloud& cloud = *arriving_;
    const auto viewed = [](const ArrivingCloud::Block& block) {
        return (block.head + preview_stride - 1) / preview_stride;
    };
    for (std::size_t b = 0; b < cloud.block_count(); ++b) {
        const ArrivingCloud::Block& block = cloud.block_at(b);
        add(viewed(block), preview_stride, block.first);
    }
    first_pass_points_ = start;
    for (std::size_t b = 0; b < cloud.block_count(); ++b) {
        const ArrivingCloud::Block& block = cloud.block_at(b);
        add(block.head - viewed(block), 0, block.first);
        add(block.count - block.head, 1, block.first + block.head);
    }
}

const ResidentCloudScene::UploadPass& ResidentCloudScene::pass_at(std::uint64_t position) const {
    return *(std::upper_bound(passes_.begin(), passes_.end(), position,
                              [](std::uint64_t p, const UploadPass& q) { return p < q.start; }) -
             1);
}

std::uint64_t ResidentCloudScene::document_index(const UploadPass& pass, std::uint64_t position) {
    const std::uint64_t q = position - pass.start;
    if (pass.stride > 0) return pass.origin + q * pass.stride;
    // The points the sampled pass left: all but every preview_stride-th.
    return pass.origin + (q / (preview_stride - 1)) * preview_stride + q % (preview_stride - 1) + 1;
}

void ResidentCloudScene::index_block(const UploadBlock& block, BlockBuffers& buffers) const {
    const std::size_t n = static_cast<std::size_t>(block.count);
    buffers.indices.resize(n);
    // A block may run on from one pass into the next ones.
    const UploadPass* pass = &pass_at(block.first);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t position = block.first + i;
        while (position >= pass->start + pass->size) ++pass;
        buffers.indices[i] = document_index(*pass, position);
    }
}

void ResidentCloudScene::filter_block(const UploadBlock& block, BlockBuffers& buffers) const {
    index_block(block, buffers);
    if (document_) {
        filter_from(*document_, buffers);
    } else if (arriving_) {
        filter_from(arriving_->columns(), buffers);
    }
}

namespace {

// A document's point as the store keeps it, with the edits' outcome for it.
template <typename Columns>
class ScenePointMaker {
public:
    ScenePointMaker(const Columns& doc, const Vec3d& origin, float intensity_scale)
        : doc_(doc),
          origin_(origin),
          intensity_scale_(intensity_scale),
          has_intensity_(!doc.intensities.empty()),
          has_colour_(!doc.colours.empty()),
          has_class_(!doc.classes.empty()),
          has_return_(!doc.returns.empty()) {}

    ScenePoint operator()(std::uint64_t i, const EditOutcome& outcome) const {
        const Vec3d p = doc_.positions[i];
        ScenePoint s;
        s.x = static_cast<float>(p[0] - origin_[0]);
        s.y = static_cast<float>(p[1] - origin_[1]);
        s.z = static_cast<float>(p[2] - origin_[2]);
        s.intensity =
            has_intensity_ ? pack_unit_to_byte(doc_.intensities[i] * intensity_scale_) : no_intensity_;
        if (has_colour_) {
            const Vec3f& c = doc_.colours[i];
            s.r = pack_unit_to_byte(c[0]);
            s.g = pack_unit_to_byte(c[1]);
            s.b = pack_unit_to_byte(c[2]);
        }
        s.time = 0.0f;
        s.classification =
            outcome.classification ? *outcome.classification : (has_class_ ? doc_.classes[i] : 0);
        s.returns = has_return_ ? doc_.returns[i] : 0;
        return s;
    }

private:
    const Columns& doc_;
    Vec3d origin_;
    float intensity_scale_;
    bool has_intensity_, has_colour_, has_class_, has_return_;
    std::uint8_t no_intensity_ = pack_unit_to_byte(0.5);
};

}  // namespace

template <typename Columns>
void ResidentCloudScene::filter_from(const Columns& doc, BlockBuffers& buffers) const {
    // One pass from the document's columns to the store's points: a shuffled cloud's edit
    // filters every block again, and copies of the columns on the way cost more than the test.
    const ScenePointMaker<Columns> make(doc, render_origin_, intensity_scale_);
    const EditEvaluator evaluate(edits_, known_.get(), doc.positions.size());
    std::vector<ScenePoint>& kept = buffers.kept;
    kept.clear();
    kept.reserve(buffers.indices.size());
    buffers.kept_bits.assign(point_bit_words(buffers.indices.size()), 0);
    for (std::size_t q = 0; q < buffers.indices.size(); ++q) {
        const std::uint64_t i = buffers.indices[q];
        // Without edits every point stays as it is; a whole cloud goes through here on opening.
        const EditOutcome outcome = evaluate.empty() ? EditOutcome{} : evaluate(doc.positions[i], i);
        if (!outcome.keep) continue;
        set_point_bit(buffers.kept_bits, q);
        kept.push_back(make(i, outcome));
    }
}

void ResidentCloudScene::restore_block(UploadBlock& block, BlockBuffers& buffers) {
    index_block(block, buffers);
    const std::shared_ptr<const std::vector<ScenePoint>> shown = store_.wholePoints(block.chunk);
    std::uint64_t kept_now = 0;
    for (const std::uint64_t word : block.kept) kept_now += static_cast<std::uint64_t>(std::popcount(word));
    if (!shown || shown->size() != kept_now || block.kept_before.size() != block.kept.size()) {
        refilter_block(block, buffers);
        block.kept_before.clear();
        return;
    }
    // The points the chunk still holds stay as they are; those the undone edit took come back
    // from the document, in their places.
    const CloudDocument& doc = *document_;
    const ScenePointMaker<CloudDocument> make(doc, render_origin_, intensity_scale_);
    const EditEvaluator evaluate(edits_);
    buffers.kept.clear();
    buffers.kept.reserve(buffers.indices.size());
    std::size_t next = 0;
    for (std::size_t q = 0; q < buffers.indices.size(); ++q) {
        if (point_bit(block.kept, q)) {
            buffers.kept.push_back((*shown)[next++]);
        } else if (point_bit(block.kept_before, q)) {
            const std::uint64_t i = buffers.indices[q];
            buffers.kept.push_back(make(i, evaluate(doc.positions[i])));
        }
    }
    store_.replaceChunk(block.chunk, std::move(buffers.kept));
    block.kept.swap(block.kept_before);
    block.kept_before.clear();
}

void ResidentCloudScene::restore() {
    std::vector<UploadBlock*> changed;
    for (UploadBlock& block : blocks_) {
        if (!block.kept_before.empty()) changed.push_back(&block);
    }
    platform::parallel_ranges(changed.size(), 1, [&](std::size_t begin, std::size_t end) {
        BlockBuffers buffers;
        for (std::size_t k = begin; k != end && !cancel_job_.load(); ++k) restore_block(*changed[k], buffers);
    });
}

ResidentCloudScene::UploadBlock* ResidentCloudScene::block_of_chunk(std::uint32_t chunk) {
    // Blocks take their chunks in order, one each.
    if (chunk < blocks_.size() && blocks_[chunk].chunk == chunk) return &blocks_[chunk];
    const auto found = std::find_if(blocks_.begin(), blocks_.end(),
                                    [chunk](const UploadBlock& block) { return block.chunk == chunk; });
    return found != blocks_.end() ? &*found : nullptr;
}

void ResidentCloudScene::remake(const std::vector<std::uint32_t>& chunks) {
    std::vector<UploadBlock*> wanted;
    for (const std::uint32_t chunk : chunks) {
        if (UploadBlock* block = block_of_chunk(chunk)) wanted.push_back(block);
    }
    platform::parallel_ranges(wanted.size(), 1, [&](std::size_t begin, std::size_t end) {
        BlockBuffers buffers;
        for (std::size_t k = begin; k != end && !cancel_job_.load(); ++k) {
            UploadBlock& block = *wanted[k];
            filter_block(block, buffers);
            // The same edits give the same points; should they not, the chunk takes the new ones.
            if (store_.refillChunk(block.chunk, std::move(buffers.kept))) block.kept.swap(buffers.kept_bits);
        }
    });
}

std::uint64_t ResidentCloudScene::upload_room() const {
    if (!uploading()) return 0;
    const std::uint64_t pending = store_.pendingPoints();
    const std::uint64_t room = pending < pending_limit ? pending_limit - pending : 0;
    // While the rest of an arriving cloud is still being read, only the first view goes up: the
    // view then rests and the decoders have the processor to themselves, where every frame of a
    // growing cloud would cost them what a software rasteriser needs. The rest follows once the
    // document comes.
    const std::uint64_t end = arriving_ ? first_pass_points_ : point_count();
    return std::min(end - uploaded_, room);
}

ResidentCloudScene::UploadBlock ResidentCloudScene::make_block(std::uint64_t first, std::uint64_t count,
                                                               BlockBuffers& buffers) const {
    UploadBlock block;
    block.first = first;
    block.count = count;
    filter_block(block, buffers);
    const PositionColumn& positions = document_ ? document_->positions : arriving_->columns().positions;
    const std::vector<std::uint64_t>& indices = buffers.indices;
    const std::size_t run_length = (indices.size() + block_runs - 1) / block_runs;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const Vec3d p = positions[indices[i]];
        LodBounds& run = block.runs[i / run_length];
        for (std::size_t a = 0; a < 3; ++a) {
            run.min[a] = std::min(run.min[a], p[a]);
            run.max[a] = std::max(run.max[a], p[a]);
        }
    }
    return block;
}

void ResidentCloudScene::install_block(UploadBlock&& block, BlockBuffers& buffers) {
    block.chunk = store_.appendChunk(std::move(buffers.kept));
    block.kept = std::move(buffers.kept_bits);
    if (indexed_) {
        // One pass in file order: the block's points are the document's from block.first on.
        const PositionColumn& positions = document_->positions;
        for (std::size_t i = 0; i < buffers.indices.size(); ++i) {
            pick_index_[voxel_key(voxel_size_, positions[buffers.indices[i]])].push_back(
                static_cast<std::uint32_t>(block.first + i));
        }
    }
    const std::uint64_t count = block.count;
    blocks_.push_back(std::move(block));
    // Last, so that an owner that sees the upload complete also sees the pick index whole.
    uploaded_ += count;
}

std::uint64_t ResidentCloudScene::upload_next_batch() {
    const std::uint64_t batch = std::min(batch_limit, upload_room());
    if (batch == 0) return 0;
    if (!(intensity_scale_ > 0.0f)) intensity_scale_ = first_intensity_scale();
    // A block filtered through today's edits only: an undo filters every block again.
    can_restore_ = false;
    install_block(make_block(uploaded_, batch, buffers_), buffers_);
    return batch;
}

void ResidentCloudScene::upload_side_by_side(std::uint64_t total) {
    const std::uint64_t first = uploaded_;
    if (!(intensity_scale_ > 0.0f)) intensity_scale_ = first_intensity_scale();
    can_restore_ = false;
    const std::size_t count = static_cast<std::size_t>((total + batch_limit - 1) / batch_limit);
    std::vector<UploadBlock> made(count);
    std::vector<BlockBuffers> buffers(count);
    platform::parallel_each(count, [&](std::size_t k) {
        if (cancel_job_.load()) return;
        const std::uint64_t start = first + k * batch_limit;
        made[k] = make_block(start, std::min(batch_limit, first + total - start), buffers[k]);
    });
    if (cancel_job_.load()) return;
    // In upload order: a block's place among the chunks is its place in the passes.
    for (std::size_t k = 0; k < count; ++k) install_block(std::move(made[k]), buffers[k]);
}

void ResidentCloudScene::upload_on_worker() {
    // Handed over together: no frame shows part of the first view.
    if (first_pass_uploading()) upload_side_by_side(std::min(first_pass_points_ - uploaded_, upload_room()));
    // The rest a group of blocks at a time, filtered side by side: one thread alone filtering
    // a large cloud kept the renderer waiting for points. A newer request is looked at between
    // groups.
    const std::uint64_t group = upload_group_blocks * batch_limit;
    while (!cancel_job_.load() && !yield_job_.load()) {
        const std::uint64_t room = std::min(group, upload_room());
        if (room == 0) break;
        upload_side_by_side(room);
    }
}

bool ResidentCloudScene::set_edits(std::vector<CloudEdit> edits,
                                   std::shared_ptr<const KnownSelection> known) {
    if (!work_pending()) return apply_edits(std::move(edits), std::move(known));
    // The running job reads the edits it started with: the newest list waits for it.
    const std::vector<CloudEdit>& latest = queued_edits_ ? queued_edits_->edits : edits_;
    const bool differs = !same_edit_list(edits, latest);
    queued_edits_ = QueuedEdits{std::move(edits), std::move(known)};
    yield_job_ = true;
    return differs;
}

bool ResidentCloudScene::apply_edits(std::vector<CloudEdit> edits,
                                     std::shared_ptr<const KnownSelection> known) {
    known_ = std::move(known);
    if (same_edit_list(edits, edits_)) return false;
    // Only the edits past the common beginning of the two lists can change what is shown, and only
    // in the blocks their selections can reach: those are filtered again and replace their chunks
    // in the store, each in one piece, while every other chunk stays as it is on screen.
    std::size_t common = 0;
    while (common < edits.size() && common < edits_.size() && same_edit(edits[common], edits_[common]))
        ++common;
    std::vector<CloudEdit> changed(edits_.begin() + static_cast<std::ptrdiff_t>(common), edits_.end());
    changed.insert(changed.end(), edits.begin() + static_cast<std::ptrdiff_t>(common), edits.end());
    // One more edit that only takes points away, whose points a tally has counted.
    const bool one_removal =
        common == edits_.size() && edits.size() == common + 1 &&
        (edits.back().kind == CloudEditKind::Delete || edits.back().kind == CloudEditKind::KeepOnly) &&
        known_ && document_ && known_->answers_for(edits, document_->positions.size());
    // The undo of the latest thinning: the points it took go back.
    const bool undoes_thinning = can_restore_ && edits.size() + 1 == edits_.size() &&
                                 common == edits.size() && same_edit_list(edits, thinned_from_);
    can_restore_ = false;
    edits_ = std::move(edits);
    if (!document_) return true;
    if (undoes_thinning) {
        run([this] { restore(); });
        return true;
    }
    std::vector<UploadBlock*> reached;
    for (UploadBlock& block : blocks_) {
        if (std::any_of(changed.begin(), changed.end(), [&](const CloudEdit& edit) {
                return std::any_of(block.runs.begin(), block.runs.end(), [&](const LodBounds& run) {
                    return edit_may_change_box(edit, run.min, run.max);
                });
            })) {
            reached.push_back(&block);
        }
    }
    if (one_removal) {
        thinned_from_.assign(edits_.begin(), edits_.end() - 1);
        can_restore_ = true;
        run([this, reached = std::move(reached), known = known_] { thin(reached, edits_.back(), *known); });
    } else {
        run([this, reached = std::move(reached)] { refilter(reached); });
    }
    return true;
}

void ResidentCloudScene::refilter_block(UploadBlock& block, BlockBuffers& buffers) {
    filter_block(block, buffers);
    store_.replaceChunk(block.chunk, std::move(buffers.kept));
    block.kept.swap(buffers.kept_bits);
}

void ResidentCloudScene::refilter(const std::vector<UploadBlock*>& reached) {
    // The blocks are filtered side by side; the store takes each replacement under its own lock.
    platform::parallel_ranges(reached.size(), 1, [&](std::size_t begin, std::size_t end) {
        BlockBuffers buffers;
        for (std::size_t k = begin; k != end && !cancel_job_.load(); ++k)
            refilter_block(*reached[k], buffers);
    });
}

void ResidentCloudScene::mark_removed(const UploadBlock& block, bool removes_selected,
                                      const KnownSelection& known, BlockBuffers& buffers) const {
    index_block(block, buffers);
    buffers.removed.clear();
    buffers.kept_bits = block.kept;
    buffers.kept_bits.resize(point_bit_words(buffers.indices.size()), 0);
    // The chunk holds the block's kept points in order: the place of each is the number of kept
    // points before it.
    std::uint32_t place = 0;
    for (std::size_t q = 0; q < buffers.indices.size(); ++q) {
        if (!point_bit(buffers.kept_bits, q)) continue;
        if (known.holds(buffers.indices[q]) == removes_selected) {
            buffers.removed.push_back(place);
            clear_point_bit(buffers.kept_bits, q);
        }
        ++place;
    }
}

void ResidentCloudScene::thin(const std::vector<UploadBlock*>& reached, const CloudEdit& added,
                              const KnownSelection& known) {
    const bool removes_selected = added.kind == CloudEditKind::Delete;
    // Each chunk remembers what it held before, for an undo; those not reached stay as they are.
    for (UploadBlock& block : blocks_) block.kept_before.clear();
    platform::parallel_ranges(reached.size(), 1, [&](std::size_t begin, std::size_t end) {
        BlockBuffers buffers;
        for (std::size_t k = begin; k != end && !cancel_job_.load(); ++k) {
            UploadBlock& block = *reached[k];
            mark_removed(block, removes_selected, known, buffers);
            if (buffers.removed.empty()) continue;
            if (store_.thinChunk(block.chunk, buffers.removed)) {
                block.kept.swap(buffers.kept_bits);
            } else {
                refilter_block(block, buffers);
            }
            // Either way the buffers now hold what the block kept before.
            block.kept_before = std::move(buffers.kept_bits);
        }
    });
}

float ResidentCloudScene::first_intensity_scale() const {
    if (document_) {
        const CloudDocument& doc = *document_;
        return doc.intensities.empty() ? 0.0f : intensity_scale_for(doc.facts.largest_intensity);
    }
    // A cloud still arriving is scaled by its heads until the whole is known.
    const IntensityColumn& v = arriving_->columns().intensities;
    if (v.empty()) return 0.0f;
    float m = 0.0f;
    for (std::size_t b = 0; b < arriving_->block_count(); ++b) {
        const ArrivingCloud::Block& block = arriving_->block_at(b);
        m = std::max(m, largest_intensity(v, block.first, block.head));
    }
    return intensity_scale_for(m);
}

namespace {

bool clip_to_box(const PickRay& ray, const Vec3d& lo, const Vec3d& hi, double& t_near, double& t_far) {
    t_near = 0.0;
    t_far = std::numeric_limits<double>::infinity();
    for (std::size_t a = 0; a < 3; ++a) {
        if (std::abs(ray.direction[a]) < 1e-12) {
            if (ray.origin[a] < lo[a] || ray.origin[a] > hi[a]) return false;
            continue;
        }
        double t1 = (lo[a] - ray.origin[a]) / ray.direction[a];
        double t2 = (hi[a] - ray.origin[a]) / ray.direction[a];
        if (t1 > t2) std::swap(t1, t2);
        t_near = std::max(t_near, t1);
        t_far = std::min(t_far, t2);
    }
    return t_near <= t_far && t_far >= 0.0;
}

bool add_offset(std::int64_t base, int offset, std::int64_t& out) {
    return !__builtin_add_overflow(base, static_cast<std::int64_t>(offset), &out);
}

}  // namespace

std::optional<std::uint64_t> ResidentCloudScene::pick(const Vec3d& ray_origin, const Vec3d& ray_direction,
                                                      const PickCone& cone, const CropBox& crop) const {
    if (!measurement_available()) return std::nullopt;
    const auto ray = make_pick_ray(render_origin_, ray_origin, ray_direction);
    if (!ray) return std::nullopt;
    // No point of the cloud lies further from the ray's origin than `farthest`.
    double centre_sq = 0.0, half_sq = 0.0;
    for (std::size_t a = 0; a < 3; ++a) {
        const double centre = 0.5 * (bounds_.min[a] + bounds_.max[a]);
        centre_sq += (centre - ray->origin[a]) * (centre - ray->origin[a]);
        half_sq += 0.25 * (bounds_.max[a] - bounds_.min[a]) * (bounds_.max[a] - bounds_.min[a]);
    }
    const double farthest = std::sqrt(centre_sq) + std::sqrt(half_sq);
    const double reach = std::max(pick_radius_, cone.at(farthest));
    Vec3d lo = bounds_.min, hi = bounds_.max;
    for (std::size_t a = 0; a < 3; ++a) {
        lo[a] -= reach;
        hi[a] += reach;
    }
    double t_near = 0, t_far = 0;
    if (!clip_to_box(*ray, lo, hi, t_near, t_far)) return std::nullopt;
    // A pointer wider than the index's cells (a zoomed-out view) is answered point by point.
    if (cone.at(std::max(t_far, 0.0)) > pick_radius_) return pick_in_cone(*ray, cone, crop);
    const double span = (t_far - t_near) / voxel_size_;
    const std::uint64_t n = std::clamp<double>(std::ceil(span) + 1, 1.0, 65'536.0);
    const double step = n >= 2 ? (t_far - t_near) / static_cast<double>(n - 1) : 0.0;
    const double radius_sq = pick_radius_ * pick_radius_;
    const CloudDocument& doc = *document_;
    double best = std::numeric_limits<double>::infinity();
    std::optional<std::uint64_t> hit;
    for (std::uint64_t s = 0; s < n; ++s) {
        const double t_sample = t_near + static_cast<double>(s) * step;
        const Vec3d sample{ray->origin[0] + t_sample * ray->direction[0],
                           ray->origin[1] + t_sample * ray->direction[1],
                           ray->origin[2] + t_sample * ray->direction[2]};
        const VoxelKey centre = voxel_key(voxel_size_, sample);
        for (int dz = -1; dz <= 1; ++dz) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    VoxelKey key;
                    if (!add_offset(centre.x, dx, key.x) || !add_offset(centre.y, dy, key.y) ||
                        !add_offset(centre.z, dz, key.z)) {
                        continue;
                    }
                    const auto found = pick_index_.find(key);
                    if (found == pick_index_.end()) continue;
                    for (std::uint32_t index : found->second) {
                        const Vec3d p = doc.positions[index];
                        double t = 0, off_sq = 0;
                        ray_distance(*ray, p, t, off_sq);
                        if (t < 0.0 || t >= best || off_sq > radius_sq || !crop.contains(p)) continue;
                        if (!evaluate_edits(edits_, p).keep) continue;
                        best = t;
                        hit = index;
                    }
                }
            }
        }
    }
    return hit;
}

std::optional<std::uint64_t> ResidentCloudScene::pick_in_cone(const PickRay& ray, const PickCone& cone,
                                                              const CropBox& crop) const {
    const CloudDocument& doc = *document_;
    double best = std::numeric_limits<double>::infinity();
    std::optional<std::uint64_t> hit;
    for (std::size_t i = 0; i < doc.positions.size(); ++i) {
        const Vec3d p = doc.positions[i];
        double t = 0, off_sq = 0;
        ray_distance(ray, p, t, off_sq);
        if (t < 0.0 || t >= best) continue;
        const double reach = std::max(pick_radius_, cone.at(t));
        if (off_sq > reach * reach || !crop.contains(p)) continue;
        if (!evaluate_edits(edits_, p).keep) continue;
        best = t;
        hit = i;
    }
    return hit;
}

std::optional<Vec3d> ResidentCloudScene::pick_render_point(const Vec3d& ray_origin,
                                                           const Vec3d& ray_direction, const PickCone& cone,
                                                           const CropBox& crop) const {
    const auto index = pick(ray_origin, ray_direction, cone, crop);
    if (!index) return std::nullopt;
    const Vec3d p = document_->positions[*index];
    return Vec3d{p[0] - render_origin_[0], p[1] - render_origin_[1], p[2] - render_origin_[2]};
}

}  // namespace zavrin::desktop
