#pragma once

// The working state of the cache build's insert pass: an octree grown point by point whose
// nodes keep one point per grid cell, with cell sets and page buffers under a memory budget.

#include "cloud/lod_cache_files.hpp"
#include "cloud/lod_cache_reader.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace zavrin::desktop {

static_assert(sizeof(LodPointRecord) == lod_record_bytes, "records are written as they lie in memory");

// Open-addressing set of cell codes; its slot array is freed for good when released. The slot
// count follows the fixed growth rule (32 slots, doubled when half full) because the build's
// memory accounting and hence its results depend on it; only the placement of codes in the
// array is this class's own choice (see CellSet::home).
class CellSet {
public:
    struct Insertion {
        bool added = false;
        std::uint64_t growth_bytes = 0;
    };
    CellSet() = default;
    CellSet(CellSet&&) noexcept = default;
    CellSet& operator=(CellSet&&) noexcept = default;
    Insertion insert(std::uint32_t code);
    std::uint64_t release();  // returns the bytes freed
    bool released() const { return released_; }
    // Starts loading the cache line where a code would be looked up; changes nothing.
    void prefetch(std::uint32_t code) const;
    std::uint64_t slot_bytes() const { return std::uint64_t{slot_count_} * sizeof(std::uint32_t); }

private:
    using Slots = std::unique_ptr<std::uint32_t[]>;
    static Slots allocate(std::uint32_t slot_count);
    void rehash(std::uint32_t slot_count);
    std::size_t home(std::uint32_t code) const;

    Slots slots_;
    std::uint32_t slot_count_ = 0;
    std::uint32_t count_ = 0;
    int line_shift_ = 64;  // turns a brick hash into a line index of the current array
    bool released_ = false;
};

// The first cache line holds what a walk through a closed node reads (its cube and its
// children); whether a node still takes points is kept apart in LodTreeBuilder::open_nodes.
struct alignas(64) BuildNode {
    Vec3d origin{};
    double edge = 0.0;
    std::array<std::int32_t, 8> children{-1, -1, -1, -1, -1, -1, -1, -1};
    double cells_per_edge = 0.0;  // lod_grid_cells / edge
    std::uint32_t depth = 0;
    std::uint32_t point_count = 0;
    bool closed = false;
    CellSet cells;
    std::uint32_t rejects = 0;
    std::int32_t cell_x = 0, cell_y = 0, cell_z = 0;
    std::vector<LodPointRecord> buffer;
    std::vector<LodPage> pages;
};

struct PageWriter {
    std::FILE* file = nullptr;
    std::uint64_t offset = 0;
};

class LodTreeBuilder {
public:
    LodTreeBuilder(std::uint64_t memory_budget, std::uint32_t depth_limit, std::uint32_t max_nodes,
                   const Vec3d& root_origin, double root_edge, PageWriter& writer);

    // False only when a page write failed.
    bool insert_point(const Vec3d& p, std::uint16_t intensity, std::uint8_t red, std::uint8_t green,
                      std::uint8_t blue, std::uint8_t classification, std::uint8_t return_byte);
    void count_dropped() { ++dropped; }
    bool flush_all();

    std::vector<BuildNode> nodes;
    // 1 while the node of that index still takes points (not closed), 0 after; a compact copy
    // of the nodes' state, so that a walk through closed nodes reads one line per node.
    std::vector<std::uint8_t> open_nodes;
    std::uint64_t table_bytes = 0;
    std::uint64_t buffer_bytes = 0;
    std::uint64_t table_budget = 0;
    std::uint64_t buffer_budget = 0;
    std::uint32_t depth_limit = 0;
    std::uint64_t dropped = 0;
    std::uint64_t stored = 0;
    std::uint64_t node_limit = 0;
    std::uint64_t points_since_reclaim = 1'000'000;
    bool reclaim_futile = false;

private:
    bool add_to_node(std::size_t a, const LodPointRecord& record);
    bool flush_node(std::size_t a);
    // Takes no more points into the node and frees its cell set.
    void close_node(std::size_t a);
    // Closes the fullest open nodes; false when a page write failed.
    bool reclaim_cells(bool& freed);
    // Index of the child in the octant, made when memory allows; -1 drops the point, -2 failed.
    std::int64_t child_for(std::size_t a, int octant);

    PageWriter& writer_;
};

}  // namespace zavrin::desktop
