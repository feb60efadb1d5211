#include "cloud_edit/resident_cloud_scene.hpp"

#include "cloud_edit/ray_pick.hpp"
#include "cloud_edit/render_origin.hpp"

#include <algorithm>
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
    default_shade_ = 2;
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

bool ResidentCloudScene::set_edits(std::vector<CloudEdit> edits) {
    if (same_edit_list(edits, edits_)) return false;
    edits_ = std::move(edits);
    if (document_) {
        store_.clear();
        uploaded_ = 0;
        prepare();
    }
    return true;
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

std::uint64_t ResidentCloudScene::upload_next_batch() {
    if (!uploading()) return 0;
    const CloudDocument& doc = *document_;
    const std::uint64_t count = doc.positions.size();
    const std::uint64_t pending = store_.pendingPoints();
    const std::uint64_t room = pending < pending_limit ? pending_limit - pending : 0;
    const std::uint64_t batch = std::min({batch_limit, count - uploaded_, room});
    if (batch == 0) return 0;
    if (!doc.intensities.empty() && !(intensity_scale_ > 0.0f)) {
        float m = 0.0f;
        for (float v : doc.intensities) m = std::max(m, v);
        intensity_scale_ = m > 1.0f ? 1.0f / m : 1.0f;
    }
    const std::size_t first = static_cast<std::size_t>(uploaded_);
    const std::size_t n = static_cast<std::size_t>(batch);
    const std::span<const Vec3d> positions(doc.positions.data() + first, n);
    std::span<const float> intensities;
    if (!doc.intensities.empty()) {
        scaled_intensities_.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            scaled_intensities_[i] = doc.intensities[first + i] * intensity_scale_;
        intensities = scaled_intensities_;
    }
    auto slice = [&](const auto& column) {
        using T = typename std::decay_t<decltype(column)>::value_type;
        return column.empty() ? std::span<const T>() : std::span<const T>(column.data() + first, n);
    };
    filter_points_through_edits(edits_, positions, intensities, slice(doc.colours), slice(doc.classes),
                                slice(doc.returns), render_origin_, batch_);
    store_.appendBatch(batch_.positions, batch_.intensities, 0.0, batch_.colours, batch_.classes,
                       batch_.returns);
    if (count <= pick_index_limit) {
        for (std::size_t i = 0; i < n; ++i) {
            pick_index_[voxel_key(voxel_size_, positions[i])].push_back(
                static_cast<std::uint32_t>(first + i));
        }
    }
    uploaded_ += batch;
    return batch;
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
