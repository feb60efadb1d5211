/*
 * Stores points in cubic cells and answers nearest-point, neighbourhood, plane and ray queries on
 * them. The voxels live in voxels_, while index_ is an open-addressing table of pointers into it
 * that serves the single-cell lookups. Insertion finds or creates the voxel, updates its running
 * sums and now and then refits its plane from them. Searches turn the radius into a block of cells
 * and either walk that block or filter the occupied voxels, skipping cells whose box lies beyond
 * the current bound. Whatever adds or erases voxels must bring index_ up to date before the next
 * lookup.
 */
#include "spatial/voxel_map.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

namespace zavrin::slam {
namespace {

// Sizes the fixed distance array in neighbours, so a larger k is cut to this.
constexpr std::uint64_t kMaxNeighbours = 32;
// Beyond this many cells a neighbourhood walk costs more than looking at the occupied voxels.
constexpr double kMaxWalkedBlock = 4096.0;
// Neighbourhoods up to this many cells a side take their per-axis gaps from small arrays.
constexpr std::int64_t kMaxGapSlabs = 16;

// Orders keys by x, then y, then z, which is the order of the nested cell loops.
bool key_less(const VoxelKey& a, const VoxelKey& b) {
    return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
}

// Slot hash of the lookup index: one multiply per component, side by side, and a final mix so
// that neighbouring cells spread over the whole table.
[[gnu::always_inline]] inline std::uint64_t index_hash(const VoxelKey& key) {
    // Unsigned products wrap, so negative cell indices are well defined here.
    std::uint64_t h = static_cast<std::uint64_t>(key.x) * 0x9e3779b97f4a7c15ULL;
    h ^= static_cast<std::uint64_t>(key.y) * 0xc2b2ae3d27d4eb4fULL;
    h ^= static_cast<std::uint64_t>(key.z) * 0x165667b19e3779f9ULL;
    // Slots are taken from the low bits, so the high bits are folded down before and after the
    // last multiply.
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9ULL;
    return h ^ (h >> 29);
}

// Must be a power of two: slots are picked with hash & (size - 1), and growth by doubling keeps
// that true.
constexpr std::size_t kMinIndexSlots = 64;

}  // namespace

// A max_points of 0 means no cap. The index stays empty until the first voxel is created.
VoxelMap::VoxelMap(double size, std::uint64_t max_points)
    : voxel_size(size), max_points_per_voxel(max_points) {}

// A copy's index must point at the copy's own voxels, never at the source's.
VoxelMap::VoxelMap(const VoxelMap& other)
    : voxel_size(other.voxel_size),
      max_points_per_voxel(other.max_points_per_voxel),
      point_count(other.point_count),
      voxels_(other.voxels_) {
    rebuildIndex();
}

VoxelMap& VoxelMap::operator=(const VoxelMap& other) {
    if (this != &other) {
        // The full copy is made first, so a failed allocation there leaves this map unchanged.
        VoxelMap copy(other);
        *this = std::move(copy);
    }
    return *this;
}

const Voxel* VoxelMap::voxelAt(const VoxelKey& key) const {
    if (index_.empty()) {
        return nullptr;
    }
    const std::size_t mask = index_.size() - 1;
    // Linear probing from the home slot. The table is kept at most half full, so an empty slot
    // exists and ends the search for an absent key.
    for (std::size_t slot = index_hash(key) & mask;; slot = (slot + 1) & mask) {
        const IndexSlot& entry = index_[slot];
        if (entry.voxel == nullptr) {
            return nullptr;
        }
        if (entry.key == key) {
            return entry.voxel;
        }
    }
}

Voxel& VoxelMap::voxelFor(const VoxelKey& key) {
    if (const Voxel* found = voxelAt(key)) {
        return *const_cast<Voxel*>(found);
    }
    Voxel& created = voxels_[key];
    // The count already includes the new voxel. The first one gives 2 > 0 and builds 64 slots; the
    // 33rd gives 66 > 64 and doubles them to 128. A rebuild picks up the new voxel itself, so
    // addToIndex is needed just in the other branch.
    if (2 * (voxels_.size()) > index_.size()) {
        rebuildIndex();
    } else {
        addToIndex(key, &created);
    }
    return created;
}

// Expects a key not yet in the index and a table with a free slot; it does not look for
// duplicates.
void VoxelMap::addToIndex(const VoxelKey& key, Voxel* voxel) {
    const std::size_t mask = index_.size() - 1;
    std::size_t slot = index_hash(key) & mask;
    while (index_[slot].voxel != nullptr) {
        slot = (slot + 1) & mask;
    }
    index_[slot] = IndexSlot{key, voxel};
}

// Refills the table from voxels_, dropping all old pointers. Sizing by doubling until there are
// two slots per voxel keeps probe runs short.
void VoxelMap::rebuildIndex() {
    std::size_t slots = kMinIndexSlots;
    while (slots < 2 * voxels_.size()) {
        slots *= 2;
    }
    index_.assign(slots, IndexSlot{});
    for (auto& [key, voxel] : voxels_) {
        addToIndex(key, &voxel);
    }
}

std::optional<VoxelKey> VoxelMap::keyOf(const Vector3d& point) const {
    return voxel_key_of(point, voxel_size);
}

// Returns false for a point without a valid key or in a full voxel. A refused point leaves no
// empty voxel behind, because a nonzero cap admits at least the first point.
bool VoxelMap::insert(const Vector3d& p) {
    const std::optional<VoxelKey> key = keyOf(p);
    if (!key || !p.allFinite()) {
        return false;
    }
    Voxel& voxel = voxelFor(*key);
    if (max_points_per_voxel != 0 && voxel.count >= max_points_per_voxel) {
        return false;
    }
    if (voxel.count == 0) {
        // Sums are taken relative to the voxel's first point. They stay small far from the map
        // origin, where the subtraction in refitPlane would otherwise lose the digits that hold
        // the plane's thickness.
        voxel.origin = p;
    }
    const Vector3d d = p - voxel.origin;
    voxel.offset_sum += d;
    voxel.offset_outer_sum += d * d.transpose();
    ++voxel.count;
    refitPlane(voxel);
    voxel.points.push_back(p);
    ++point_count;
    return true;
}

void VoxelMap::insertAll(std::span<const Vector3d> points) {
    for (const Vector3d& p : points) {
        insert(p);
    }
}

void VoxelMap::refitPlane(Voxel& voxel) {
    const std::uint64_t n = voxel.count;
    if (n < 6) {
        return;
    }
    // Refits once the count has grown by a fifth, so the cost per insertion stays low. After a fit
    // at 6 points, 7 is skipped (7.2 > 7) and 8 refits, then 10, 12 and 15. In between, the plane
    // describes the earlier, smaller set.
    if (voxel.fitted_count != 0 && static_cast<double>(voxel.fitted_count) * 1.2 > static_cast<double>(n)) {
        return;
    }
    // Recorded before the outcome is known, so a failed fit also waits for the next growth step.
    voxel.fitted_count = n;
    const double count = static_cast<double>(n);
    const Vector3d mean = voxel.offset_sum / count;
    // Mean outer product minus outer product of the mean. The shift by origin cancels out of a
    // covariance, so it is added back for the centroid alone.
    Eigen::Matrix3d covariance = voxel.offset_outer_sum / count - mean * mean.transpose();
    // Forces exact symmetry after rounding; eval() makes a temporary, since the expression reads
    // the transpose of the matrix it overwrites.
    covariance = (0.5 * (covariance + covariance.transpose())).eval();
    voxel.plane = fit_plane_from_moments(voxel.origin + mean, covariance, n,
                                         PlaneFitParams{5, 0.05, kScanLineSpreadRatio});
}

// How many cells a search must reach out on each side. Rounding up covers a query anywhere in its
// cell: radius 0.25 at size 0.1 gives 3. A radius of 0 gives 0, the query's own cell.
std::int64_t VoxelMap::searchCells(double radius) const {
    if (!(radius > 0.0) || !(voxel_size > 0.0)) {
        return 0;
    }
    const double cells = std::ceil(radius / voxel_size);
    // Written negated so that NaN lands here too. The cap bounds key plus or minus cells to 2^61,
    // well inside 64 bits.
    if (!(cells < static_cast<double>(kMaxVoxelKey))) {
        return kMaxVoxelKey;
    }
    return static_cast<std::int64_t>(cells);
}

// Chooses between walking the block and filtering voxels_. Seven cells out is 15^3 = 3375, which
// is walked; eight is 17^3 = 4913, filtered if fewer voxels than that are occupied. Doubles are
// used because the capped cell count cubed would overflow an integer.
bool VoxelMap::blockIsSparse(std::int64_t cells) const {
    const double side = 2.0 * static_cast<double>(cells) + 1.0;
    const double volume = side * side * side;
    return volume > kMaxWalkedBlock && volume > static_cast<double>(voxels_.size());
}

std::vector<VoxelKey> VoxelMap::occupiedKeysInBlock(const VoxelKey& centre, std::int64_t cells) const {
    std::vector<VoxelKey> keys;
    for (const auto& entry : voxels_) {
        const VoxelKey& k = entry.first;
        if (std::abs(k.x - centre.x) <= cells && std::abs(k.y - centre.y) <= cells &&
            std::abs(k.z - centre.z) <= cells) {
            keys.push_back(k);
        }
    }
    // Sorting makes the visiting order, and with it the choice among equally distant points, match
    // the cell walk.
    std::sort(keys.begin(), keys.end(), key_less);
    return keys;
}

// Distance from a coordinate to a slab of cells, 0 inside it. At size 0.5, index 2 spans 1.0 to
// 1.5, so 0.7 and 1.8 both give 0.3.
double VoxelMap::axisGap(double coordinate, std::int64_t index) const {
    const double low = static_cast<double>(index) * voxel_size;
    const double high = static_cast<double>(index + 1) * voxel_size;
    if (coordinate < low) {
        return low - coordinate;
    }
    if (coordinate > high) {
        return coordinate - high;
    }
    return 0.0;
}

// A lower bound on the distance to the cell's points, which lets searches skip a cell without
// reading them.
double VoxelMap::boxDistanceSquared(const Vector3d& q, const VoxelKey& key) const {
    const double gx = axisGap(q.x(), key.x);
    const double gy = axisGap(q.y(), key.y);
    const double gz = axisGap(q.z(), key.z);
    return gx * gx + gy * gy + gz * gz;
}

std::optional<Vector3d> VoxelMap::nearest(const Vector3d& q, double radius) const {
    const std::optional<VoxelKey> key = keyOf(q);
    if (!key || !q.allFinite() || !(radius > 0.0) || voxels_.empty()) {
        return std::nullopt;
    }
    const std::int64_t c = searchCells(radius);
    double best = radius * radius;
    std::optional<Vector3d> result;
    auto scan = [&](const Voxel& voxel) {
        for (const Vector3d& p : voxel.points) {
            const double e = (p - q).squaredNorm();
            // Strict, so a point exactly at the radius is not returned and the first visited of
            // several equally near points wins.
            if (e < best) {
                best = e;
                result = p;
            }
        }
    };
    if (blockIsSparse(c)) {
        // Same visiting order as the walk below, over the occupied voxels only.
        for (const VoxelKey& k : occupiedKeysInBlock(*key, c)) {
            if (boxDistanceSquared(q, k) < best) {
                // The key came from voxels_, and each voxel there is indexed, so the lookup finds
                // it.
                scan(*voxelAt(k));
            }
        }
        return result;
    }
    for (std::int64_t x = key->x - c; x <= key->x + c; ++x) {
        const double gx = axisGap(q.x(), x);
        const double gx2 = gx * gx;
        // Skips to the next slab instead of stopping: gaps shrink towards the query's cell before
        // they grow again. The bound tightens as points are found, so later slabs drop out sooner.
        if (gx2 >= best) {
            continue;
        }
        for (std::int64_t y = key->y - c; y <= key->y + c; ++y) {
            const double gy = axisGap(q.y(), y);
            const double gxy2 = gx2 + gy * gy;
            if (gxy2 >= best) {
                continue;
            }
            for (std::int64_t z = key->z - c; z <= key->z + c; ++z) {
                const double gz = axisGap(q.z(), z);
                if (gxy2 + gz * gz >= best) {
                    continue;
                }
                if (const Voxel* found = voxelAt(VoxelKey{x, y, z})) {
                    scan(*found);
                }
            }
        }
    }
    return result;
}

// Writes up to k points to out, nearest first, and returns how many. Unlike nearest, it accepts
// points exactly at the radius and a radius of 0. Entries of out past the returned count are left
// as they were.
std::uint64_t VoxelMap::neighbours(const Vector3d& q, std::uint64_t k, double radius,
                                   std::span<Vector3d> out) const {
    const std::uint64_t wanted = std::min<std::uint64_t>({k, out.size(), kMaxNeighbours});
    const std::optional<VoxelKey> key = keyOf(q);
    if (wanted == 0 || !key || !q.allFinite() || !(radius >= 0.0) || voxels_.empty()) {
        return 0;
    }
    const std::int64_t c = searchCells(radius);
    double best = radius * radius;
    std::uint64_t found = 0;
    std::array<double, kMaxNeighbours> distances{};

    auto scan = [&](const Voxel& voxel) {
        for (const Vector3d& p : voxel.points) {
            const double e = (p - q).squaredNorm();
            if (e > best) {
                continue;
            }
            // Insertion into a sorted list whose last entry gives way when full. With three wanted
            // and squared distances 1, 4, 9 kept, a new 2 moves 4 into the last place, lands
            // second and leaves 1, 2, 4. A later point that ties with the farthest kept replaces
            // it.
            std::uint64_t position = std::min(found, wanted - 1);
            while (position > 0 && distances[position - 1] > e) {
                out[position] = out[position - 1];
                distances[position] = distances[position - 1];
                --position;
            }
            out[position] = p;
            distances[position] = e;
            if (found < wanted) {
                ++found;
            }
            // Until the list is full the radius stays the bound, since any point inside it still
            // belongs to the result.
            if (found == wanted) {
                best = distances[wanted - 1];
            }
        }
    };
    // box_squared: the squared distance from the query to the cell's box.
    auto visit = [&](const VoxelKey& cell, double box_squared) {
        if (box_squared > best) {
            return;
        }
        if (const Voxel* voxel = voxelAt(cell)) {
            scan(*voxel);
        }
    };

    // The query's own cell goes first, as its points tend to tighten the bound early. The passes
    // below skip it, or its points would be listed twice.
    visit(*key, boxDistanceSquared(q, *key));
    if (blockIsSparse(c)) {
        for (const VoxelKey& cell : occupiedKeysInBlock(*key, c)) {
            if (!(cell == *key)) {
                visit(cell, boxDistanceSquared(q, cell));
            }
        }
        return found;
    }
    const std::int64_t side = 2 * c + 1;
    if (side <= kMaxGapSlabs) {
        // The squared gap to each slab of cells, once per axis instead of three per cell; the
        // sums are formed as boxDistanceSquared forms them, and a slab (or row) whose gap alone
        // exceeds the current bound holds no cell that could be visited.
        std::array<double, kMaxGapSlabs> gx2;
        std::array<double, kMaxGapSlabs> gy2;
        std::array<double, kMaxGapSlabs> gz2;
        for (std::int64_t i = 0; i < side; ++i) {
            const double gx = axisGap(q.x(), key->x - c + i);
            const double gy = axisGap(q.y(), key->y - c + i);
            const double gz = axisGap(q.z(), key->z - c + i);
            gx2[static_cast<std::size_t>(i)] = gx * gx;
            gy2[static_cast<std::size_t>(i)] = gy * gy;
            gz2[static_cast<std::size_t>(i)] = gz * gz;
        }
        // Cells are gathered a batch at a time and their index slots, voxels and points fetched
        // ahead, so that the cache misses of a batch overlap instead of following each other.
        // The bound only shrinks while a batch is scanned, and every cell is checked against it
        // again before its points are read: the visits, their order and the result stay those
        // of a walk that visits each cell as it meets it.
        CellBatch batch;
        for (std::int64_t i = 0; i < side; ++i) {
            const double dx = gx2[static_cast<std::size_t>(i)];
            if (dx > best) {
                continue;
            }
            for (std::int64_t j = 0; j < side; ++j) {
                const double dxy = dx + gy2[static_cast<std::size_t>(j)];
                if (dxy > best) {
                    continue;
                }
                for (std::int64_t k = 0; k < side; ++k) {
                    const VoxelKey cell{key->x - c + i, key->y - c + j, key->z - c + k};
                    const double box_squared = dxy + gz2[static_cast<std::size_t>(k)];
                    if (cell == *key || box_squared > best) {
                        continue;
                    }
                    batch.cells[batch.size++] = {cell, box_squared};
                    // A full batch is scanned at once, which also lowers the bound for the cells
                    // still to be gathered.
                    if (batch.size == batch.cells.size()) {
                        scanBatch(batch, best, scan);
                    }
                }
            }
        }
        // Scans the last, partly filled batch; an empty one does nothing.
        scanBatch(batch, best, scan);
        return found;
    }
    // Reached for blocks of 17 or more cells a side when the map holds at least as many voxels as
    // the block has cells.
    for (std::int64_t x = key->x - c; x <= key->x + c; ++x) {
        for (std::int64_t y = key->y - c; y <= key->y + c; ++y) {
            for (std::int64_t z = key->z - c; z <= key->z + c; ++z) {
                const VoxelKey cell{x, y, z};
                if (!(cell == *key)) {
                    visit(cell, boxDistanceSquared(q, cell));
                }
            }
        }
    }
    return found;
}

// Needs a non-empty index for the mask, which neighbours ensures by returning early on an empty
// map. best is a reference to the caller's bound, so what scan lowers is seen here at once.
template <typename Scan>
void VoxelMap::scanBatch(CellBatch& batch, const double& best, Scan& scan) const {
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = 0; i < batch.size; ++i) {
        __builtin_prefetch(&index_[index_hash(batch.cells[i].key) & mask]);
    }
    std::array<const Voxel*, CellBatch::kCapacity> voxels;
    // Each pass touches what the one before it fetched: slots, then voxels, then point arrays.
    // Merging the passes would make each cell wait for its own memory.
    for (std::size_t i = 0; i < batch.size; ++i) {
        voxels[i] = voxelAt(batch.cells[i].key);
        if (voxels[i] != nullptr) {
            __builtin_prefetch(voxels[i]);
        }
    }
    for (std::size_t i = 0; i < batch.size; ++i) {
        if (voxels[i] != nullptr) {
            __builtin_prefetch(voxels[i]->points.data());
        }
    }
    for (std::size_t i = 0; i < batch.size; ++i) {
        // The bound may have dropped since the cell was gathered, through earlier cells of this
        // same batch.
        if (voxels[i] != nullptr && !(batch.cells[i].box_squared > best)) {
            scan(*voxels[i]);
        }
    }
    batch.size = 0;
}

std::vector<Vector3d> VoxelMap::nearestK(const Vector3d& q, std::uint64_t k, double radius) const {
    // Sized for the most that can be found, then cut to the number written.
    std::vector<Vector3d> result(std::min<std::uint64_t>(k, kMaxNeighbours));
    result.resize(neighbours(q, k, radius, result));
    return result;
}

// Returns all points at most radius away, unsorted and without a cap on their number. It tests
// each voxel of the map, so its cost grows with the map and not just with the radius.
std::vector<Vector3d> VoxelMap::pointsWithin(const Vector3d& q, double radius) const {
    std::vector<Vector3d> result;
    if (!(radius > 0.0) || !q.allFinite()) {
        return result;
    }
    // Half a cell's diagonal plus the radius. A cell whose centre is farther than this cannot hold
    // a point in range: at size 1 and radius 2 the limit is about 2.87.
    const double bound = std::sqrt(3.0) / 2.0 * voxel_size + radius;
    const double radius_squared = radius * radius;
    for (const auto& [key, voxel] : voxels_) {
        const Vector3d centre((static_cast<double>(key.x) + 0.5) * voxel_size,
                              (static_cast<double>(key.y) + 0.5) * voxel_size,
                              (static_cast<double>(key.z) + 0.5) * voxel_size);
        if ((centre - q).norm() > bound) {
            continue;
        }
        for (const Vector3d& p : voxel.points) {
            if ((p - q).squaredNorm() <= radius_squared) {
                result.push_back(p);
            }
        }
    }
    return result;
}

// Gives nothing for an empty cell or one whose last fit failed; otherwise the plane of the last
// refit, which may predate the newest points.
std::optional<PlaneFit> VoxelMap::planeAt(const Vector3d& point) const {
    const std::optional<VoxelKey> key = keyOf(point);
    if (!key) {
        return std::nullopt;
    }
    const Voxel* voxel = voxelAt(*key);
    if (voxel == nullptr) {
        return std::nullopt;
    }
    return voxel->plane;
}

// Keeps a cube of whole cells around the query's cell and returns the number of points dropped. At
// size 0.5 and radius 1.2 it keeps 3 cells each way, so points somewhat beyond the radius survive.
std::uint64_t VoxelMap::cropAround(const Vector3d& q, double radius) {
    if (!(radius > 0.0) || !(voxel_size > 0.0)) {
        return 0;
    }
    const std::optional<VoxelKey> key = keyOf(q);
    if (!key) {
        return 0;
    }
    const std::int64_t c = searchCells(radius);
    std::uint64_t removed = 0;
    const std::size_t voxels_before = voxels_.size();
    for (auto it = voxels_.begin(); it != voxels_.end();) {
        const VoxelKey& k = it->first;
        if (std::abs(k.x - key->x) > c || std::abs(k.y - key->y) > c || std::abs(k.z - key->z) > c) {
            removed += it->second.count;
            it = voxels_.erase(it);
        } else {
            ++it;
        }
    }
    point_count -= removed;
    // Erased voxels leave dangling pointers in the index, so it is rebuilt before any lookup.
    // Clearing single slots instead would break the probe runs that pass through them.
    if (voxels_.size() != voxels_before) {
        rebuildIndex();
    }
    return removed;
}

std::vector<Vector3d> VoxelMap::points() const {
    std::vector<Vector3d> result;
    result.reserve(point_count);
    for (const auto& entry : voxels_) {
        result.insert(result.end(), entry.second.points.begin(), entry.second.points.end());
    }
    return result;
}

// Steps along the ray and looks for a stored point near each sample. The result is that map point
// itself, which may lie off the ray by up to the radius.
std::optional<Vector3d> VoxelMap::raycast(const Vector3d& origin, const Vector3d& direction, double max_range,
                                          double hit_radius) const {
    const double length = direction.norm();
    // The negated comparisons also turn away NaN. An infinite range is refused because the march
    // would not end on a miss.
    if (!(length >= 1e-9) || !std::isfinite(length) || !(max_range > 0.0) || !std::isfinite(max_range) ||
        point_count == 0 || !origin.allFinite()) {
        return std::nullopt;
    }
    const Vector3d unit = direction / length;
    const double radius = hit_radius > 0.0 ? hit_radius : voxel_size;
    // Steps of half the radius make neighbouring search spheres overlap, so the ray does not slip
    // between samples. The 0.001 floor keeps a tiny radius from stalling the march.
    const double step = std::max(0.001, 0.5 * radius);
    for (double s = 0.0; s <= max_range; s += step) {
        const std::optional<Vector3d> hit = nearest(origin + s * unit, radius);
        // Points less than one radius ahead of the origin are passed over, so surroundings of the
        // start do not count as hits. With radius 0.2, a point 0.15 ahead is ignored and the march
        // goes on.
        if (hit && (*hit - origin).dot(unit) >= radius) {
            return hit;
        }
    }
    return std::nullopt;
}

}  // namespace zavrin::slam
