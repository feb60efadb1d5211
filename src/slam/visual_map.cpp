/*
 * Keeps patches in a hash map of voxels, beside a second hash map that lists, for each block, the
 * keys of its occupied voxels. Range queries pick blocks by distance first and then test the
 * patches inside them. insert lists a key when its voxel is created, and evict rebuilds the block
 * map after dropping emptied voxels, so both maps name the same voxels between calls. The free
 * functions at the end share no state with the map; they cut patches from an image pyramid, thin
 * out projected points and blend values.
 */
#include "slam/visual_map.hpp"

#include "spatial/voxel_key.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_set>

namespace zavrin::slam {
namespace {

constexpr int kBlockShift = 3;  // blocks of 8 voxels per axis

// The shifts of the running hash make the result depend on the order of the values, so swapped
// coordinates do not simply cancel out as under a plain xor.
std::uint64_t combine(std::uint64_t h, std::int64_t v) {
    return h ^ (std::hash<std::int64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

VisualIndex block_of(const VisualIndex& index) {
    // The right shift rounds towards minus infinity: voxels -8 to -1 fall in block -1 and -9 in
    // block -2. Dividing by 8 would round towards zero and put -1 and 1 together in block 0.
    return {index.x >> kBlockShift, index.y >> kBlockShift, index.z >> kBlockShift};
}

bool in_front_within(const VisualPatch& patch, const Eigen::Vector3d& point, double range2) {
    const Eigen::Vector3d d = point - patch.position;
    // The strict sign test leaves out a point lying in the plane of the patch.
    return d.squaredNorm() <= range2 && d.dot(patch.normal) > 0.0;
}

// Squared distance from a point to the box of a block of voxels of edge a.
double block_distance2(const Eigen::Vector3d& p, const VisualIndex& block, double a) {
    const double edge = a * static_cast<double>(1 << kBlockShift);
    const Eigen::Vector3d low(static_cast<double>(block.x) * edge, static_cast<double>(block.y) * edge,
                              static_cast<double>(block.z) * edge);
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        // At most one of the two differences is positive, and within the box's extent neither is,
        // so that axis adds nothing. With a = 0.5 the edge is 4 and block 1 spans 4 to 8: p = 2
        // gives a gap of 2, p = 9 gives 1, p = 5 gives 0.
        const double gap = std::max({low[i] - p[i], p[i] - (low[i] + edge), 0.0});
        sum += gap * gap;
    }
    return sum;
}

}  // namespace

std::size_t VisualIndexHash::operator()(const VisualIndex& index) const noexcept {
    std::uint64_t h = std::hash<std::int64_t>{}(index.x);
    h = combine(h, index.y);
    h = combine(h, index.z);
    return static_cast<std::size_t>(h);
}

VisualMap::VisualMap(const VisualMapParams& params) : params_(params) {}

double VisualMap::voxelSize() const {
    // A zero, negative or NaN size falls back to 0.5, which keeps the block edge that facingIn
    // divides by positive.
    return params_.voxel_size > 0.0 ? params_.voxel_size : 0.5;
}

std::optional<VisualIndex> VisualMap::indexOf(const Eigen::Vector3d& point) const {
    const double a = voxelSize();
    const std::optional<std::int64_t> x = voxel_index_of(point.x(), a);
    const std::optional<std::int64_t> y = voxel_index_of(point.y(), a);
    const std::optional<std::int64_t> z = voxel_index_of(point.z(), a);
    if (!x || !y || !z) {
        return std::nullopt;
    }
    return VisualIndex{*x, *y, *z};
}

void VisualMap::insert(const VisualPatch& patch) {
    const std::optional<VisualIndex> index = indexOf(patch.position);
    if (!index) {
        return;  // a non-finite or far-out position has no voxel and could never be found
    }
    // created is true only for a voxel that was not there yet. Listing the key again for a later
    // patch would make facingIn return that voxel's patches more than once.
    auto [it, created] = voxels_.try_emplace(*index);
    if (created) {
        blocks_[block_of(*index)].push_back(*index);
    }
    it->second.push_back(patch);
    ++count_;
}

std::vector<const VisualPatch*> VisualMap::inVoxel(const Eigen::Vector3d& point) const {
    std::vector<const VisualPatch*> out;
    const std::optional<VisualIndex> index = indexOf(point);
    if (!index) {
        return out;
    }
    const auto it = voxels_.find(*index);
    if (it != voxels_.end()) {
        for (const VisualPatch& patch : it->second) {
            out.push_back(&patch);
        }
    }
    return out;
}

// One body serves both facing overloads: Self carries the constness of the map and Patch that of
// the pointers returned. The pointers lead into the voxel vectors, and their order follows the
// walk, not the distance.
template <typename Patch, typename Self>
std::vector<Patch*> VisualMap::facingIn(Self& self, const Eigen::Vector3d& point, double range) {
    std::vector<Patch*> out;
    // The negated comparison turns away a NaN range along with a negative one.
    if (!(range >= 0.0) || self.count_ == 0) {
        return out;
    }
    const double range2 = range * range;
    auto take_block = [&](const std::vector<VisualIndex>& voxel_keys) {
        for (const VisualIndex& key : voxel_keys) {
            // The result of find is used without a check, which holds only while every key in
            // blocks_ has its voxel in voxels_.
            auto& patches = self.voxels_.find(key)->second;
            for (Patch& patch : patches) {
                if (in_front_within(patch, point, range2)) {
                    out.push_back(&patch);
                }
            }
        }
    };
    const double a = self.voxelSize();
    const double block_edge = a * static_cast<double>(1 << kBlockShift);
    const std::optional<VisualIndex> centre = self.indexOf(point);
    // Blocks to visit on each side of the centre block, with one to spare. For a = 0.5 and a range
    // of 10, the edge is 4, reach is 3 + 1 = 4 and the cube has 9 x 9 x 9 = 729 blocks. Doubles
    // are used so that a huge range cannot overflow an integer here.
    const double reach = std::ceil(range / block_edge) + 1.0;
    const double cube = (2.0 * reach + 1.0) * (2.0 * reach + 1.0) * (2.0 * reach + 1.0);
    // Walking the existing blocks is cheaper when there are fewer of them than cells in the cube.
    // It also serves a point without an index and an infinite reach, which could not be converted
    // to an integer below. Past this test the cube is no larger than the block count, which bounds
    // the triple loop.
    if (!centre || !std::isfinite(reach) || cube > static_cast<double>(self.blocks_.size())) {
        for (const auto& [block, voxel_keys] : self.blocks_) {
            if (block_distance2(point, block, a) <= range2) {
                take_block(voxel_keys);
            }
        }
        return out;
    }
    const auto n = static_cast<std::int64_t>(reach);
    const VisualIndex b = block_of(*centre);
    for (std::int64_t x = b.x - n; x <= b.x + n; ++x) {
        for (std::int64_t y = b.y - n; y <= b.y + n; ++y) {
            for (std::int64_t z = b.z - n; z <= b.z + n; ++z) {
                const VisualIndex block{x, y, z};
                const auto it = self.blocks_.find(block);
                if (it != self.blocks_.end() && block_distance2(point, block, a) <= range2) {
                    take_block(it->second);
                }
            }
        }
    }
    return out;
}

std::vector<const VisualPatch*> VisualMap::facing(const Eigen::Vector3d& point, double range) const {
    return facingIn<const VisualPatch>(*this, point, range);
}

std::vector<VisualPatch*> VisualMap::facing(const Eigen::Vector3d& point, double range) {
    return facingIn<VisualPatch>(*this, point, range);
}

// Returns copies grouped by voxel in hash order, so the order of insertion is not kept.
std::vector<VisualPatch> VisualMap::entries() const {
    std::vector<VisualPatch> out;
    out.reserve(static_cast<std::size_t>(count_));
    for (const auto& [index, patches] : voxels_) {
        out.insert(out.end(), patches.begin(), patches.end());
    }
    return out;
}

void VisualMap::assign(std::span<const VisualPatch> patches) {
    voxels_.clear();
    blocks_.clear();
    count_ = 0;
    // insert skips patches whose position has no voxel, so size() may end up below the length of
    // the span.
    for (const VisualPatch& patch : patches) {
        insert(patch);
    }
}

void VisualMap::rebuildBlocks() {
    blocks_.clear();
    for (const auto& [index, patches] : voxels_) {
        blocks_[block_of(index)].push_back(index);
    }
}

// The distance cut takes every patch beyond keep_radius, even if that leaves fewer than the
// target; the age cut runs only when too many remain. For a limit of 1000 the target is 900, while
// a limit below 10 is its own target, as the integer division gives 0.
std::uint64_t VisualMap::evict(const Eigen::Vector3d& centre, double keep_radius, std::uint64_t max_patches) {
    if (max_patches == 0 || count_ <= max_patches) {
        return 0;
    }
    // Evicting down to 90 % of the limit spreads the cost of a pass over many frames.
    const std::uint64_t target = max_patches - max_patches / 10;
    const std::uint64_t before = count_;
    std::uint64_t left = 0;
    const double keep2 = keep_radius * keep_radius;
    for (auto& [index, patches] : voxels_) {
        // A radius of zero or less, or NaN, turns the distance cut off, but the loop must still
        // run to count what is left.
        if (keep_radius > 0.0) {
            std::erase_if(patches,
                          [&](const VisualPatch& p) { return (p.position - centre).squaredNorm() > keep2; });
        }
        left += patches.size();
    }
    if (left > target) {
        std::vector<double> times;
        times.reserve(static_cast<std::size_t>(left));
        for (const auto& [index, patches] : voxels_) {
            for (const VisualPatch& p : patches) {
                times.push_back(p.reference_time);
            }
        }
        const std::size_t remove = static_cast<std::size_t>(left - target);
        // Puts the remove-th smallest time at index remove - 1 without a full sort. remove is at
        // least 1 here, so the subtraction cannot wrap.
        std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(remove - 1), times.end());
        const double cutoff = times[remove - 1];
        std::size_t removed = 0;
        for (auto& [index, patches] : voxels_) {
            std::erase_if(patches, [&](const VisualPatch& p) {
                // Several patches may share the cutoff time, so the count caps the removal. With
                // times 1, 2, 2, 3, 5 and remove = 2 the cutoff is 2, which three patches meet,
                // but only two go.
                if (removed < remove && p.reference_time <= cutoff) {
                    ++removed;
                    return true;
                }
                return false;
            });
        }
        left -= removed;
    }
    // Emptied voxels must go before rebuildBlocks runs, or their keys would be listed again and
    // visited by queries for nothing.
    std::erase_if(voxels_, [](const auto& entry) { return entry.second.empty(); });
    count_ = left;
    rebuildBlocks();
    return before - count_;
}

double pyramid_coordinate(double x, int level) {
    for (int i = 0; i < level; ++i) {
        // Pixel centres sit at whole coordinates, so the half pixel is added before halving and
        // taken off after. For x = 7.5 level 1 gives 3.5 and level 2 gives 1.5.
        x = (x + 0.5) * 0.5 - 0.5;
    }
    return x;
}

std::optional<PatchStack> extract_patches(const camera::ImagePyramid& pyramid, double u, double v) {
    if (pyramid.size() < static_cast<std::size_t>(kPatchLevels)) {
        return std::nullopt;
    }
    PatchStack out{};
    for (int level = 0; level < kPatchLevels; ++level) {
        const camera::LumaImage& image = pyramid[static_cast<std::size_t>(level)];
        const double ul = pyramid_coordinate(u, level);
        const double vl = pyramid_coordinate(v, level);
        const double w = image.width;
        const double h = image.height;
        // Samples reach 3.5 pixels either way: from 0.5 at ul = 4 up to w - 2.5 at ul = w - 6,
        // which leaves room for the bilinear neighbours. The coarsest level binds hardest at the
        // low border, where ul >= 4 on level 2 means u >= 17.5. NaN coordinates fail the negated
        // test too.
        if (!(ul >= 4.0 && vl >= 4.0 && ul <= w - 6.0 && vl <= h - 6.0) ||
            image.values.size() !=
                static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
            return std::nullopt;
        }
        for (int j = 0; j < kPatchSize; ++j) {
            for (int i = 0; i < kPatchSize; ++i) {
                // An even patch has no middle pixel, so the offsets run from -3.5 to 3.5 around
                // the point. The index layout must match VisualPatch::at.
                out[static_cast<std::size_t>(level * kPatchArea + j * kPatchSize + i)] =
                    static_cast<float>(camera::bilinear_sample_double(image, ul + i - 3.5, vl + j - 3.5));
            }
        }
    }
    return out;
}

// The first point to reach a cell keeps it, so the order of the input acts as priority. A point
// that does not project takes no cell.
std::vector<std::uint64_t> select_one_per_cell(std::span<const Eigen::Vector3d> points,
                                               const camera::CameraModel& camera,
                                               const Eigen::Matrix4d& camera_from_world,
                                               std::int32_t cell_px) {
    const double c = cell_px > 0 ? cell_px : 30;
    const Eigen::Matrix3d r = camera_from_world.topLeftCorner<3, 3>();
    const Eigen::Vector3d t = camera_from_world.topRightCorner<3, 1>();
    std::unordered_set<std::uint64_t> taken;
    std::vector<std::uint64_t> out;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const std::optional<Eigen::Vector2d> pixel = camera.project(r * points[k] + t);
        if (!pixel) {
            continue;
        }
        // floor keeps cells equally wide across zero: with 30-pixel cells -5 gives -1, where
        // truncation would give 0.
        const auto column = static_cast<std::int32_t>(std::floor(pixel->x() / c));
        const auto row = static_cast<std::int32_t>(std::floor(pixel->y() / c));
        // The casts through 32 bits stop a negative row from extending its sign over the column in
        // the upper half.
        const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(column)) << 32) |
                                  static_cast<std::uint32_t>(row);
        if (taken.insert(key).second) {
            out.push_back(k);
        }
    }
    return out;
}

double lerp_clamped(double a, double b, double t) {
    const double s = std::clamp(t, 0.0, 1.0);
    // For finite ends this form gives exactly a at s = 0 and b at s = 1, which a + s * (b - a) can
    // miss through rounding.
    return (1.0 - s) * a + s * b;
}

}  // namespace zavrin::slam
