#pragma once

// The renderer's record of the store's chunks on the GPU, without GL: each chunk's pose and
// bounding sphere and, per detail level, how many points its buffer holds and can hold. The GL
// side keeps the buffer names beside these records and follows the plans made here.

#include "scene/scene_point_store.hpp"
#include "viewport/frame_plan.hpp"

#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <vector>

namespace zavrin::desktop {

struct ChunkLevelSpace {
    std::uint64_t count = 0;
    std::uint64_t capacity = 0;
};

struct ChunkRecord {
    Eigen::Matrix4f model = Eigen::Matrix4f::Identity();
    Eigen::Vector3f centre = Eigen::Vector3f::Zero();
    float radius = 0.0f;
    bool drawable = false;
    std::array<ChunkLevelSpace, 4> levels{};
};

// What one batch does to its level's buffer: a larger buffer (max(4096, 2 x needed) points, no
// more than a chunk holds unless it needs more) when it does not fit, with the points already
// there copied over on the GPU. A replacing batch leaves the level holding exactly its points,
// so nothing is copied and the count may shrink.
struct LevelUploadPlan {
    bool reallocate = false;
    std::uint64_t new_capacity = 0;
    std::uint64_t copy_points = 0;
    std::uint64_t first = 0;
    std::uint64_t count_after = 0;
};
LevelUploadPlan plan_level_upload(const ChunkLevelSpace& level, std::uint64_t first, std::uint64_t points,
                                  bool replace = false);

class ChunkTable {
public:
    const std::vector<ChunkRecord>& records() const { return records_; }
    std::size_t size() const { return records_.size(); }
    void clear() { records_.clear(); }

    // Pose and box of a chunk; an empty box keeps the previous sphere and drawable flag.
    void applyPose(const ChunkHeaderUpdate& update);
    // Grows the table to hold the chunk and returns the plan of the batch; the caller carries it
    // out on the GPU and then commits it.
    LevelUploadPlan planUpload(std::uint32_t chunk, std::uint32_t level, std::uint64_t first,
                               std::uint64_t points, bool replace = false);
    void commit(std::uint32_t chunk, std::uint32_t level, const LevelUploadPlan& plan);

    std::vector<ChunkBounds> bounds() const;

private:
    ChunkRecord& at(std::uint32_t chunk);
    std::vector<ChunkRecord> records_;
};

}  // namespace zavrin::desktop
