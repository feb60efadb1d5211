/*
 * Keeps one fused colour sample per occupied voxel and finds the stored sample closest to a point.
 * Positions become hash keys through indexOf, and update blends a repeated observation into the
 * voxel's sample by inverse variance. blocks_ is a coarse set of 8x8x8-voxel blocks that lets
 * nearest give up early when nothing is around. It must cover each occupied voxel, and count_ must
 * equal the size of samples_. update and assign maintain both as they insert, while evict removes
 * samples first and then restores both in one go.
 */
#include "slam/radiance_map.hpp"

#include "spatial/voxel_key.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace zavrin::slam {
namespace {

// Beyond this many shells the search scans the samples instead of walking voxels.
constexpr std::int64_t kMaxShells = 64;

// The running hash is mixed again before each further axis goes in, so swapping two coordinates
// normally changes the result.
std::uint64_t combine(std::uint64_t h, std::int64_t v) {
    return h ^ (std::hash<std::int64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// The shift rounds towards minus infinity, so blocks stay eight voxels wide across the origin:
// voxels -8 to -1 fall in block -1 and 0 to 7 in block 0. Division by 8 would put -7 to 7 together
// in block 0.
RadianceIndex block_of(const RadianceIndex& index) {
    return {index.x >> 3, index.y >> 3, index.z >> 3};
}

Eigen::Vector3d widened(const std::array<float, 3>& p) {
    return {p[0], p[1], p[2]};
}

}  // namespace

std::size_t RadianceIndexHash::operator()(const RadianceIndex& index) const noexcept {
    std::uint64_t h = std::hash<std::int64_t>{}(index.x);
    h = combine(h, index.y);
    h = combine(h, index.z);
    return static_cast<std::size_t>(h);
}

RadianceMap::RadianceMap(const RadianceMapParams& params) : params_(params) {}

// A zero, negative or NaN size falls back to 0.1, so callers can divide by the result.
double RadianceMap::voxelSize() const {
    return params_.voxel_size > 0.0 ? params_.voxel_size : 0.1;
}

std::optional<RadianceIndex> RadianceMap::indexOf(const Eigen::Vector3d& position) const {
    const double a = voxelSize();
    const std::optional<std::int64_t> x = voxel_index_of(position.x(), a);
    const std::optional<std::int64_t> y = voxel_index_of(position.y(), a);
    const std::optional<std::int64_t> z = voxel_index_of(position.z(), a);
    if (!x || !y || !z) {
        return std::nullopt;
    }
    return RadianceIndex{*x, *y, *z};
}

void RadianceMap::update(const Eigen::Vector3d& position, const std::array<float, 3>& radiance,
                         const std::array<float, 3>& variance, double time) {
    const std::optional<RadianceIndex> index = indexOf(position);
    if (!index) {
        return;  // a non-finite or far-out position has no voxel
    }
    // An entry is created only for a new voxel, so inserted separates a first observation, stored
    // as given, from one that must be fused.
    const auto [it, inserted] = samples_.try_emplace(*index);
    RadianceSample& sample = it->second;
    if (inserted) {
        sample.position = {static_cast<float>(position.x()), static_cast<float>(position.y()),
                           static_cast<float>(position.z())};
        sample.radiance = radiance;
        sample.variance = variance;
        sample.last_time = time;
        blocks_.insert(block_of(*index));
        ++count_;
        return;
    }
    // The stored variance grows with the time since the last observation, so an old colour gives
    // way faster to a new one. An observation with an earlier time counts as zero elapsed.
    const float growth = static_cast<float>(std::max(time - sample.last_time, 0.0)) * params_.variance_growth;
    for (int c = 0; c < 3; ++c) {
        // With a stored variance of 4, a growth of 2 and an observed variance of 3, the weights
        // are 1/6 and 1/3 and the fused variance is 2. Radiances 90 and 120 then give (15 + 40) *
        // 2 = 110.
        const float prior_weight = 1.0f / (sample.variance[c] + growth);
        const float observed_weight = 1.0f / variance[c];
        const float fused_variance = 1.0f / (prior_weight + observed_weight);
        sample.radiance[c] =
            (prior_weight * sample.radiance[c] + observed_weight * radiance[c]) * fused_variance;
        sample.variance[c] = fused_variance;
    }
    sample.last_time = time;
}

std::optional<RadianceSample> RadianceMap::nearest(const Eigen::Vector3d& q, double radius) const {
    // Written as a negation so that a NaN radius is turned away too.
    if (!(radius > 0.0) || count_ == 0 || !q.allFinite()) {
        return std::nullopt;
    }
    const double a = voxelSize();
    const std::optional<RadianceIndex> k = indexOf(q);
    if (!k) {
        return std::nullopt;
    }
    const double cells = std::ceil(radius / a);
    const RadianceSample* best = nullptr;
    double best_d2 = radius * radius;
    // This must come before the cast to an integer, which an infinite or huge radius would
    // overflow. With 0.1 m voxels, a 10 m radius needs 100 shells and is scanned linearly.
    if (!(cells <= static_cast<double>(kMaxShells))) {
        for (const auto& [index, sample] : samples_) {
            const double d2 = (widened(sample.position) - q).squaredNorm();
            if (d2 <= best_d2) {
                best = &sample;
                best_d2 = d2;
            }
        }
        return best ? std::optional<RadianceSample>(*best) : std::nullopt;
    }
    const std::int64_t n = static_cast<std::int64_t>(cells);

    // Cheap test for an empty neighbourhood: at 64 shells it takes at most 17 blocks per axis
    // instead of 129 voxels. A block missing from blocks_ would hide its samples here.
    bool any_block = false;
    for (std::int64_t bx = (k->x - n) >> 3; bx <= (k->x + n) >> 3 && !any_block; ++bx) {
        for (std::int64_t by = (k->y - n) >> 3; by <= (k->y + n) >> 3 && !any_block; ++by) {
            for (std::int64_t bz = (k->z - n) >> 3; bz <= (k->z + n) >> 3 && !any_block; ++bz) {
                any_block = blocks_.contains(RadianceIndex{bx, by, bz});
            }
        }
    }
    if (!any_block) {
        return std::nullopt;
    }

    // Distance along one axis from the query to a voxel's extent, zero inside it. With a = 0.1,
    // voxel 3 spans 0.3 to 0.4, so coordinate 0.25 gives 0.05.
    auto axis_gap = [a](double coordinate, std::int64_t index) {
        const double low = static_cast<double>(index) * a;
        if (coordinate < low) {
            return low - coordinate;
        }
        if (coordinate > low + a) {
            return coordinate - (low + a);
        }
        return 0.0;
    };
    auto visit = [&](std::int64_t dx, std::int64_t dy, std::int64_t dz) {
        const RadianceIndex v{k->x + dx, k->y + dy, k->z + dz};
        const double gx = axis_gap(q.x(), v.x);
        const double gy = axis_gap(q.y(), v.y);
        const double gz = axis_gap(q.z(), v.z);
        // Saves the hash lookup when even the closest point of the voxel is farther than the best
        // hit, or than the radius while there is none.
        if (gx * gx + gy * gy + gz * gz > best_d2) {
            return;
        }
        const auto it = samples_.find(v);
        if (it == samples_.end()) {
            return;
        }
        const double d2 = (widened(it->second.position) - q).squaredNorm();
        if (d2 <= best_d2) {
            best = &it->second;
            best_d2 = d2;
        }
    };
    // Shell l holds the voxels whose largest axis offset from the query's voxel is l, so the
    // search works outwards and can stop early.
    for (std::int64_t l = 0; l <= n; ++l) {
        for (std::int64_t dx = -l; dx <= l; ++dx) {
            for (std::int64_t dy = -l; dy <= l; ++dy) {
                // A column inside the shell's outline touches it only at its two ends; the others
                // lie wholly on it. For l = 1 the centre column gives 2 visits and the other eight
                // give 3 each, 26 in total.
                if (l > 0 && std::abs(dx) != l && std::abs(dy) != l) {
                    visit(dx, dy, -l);
                    visit(dx, dy, l);
                    continue;
                }
                for (std::int64_t dz = -l; dz <= l; ++dz) {
                    visit(dx, dy, dz);
                }
            }
        }
        // A hit is final once it is no farther than the nearest face of the cube searched so far.
        // For a query in the middle of a 0.1 m voxel, a hit at 0.04 ends the search at shell 0,
        // but one at 0.07 needs shell 1, whose face is 0.15 away.
        if (best) {
            const Eigen::Vector3d low(static_cast<double>(k->x - l) * a, static_cast<double>(k->y - l) * a,
                                      static_cast<double>(k->z - l) * a);
            const Eigen::Vector3d high(static_cast<double>(k->x + l + 1) * a,
                                       static_cast<double>(k->y + l + 1) * a,
                                       static_cast<double>(k->z + l + 1) * a);
            double face = std::numeric_limits<double>::max();
            for (int i = 0; i < 3; ++i) {
                face = std::min({face, high[i] - q[i], q[i] - low[i]});
            }
            // Rounding can make face negative for a query on a voxel boundary, and squaring would
            // hide the sign.
            if (face > 0.0 && best_d2 <= face * face) {
                break;
            }
        }
    }
    return best ? std::optional<RadianceSample>(*best) : std::nullopt;
}

std::vector<RadianceSample> RadianceMap::entries() const {
    std::vector<RadianceSample> out;
    out.reserve(count_);
    for (const auto& [index, sample] : samples_) {
        out.push_back(sample);
    }
    return out;
}

// Replaces the whole content without fusing. When several samples fall in one voxel, the latest
// last_time wins, and the first one given wins a tie.
void RadianceMap::assign(std::span<const RadianceSample> samples) {
    samples_.clear();
    blocks_.clear();
    count_ = 0;
    for (const RadianceSample& sample : samples) {
        const std::optional<RadianceIndex> index = indexOf(widened(sample.position));
        if (!index) {
            continue;
        }
        const auto [it, inserted] = samples_.try_emplace(*index, sample);
        if (inserted) {
            blocks_.insert(block_of(*index));
            ++count_;
        } else if (sample.last_time > it->second.last_time) {
            it->second = sample;
        }
    }
}

void RadianceMap::rebuildBlocks() {
    blocks_.clear();
    for (const auto& [index, sample] : samples_) {
        blocks_.insert(block_of(index));
    }
}

std::uint64_t RadianceMap::evict(const Eigen::Vector3d& centre, double keep_radius,
                                 std::uint64_t max_samples) {
    if (max_samples == 0 || count_ <= max_samples) {
        return 0;
    }
    // Evicting down to 90 % of the limit spreads the cost of a pass over many frames.
    const std::uint64_t target = max_samples - max_samples / 10;
    const std::uint64_t before = count_;
    // This pass removes everything outside the radius, even if that goes below the target.
    if (keep_radius > 0.0) {
        const double keep2 = keep_radius * keep_radius;
        std::erase_if(samples_, [&](const auto& entry) {
            return (widened(entry.second.position) - centre).squaredNorm() > keep2;
        });
    }
    if (samples_.size() > target) {
        std::vector<double> times;
        times.reserve(samples_.size());
        for (const auto& [index, sample] : samples_) {
            times.push_back(sample.last_time);
        }
        // At least 1 here, so remove - 1 is a valid position. A limit of 1000 gives a target of
        // 900, so 1200 remaining samples mean 300 removals.
        const std::size_t remove = samples_.size() - target;
        std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(remove - 1), times.end());
        const double cutoff = times[remove - 1];
        std::uint64_t removed = 0;
        std::erase_if(samples_, [&](const auto& entry) {
            // The counter matters when samples share the cutoff time: with times 1, 2, 2, 2, 5 and
            // two to remove, the cutoff alone would take four.
            if (removed < remove && entry.second.last_time <= cutoff) {
                ++removed;
                return true;
            }
            return false;
        });
    }
    // A block may still hold other samples after one is erased, so the set is rebuilt from the
    // survivors.
    count_ = samples_.size();
    rebuildBlocks();
    return before - count_;
}

}  // namespace zavrin::slam
