#pragma once

#include "cloud_edit/cloud_document.hpp"
#include "cloud_edit/cloud_edit_ops.hpp"
#include "cloud_edit/crop_box.hpp"
#include "cloud_edit/ray_pick.hpp"
#include "scene/scene_point_store.hpp"
#include "viewer_cache/lod_cache_reader.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace zavrin::desktop {

// Shows a cloud held whole in memory: uploads it through the edit list in bounded batches and
// picks the nearest kept point along a ray (clouds of at most 1,000,000 points).
class ResidentCloudScene {
public:
    static constexpr std::uint64_t batch_limit = 25'000;
    static constexpr std::uint64_t pending_limit = 500'000;
    static constexpr std::uint64_t pick_index_limit = 1'000'000;

    ResidentCloudScene() = default;
    ResidentCloudScene(const ResidentCloudScene&) = delete;
    ResidentCloudScene& operator=(const ResidentCloudScene&) = delete;

    void clear();
    void attach(CloudDocument document);
    bool set_edits(std::vector<CloudEdit> edits);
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
    const LodBounds& bounds() const { return bounds_; }
    double pick_radius() const { return pick_radius_; }
    double voxel_size() const { return voxel_size_; }
    const std::vector<CloudEdit>& edits() const { return edits_; }

private:
    void prepare();
    std::optional<std::uint64_t> pick_in_cone(const PickRay& ray, const PickCone& cone,
                                              const CropBox& crop) const;

    std::optional<CloudDocument> document_;
    ScenePointStore store_;
    Vec3d render_origin_{};
    std::vector<CloudEdit> edits_;
    FilteredPoints batch_;
    std::vector<float> scaled_intensities_;
    std::uint64_t uploaded_ = 0;
    float intensity_scale_ = 0.0f;
    int default_shade_ = 2;  // 0 colour, 1 intensity, 2 height
    LodBounds bounds_;
    double pick_radius_ = 0.02;
    double voxel_size_ = 0.04;
    std::unordered_map<VoxelKey, std::vector<std::uint32_t>, VoxelKeyHash> pick_index_;
};

}  // namespace zavrin::desktop
