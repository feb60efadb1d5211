#include "cloud_edit/resident_cloud_scene.hpp"

#include "cloud_edit/ray_pick.hpp"
#include "cloud_edit/render_origin.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

namespace zavrin::desktop {

void ResidentCloudScene::clear() {
    edits_.clear();
    store_.clear();
    document_.reset();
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
    edits_.clear();
    store_.clear();
    document_.reset();
    document_.emplace(std::move(document));
    uploaded_ = 0;
    intensity_scale_ = 0.0f;
    prepare();
}

namespace {

// A column whose every value is the same (intensities all 0, every point white) shades the
// whole cloud in one colour.
template <typename T>
bool varies(const std::vector<T>& column) {
    return std::adjacent_find(column.begin(), column.end(), std::not_equal_to<>{}) != column.end();
}

}  // namespace

void ResidentCloudScene::prepare() {
    pick_index_.clear();
    blocks_.clear();
    default_shade_ = 2;
    plan_passes();
    if (!document_) return;
    // The first colouring that tells points apart: colour, then intensity, else height.
    default_shade_ = varies(document_->colours) ? 0 : varies(document_->intensities) ? 1 : 2;
    bounds_.min = document_->bounds_min;
    bounds_.max = document_->bounds_max;
    render_origin_ = render_origin_for(bounds_.min, bounds_.max);
    double diagonal_sq = 0.0;
    for (std::size_t a = 0; a < 3; ++a)
        diagonal_sq += (bounds_.max[a] - bounds_.min[a]) * (bounds_.max[a] - bounds_.min[a]);
    pick_radius_ = std::clamp(0.001 * std::sqrt(diagonal_sq), 0.02, 2.0);
    if (!std::isfinite(pick_radius_)) pick_radius_ = 2.0;
    voxel_size_ = 2 * pick_radius_;
    if (document_->positions.size() <= pick_index_limit) {
        pick_index_.max_load_factor(1.0f);
        pick_index_.reserve(document_->positions.size());
    }
}

bool ResidentCloudScene::uploading() const {
    return document_ && uploaded_ < document_->positions.size();
}

bool ResidentCloudScene::measurement_available() const {
    return document_ && !uploading() && document_->positions.size() <= pick_index_limit;
}

int ResidentCloudScene::default_shade() const {
    return default_shade_;
}

void ResidentCloudScene::plan_passes() {
    passes_.clear();
    const std::uint64_t count = document_ ? document_->positions.size() : 0;
    if (count == 0) return;
    // A large cloud goes up in two passes: every sixteenth point first, then the others in file
    // order. The first frames show the whole cloud thinned, not the first part of the file whole,
    // and the second pass still reads the document front to back. Small clouds keep the file
    // order, which their pick index relies on.
    if (count <= pick_index_limit) {
        passes_.push_back({0, count, 1});
        return;
    }
    const std::uint64_t sampled = (count + preview_stride - 1) / preview_stride;
    passes_.push_back({0, sampled, preview_stride});
    passes_.push_back({sampled, count - sampled, 0});
}

const ResidentCloudScene::UploadPass& ResidentCloudScene::pass_at(std::uint64_t position) const {
    return *(std::upper_bound(passes_.begin(), passes_.end(), position,
                              [](std::uint64_t p, const UploadPass& q) { return p < q.start; }) -
             1);
}

std::uint64_t ResidentCloudScene::document_index(std::uint64_t position) const {
    const UploadPass& pass = pass_at(position);
    const std::uint64_t q = position - pass.start;
    if (pass.stride > 0) return q * pass.stride;
    // The points the sampled pass left: all but every preview_stride-th.
    return (q / (preview_stride - 1)) * preview_stride + q % (preview_stride - 1) + 1;
}

void ResidentCloudScene::gather_block(const UploadBlock& block, BlockBuffers& buffers) const {
    const CloudDocument& doc = *document_;
    const std::size_t n = static_cast<std::size_t>(block.count);
    buffers.indices.resize(n);
    for (std::size_t i = 0; i < n; ++i) buffers.indices[i] = document_index(block.first + i);
    auto gather = [&](const auto& column, auto& into) {
        into.resize(column.empty() ? 0 : n);
        for (std::size_t i = 0; i < into.size(); ++i) into[i] = column[buffers.indices[i]];
    };
    GatheredPoints& g = buffers.gathered;
    gather(doc.positions, g.positions);
    gather(doc.intensities, g.intensities);
    for (float& v : g.intensities) v *= intensity_scale_;
    gather(doc.colours, g.colours);
    gather(doc.classes, g.classes);
    gather(doc.returns, g.returns);
}

void ResidentCloudScene::filter_block(const UploadBlock& block, BlockBuffers& buffers) const {
    gather_block(block, buffers);
    const GatheredPoints& g = buffers.gathered;
    filter_points_through_edits(edits_, g.positions, g.intensities, g.colours, g.classes, g.returns,
                                render_origin_, buffers.kept);
}

std::uint64_t ResidentCloudScene::upload_next_batch() {
    if (!uploading()) return 0;
    const CloudDocument& doc = *document_;
    const std::uint64_t count = doc.positions.size();
    const std::uint64_t pending = store_.pendingPoints();
    const std::uint64_t room = pending < pending_limit ? pending_limit - pending : 0;
    const UploadPass& pass = pass_at(uploaded_);
    const std::uint64_t batch = std::min({batch_limit, pass.start + pass.size - uploaded_, room});
    if (batch == 0) return 0;
    if (!doc.intensities.empty() && !(intensity_scale_ > 0.0f)) {
        float m = 0.0f;
        for (float v : doc.intensities) m = std::max(m, v);
        intensity_scale_ = m > 1.0f ? 1.0f / m : 1.0f;
    }
    UploadBlock block{uploaded_, batch, 0, {}};
    filter_block(block, buffers_);
    const FilteredPoints& kept = buffers_.kept;
    const GatheredPoints& gathered = buffers_.gathered;
    for (const Vec3d& p : gathered.positions) {
        for (std::size_t a = 0; a < 3; ++a) {
            block.bounds.min[a] = std::min(block.bounds.min[a], p[a]);
            block.bounds.max[a] = std::max(block.bounds.max[a], p[a]);
        }
    }
    block.chunk =
        store_.appendChunk(kept.positions, kept.intensities, 0.0, kept.colours, kept.classes, kept.returns);
    blocks_.push_back(block);
    if (count <= pick_index_limit) {
        // One pass in file order: the block's points are the document's from block.first on.
        for (std::size_t i = 0; i < gathered.positions.size(); ++i) {
            pick_index_[voxel_key(voxel_size_, gathered.positions[i])].push_back(
                static_cast<std::uint32_t>(block.first + i));
        }
    }
    uploaded_ += batch;
    return batch;
}

bool ResidentCloudScene::set_edits(std::vector<CloudEdit> edits) {
    if (same_edit_list(edits, edits_)) return false;
    // Only the edits past the common beginning of the two lists can change what is shown, and only
    // in the blocks their selections can reach: those are filtered again and replace their chunks
    // in the store, each in one piece, while every other chunk stays as it is on screen.
    std::size_t common = 0;
    while (common < edits.size() && common < edits_.size() && same_edit(edits[common], edits_[common]))
        ++common;
    std::vector<CloudEdit> changed(edits_.begin() + static_cast<std::ptrdiff_t>(common), edits_.end());
    changed.insert(changed.end(), edits.begin() + static_cast<std::ptrdiff_t>(common), edits.end());
    edits_ = std::move(edits);
    if (!document_) return true;
    std::vector<const UploadBlock*> reached;
    for (const UploadBlock& block : blocks_) {
        if (std::any_of(changed.begin(), changed.end(), [&](const CloudEdit& edit) {
                return edit_may_change_box(edit, block.bounds.min, block.bounds.max);
            })) {
            reached.push_back(&block);
        }
    }
    // The blocks are filtered side by side; the store takes each replacement under its own lock.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, reached.size()),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          BlockBuffers buffers;
                          for (std::size_t k = range.begin(); k != range.end(); ++k) {
                              filter_block(*reached[k], buffers);
                              const FilteredPoints& kept = buffers.kept;
                              store_.replaceChunk(reached[k]->chunk, kept.positions, kept.intensities, 0.0,
                                                  kept.colours, kept.classes, kept.returns);
                          }
                      });
    return true;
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
                        const Vec3d& p = doc.positions[index];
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
        const Vec3d& p = doc.positions[i];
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
    const Vec3d& p = document_->positions[*index];
    return Vec3d{p[0] - render_origin_[0], p[1] - render_origin_[1], p[2] - render_origin_[2]};
}

}  // namespace zavrin::desktop
