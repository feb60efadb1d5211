/*
 * Shows a cloud too large to hold whole by streaming the nodes of its level-of-detail tree that
 * suit the current view. A view request picks nodes and queues them; time-limited slices then read
 * pages and upload the front node's points in batches, through the edits, to the store. Pages are
 * kept unedited in a cache, so new edits or a new view can show them again without reading, and
 * picking and counting work from the same pages. Before the tree comes, a preview can fill the
 * store, and it stays until the first batch replaces it.
 */
#include "cloud_edit/streamed_cloud_scene.hpp"

#include "cloud_edit/ray_pick.hpp"
#include "cloud_edit/render_origin.hpp"

#include <algorithm>
#include <limits>

namespace zavrin::desktop {

namespace {

// The span intensities are scaled over, never zero: the preview's and the levels' alike.
double intensity_span(double least, double most) {
    // The floor keeps the division in unit_intensity defined when the intensities are equal: each
    // then gives 0 / 1e-9 = 0.
    return std::max(1e-9, most - least);
}

// An intensity in 0..1 of the range from `least`: the preview's and the levels' alike, so that one
// value shades the same in both.
float unit_intensity(float value, double least, double range) {
    // With a least value of 100 and a range of 400, an intensity of 300 gives 200 / 400 = 0.5.
    return (value - static_cast<float>(least)) / static_cast<float>(range);
}

}  // namespace

void StreamedCloudScene::clear() {
    reset(false);
}

// Forgets the cloud, the preview's bookkeeping and the edits, so edits must be set again after an
// attach. With `keep_preview` the preview's points stay in the store although previewing ends. The
// settings are left as they are.
void StreamedCloudScene::reset(bool keep_preview) {
    if (!keep_preview || !preview_in_store_) clear_store();
    previewing_ = false;
    preview_framed_ = false;
    preview_bounds_ = DeclaredBounds{};
    preview_points_ = 0;
    preview_range_final_ = false;
    preview_pieces_.clear();
    reshaded_pieces_.clear();
    next_reshaded_ = 0;
    pages_.clear();
    // An empty tree rather than a null pointer: the other methods read tree_->is_open without a
    // null check.
    tree_ = std::make_shared<const CloudLodTree>();
    selection_ = LodSelection{};
    head_.reset();
    queue_.clear();
    queued_.clear();
    shown_.clear();
    unreadable_.clear();
    shown_points_ = 0;
    head_offset_ = 0;
    skipped_nodes_ = 0;
    viewed_ = false;
    render_origin_ = {0, 0, 0};
    edits_.clear();
}

void StreamedCloudScene::attach(CloudLodTree tree, const StreamSettings& settings) {
    attach(std::make_shared<const CloudLodTree>(std::move(tree)), settings);
}

// The order matters: reset drops the pieces still to be reshaded and zeroes the render origin, so
// the reshading is finished and the origin saved before it. A null or unopened tree takes the
// preview off the screen.
void StreamedCloudScene::attach(std::shared_ptr<const CloudLodTree> tree, const StreamSettings& settings) {
    // A preview kept on show is shown whole.
    reshade_preview(std::chrono::steady_clock::time_point::max());
    const Vec3d preview_origin = render_origin_;
    reset(tree && tree->is_open);
    if (tree) tree_ = std::move(tree);
    set_display_lod(settings);
    if (tree_->is_open) render_origin_ = render_origin_for(tree_->bounds.min, tree_->bounds.max);
    // Preview points about another origin would be drawn out of place.
    if (preview_in_store_ && render_origin_ != preview_origin) clear_store();
}

void StreamedCloudScene::clear_store() {
    store_.clear();
    preview_in_store_ = false;
}

// Without declared bounds the preview stays unframed, and the first piece with points sets the
// bounds and origin.
void StreamedCloudScene::begin_preview(const std::optional<DeclaredBounds>& bounds) {
    clear();
    previewing_ = true;
    if (!bounds) return;
    preview_bounds_ = *bounds;
    preview_framed_ = true;
    render_origin_ = render_origin_for(bounds->min, bounds->max);
}

void StreamedCloudScene::add_preview_points(const PointChunk& piece) {
    const std::size_t count = piece.positions.size();
    if (!previewing_ || count == 0) return;
    // Done for one piece at most: points already in the store are relative to this origin, so
    // later pieces that reach beyond the bounds must not move it.
    if (!preview_framed_) {
        preview_bounds_ = {piece.positions.front(), piece.positions.front()};
        for (const Vec3d& p : piece.positions) {
            for (std::size_t axis = 0; axis < 3; ++axis) {
                preview_bounds_.min[axis] = std::min(preview_bounds_.min[axis], p[axis]);
                preview_bounds_.max[axis] = std::max(preview_bounds_.max[axis], p[axis]);
            }
        }
        preview_framed_ = true;
        render_origin_ = render_origin_for(preview_bounds_.min, preview_bounds_.max);
    }
    // The cloud's intensity range is known only once the first pass ends; the first piece's
    // stands in for it, so later pieces shade as the first did, until the whole range comes.
    if (piece.intensities.size() == count && preview_points_ == 0 && !preview_range_final_) {
        const auto [least, most] = std::minmax_element(piece.intensities.begin(), piece.intensities.end());
        preview_intensity_min_ = *least;
        preview_intensity_range_ = intensity_span(*least, *most);
    }
    show_preview_piece(piece);
    // Kept so that the piece can be shaded again; once the final range is known, new pieces are
    // shaded with it straight away.
    if (!preview_range_final_) preview_pieces_.push_back(piece);
    preview_points_ += count;
}

// Sends one piece to the store with no edits applied. An attribute column without exactly one
// value per point is passed as empty, since its values could not be matched to points.
void StreamedCloudScene::show_preview_piece(const PointChunk& piece) {
    const std::size_t count = piece.positions.size();
    std::span<const float> intensities;
    if (piece.intensities.size() == count) {
        normalised_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            normalised_[i] =
                unit_intensity(piece.intensities[i], preview_intensity_min_, preview_intensity_range_);
        }
        intensities = normalised_;
    }
    const auto column = [count](const auto& values) {
        using T = typename std::decay_t<decltype(values)>::value_type;
        return values.size() == count ? std::span<const T>(values) : std::span<const T>();
    };
    filter_points_through_edits({}, piece.positions, intensities, column(piece.colours),
                                column(piece.classes), column(piece.returns), render_origin_, batch_);
    store_.appendBatch(batch_.positions, batch_.intensities, 0.0, batch_.colours, batch_.classes,
                       batch_.returns);
    preview_in_store_ = true;
}

// Takes the whole cloud's range once; later calls do nothing. The pieces shown so far are handed
// to reshade_preview, or simply dropped when the first piece's range was already the right one.
void StreamedCloudScene::scale_preview_intensities(double least, double most) {
    if (!previewing_ || preview_range_final_) return;
    preview_range_final_ = true;
    // As the levels scale theirs (upload_next_batch), so that one intensity shades alike in both.
    const double range = intensity_span(least, most);
    std::vector<PointChunk> pieces = std::move(preview_pieces_);
    preview_pieces_.clear();
    if (least == preview_intensity_min_ && range == preview_intensity_range_) return;
    preview_intensity_min_ = least;
    preview_intensity_range_ = range;
    // Only queued here: the store keeps the old shading until reshade_preview runs.
    reshaded_pieces_ = std::move(pieces);
    next_reshaded_ = 0;
}

// Returns true while pieces remain. The clock is read after a piece is shown, so each call with
// work left shows at least one, even when `until` has already passed.
bool StreamedCloudScene::reshade_preview(std::chrono::steady_clock::time_point until) {
    if (next_reshaded_ >= reshaded_pieces_.size()) return false;
    // The points shaded before go first; the preview then fills again within a few slices.
    if (next_reshaded_ == 0) clear_store();
    while (next_reshaded_ < reshaded_pieces_.size()) {
        show_preview_piece(reshaded_pieces_[next_reshaded_++]);
        if (std::chrono::steady_clock::now() >= until) break;
    }
    if (next_reshaded_ < reshaded_pieces_.size()) return true;
    reshaded_pieces_.clear();
    next_reshaded_ = 0;
    return false;
}

// Affects the cache and store at once, but the node selection only at the next request_view.
void StreamedCloudScene::set_display_lod(const StreamSettings& settings) {
    settings_ = settings;
    pages_.setBudget(settings.cache_budget);
    store_.setPointBudget(settings.point_budget);
}

// queued_ holds the same nodes as queue_, for quick lookup, and the two must change together. A
// node on screen, waiting or found unreadable is not queued again, so no node is uploaded twice
// between restarts.
void StreamedCloudScene::enqueue(std::int32_t node) {
    if (shown_.count(node) || queued_.count(node) || unreadable_.count(node)) return;
    queued_.insert(node);
    queue_.push_back(node);
}

// Starts the upload of the current selection from nothing. Cached pages stay, so their nodes need
// no new read, and nodes that could not be read get another try. The sets must be emptied before
// the loop, or enqueue would turn nodes away.
void StreamedCloudScene::restart() {
    // The preview makes way for the first batch, or now when no node will come.
    if (!preview_in_store_ || selection_.nodes.empty()) clear_store();
    shown_.clear();
    shown_points_ = 0;
    queue_.clear();
    queued_.clear();
    unreadable_.clear();
    head_.reset();
    head_offset_ = 0;
    for (std::uint32_t node : selection_.nodes) enqueue(static_cast<std::int32_t>(node));
}

// Returns whether there is something new to upload. Without a restart, nodes the new view no
// longer wants stay on screen, and the missing ones are queued behind those already waiting.
bool StreamedCloudScene::request_view(const LodView& view, bool force) {
    if (!tree_->is_open) return false;
    LodSelection next =
        select_lod_nodes(*tree_, view, {settings_.point_budget, settings_.min_projected_size, node_limit});
    std::unordered_set<std::uint32_t> wanted(next.nodes.begin(), next.nodes.end());
    std::uint64_t stale = 0;
    for (std::int32_t node : shown_) {
        if (!wanted.count(static_cast<std::uint32_t>(node)))
            stale += tree_->nodes[static_cast<std::size_t>(node)].point_count;
    }
    // Starts over once more than a quarter of the points shown are stale: with 4,000,000 shown,
    // 1,200,000 stale ones (30 %) cause a restart, while exactly 1,000,000 do not.
    const bool restart_now =
        force || !viewed_ ||
        (shown_points_ != 0 && static_cast<double>(stale) > 0.25 * static_cast<double>(shown_points_));
    // Must come before restart, which queues the nodes of selection_.
    selection_ = std::move(next);
    viewed_ = true;
    if (restart_now) {
        restart();
        return true;
    }
    const std::size_t before = queue_.size();
    for (std::uint32_t node : selection_.nodes) enqueue(static_cast<std::int32_t>(node));
    return queue_.size() > before;
}

// The first queued node whose page is not in memory, in queue order, so the front comes first
// whatever its size. A later node is read ahead only if it and the front together fit half the
// cache budget: with a budget of 512 MB and a front of 100 MB, one of up to 156 MB qualifies, and
// the first larger one ends the search.
std::optional<std::int32_t> StreamedCloudScene::next_node_to_load() const {
    if (queue_.empty() || !tree_->is_open) return std::nullopt;
    const std::uint64_t limit = std::max<std::uint64_t>(1, settings_.cache_budget / 2);
    const std::uint64_t front_bytes = tree_->node_bytes(static_cast<std::uint32_t>(queue_.front()));
    for (std::size_t i = 0; i < queue_.size(); ++i) {
        const std::int32_t node = queue_[i];
        if (i > 0 && front_bytes + tree_->node_bytes(static_cast<std::uint32_t>(node)) > limit) break;
        const bool in_head = head_ && head_->first == node;
        if (!in_head && !pages_.contains(node)) return node;
    }
    return std::nullopt;
}

// The front node's page is held in head_, apart from the cache, so that its upload does not depend
// on what the cache keeps. While head_ is set, it belongs to the front of the queue.
void StreamedCloudScene::store_node(std::int32_t node, PointChunk points) {
    if (!queue_.empty() && queue_.front() == node && !(head_ && head_->first == node)) {
        head_.emplace(node, std::move(points));
        return;
    }
    pages_.put(node, std::move(points));
}

// The queue must not be empty. The finished page moves from head_ into the cache, where pick and
// tally_selection look for it; pointers to the page in head_ are of no use afterwards.
void StreamedCloudScene::pop_front_node() {
    const std::int32_t node = queue_.front();
    queue_.pop_front();
    queued_.erase(node);
    head_offset_ = 0;
    if (head_ && head_->first == node) {
        pages_.put(node, std::move(head_->second));
        head_.reset();
    }
}

// Uploads the next part of the front node and returns how many of its points were taken, before
// edits. 0 means that nothing is queued, the page is not loaded, the store has no room, or the
// node was empty.
std::uint64_t StreamedCloudScene::upload_next_batch() {
    if (queue_.empty() || !tree_->is_open) return 0;
    const std::int32_t node = queue_.front();
    const PointChunk* page = nullptr;
    if (head_ && head_->first == node) {
        page = &head_->second;
    } else {
        page = pages_.get(node);
    }
    if (!page) return 0;
    const std::uint64_t count = page->positions.size();
    const std::uint64_t pending = store_.pendingPoints();
    const std::uint64_t room = pending < pending_limit ? pending_limit - pending : 0;
    // The inner min keeps the unsigned subtraction from wrapping when the offset is past the
    // page's end.
    const std::uint64_t batch = std::min({batch_limit, count - std::min(count, head_offset_), room});
    if (batch == 0) {
        // Tells a node with nothing left from a store without room; in the latter case nothing
        // changes and a later call goes on from the same offset.
        if (count == 0 || head_offset_ >= count) {
            // An empty node is shown at once.
            shown_.insert(node);
            pop_front_node();
        }
        return 0;
    }
    const std::size_t first = static_cast<std::size_t>(head_offset_);
    const std::size_t n = static_cast<std::size_t>(batch);
    std::span<const float> intensities;
    if (page->intensities.size() == count) {
        // The range of the whole cloud, not of this node, so that neighbouring nodes shade alike.
        const double range = intensity_span(tree_->intensity_min, tree_->intensity_max);
        normalised_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            normalised_[i] = unit_intensity(page->intensities[first + i], tree_->intensity_min, range);
        }
        intensities = normalised_;
    }
    auto slice = [&](const auto& column) {
        using T = typename std::decay_t<decltype(column)>::value_type;
        return column.size() == count ? std::span<const T>(column.data() + first, n) : std::span<const T>();
    };
    // Only now, with points ready to take its place, does the preview go; the returns above leave
    // it on screen.
    if (preview_in_store_) clear_store();
    filter_points_through_edits(edits_, std::span<const Vec3d>(page->positions.data() + first, n),
                                intensities, slice(page->colours), slice(page->classes), slice(page->returns),
                                render_origin_, batch_);
    store_.appendBatch(batch_.positions, batch_.intensities, 0.0, batch_.colours, batch_.classes,
                       batch_.returns);
    head_offset_ += batch;
    // Counts points before the edits, as the tree's point_count does, so that request_view can
    // compare the two.
    shown_points_ += batch;
    if (head_offset_ >= count) {
        shown_.insert(node);
        pop_front_node();
    }
    return batch;
}

// Gives up on a node until the next restart, so that it does not block the queue or get read over
// and over.
void StreamedCloudScene::skip_unreadable_node(std::int32_t node) {
    ++skipped_nodes_;
    unreadable_.insert(node);
    if (!queued_.count(node)) return;
    queued_.erase(node);
    const auto at = std::find(queue_.begin(), queue_.end(), node);
    // The offset belongs to the front node; the next one must start from its first point.
    if (at == queue_.begin()) head_offset_ = 0;
    if (head_ && head_->first == node) head_.reset();
    queue_.erase(at);
}

// The store holds points already filtered, so a changed list means uploading again. Before the
// first view there is nothing to redo, as the first request_view restarts anyway.
bool StreamedCloudScene::set_edits(std::vector<CloudEdit> edits) {
    if (same_edit_list(edits, edits_)) return false;
    edits_ = std::move(edits);
    if (viewed_) restart();
    return true;
}

// Finds the nearest kept point along the ray in the deepest level that has a hit. Only shown nodes
// whose pages are still in the cache take part.
std::optional<StreamedPickHit> StreamedCloudScene::pick(const Vec3d& ray_origin, const Vec3d& ray_direction,
                                                        const PickCone& cone, const CropBox& crop) const {
    if (!tree_->is_open) return std::nullopt;
    const auto ray = make_pick_ray(render_origin_, ray_origin, ray_direction);
    if (!ray) return std::nullopt;
    std::vector<std::int32_t> candidates;
    for (std::int32_t node : shown_) {
        if (pages_.contains(node)) candidates.push_back(node);
    }
    std::sort(candidates.begin(), candidates.end(), [this](std::int32_t a, std::int32_t b) {
        return tree_->nodes[static_cast<std::size_t>(a)].depth >
               tree_->nodes[static_cast<std::size_t>(b)].depth;
    });
    double best = std::numeric_limits<double>::infinity();
    std::optional<StreamedPickHit> hit;
    for (std::int32_t id : candidates) {
        const LodNode& node = tree_->nodes[static_cast<std::size_t>(id)];
        // Nodes come deepest first, so a coarser level counts only when no finer one was hit:
        // after a hit at depth 5 and distance 10, a point at depth 4 and distance 8 is not
        // considered.
        if (hit && node.depth < hit->depth) break;
        const PointChunk& page = *pages_.find(id);
        const double r = node.edge / 128.0;
        for (std::size_t i = 0; i < page.positions.size(); ++i) {
            const Vec3d& p = page.positions[i];
            double t = 0, off_sq = 0;
            ray_distance(*ray, p, t, off_sq);
            if (t < 0.0 || t >= best) continue;
            // A node with an edge of 12.8 has r = 0.1, so a point within 0.15 of the ray counts,
            // or farther out where the cone is wider at that distance.
            const double reach = std::max(1.5 * r, cone.at(t));
            if (off_sq > reach * reach || !crop.contains(p)) continue;
            // Checked before `best` changes, so that a point removed by an edit cannot hide a kept
            // one behind it.
            const EditOutcome outcome = evaluate_edits(edits_, p);
            if (!outcome.keep) continue;
            best = t;
            StreamedPickHit h;
            h.position = {p[0] - render_origin_[0], p[1] - render_origin_[1], p[2] - render_origin_[2]};
            h.spacing = r;
            h.depth = node.depth;
            h.intensity = i < page.intensities.size() ? page.intensities[i] : 0.0f;
            h.colour = i < page.colours.size() ? page.colours[i] : Vec3f{1, 1, 1};
            h.classification = outcome.classification ? *outcome.classification
                                                      : (i < page.classes.size() ? page.classes[i] : 0);
            h.return_number = i < page.returns.size() ? page.returns[i] : 0;
            hit = h;
        }
    }
    return hit;
}

// Covers the shown nodes whose pages are in the cache, so the counts are those of the loaded
// detail and not of the whole cloud.
ResidentSummary StreamedCloudScene::tally_selection(const CloudSelection* selection,
                                                    std::uint64_t sample_limit) const {
    CloudTally tally(edits_, selection, render_origin_, sample_limit);
    for (std::int32_t node : shown_) {
        if (const PointChunk* page = pages_.find(node)) tally.add(page->positions, page->classes);
    }
    return tally.take();
}

// Alternates between reading one node and uploading batches until the budget is spent or neither
// makes progress. The deadline is not looked at before a read, so a slice can overrun by the time
// one read takes, and even a zero budget loads a missing node.
StreamSliceResult StreamedCloudScene::stream_slice(std::chrono::microseconds budget) {
    StreamSliceResult result;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    PointChunk chunk;
    for (;;) {
        bool worked = false;
        if (const auto node = next_node_to_load()) {
            std::string error;
            if (tree_->read_node(static_cast<std::uint32_t>(*node), chunk, error)) {
                store_node(*node, std::move(chunk));
                // The chunk was moved from, so the next read starts with a fresh one.
                chunk = PointChunk{};
                ++result.nodes_read;
            } else {
                // Takes the node out of the queue, so the next round asks for another one instead
                // of failing on it again.
                skip_unreadable_node(*node);
                ++result.read_failures;
                result.last_error = error;
            }
            worked = true;
        }
        while (has_pending() && std::chrono::steady_clock::now() < deadline) {
            const std::uint64_t moved = upload_next_batch();
            // The front page is missing, the store is full or the node was empty; the outer loop
            // may still read another page.
            if (moved == 0) break;
            result.points_uploaded += moved;
            worked = true;
        }
        if (!worked || std::chrono::steady_clock::now() >= deadline) break;
    }
    result.work_left = has_pending();
    return result;
}

}  // namespace zavrin::desktop
