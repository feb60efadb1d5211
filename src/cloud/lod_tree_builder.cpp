/*
 * Sorts points into an octree in which each node keeps at most one point per grid cell. A point
 * starts at the root and stays in the first open node whose cell for it is free; otherwise it
 * moves on to the child octant it lies in, so upper nodes hold a coarse sample and deeper ones the
 * detail. Nodes close when they are full, when they keep refusing points or when memory runs
 * short, and then just pass points down. Cell tables and point buffers have separate budgets, and
 * buffers are written out as pages.
 */
#include "cloud/lod_tree_builder.hpp"

#include <algorithm>
#include <bit>

namespace zavrin::desktop {

namespace {
// Marks a free slot, so no cell code may have this value.
constexpr std::uint32_t empty_slot = 0xFFFFFFFFu;
constexpr std::uint32_t close_after_rejects = 512;

// Home slot of a cell code. The low bits of a plain multiplicative hash depend only on the
// code's low bits (the z cell), which crowds flat clouds into a few probe runs; the top bits of
// a 64-bit Fibonacci product spread every axis over the table.
std::size_t home_slot(std::uint32_t code, std::size_t slot_count)
{
    // The slot count must be a power of two above 1. For 32 slots the shift is 59, which leaves
    // the top five bits, a slot from 0 to 31.
    const int shift = 64 - std::countr_zero(slot_count);
    return static_cast<std::size_t>((std::uint64_t{code} * 0x9E3779B97F4A7C15ULL) >> shift);
}
}  // namespace

void CellSet::rehash(std::size_t slot_count)
{
    // A code's slot depends on the table size, so each one is placed anew. The old codes are
    // distinct, so finding a free slot is enough.
    std::vector<std::uint32_t> old = std::move(slots_);
    slots_.assign(slot_count, empty_slot);
    const std::size_t mask = slot_count - 1;
    for (std::uint32_t code : old) {
        if (code == empty_slot) continue;
        std::size_t slot = home_slot(code, slot_count);
        while (slots_[slot] != empty_slot) slot = (slot + 1) & mask;
        slots_[slot] = code;
    }
}

CellSet::Insertion CellSet::insert(std::uint32_t code)
{
    Insertion result;
    if (released_) return result;
    if (slots_.empty()) {
        slots_.assign(32, empty_slot);
        // The caller keeps the memory count, so growth is reported in bytes: 32 slots of 4 bytes.
        result.growth_bytes = 128;
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = home_slot(code, slots_.size());
    while (slots_[slot] != empty_slot) {
        if (slots_[slot] == code) return result;
        slot = (slot + 1) & mask;
    }
    slots_[slot] = code;
    ++count_;
    result.added = true;
    // Kept under half full, the table always has a free slot, which is what ends the probing
    // loops. The 16th code in 32 slots doubles the table to 64 and reports another 128 bytes.
    if (std::size_t{count_} * 2 >= slots_.size()) {
        const std::uint64_t old_bytes = slots_.size() * sizeof(std::uint32_t);
        rehash(slots_.size() * 2);
        result.growth_bytes += old_bytes;
    }
    return result;
}

void CellSet::prefetch(std::uint32_t code) const
{
    if (slots_.empty()) return;
    __builtin_prefetch(slots_.data() + home_slot(code, slots_.size()));
}

std::uint64_t CellSet::release()
{
    const std::uint64_t bytes = slots_.size() * sizeof(std::uint32_t);
    // Swapping with an empty vector gives the memory back, where clear would keep it. The set
    // stays released, so insert does not build a table again.
    std::vector<std::uint32_t>().swap(slots_);
    count_ = 0;
    released_ = true;
    return bytes;
}

// Three quarters of the memory go to the cell tables and the rest to point buffers: 1,048,576
// bytes split into 786,432 and 262,144. With no node limit given, that budget allows 2,978 nodes.
LodTreeBuilder::LodTreeBuilder(std::uint64_t memory_budget, std::uint32_t depth_limit_, std::uint32_t max_nodes,
                               const Vec3d& root_origin, double root_edge, PageWriter& writer)
    : table_budget(memory_budget * 3 / 4), buffer_budget(memory_budget - memory_budget * 3 / 4),
      depth_limit(depth_limit_), node_limit(max_nodes != 0 ? max_nodes : memory_budget / 352), writer_(writer)
{
    nodes.reserve(1024);
    BuildNode root;
    root.origin = root_origin;
    root.edge = root_edge;
    nodes.push_back(std::move(root));
}

bool LodTreeBuilder::flush_node(std::size_t a)
{
    BuildNode& node = nodes[a];
    if (node.buffer.empty()) return true;
    const std::size_t count = node.buffer.size();
    if (std::fwrite(node.buffer.data(), lod_record_bytes, count, writer_.file) != count) return false;
    // The page is noted only after its write succeeded. The offset is counted here, not asked of
    // the file, so all writes to the pages file must go through this function.
    node.pages.push_back({writer_.offset, static_cast<std::uint32_t>(count)});
    writer_.offset += count * lod_record_bytes;
    const std::uint64_t reserved = node.buffer.capacity() * lod_record_bytes;
    // The count is unsigned; the minimum keeps it from wrapping below 0.
    buffer_bytes -= std::min(buffer_bytes, reserved);
    std::vector<LodPointRecord>().swap(node.buffer);
    return true;
}

bool LodTreeBuilder::flush_all()
{
    for (std::size_t a = 0; a < nodes.size(); ++a) {
        if (!flush_node(a)) return false;
    }
    return true;
}

bool LodTreeBuilder::add_to_node(std::size_t a, const LodPointRecord& record)
{
    BuildNode& node = nodes[a];
    const std::uint64_t before = node.buffer.capacity() * lod_record_bytes;
    if (node.buffer.size() == node.buffer.capacity()) {
        // Buffers grow from a small start so that thousands of sparse nodes stay cheap.
        node.buffer.reserve(std::min<std::size_t>(lod_page_point_limit, std::max<std::size_t>(64, node.buffer.capacity() * 2)));
    }
    node.buffer.push_back(record);
    buffer_bytes += node.buffer.capacity() * lod_record_bytes - before;
    ++node.point_count;
    ++stored;
    // The new capacity was added to the count above, before this flush takes it off again.
    // Flushing adds no nodes, so the reference stays valid for the lines after it.
    if (node.buffer.size() >= lod_page_point_limit && !flush_node(a)) return false;
    if (node.point_count >= lod_node_point_limit) {
        // Closing frees the cell table alone; points still in the buffer wait for a later flush.
        node.closed = true;
        table_bytes -= std::min(table_bytes, node.cells.release());
    }
    if (buffer_bytes > buffer_budget) return flush_all();
    return true;
}

// Closes the fullest nodes first until the tables take no more than three quarters of their
// budget, so sparse nodes go on accepting points. Returns false only for a failed write; freed
// tells whether a node was closed.
bool LodTreeBuilder::reclaim_cells(bool& freed)
{
    freed = false;
    std::vector<std::size_t> open;
    for (std::size_t a = 0; a < nodes.size(); ++a) {
        if (!nodes[a].cells.released() && nodes[a].point_count != 0) open.push_back(a);
    }
    std::sort(open.begin(), open.end(),
              [this](std::size_t l, std::size_t r) { return nodes[l].point_count > nodes[r].point_count; });
    const auto target = static_cast<std::uint64_t>(static_cast<double>(table_budget) * 0.75);
    for (std::size_t a : open) {
        if (table_bytes <= target) break;
        nodes[a].closed = true;
        table_bytes -= std::min(table_bytes, nodes[a].cells.release());
        if (!flush_node(a)) return false;
        freed = true;
    }
    return true;
}

// Gives the child's index, -1 when there is no room for a new one, so the point is dropped, or -2
// when a page could not be written, which ends the build.
std::int64_t LodTreeBuilder::child_for(std::size_t a, int octant)
{
    const std::int32_t existing = nodes[a].children[static_cast<std::size_t>(octant)];
    if (existing >= 0) return existing;
    // 128 bytes is the first table the new child will need.
    if (table_bytes + 128 > table_budget) {
        // After a search that freed nothing, new children are refused until a million more points
        // have come, so the scan and sort over all nodes do not run for each point.
        if (reclaim_futile && points_since_reclaim < 1'000'000) return -1;
        points_since_reclaim = 0;
        bool freed = false;
        if (!reclaim_cells(freed)) return -2;
        reclaim_futile = !freed;
        if (!freed) return -1;
    }
    if (table_bytes + 128 > table_budget || nodes.size() >= node_limit) return -1;
    const BuildNode& parent = nodes[a];
    BuildNode child;
    child.depth = parent.depth + 1;
    // Bits 0, 1 and 2 of the octant pick the upper half in x, y and z. Octant 5 below cell (3, 1,
    // 0) is cell (7, 2, 1).
    child.cell_x = 2 * parent.cell_x + (octant & 1);
    child.cell_y = 2 * parent.cell_y + ((octant >> 1) & 1);
    child.cell_z = 2 * parent.cell_z + ((octant >> 2) & 1);
    child.edge = parent.edge / 2;
    child.origin = parent.origin;
    for (int axis = 0; axis < 3; ++axis) {
        if (octant & (1 << axis)) child.origin[static_cast<std::size_t>(axis)] += parent.edge / 2;
    }
    const auto index = static_cast<std::int32_t>(nodes.size());
    nodes[a].children[static_cast<std::size_t>(octant)] = index;
    // This may move the whole vector, so parent must not be used after it.
    nodes.push_back(std::move(child));
    return index;
}

namespace {

std::uint32_t cell_index(double p, double origin, double edge)
{
    double v = (p - origin) / edge * lod_grid_cells;
    // A point on the far face would get one cell too many and goes into the last one. The test
    // below is written so that NaN fails it too and becomes 0, as casting it would be undefined.
    if (v > lod_grid_cells - 1) v = lod_grid_cells - 1;
    if (!(v >= 0.0)) v = 0.0;
    return static_cast<std::uint32_t>(v);
}

}  // namespace

void LodTreeBuilder::prefetch_point(const Vec3d& p) const
{
    std::size_t a = 0;
    // Follows the path insert_point would take, without changing anything, up to the first open
    // node. Its test and its cell code must match the ones there, or the wrong memory is fetched.
    for (int level = 0; level <= static_cast<int>(lod_max_depth_limit); ++level) {
        const BuildNode& node = nodes[a];
        if (!node.closed && !node.cells.released() && node.point_count < lod_node_point_limit) {
            node.cells.prefetch((cell_index(p[0], node.origin[0], node.edge) * lod_grid_cells +
                                 cell_index(p[1], node.origin[1], node.edge)) * lod_grid_cells +
                                cell_index(p[2], node.origin[2], node.edge));
            return;
        }
        const double half = node.edge * 0.5;
        const int octant = (p[0] - node.origin[0] >= half ? 1 : 0) | (p[1] - node.origin[1] >= half ? 2 : 0) |
                           (p[2] - node.origin[2] >= half ? 4 : 0);
        const std::int32_t child = node.children[static_cast<std::size_t>(octant)];
        if (child < 0) return;
        a = static_cast<std::size_t>(child);
    }
}

bool LodTreeBuilder::insert_point(const Vec3d& p, std::uint16_t intensity, std::uint8_t red, std::uint8_t green,
                                  std::uint8_t blue, std::uint8_t classification, std::uint8_t return_byte)
{
    std::size_t a = 0;
    for (;;) {
        // Taken anew on each turn, because child_for may have moved the nodes.
        BuildNode& node = nodes[a];
        if (!node.closed && !node.cells.released() && node.point_count < lod_node_point_limit) {
            const std::uint32_t code = (cell_index(p[0], node.origin[0], node.edge) * lod_grid_cells +
                                        cell_index(p[1], node.origin[1], node.edge)) * lod_grid_cells +
                                       cell_index(p[2], node.origin[2], node.edge);
            const CellSet::Insertion inserted = node.cells.insert(code);
            table_bytes += inserted.growth_bytes;
            if (inserted.added) {
                node.rejects = 0;
                LodPointRecord record;
                // Coordinates are relative to this node's cube, so the same 16 bits get twice as
                // fine with each level down.
                record.x = quantize_u16(p[0], node.origin[0], node.edge);
                record.y = quantize_u16(p[1], node.origin[1], node.edge);
                record.z = quantize_u16(p[2], node.origin[2], node.edge);
                record.intensity = intensity;
                record.red = red;
                record.green = green;
                record.blue = blue;
                record.classification = classification;
                record.return_byte = return_byte;
                return add_to_node(a, record);
            }
            // Counts refusals in a row, as an accepted point sets it back to 0. At the 512th the
            // node closes, and this same point goes on to a child.
            if (++node.rejects >= close_after_rejects) {
                node.closed = true;
                table_bytes -= std::min(table_bytes, node.cells.release());
            }
        }
        // A dropped point is no error: it is counted and the build goes on, so false is left for
        // failed writes.
        if (node.depth >= depth_limit) {
            ++dropped;
            return true;
        }
        const double half = node.edge * 0.5;
        const int octant = (p[0] - node.origin[0] >= half ? 1 : 0) | (p[1] - node.origin[1] >= half ? 2 : 0) |
                           (p[2] - node.origin[2] >= half ? 4 : 0);
        const std::int64_t child = child_for(a, octant);
        if (child == -2) return false;
        if (child < 0) {
            ++dropped;
            return true;
        }
        a = static_cast<std::size_t>(child);
    }
}

}  // namespace zavrin::desktop
