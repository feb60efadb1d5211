#pragma once

// The working state of the cache build's insert pass: an octree grown point by point whose
// nodes keep one point per grid cell, with cell sets and page buffers under a memory budget.

#include "viewer_cache/lod_build_arena.hpp"
#include "viewer_cache/lod_cache_files.hpp"
#include "viewer_cache/lod_cache_reader.hpp"
#include "viewer_cache/lod_page_buffer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace zavrin::desktop {

// Points per read batch at most, in both passes.
inline constexpr std::uint64_t lod_build_batch_points = 65'536;
// What one node record costs against the table share (its BuildNode and its open flag, rounded
// up), and what one written page costs there (its LodPage entry, twice for the page table's
// growth). Fixed figures, so that a layout change never changes what a build keeps.
inline constexpr std::uint64_t lod_build_node_bytes = 256;
inline constexpr std::uint64_t lod_build_page_entry_bytes = 2 * sizeof(LodPage);
// What a new node needs free in the table share before it is made: its record and first cell set.
inline constexpr std::uint64_t lod_build_new_node_bytes = 128 + lod_build_node_bytes;
// An open node closes after this many points in a row found their cells taken.
inline constexpr std::uint32_t lod_build_close_after_rejects = 512;
// Memory the build needs whatever it keeps: the pages stream buffer, and up to three batches in
// flight (the one being inserted, the one read ahead, the reader's own) at 64 bytes a point.
inline constexpr std::uint64_t lod_build_stream_buffer_bytes = 1ULL << 20;
inline constexpr std::uint64_t lod_build_point_bytes = 3 * 64;
inline constexpr std::uint64_t lod_build_batch_bytes = lod_build_batch_points * lod_build_point_bytes;
// What placing a batch node by node holds for a point of it at most as a rule: its places in the
// two share lists and its octant, and for each of the two batches in flight (one replayed while
// the next is decided) its outcome, its offers to open nodes on its way and a share of the nodes
// made for it. It comes out of the eighth kept for memory beyond the blocks in use, so the
// shares, and with them the files, stay as they were.
inline constexpr std::uint64_t lod_build_placing_bytes = 192;

// How a memory budget is shared out. The fixed working memory (stream buffer, read batches) and an
// eighth for what the process holds beyond the blocks in use (part-used arena pages, the heap's
// own overhead) come off the top, together at most a quarter of the
// budget so that tiny budgets still build; the rest goes three quarters to the nodes (cell sets,
// node records, page tables), one quarter to the page buffers. Batches shrink under budgets whose
// quarter cannot hold full ones (batch_points), so the fixed memory the build
// really takes never eats into that eighth.
struct LodBuildShares {
    std::uint64_t table_budget = 0;
    std::uint64_t buffer_budget = 0;
    std::uint64_t stream_buffer_bytes = 0;
    std::uint64_t batch_points = 0;
};
LodBuildShares lod_build_shares(std::uint64_t memory_budget);

// Each thread that decides beyond the first holds its own lists, stack and heap: it is given
// this much of the eighth kept for memory beyond the blocks in use, a quarter of which at most
// goes to threads, so that small budgets build on one thread.
inline constexpr std::uint64_t lod_build_thread_bytes = 1ULL << 20;
// The threads a build under the budget decides on: `asked`, or for 0 as many as the process may
// keep busy and the budget can give their share.
std::uint32_t lod_build_threads(std::uint64_t memory_budget, std::uint32_t asked);

// The memory the build accounts for at most, from its fixed working memory and the peak of its
// table and buffer bytes.
std::uint64_t lod_build_accounted_bytes(const LodBuildShares& shares, std::uint64_t peak_working_bytes);

// Open-addressing set of cell codes in the build's arena; its slot array is freed for good when
// released. The slot
// count follows the fixed growth rule (32 slots, doubled when half full) because the build's
// memory accounting and hence its results depend on it; only the placement of codes in the
// array is this class's own choice (see CellSet::home).
class CellSet {
public:
    struct Insertion {
        bool added = false;
        std::uint64_t growth_bytes = 0;
    };
    explicit CellSet(LodBuildArena& arena) : arena_(&arena) {}
    CellSet(CellSet&& other) noexcept;
    CellSet& operator=(CellSet&& other) noexcept;
    CellSet(const CellSet&) = delete;
    CellSet& operator=(const CellSet&) = delete;
    ~CellSet() { free_slots(); }
    Insertion insert(std::uint32_t code);
    // As insert, for a set that is released right after a new code: its growth is accounted as
    // usual, but the array is not rebuilt, since it would be freed at once.
    Insertion insert_last(std::uint32_t code);
    // Asks for the slot where a lookup of the code starts, ahead of the lookup.
    void prefetch(std::uint32_t code) const;
    // Whether the set holds the code; safe alongside other lookups, not alongside an insertion.
    bool contains(std::uint32_t code) const;
    std::uint64_t release();  // returns the bytes freed
    // Takes back the codes added last (given oldest first) and the growth since the set had
    // `slot_count_before` slots (0: no array yet). Membership, count and accounted size end as they
    // were before those additions; where the remaining codes lie in the array may differ.
    void take_back(const std::vector<std::uint32_t>& added, std::uint32_t slot_count_before);
    // The set's accounted size as codes are added one by one: what insert reports, without the
    // array. Starts from the set as it is.
    struct Growth {
        std::uint32_t slot_count;
        std::uint32_t count;
        std::uint64_t add_one();  // returns the growth in bytes, as Insertion::growth_bytes
    };
    Growth growth() const { return {slot_count_, count_}; }
    bool released() const { return released_; }
    std::uint32_t slot_count() const { return slot_count_; }
    std::uint64_t slot_bytes() const { return std::uint64_t{slot_count_} * sizeof(std::uint32_t); }

private:
    std::uint32_t* allocate(std::uint32_t slot_count);
    void free_slots() noexcept;
    void rehash(std::uint32_t slot_count);
    std::size_t home(std::uint32_t code) const;
    // The set doubles once it is half full: the one rule of insert, insert_last and Growth.
    static bool must_grow(std::uint32_t count, std::uint32_t slot_count) {
        return std::uint64_t{count} * 2 >= slot_count;
    }
    // Looks the code up; when absent, stores it and returns true.
    bool add(std::uint32_t code);
    // Removes a code the set holds.
    void erase(std::uint32_t code);

    std::uint32_t* slots_ = nullptr;
    LodBuildArena* arena_;
    std::uint32_t slot_count_ = 0;       // as accounted
    std::uint32_t allocated_count_ = 0;  // as allocated (less after insert_last)
    std::uint32_t count_ = 0;
    int line_shift_ = 64;  // turns a brick hash into a line index of the current array
    bool released_ = false;
};

// The first cache line holds what a walk through a closed node reads (its cube and its
// children); whether a node still takes points is kept apart in LodTreeBuilder::open_nodes. The
// second holds all that placing a record in the node's buffer reads, which in random order is a
// line fetched for nearly every point; the cell set, which only deciding reads, follows it.
struct alignas(64) BuildNode {
    explicit BuildNode(LodBuildArena& arena) : cells(arena) {}
    Vec3d origin{};
    double edge = 0.0;
    std::array<std::int32_t, 8> children{-1, -1, -1, -1, -1, -1, -1, -1};
    double cells_per_edge = 0.0;  // lod_grid_cells / edge
    std::uint32_t depth = 0;
    std::uint32_t point_count = 0;
    // Whether the node takes more points, its reject run and the points it takes, as deciding
    // leaves them: a batch is decided while the one before it is still being placed, so these
    // run ahead of what placing has carried out (point_count, the cell set's release).
    bool closed = false;
    std::uint32_t rejects = 0;
    std::uint32_t decided_points = 0;
    std::int32_t cell_x = 0, cell_y = 0, cell_z = 0;
    LodPageBuffer buffer;
    CellSet cells;
    std::vector<LodPage> pages;
};

struct PageWriter {
    std::FILE* file = nullptr;
    std::uint64_t offset = 0;
};

// The cell of a coordinate within a node: (p - origin) / edge * 128, clamped to 0..127 and
// truncated. That division is the build's most frequent arithmetic, so the coordinate is first
// multiplied by the node's precomputed 128 / edge. The product differs from the quotient by a
// few units in the last place at most; when it lies that close to a cell boundary, the division
// decides, so the result is always the division's.
inline std::uint32_t lod_exact_cell_index(double p, double origin, double edge) {
    double v = (p - origin) / edge * lod_grid_cells;
    if (v > lod_grid_cells - 1) v = lod_grid_cells - 1;
    if (!(v >= 0.0)) v = 0.0;
    return static_cast<std::uint32_t>(v);
}

[[gnu::always_inline]] inline std::uint32_t lod_cell_index(double p, double origin, double edge,
                                                           double cells_per_edge) {
    const double w = (p - origin) * cells_per_edge;
    if (w < 0.0) return 0;
    if (w >= lod_grid_cells) return lod_grid_cells - 1;
    const auto whole = static_cast<std::uint32_t>(w);
    const double fraction = w - whole;  // exact
    const double margin = w * 0x1p-46;
    if (fraction > margin && 1.0 - fraction > margin) return std::min(whole, lod_grid_cells - 1);
    return lod_exact_cell_index(p, origin, edge);
}

// The code of the node's cell that holds the point, and the octant of the child it goes on to.
[[gnu::always_inline]] inline std::uint32_t lod_cell_code(const BuildNode& node, const Vec3d& p) {
    const double scale = node.cells_per_edge;
    return (lod_cell_index(p[0], node.origin[0], node.edge, scale) * lod_grid_cells +
            lod_cell_index(p[1], node.origin[1], node.edge, scale)) *
               lod_grid_cells +
           lod_cell_index(p[2], node.origin[2], node.edge, scale);
}

[[gnu::always_inline]] inline int lod_octant(const BuildNode& node, const Vec3d& p) {
    const double half = node.edge * 0.5;
    return (p[0] - node.origin[0] >= half ? 1 : 0) | (p[1] - node.origin[1] >= half ? 2 : 0) |
           (p[2] - node.origin[2] >= half ? 4 : 0);
}

inline bool lod_finite_point(const Vec3d& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// A point's position within a node's cube, as the node's record of it stores it.
struct LodNodePlace {
    std::uint16_t x = 0, y = 0, z = 0;
};
inline LodNodePlace lod_node_place(const BuildNode& node, const Vec3d& p) {
    return {quantize_u16(p[0], node.origin[0], node.edge), quantize_u16(p[1], node.origin[1], node.edge),
            quantize_u16(p[2], node.origin[2], node.edge)};
}

// The record a node stores for a point it takes: the point's attributes, its place in the cube.
inline LodPointRecord lod_node_record(const LodPointRecord& attributes, const LodNodePlace& place) {
    LodPointRecord record = attributes;
    record.x = place.x;
    record.y = place.y;
    record.z = place.z;
    return record;
}

// A new node for the octant of a parent, empty and open, not yet linked into the tree.
BuildNode make_child_node(const BuildNode& parent, int octant, LodBuildArena& arena);

class LodTreeBuilder {
public:
    LodTreeBuilder(std::uint64_t memory_budget, std::uint32_t depth_limit, std::uint32_t max_nodes,
                   const Vec3d& root_origin, double root_edge, PageWriter& writer);

    // Places one point; `attributes` carries its intensity code, colour, class and return bytes
    // (its x, y and z are filled here). False only when a page write failed. LodBatchInserter gives
    // the same tree over a whole batch and places through here the points at which memory runs short.
    bool insert_point(const Vec3d& p, const LodPointRecord& attributes);
    void count_dropped() { ++dropped; }
    bool flush_all();
    // After the last flush: frees the cell sets and the page buffers' pieces, and hands the
    // arena's pages back, so that the index is assembled in the memory they held.
    void release_working_memory();

    // The cell sets' and page buffers' memory; declared first, so that it outlives the nodes.
    LodBuildArena arena;
    LodPiecePool pieces{arena};  // of the nodes' page buffers
    // Room is reserved once for every node the tree can hold and the nodes of one batch decided
    // ahead of being placed, so that it never moves while deciding reads it.
    std::vector<BuildNode> nodes;
    // The nodes placing has made: the first tree_nodes of `nodes`; those after them were made by
    // deciding, for points not yet placed.
    std::size_t tree_nodes = 0;
    // 1 while the node of that index still takes points (not closed), 0 after; a compact copy
    // of the nodes' state, so that a walk through closed nodes reads one line per node.
    std::vector<std::uint8_t> open_nodes;
    std::uint64_t table_bytes = 0;  // cell sets, node records and page tables
    std::uint64_t buffer_bytes = 0;
    std::uint64_t table_budget = 0;
    std::uint64_t buffer_budget = 0;
    std::uint32_t depth_limit = 0;
    std::uint64_t dropped = 0;
    std::uint64_t stored = 0;
    std::uint64_t node_limit = 0;
    // After a reclaim that freed nothing, the points that come before the next try.
    static constexpr std::uint64_t reclaim_retry_points = 1'000'000;
    std::uint64_t points_since_reclaim = reclaim_retry_points;
    bool reclaim_futile = false;
    std::uint64_t peak_working_bytes = 0;  // of table_bytes + buffer_bytes

private:
    friend class LodBatchInserter;

    void note_working_bytes() {
        peak_working_bytes = std::max(peak_working_bytes, table_bytes + buffer_bytes);
    }
    // The last reclaim freed nothing and too few points have come since to try again.
    bool reclaim_waits() const { return reclaim_futile && points_since_reclaim < reclaim_retry_points; }
    // A table of `table` bytes has no room in its share for a new node's record and first cells.
    bool table_refuses_child(std::uint64_t table) const {
        return table + lod_build_new_node_bytes > table_budget;
    }
    // As table_refuses_child, or the tree has as many nodes as it may.
    bool refuses_child(std::uint64_t table) const {
        return table_refuses_child(table) || tree_nodes >= node_limit;
    }
    // Lets the arena keep freed pages while its resident bytes stay within the working shares
    // less the table's records that live outside it (node records, page tables) and less its
    // slack: room the shares give the arena's blocks but they do not fill yet, with the slack
    // kept spare. After a full flush it spares a shuffled build faulting its buffers in again.
    void note_arena_room();
    bool add_to_node(std::size_t a, const LodPointRecord& record);
    bool flush_node(std::size_t a);
    // Takes no more points into the node and frees its cell set.
    void close_node(std::size_t a);
    // Closes the fullest open nodes; false when a page write failed.
    bool reclaim_cells(bool& freed);
    // As reclaim_cells, unless the last attempt freed nothing and few points came since.
    bool try_reclaim(bool& freed);
    // Reclaims when the table has outgrown its share; false when a page write failed.
    bool keep_table_budget();
    // Index of the child in the octant, made when memory allows; -1 drops the point, -2 failed.
    std::int64_t child_for(std::size_t a, int octant);
    // Links a made child in as the next node and accounts for its record.
    std::int32_t append_child(std::size_t parent, int octant, BuildNode&& child);
    // Accounts for the record of the next node, already linked in by deciding.
    void adopt_child();
    // Takes no more points into a node that deciding has already marked closed.
    void release_closed_node(std::size_t a);

    PageWriter& writer_;
    std::uint64_t pages_written_ = 0;

    // The closed nodes the last point passed through from the root, with the turn it took.
    struct PathStep {
        Vec3d origin;
        double half;  // edge * 0.5, as the octant test computes it
        std::int32_t child;
        int octant;
    };
    std::array<PathStep, lod_max_depth_limit + 1> path_{};
    std::uint32_t path_length_ = 0;
};

}  // namespace zavrin::desktop
