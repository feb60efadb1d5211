#pragma once

// The working state of the cache build's insert pass: an octree grown point by point whose
// nodes keep one point per grid cell, with cell sets and page buffers under a memory budget.

#include "cloud/lod_cache_files.hpp"
#include "cloud/lod_cache_reader.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace zavrin::desktop {

static_assert(sizeof(LodPointRecord) == lod_record_bytes, "records are written as they lie in memory");

// Open-addressing set of cell codes; its slot array is freed for good when released.
class CellSet {
public:
    struct Insertion {
        bool added = false;
        std::uint64_t growth_bytes = 0;
    };
    Insertion insert(std::uint32_t code);
    std::uint64_t release();  // returns the bytes freed
    bool released() const { return released_; }
    // Starts loading the home slot of a code into the cache (no effect on the set).
    void prefetch(std::uint32_t code) const;
    std::uint64_t slot_bytes() const { return slots_.capacity() * sizeof(std::uint32_t); }

private:
    void rehash(std::size_t slot_count);
    std::vector<std::uint32_t> slots_;
    std::uint32_t count_ = 0;
    bool released_ = false;
};

struct BuildNode {
    std::uint32_t depth = 0;
    std::int32_t cell_x = 0, cell_y = 0, cell_z = 0;
    Vec3d origin{};
    double edge = 0.0;
    CellSet cells;
    std::vector<LodPointRecord> buffer;
    std::vector<LodPage> pages;
    std::uint32_t point_count = 0;
    std::uint32_t rejects = 0;
    bool closed = false;
    std::array<std::int32_t, 8> children{-1, -1, -1, -1, -1, -1, -1, -1};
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
    // Prefetches the cell slot that a later insert of p will probably touch first: the walk
    // through closed nodes is cheap, the first open node's slot is a cache miss worth hiding.
    void prefetch_point(const Vec3d& p) const;
    bool flush_all();

    std::vector<BuildNode> nodes;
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
    // Closes the fullest open nodes; false when a page write failed.
    bool reclaim_cells(bool& freed);
    // Index of the child in the octant, made when memory allows; -1 drops the point, -2 failed.
    std::int64_t child_for(std::size_t a, int octant);

    PageWriter& writer_;
};

}  // namespace zavrin::desktop
