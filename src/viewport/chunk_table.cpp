/*
 * Plans how a batch of points fits into a chunk's per-level buffer and records the outcome,
 * touching no GPU itself. A batch goes through planUpload, is carried out by the caller, and is
 * then written back by commit, so the table changes its counts only at commit. applyPose feeds the
 * same records from the other side with pose and bounding sphere. bounds copies both into the form
 * the draw list reads, in chunk order, so an index there is the chunk number.
 */
#include "viewport/chunk_table.hpp"

#include <algorithm>

namespace zavrin::desktop {

LevelUploadPlan plan_level_upload(const ChunkLevelSpace& level, std::uint64_t first, std::uint64_t points,
                                  bool replace) {
    LevelUploadPlan plan;
    plan.first = first;
    const std::uint64_t needed = first + points;
    if (needed > level.capacity) {
        // With 4096 points of room, first 4000 and 1000 points, needed is 5000 and the new
        // capacity 10000, provided the chunk limit is at least that.
        plan.reallocate = true;
        // A chunk never holds more than the store puts in one, so a whole chunk is not doubled.
        plan.new_capacity = std::min(std::max<std::uint64_t>(4096, 2 * needed),
                                     std::max(needed, ScenePointStore::chunk_point_limit));
        plan.copy_points = replace ? 0 : level.count;
    }
    // An appending batch that rewrites early points must not drop later ones: count 500, first 0
    // and 200 points stay at 500, but become 200 when replacing.
    plan.count_after = replace ? needed : std::max(level.count, needed);
    return plan;
}

// Growing may move the records, so a reference from an earlier call must not be kept across a call
// for a higher chunk.
ChunkRecord& ChunkTable::at(std::uint32_t chunk) {
    if (records_.size() <= chunk) records_.resize(static_cast<std::size_t>(chunk) + 1);
    return records_[chunk];
}

void ChunkTable::applyPose(const ChunkHeaderUpdate& update) {
    ChunkRecord& record = at(update.chunk);
    record.model = Eigen::Map<const Eigen::Matrix4f>(update.pose.data());
    const Eigen::Vector3f low(update.bounds_min[0], update.bounds_min[1], update.bounds_min[2]);
    const Eigen::Vector3f high(update.bounds_max[0], update.bounds_max[1], update.bounds_max[2]);
    // The pose above is stored even for an empty box, where low exceeds high on some axis.
    if ((low.array() <= high.array()).all()) {
        const Eigen::Vector3f middle = (low + high) / 2.0f;
        record.centre = (record.model * middle.homogeneous()).head<3>();
        // Half the box diagonal, not scaled by the pose, so the sphere encloses the box only while
        // the pose keeps lengths.
        record.radius = (high - low).norm() / 2.0f;
        record.drawable = true;
    }
}

LevelUploadPlan ChunkTable::planUpload(std::uint32_t chunk, std::uint32_t level, std::uint64_t first,
                                       std::uint64_t points, bool replace) {
    return plan_level_upload(at(chunk).levels.at(level), first, points, replace);
}

void ChunkTable::commit(std::uint32_t chunk, std::uint32_t level, const LevelUploadPlan& plan) {
    ChunkLevelSpace& space = at(chunk).levels.at(level);
    if (plan.reallocate) space.capacity = plan.new_capacity;
    space.count = plan.count_after;
}

std::vector<ChunkBounds> ChunkTable::bounds() const {
    std::vector<ChunkBounds> out;
    out.reserve(records_.size());
    for (const ChunkRecord& record : records_) {
        ChunkBounds b;
        b.centre = record.centre;
        b.radius = record.radius;
        b.drawable = record.drawable;
        for (std::size_t k = 0; k < 4; ++k) b.level_counts[k] = record.levels[k].count;
        out.push_back(b);
    }
    return out;
}

}  // namespace zavrin::desktop
