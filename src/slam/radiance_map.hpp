#pragma once

#include "slam/map_params.hpp"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zavrin::slam {

// Fused colour of one small voxel of the world.
struct RadianceSample {
    std::array<float, 3> position{};  // m, world; the first observation's point
    std::array<float, 3> radiance{};  // red, green, blue on the 0-255 scale
    std::array<float, 3> variance{};  // per channel, radiance units squared
    double last_time = 0.0;           // s, latest fused observation
};

struct RadianceIndex {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t z = 0;
    friend bool operator==(const RadianceIndex&, const RadianceIndex&) = default;
};

struct RadianceIndexHash {
    std::size_t operator()(const RadianceIndex& index) const noexcept;
};

// One colour estimate per voxel, fused over camera frames. Reads (nearest, entries) may run
// concurrently with each other, never with update, assign or evict.
class RadianceMap {
public:
    explicit RadianceMap(const RadianceMapParams& params);

    void update(const Eigen::Vector3d& position, const std::array<float, 3>& radiance,
                const std::array<float, 3>& variance, double time);
    // The sample closest to the position within the radius.
    std::optional<RadianceSample> nearest(const Eigen::Vector3d& position, double radius) const;
    std::uint64_t size() const { return count_; }
    std::vector<RadianceSample> entries() const;
    void assign(std::span<const RadianceSample> samples);

    // Keeps the map within max_samples: when it holds more, samples farther than keep_radius
    // from the centre go first, then the least recently observed, down to 90 % of the limit.
    // Returns the number of samples removed. max_samples 0 means no limit.
    std::uint64_t evict(const Eigen::Vector3d& centre, double keep_radius, std::uint64_t max_samples);

    const RadianceMapParams& params() const { return params_; }

private:
    double voxelSize() const;
    std::optional<RadianceIndex> indexOf(const Eigen::Vector3d& position) const;
    void rebuildBlocks();

    RadianceMapParams params_;
    std::unordered_map<RadianceIndex, RadianceSample, RadianceIndexHash> samples_;
    std::unordered_set<RadianceIndex, RadianceIndexHash> blocks_;
    std::uint64_t count_ = 0;
};

}  // namespace zavrin::slam
