#pragma once

// Surface points of the map with small grey patches of them as a reference camera saw them,
// for the direct photometric camera step, and the free functions that step uses with it.

#include "camera/camera_model.hpp"
#include "camera/luma_image.hpp"
#include "slam/map_params.hpp"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace zavrin::slam {

inline constexpr int kPatchLevels = 3;
inline constexpr int kPatchSize = 8;
inline constexpr int kPatchArea = kPatchSize * kPatchSize;

// Grey levels around a point: levels 0, 1 and 2 of the image pyramid, 8 rows of 8, row by row.
using PatchStack = std::array<float, kPatchLevels * kPatchArea>;

struct VisualPatch {
    Eigen::Vector3d position = Eigen::Vector3d::Zero();  // m, world
    Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();   // unit, world, towards the reference camera
    PatchStack patches{};
    Eigen::Matrix4d reference_pose = Eigen::Matrix4d::Identity();  // camera to world
    double reference_scale = 1.0;                                  // photometric gain of that frame
    double view_score = 0.0;
    double reference_time = 0.0;  // s

    float at(int level, int row, int column) const {
        return patches[level * kPatchArea + row * kPatchSize + column];
    }
};

struct VisualIndex {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t z = 0;
    friend bool operator==(const VisualIndex&, const VisualIndex&) = default;
};

struct VisualIndexHash {
    std::size_t operator()(const VisualIndex& index) const noexcept;
};

// Patches grouped by voxel, and the voxels grouped by blocks of 8 x 8 x 8 so that a range query
// visits only the blocks the range touches. Not synchronised; references handed out stay valid
// until the next insert, assign or evict.
class VisualMap {
public:
    explicit VisualMap(const VisualMapParams& params = {});

    void insert(const VisualPatch& patch);
    std::vector<const VisualPatch*> inVoxel(const Eigen::Vector3d& point) const;
    // Every patch within range of the point (distance <= range) that the point lies strictly
    // in front of.
    std::vector<const VisualPatch*> facing(const Eigen::Vector3d& point, double range) const;
    std::vector<VisualPatch*> facing(const Eigen::Vector3d& point, double range);
    std::uint64_t size() const { return count_; }
    std::vector<VisualPatch> entries() const;
    void assign(std::span<const VisualPatch> patches);

    // Keeps the map within max_patches: when it holds more, patches farther than keep_radius
    // from the centre go first, then those with the oldest reference view, down to 90 % of
    // the limit. Returns the number removed; max_patches 0 means no limit.
    std::uint64_t evict(const Eigen::Vector3d& centre, double keep_radius, std::uint64_t max_patches);

    double voxelSize() const;
    const VisualMapParams& params() const { return params_; }

private:
    std::optional<VisualIndex> indexOf(const Eigen::Vector3d& point) const;
    template <typename Patch, typename Self>
    static std::vector<Patch*> facingIn(Self& self, const Eigen::Vector3d& point, double range);
    void rebuildBlocks();

    VisualMapParams params_;
    std::unordered_map<VisualIndex, std::vector<VisualPatch>, VisualIndexHash> voxels_;
    std::unordered_map<VisualIndex, std::vector<VisualIndex>, VisualIndexHash> blocks_;
    std::uint64_t count_ = 0;
};

// Coordinate of level-0 pixel position x at a pyramid level: (x + 0.5) / 2^level - 0.5.
double pyramid_coordinate(double x, int level);

// The three 8 x 8 grey patches around level-0 pixel (u, v); nothing when the pyramid has fewer
// than three levels or the patch comes too close to a border on any level.
std::optional<PatchStack> extract_patches(const camera::ImagePyramid& pyramid, double u, double v);

// Indices of the first point, in order, that projects into each image cell (cell_px <= 0: 30).
std::vector<std::uint64_t> select_one_per_cell(std::span<const Eigen::Vector3d> points,
                                               const camera::CameraModel& camera,
                                               const Eigen::Matrix4d& camera_from_world,
                                               std::int32_t cell_px);

// (1 - s) a + s b with s = t clamped to [0, 1].
double lerp_clamped(double a, double b, double t);

}  // namespace zavrin::slam
