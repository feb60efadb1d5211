#include "viewer_cache/lod_tree_builder.hpp"

#include "platform/usable_cpus.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace zavrin::desktop {

namespace {
constexpr std::uint32_t empty_slot = 0xFFFFFFFFu;
constexpr std::uint32_t first_slot_count = 32;
constexpr std::uint32_t line_slots = 16;  // 64 bytes of codes, about one cache line

// Where a cell code lives in the slot array. A hash over whole codes would scatter a node's
// neighbouring cells over its entire array, and a build is bound by the cache misses that
// costs: points arrive in spatially coherent runs, so most lookups fall near the last ones.
// Cells are therefore grouped in bricks of 2 x 2 x 4 (x, y, z) cells; a brick's 16 cells share
// one home run of 16 slots (chosen by a multiplicative hash of the brick) and take the slot of their
// place within the brick. Probing stays linear over the whole array, so collisions and
// overflowing lines are handled as in any linear-probing set.
std::uint32_t place_in_brick(std::uint32_t code) {
    // code = (x * 128 + y) * 128 + z: bit 14 is x & 1, bit 7 is y & 1, bits 0-1 are z & 3.
    return ((code >> 11) & 8u) | ((code >> 5) & 4u) | (code & 3u);
}

std::uint32_t brick_of(std::uint32_t code) {
    return code & ~((1u << 14) | (1u << 7) | 3u);
}

int line_shift_for(std::uint32_t slot_count) {
    return 64 - std::countr_zero(slot_count / line_slots);
}
}  // namespace

CellSet::CellSet(CellSet&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)),
      arena_(other.arena_),
      slot_count_(std::exchange(other.slot_count_, 0)),
      allocated_count_(std::exchange(other.allocated_count_, 0)),
      count_(std::exchange(other.count_, 0)),
      line_shift_(other.line_shift_),
      released_(other.released_) {}

CellSet& CellSet::operator=(CellSet&& other) noexcept {
    if (this != &other) {
        free_slots();
        slots_ = std::exchange(other.slots_, nullptr);
        arena_ = other.arena_;
        slot_count_ = std::exchange(other.slot_count_, 0);
        allocated_count_ = std::exchange(other.allocated_count_, 0);
        count_ = std::exchange(other.count_, 0);
        line_shift_ = other.line_shift_;
        released_ = other.released_;
    }
    return *this;
}

std::uint32_t* CellSet::allocate(std::uint32_t slot_count) {
    auto* slots = static_cast<std::uint32_t*>(arena_->allocate(slot_count * sizeof(std::uint32_t)));
    std::fill_n(slots, slot_count, empty_slot);
    return slots;
}

void CellSet::free_slots() noexcept {
    if (slots_) arena_->release(slots_, allocated_count_ * sizeof(std::uint32_t));
    slots_ = nullptr;
}

[[gnu::always_inline]] inline std::size_t CellSet::home(std::uint32_t code) const {
    const auto line =
        static_cast<std::size_t>((std::uint64_t{brick_of(code)} * 0x9E3779B97F4A7C15ULL) >> line_shift_);
    return line * line_slots + place_in_brick(code);
}

void CellSet::rehash(std::uint32_t slot_count) {
    std::uint32_t* const old = slots_;
    const std::uint32_t old_count = allocated_count_;
    slots_ = allocate(slot_count);
    slot_count_ = allocated_count_ = slot_count;
    line_shift_ = line_shift_for(slot_count);
    const std::size_t mask = slot_count - 1;
    std::uint32_t* slots = slots_;
    for (std::uint32_t i = 0; i < old_count; ++i) {
        const std::uint32_t code = old[i];
        if (code == empty_slot) continue;
        std::size_t slot = home(code);
        while (slots[slot] != empty_slot) slot = (slot + 1) & mask;
        slots[slot] = code;
    }
    arena_->release(old, old_count * sizeof(std::uint32_t));
}

bool CellSet::add(std::uint32_t code) {
    const std::size_t mask = allocated_count_ - 1;
    std::uint32_t* slots = slots_;
    std::size_t slot = home(code);
    while (slots[slot] != empty_slot) {
        if (slots[slot] == code) return false;
        slot = (slot + 1) & mask;
    }
    slots[slot] = code;
    ++count_;
    return true;
}

void CellSet::erase(std::uint32_t code) {
    const std::size_t mask = allocated_count_ - 1;
    std::uint32_t* slots = slots_;
    std::size_t hole = home(code);
    while (slots[hole] != code) hole = (hole + 1) & mask;
    slots[hole] = empty_slot;
    --count_;
    // Linear probing: a later code of the run whose home is not between the hole and its slot
    // would no longer be found past the hole, so it moves into it.
    for (std::size_t slot = (hole + 1) & mask; slots[slot] != empty_slot; slot = (slot + 1) & mask) {
        const std::size_t at_home = home(slots[slot]);
        const bool reachable =
            hole <= slot ? (hole < at_home && at_home <= slot) : (hole < at_home || at_home <= slot);
        if (reachable) continue;
        slots[hole] = slots[slot];
        slots[slot] = empty_slot;
        hole = slot;
    }
}

bool CellSet::contains(std::uint32_t code) const {
    if (allocated_count_ == 0) return false;
    const std::size_t mask = allocated_count_ - 1;
    for (std::size_t slot = home(code); slots_[slot] != empty_slot; slot = (slot + 1) & mask) {
        if (slots_[slot] == code) return true;
    }
    return false;
}

void CellSet::prefetch(std::uint32_t code) const {
    if (allocated_count_ != 0) __builtin_prefetch(slots_ + home(code));
}

CellSet::Insertion CellSet::insert(std::uint32_t code) {
    Insertion result;
    if (released_) return result;
    if (slot_count_ == 0) {
        slots_ = allocate(first_slot_count);
        slot_count_ = allocated_count_ = first_slot_count;
        line_shift_ = line_shift_for(first_slot_count);
        result.growth_bytes = first_slot_count * sizeof(std::uint32_t);
    }
    result.added = add(code);
    if (result.added && must_grow(count_, slot_count_)) {
        const std::uint64_t old_bytes = slot_bytes();
        rehash(slot_count_ * 2);
        result.growth_bytes += old_bytes;
    }
    return result;
}

std::uint64_t CellSet::Growth::add_one() {
    std::uint64_t bytes = 0;
    if (slot_count == 0) {
        slot_count = first_slot_count;
        bytes = first_slot_count * sizeof(std::uint32_t);
    }
    ++count;
    if (must_grow(count, slot_count)) {
        bytes += std::uint64_t{slot_count} * sizeof(std::uint32_t);
        slot_count *= 2;
    }
    return bytes;
}

CellSet::Insertion CellSet::insert_last(std::uint32_t code) {
    if (released_ || slot_count_ == 0) return insert(code);
    Insertion result;
    result.added = add(code);
    if (result.added && must_grow(count_, slot_count_)) {
        result.growth_bytes = slot_bytes();
        slot_count_ *= 2;  // accounted only: the caller releases the set next
    }
    return result;
}

std::uint64_t CellSet::release() {
    const std::uint64_t bytes = slot_bytes();
    free_slots();
    slot_count_ = allocated_count_ = 0;
    count_ = 0;
    released_ = true;
    return bytes;
}

void CellSet::take_back(const std::vector<std::uint32_t>& added, std::uint32_t slot_count_before) {
    if (slot_count_before == 0) {
        free_slots();
        slot_count_ = allocated_count_ = 0;
        count_ = 0;
        line_shift_ = 64;
        return;
    }
    if (allocated_count_ == slot_count_before) {
        // No rehash since: each code is removed where it lies. The array may have been rebuilt
        // by an earlier take-back (of a later round) in another order than the codes went in, so
        // a removed code's run is closed up behind it rather than counting on it being last.
        for (auto code = added.rbegin(); code != added.rend(); ++code) erase(*code);
        slot_count_ = slot_count_before;  // also undoes insert_last's accounted-only growth
        return;
    }
    std::vector<std::uint32_t> gone(added);
    std::sort(gone.begin(), gone.end());
    std::uint32_t* const old = slots_;
    const std::uint32_t old_count = allocated_count_;
    slots_ = allocate(slot_count_before);
    slot_count_ = allocated_count_ = slot_count_before;
    line_shift_ = line_shift_for(slot_count_before);
    count_ = 0;
    for (std::uint32_t i = 0; i < old_count; ++i) {
        const std::uint32_t code = old[i];
        if (code != empty_slot && !std::binary_search(gone.begin(), gone.end(), code)) add(code);
    }
    arena_->release(old, old_count * sizeof(std::uint32_t));
}

LodBuildShares lod_build_shares(std::uint64_t memory_budget) {
    LodBuildShares shares;
    shares.stream_buffer_bytes = std::min(lod_build_stream_buffer_bytes, memory_budget / 16);
    const std::uint64_t fixed =
        std::min(shares.stream_buffer_bytes + lod_build_batch_bytes + memory_budget / 8, memory_budget / 4);
    const std::uint64_t working = memory_budget - fixed;
    shares.table_budget = working * 3 / 4;
    shares.buffer_budget = working - shares.table_budget;
    // The batches get what the fixed part leaves after the stream buffer and the eighth kept aside.
    constexpr std::uint64_t fewest_batch_points = 256;
    const std::uint64_t batch_room = fixed - shares.stream_buffer_bytes - memory_budget / 8;
    shares.batch_points =
        std::clamp(batch_room / lod_build_point_bytes, fewest_batch_points, lod_build_batch_points);
    return shares;
}

std::uint32_t lod_build_threads(std::uint64_t memory_budget, std::uint32_t asked) {
    if (asked != 0) return asked;
    const std::uint64_t affordable = 1 + memory_budget / 8 / 4 / lod_build_thread_bytes;
    if (affordable == 1) return 1;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(platform::usable_cpu_count(), affordable));
}

std::uint64_t lod_build_accounted_bytes(const LodBuildShares& shares, std::uint64_t peak_working_bytes) {
    return shares.stream_buffer_bytes + shares.batch_points * lod_build_point_bytes + peak_working_bytes;
}

namespace {
// Address space only: the arena's blocks in use stay within the table and buffer shares, and its
// part-used pages and a growing array's old copy take less than as much again.
std::uint64_t arena_reservation(std::uint64_t memory_budget) {
    return 2 * memory_budget + (64ULL << 20);
}

// What the arena may hold beyond its blocks in use before it hands freed pages back: the eighth
// of the budget set aside for memory held beyond the blocks in use, less what placing a batch
// node by node holds (its lists and the nodes it makes before they join the tree). The
// accounting's own margins (node records and page tables counted above their size) cover the
// heap's small part of it.
std::uint64_t arena_slack(std::uint64_t memory_budget) {
    const std::uint64_t placing = lod_build_shares(memory_budget).batch_points * lod_build_placing_bytes;
    const std::uint64_t eighth = memory_budget / 8;
    return eighth > 2 * placing ? eighth - placing : eighth / 2;
}
}  // namespace

LodTreeBuilder::LodTreeBuilder(std::uint64_t memory_budget, std::uint32_t depth_limit_,
                               std::uint32_t max_nodes, const Vec3d& root_origin, double root_edge,
                               PageWriter& writer)
    : arena(arena_reservation(memory_budget), arena_slack(memory_budget)),
      table_budget(lod_build_shares(memory_budget).table_budget),
      buffer_budget(lod_build_shares(memory_budget).buffer_budget),
      depth_limit(depth_limit_),
      node_limit(max_nodes != 0 ? max_nodes : memory_budget / 352),
      writer_(writer) {
    // Node records count against the table share, so the table can never outgrow this: reserving
    // it at once takes address space only (pages are touched as nodes are made) and spares the
    // doubled copy that growing it would hold for a moment.
    // A point makes one node at most, so a batch decided ahead adds at most its points.
    const std::uint64_t most_nodes = std::min(node_limit, table_budget / lod_build_node_bytes + 1) +
                                     lod_build_shares(memory_budget).batch_points;
    nodes.reserve(static_cast<std::size_t>(most_nodes));
    open_nodes.reserve(static_cast<std::size_t>(most_nodes));
    table_bytes = lod_build_node_bytes;
    BuildNode root(arena);
    root.origin = root_origin;
    root.edge = root_edge;
    root.cells_per_edge = lod_grid_cells / root_edge;
    nodes.push_back(std::move(root));
    open_nodes.push_back(1);
    tree_nodes = 1;
    note_arena_room();
}

void LodTreeBuilder::note_arena_room() {
    const std::uint64_t outside =
        tree_nodes * lod_build_node_bytes + pages_written_ * lod_build_page_entry_bytes;
    const std::uint64_t room =
        table_budget + buffer_budget - std::min(table_budget + buffer_budget, arena.slack_bytes());
    arena.set_keep_limit(room > outside ? room - outside : 0);
}

bool LodTreeBuilder::flush_node(std::size_t a) {
    BuildNode& node = nodes[a];
    if (node.buffer.empty()) return true;
    const std::size_t count = node.buffer.size();
    if (!node.buffer.write(writer_.file)) return false;
    node.pages.push_back({writer_.offset, static_cast<std::uint32_t>(count)});
    ++pages_written_;
    note_arena_room();
    table_bytes += lod_build_page_entry_bytes;
    note_working_bytes();
    writer_.offset += count * lod_record_bytes;
    const std::uint64_t reserved = node.buffer.capacity() * lod_record_bytes;
    buffer_bytes -= std::min(buffer_bytes, reserved);
    node.buffer.release(pieces);
    return true;
}

bool LodTreeBuilder::flush_all() {
    for (std::size_t a = 0; a < tree_nodes; ++a) {
        if (!flush_node(a)) return false;
    }
    pieces.trim();
    return true;
}

void LodTreeBuilder::release_working_memory() {
    for (std::size_t a = 0; a < nodes.size(); ++a) {
        if (!nodes[a].cells.released()) close_node(a);
    }
    pieces.release_unused();
    arena.hand_back_unused();
}

bool LodTreeBuilder::add_to_node(std::size_t a, const LodPointRecord& record) {
    BuildNode& node = nodes[a];
    const std::uint64_t before = node.buffer.capacity() * lod_record_bytes;
    if (node.buffer.size() == node.buffer.capacity()) {
        // Buffers grow from a small start so that thousands of sparse nodes stay cheap.
        node.buffer.reserve(std::min<std::size_t>(lod_page_point_limit,
                                                  std::max<std::size_t>(64, node.buffer.capacity() * 2)));
    }
    node.buffer.push_back(record, pieces);
    buffer_bytes += node.buffer.capacity() * lod_record_bytes - before;
    note_working_bytes();
    ++node.point_count;
    ++stored;
    if (node.buffer.size() >= lod_page_point_limit && !flush_node(a)) return false;
    if (node.point_count >= lod_node_point_limit) close_node(a);
    if (buffer_bytes > buffer_budget && !flush_all()) return false;
    return true;
}

void LodTreeBuilder::close_node(std::size_t a) {
    // Deciding the next batch reads the flag meanwhile; a node it found closed is never written.
    if (!nodes[a].closed) nodes[a].closed = true;
    release_closed_node(a);
}

void LodTreeBuilder::release_closed_node(std::size_t a) {
    open_nodes[a] = 0;
    table_bytes -= std::min(table_bytes, nodes[a].cells.release());
}

bool LodTreeBuilder::reclaim_cells(bool& freed) {
    freed = false;
    std::vector<std::size_t> open;
    for (std::size_t a = 0; a < tree_nodes; ++a) {
        if (!nodes[a].cells.released() && nodes[a].point_count != 0) open.push_back(a);
    }
    // Fullest first; among equal counts the older node first, so that a build is reproducible.
    std::stable_sort(open.begin(), open.end(), [this](std::size_t l, std::size_t r) {
        return nodes[l].point_count > nodes[r].point_count;
    });
    const auto target = static_cast<std::uint64_t>(static_cast<double>(table_budget) * 0.75);
    for (std::size_t a : open) {
        if (table_bytes <= target) break;
        close_node(a);
        if (!flush_node(a)) return false;
        freed = true;
    }
    return true;
}

bool LodTreeBuilder::try_reclaim(bool& freed) {
    freed = false;
    if (reclaim_waits()) return true;
    points_since_reclaim = 0;
    if (!reclaim_cells(freed)) return false;
    reclaim_futile = !freed;
    return true;
}

bool LodTreeBuilder::keep_table_budget() {
    bool freed = false;
    return table_bytes <= table_budget || try_reclaim(freed);
}

std::int64_t LodTreeBuilder::child_for(std::size_t a, int octant) {
    const std::int32_t existing = nodes[a].children[static_cast<std::size_t>(octant)];
    if (existing >= 0) return existing;
    if (table_refuses_child(table_bytes)) {
        bool freed = false;
        if (!try_reclaim(freed)) return -2;
        if (!freed) return -1;
    }
    if (refuses_child(table_bytes)) return -1;
    return append_child(a, octant, make_child_node(nodes[a], octant, arena));
}

std::int32_t LodTreeBuilder::append_child(std::size_t parent, int octant, BuildNode&& child) {
    const auto index = static_cast<std::int32_t>(nodes.size());
    nodes[parent].children[static_cast<std::size_t>(octant)] = index;
    nodes.push_back(std::move(child));
    open_nodes.push_back(1);
    adopt_child();
    return index;
}

void LodTreeBuilder::adopt_child() {
    ++tree_nodes;
    table_bytes += lod_build_node_bytes;
    note_working_bytes();
    note_arena_room();
}

BuildNode make_child_node(const BuildNode& parent, int octant, LodBuildArena& arena) {
    BuildNode child(arena);
    child.depth = parent.depth + 1;
    child.cell_x = 2 * parent.cell_x + (octant & 1);
    child.cell_y = 2 * parent.cell_y + ((octant >> 1) & 1);
    child.cell_z = 2 * parent.cell_z + ((octant >> 2) & 1);
    child.edge = parent.edge / 2;
    child.cells_per_edge = lod_grid_cells / child.edge;
    child.origin = parent.origin;
    for (int axis = 0; axis < 3; ++axis) {
        if (octant & (1 << axis)) child.origin[static_cast<std::size_t>(axis)] += parent.edge / 2;
    }
    return child;
}

bool LodTreeBuilder::insert_point(const Vec3d& p, const LodPointRecord& attributes) {
    // Closed nodes only pass points on, and stay closed: as long as this point takes the turns
    // the previous one took through them, follow the remembered path without touching the
    // node table (points arrive in spatially coherent runs, so most share a long prefix).
    std::size_t a = 0;
    std::uint32_t depth = 0;  // the depth of node a
    while (depth < path_length_) {
        const PathStep& step = path_[depth];
        const int octant = (p[0] - step.origin[0] >= step.half ? 1 : 0) |
                           (p[1] - step.origin[1] >= step.half ? 2 : 0) |
                           (p[2] - step.origin[2] >= step.half ? 4 : 0);
        if (octant != step.octant) break;
        a = static_cast<std::size_t>(step.child);
        ++depth;
    }
    path_length_ = depth;
    for (;; ++depth) {
        BuildNode& node = nodes[a];
        // open_nodes[a] is 0 exactly when the node is closed; a node's cell set is released
        // and its point count reaches the limit only as it closes.
        if (open_nodes[a] != 0) {
            const std::uint32_t code = lod_cell_code(node, p);
            const CellSet::Insertion inserted = node.point_count + 1 >= lod_node_point_limit
                                                    ? node.cells.insert_last(code)
                                                    : node.cells.insert(code);
            table_bytes += inserted.growth_bytes;
            note_working_bytes();
            if (inserted.added) {
                node.rejects = 0;
                ++node.decided_points;
                const LodPointRecord record = lod_node_record(attributes, lod_node_place(node, p));
                // Cell sets and page tables grow with the points a node takes, not only with new
                // nodes: in random order every open node grows at once, past the table's share.
                return add_to_node(a, record) && keep_table_budget();
            }
            if (++node.rejects >= lod_build_close_after_rejects) close_node(a);
        }
        if (depth >= depth_limit) {
            ++dropped;
            return true;
        }
        const int octant = lod_octant(node, p);
        const std::int32_t existing = node.children[static_cast<std::size_t>(octant)];
        const std::int64_t child = existing >= 0 ? existing : child_for(a, octant);
        if (child == -2) return false;
        if (child < 0) {
            ++dropped;
            return true;
        }
        if (path_length_ == depth && open_nodes[a] == 0) {
            const BuildNode& passed = nodes[a];  // child_for may have grown the table
            path_[depth] = {passed.origin, passed.edge * 0.5, static_cast<std::int32_t>(child), octant};
            ++path_length_;
        }
        a = static_cast<std::size_t>(child);
    }
}

}  // namespace zavrin::desktop
