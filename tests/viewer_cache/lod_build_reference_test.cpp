// The optimised cache build against a plain reference written from the placement rules: a
// std::unordered_set per node for the cells, the cell-set and buffer sizes tracked as numbers,
// pages gathered in memory. Both must give the same tree and the same pages.bin, byte for byte,
// on random and scanner-ordered clouds, including budgets small enough to close nodes early,
// flush every buffer and refuse new nodes.

#include "memory_point_source.hpp"
#include "viewer_cache/lod_cache_build.hpp"
#include "viewer_cache/lod_cache_files.hpp"
#include "viewer_cache/lod_cache_reader.hpp"
#include "viewer_cache/lod_tree_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <unordered_set>

namespace zavrin::desktop {
namespace {

using testing::MemoryPointSource;

// One node of the reference tree. It holds real cells, records and pages, while slots and capacity
// are only numbers: they stand for the memory the optimised build would spend, so that both builds
// hit their budgets at the same point.
struct RefNode {
    std::uint32_t depth = 0;
    std::int32_t cell[3] = {0, 0, 0};
    Vec3d origin{};
    double edge = 0.0;
    std::unordered_set<std::uint32_t> cells;
    std::uint64_t slots = 0;  // slot count the cell set would have
    // Set together with closed in close(), and not cleared again. insert() passes by a node with
    // either flag, and reclaim() skips released nodes because they have no cell set left to give
    // back.
    bool released = false;
    bool closed = false;
    std::uint32_t count = 0;
    // Length of the current unbroken run of points whose cell was already taken; one accepted
    // point sets it back to 0.
    std::uint32_t rejects = 0;
    std::vector<LodPointRecord> buffer;
    std::uint64_t capacity = 0;  // records the buffer would have room for
    std::vector<LodPage> pages;
    // Indices into ReferenceBuild::nodes, with -1 for no child. Indices stay valid when the node
    // vector grows, where pointers would not.
    std::array<std::int32_t, 8> children{-1, -1, -1, -1, -1, -1, -1, -1};
};

// Replays the build one point at a time. insert() places points in the order given and flush_all()
// must follow the last one, as records still buffered are not in pages_bytes. Two running sums
// steer it: a table sum over its budget closes nodes, a buffer sum over its budget flushes every
// buffer. Both depend on the order of the points, and so do the tree and the page offsets.
class ReferenceBuild {
public:
    // A max_nodes of 0 derives the node limit from the memory budget: 1,048,576 bytes give
    // 1,048,576 / 352 = 2,978 nodes. The root is created here and charged to the table without a
    // budget check.
    ReferenceBuild(const LodBuildOptions& options, const Vec3d& origin, double edge)
        : table_budget_(lod_build_shares(options.memory_budget).table_budget),
          buffer_budget_(lod_build_shares(options.memory_budget).buffer_budget),
          depth_limit_(options.max_depth),
          node_limit_(options.max_nodes != 0 ? options.max_nodes : options.memory_budget / 352) {
        RefNode root;
        root.origin = origin;
        root.edge = edge;
        nodes.push_back(root);
        table_bytes_ = lod_build_node_bytes;
    }

    // Walks down from the root and stores the point in the first open node whose cell for it is
    // still free. Each call ends in exactly one more stored or one more dropped point. The record
    // is taken by value because its coordinates are filled in here.
    void insert(const Vec3d& p, LodPointRecord record) {
        // Counted before the finite check, so dropped points also shorten the wait in
        // try_reclaim().
        ++since_reclaim_;
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            ++dropped;
            return;
        }
        std::size_t a = 0;
        for (;;) {
            RefNode& node = nodes[a];
            if (!node.closed && !node.released && node.count < lod_node_point_limit) {
                // The cell set is charged when the first point arrives, not when the node is made:
                // 32 slots of 4 bytes are the 128 bytes added here.
                if (node.slots == 0) {
                    node.slots = 32;
                    table_bytes_ += 128;
                }
                if (node.cells.insert(cell_code(node, p)).second) {
                    // The set doubles as soon as it is half full. With 32 slots the 16th cell
                    // triggers it (16 * 2 >= 32): another 32 * 4 = 128 bytes are charged and the
                    // set has 64 slots, which last until the 32nd cell.
                    if (node.cells.size() * 2 >= node.slots) {
                        table_bytes_ += node.slots * 4;
                        node.slots *= 2;
                    }
                    node.rejects = 0;
                    // Coordinates are quantised against the cube of the node that accepts the
                    // point. They cannot be computed before the walk ends, since the same point
                    // gets other values in a child with its own origin and half the edge.
                    for (int axis = 0; axis < 3; ++axis) {
                        const auto i = static_cast<std::size_t>(axis);
                        const std::uint16_t q = quantize_u16(p[i], node.origin[i], node.edge);
                        (axis == 0 ? record.x : axis == 1 ? record.y : record.z) = q;
                    }
                    add(a, record);
                    // Checked after add(), because both a grown cell set and a page entry written
                    // by a flush raise the table sum. The point is already stored, so the result
                    // of the try does not matter here.
                    if (table_bytes_ > table_budget_) try_reclaim();
                    return;
                }
                // The point that completes the run of 512 rejects closes the node and then moves
                // on to a child like the rejected points before it. A run of 511 followed by an
                // accepted point leaves the node open.
                if (++node.rejects >= 512) {
                    close(a);
                    ++reject_closes;
                }
            }
            // The root has depth 0, so a limit of 3 allows the depths 0 to 3. Identical points can
            // then fill at most four nodes with one point each, and the others are dropped here.
            if (nodes[a].depth >= depth_limit_) {
                ++dropped;
                ++depth_drops;
                return;
            }
            const int octant = octant_of(nodes[a], p);
            // A refused child drops the point but does not count as a depth drop; refuse() has
            // counted it already.
            if (nodes[a].children[static_cast<std::size_t>(octant)] < 0 && !make_child(a, octant)) {
                ++dropped;
                return;
            }
            // Indexed afresh, because make_child() may have moved the nodes and left the reference
            // taken at the top of the loop dangling.
            a = static_cast<std::size_t>(nodes[a].children[static_cast<std::size_t>(octant)]);
        }
    }

    // Goes by node index, which is the order of creation. That order decides where the last pages
    // land in the file, so another order would break the byte comparison.
    void flush_all() {
        for (std::size_t a = 0; a < nodes.size(); ++a) flush(a);
    }

    // In order of creation, root first. The tests compare them index by index with the nodes of
    // the opened cache, so the order of creation is checked as well.
    std::vector<RefNode> nodes;
    std::vector<std::uint8_t> pages_bytes;
    std::uint64_t stored = 0, dropped = 0;
    // Not part of the result: they let a test prove that its case really reached the state it is
    // meant to cover.
    int reclaims = 0, full_flushes = 0, refused_nodes = 0, reject_closes = 0, depth_drops = 0;

private:
    // Splits the node's cube into 128 cells per axis and packs the three indices into one number:
    // cell (1, 2, 3) gives (1 * 128 + 2) * 128 + 3 = 16,643. The clamp keeps points on or past a
    // face in the outermost cell, and it must precede the cast, as converting a negative double to
    // an unsigned type is undefined.
    static std::uint32_t cell_code(const RefNode& node, const Vec3d& p) {
        std::uint32_t c[3];
        for (std::size_t axis = 0; axis < 3; ++axis) {
            double v = (p[axis] - node.origin[axis]) / node.edge * 128;
            if (v > 127) v = 127;
            if (v < 0) v = 0;
            c[axis] = static_cast<std::uint32_t>(v);
        }
        return (c[0] * 128 + c[1]) * 128 + c[2];
    }

    // Bit 0 stands for x, bit 1 for y and bit 2 for z, each set for the upper half; a point
    // exactly on the middle plane belongs to the upper half. With origin 0 and edge 100 the point
    // (75, 25, 75) gives 1 + 4 = 5. make_child() reads the bits the same way.
    static int octant_of(const RefNode& node, const Vec3d& p) {
        int octant = 0;
        for (std::size_t axis = 0; axis < 3; ++axis) {
            if (p[axis] - node.origin[axis] >= node.edge * 0.5) octant |= 1 << axis;
        }
        return octant;
    }

    bool make_child(std::size_t a, int octant) {
        // Asks for room for the node and for its first cell set of 128 bytes, although only the
        // node is charged below; insert() charges the set when the first point arrives.
        const std::uint64_t need = 128 + lod_build_node_bytes;
        // The table is tested before the node limit, so a full table starts a reclaim even where
        // the node limit refuses the child anyway. Swapping the tests would close nodes at other
        // points and change the tree.
        if (table_bytes_ + need > table_budget_ && !try_reclaim()) return refuse();
        // Tested again because a reclaim counts as a success once it has closed a single node,
        // which may still free too little.
        if (table_bytes_ + need > table_budget_ || nodes.size() >= node_limit_) return refuse();
        RefNode child;
        // Refers into nodes, so it must not be used after the push_back below, which may move
        // them.
        const RefNode& parent = nodes[a];
        child.depth = parent.depth + 1;
        child.edge = parent.edge / 2;
        for (std::size_t axis = 0; axis < 3; ++axis) {
            const int bit = (octant >> axis) & 1;
            // The cell is the node's position in the grid of its own depth: below a parent at 3
            // the lower half is 6 and the upper half 7.
            child.cell[axis] = 2 * parent.cell[axis] + bit;
            child.origin[axis] = parent.origin[axis] + (bit ? parent.edge / 2 : 0.0);
        }
        // The size before the push_back is the index the child is about to get.
        nodes[a].children[static_cast<std::size_t>(octant)] = static_cast<std::int32_t>(nodes.size());
        nodes.push_back(std::move(child));
        table_bytes_ += lod_build_node_bytes;
        return true;
    }

    // Closes the fullest nodes, unless the last try freed nothing and few points came since.
    bool try_reclaim() {
        // Without this wait, a table that is over budget with nothing left to close would have its
        // nodes scanned again on every later call. The first try is not held back, since futile_
        // starts out false.
        if (futile_ && since_reclaim_ < 1'000'000) return false;
        since_reclaim_ = 0;
        const bool freed = reclaim();
        futile_ = !freed;
        return freed;
    }

    bool refuse() {
        ++refused_nodes;
        return false;
    }

    // Ends the node's intake and returns its cell set to the table budget. Buffered records stay
    // until the next flush, and the node keeps its place in the tree so that points still pass
    // through it to its children. With slots at 0, a second call takes nothing off the sum.
    void close(std::size_t a) {
        RefNode& node = nodes[a];
        node.closed = true;
        node.released = true;
        table_bytes_ -= std::min(table_bytes_, node.slots * 4);
        node.slots = 0;
        node.cells.clear();
    }

    // Appends a record and then applies the limits in a fixed order: a full buffer becomes a page,
    // a full node closes, and only then does an overrun buffer budget flush everything. The order
    // decides which page comes first in the file.
    void add(std::size_t a, const LodPointRecord& record) {
        RefNode& node = nodes[a];
        if (node.buffer.size() == node.capacity) {
            // Room grows 64, 128, 256 and so on up to 8,192 records, and only the added part is
            // charged. A flush sets the capacity to 0, so the next record starts at 64 again.
            const std::uint64_t grown =
                std::min<std::uint64_t>(8192, std::max<std::uint64_t>(64, node.capacity * 2));
            buffer_bytes_ += (grown - node.capacity) * lod_record_bytes;
            node.capacity = grown;
        }
        node.buffer.push_back(record);
        ++node.count;
        ++stored;
        if (node.buffer.size() >= 8192) flush(a);
        if (node.count >= lod_node_point_limit) close(a);
        if (buffer_bytes_ > buffer_budget_) {
            ++full_flushes;
            flush_all();
        }
    }

    void flush(std::size_t a) {
        RefNode& node = nodes[a];
        // Keeps pages without points out of the tree, which matters because flush_all() calls this
        // for every node.
        if (node.buffer.empty()) return;
        // The offset is the length of the file so far, so it has to be taken before the records
        // are appended.
        node.pages.push_back({pages_bytes.size(), static_cast<std::uint32_t>(node.buffer.size())});
        // Page entries count towards the table and are not given back, so writing many small pages
        // also pushes the build towards a reclaim.
        table_bytes_ += lod_build_page_entry_bytes;
        for (const LodPointRecord& r : node.buffer) {
            std::uint8_t bytes[lod_record_bytes];
            encode_lod_record(r, bytes);
            pages_bytes.insert(pages_bytes.end(), bytes, bytes + lod_record_bytes);
        }
        // Gives back the room and not just the records in it: 100 records sit in a buffer charged
        // for 128.
        buffer_bytes_ -= std::min(buffer_bytes_, node.capacity * lod_record_bytes);
        node.buffer.clear();
        node.capacity = 0;
    }

    // Closes nodes, fullest first, until the table is down to three quarters of its budget.
    // Returns false if it closed none, either because no open node holds points or because the
    // table was at the target already.
    bool reclaim() {
        ++reclaims;
        std::vector<std::size_t> open;
        for (std::size_t a = 0; a < nodes.size(); ++a) {
            if (!nodes[a].released && nodes[a].count != 0) open.push_back(a);
        }
        // Stable, so nodes with equal counts stay in index order. The order shows in the result:
        // it decides which nodes close and in which order their pages are written.
        std::stable_sort(open.begin(), open.end(),
                         [this](std::size_t l, std::size_t r) { return nodes[l].count > nodes[r].count; });
        // Stopping well below the budget leaves room to grow, so that the next few points do not
        // start another reclaim. A table budget of 1,000,000 bytes is brought down to 750,000.
        const auto target = static_cast<std::uint64_t>(static_cast<double>(table_budget_) * 0.75);
        bool freed = false;
        for (std::size_t a : open) {
            if (table_bytes_ <= target) break;
            close(a);
            // A closed node gets no more points, so its buffer would never fill; writing it now
            // frees the room. The page entry this adds is seen by the target check of the next
            // round.
            flush(a);
            freed = true;
        }
        return freed;
    }

    // The table sum covers nodes, cell sets and page entries; the buffer sum covers the room
    // reserved for records, used or not.
    std::uint64_t table_bytes_ = 0, buffer_bytes_ = 0;
    const std::uint64_t table_budget_, buffer_budget_;
    const std::uint32_t depth_limit_;
    const std::uint64_t node_limit_;
    std::uint64_t since_reclaim_ = 1'000'000;
    bool futile_ = false;
};

// Runs the reference over a source with the bounds and attribute rules of the build.
ReferenceBuild reference_build(const MemoryPointSource& s, const LodBuildOptions& options) {
    constexpr double huge = std::numeric_limits<double>::max();
    Vec3d min{huge, huge, huge}, max{-huge, -huge, -huge};
    double imin = huge, imax = -huge;
    for (std::size_t i = 0; i < s.positions.size(); ++i) {
        const Vec3d& p = s.positions[i];
        // Non-finite points count neither for the bounds nor for the intensity range. They are
        // still passed to insert() below, which counts them as dropped.
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
        for (std::size_t axis = 0; axis < 3; ++axis) {
            min[axis] = std::min(min[axis], p[axis]);
            max[axis] = std::max(max[axis], p[axis]);
        }
        if (s.intensities.size() == s.positions.size()) {
            imin = std::min<double>(imin, s.intensities[i]);
            imax = std::max<double>(imax, s.intensities[i]);
        }
    }
    double edge = std::max({max[0] - min[0], max[1] - min[1], max[2] - min[2]});
    // The slight enlargement keeps the outermost points inside the cube: an extent of 100 gives an
    // edge of 100.0001, with 0.00005 to spare on either side. A cloud without extent, such as a
    // single repeated spot, gets an edge of 1 to avoid dividing by zero.
    edge = edge > 0 ? edge * 1.000001 : 1.0;
    Vec3d origin{};
    for (std::size_t axis = 0; axis < 3; ++axis) origin[axis] = (min[axis] + max[axis]) / 2 - edge / 2;
    // Equal intensities leave no range to scale by, so the records then keep their default
    // intensity.
    const bool intensities = s.intensity_flag && imax > imin && s.intensities.size() == s.positions.size();
    ReferenceBuild reference(options, origin, edge);
    for (std::size_t i = 0; i < s.positions.size(); ++i) {
        LodPointRecord record;
        if (intensities) record.intensity = quantize_u16(s.intensities[i], imin, imax - imin);
        if (s.colours.size() == s.positions.size()) {
            record.red = colour_byte(s.colours[i][0]);
            record.green = colour_byte(s.colours[i][1]);
            record.blue = colour_byte(s.colours[i][2]);
        }
        // The class list may be shorter than the cloud, as fill_cloud() leaves it; points past its
        // end get class 0.
        record.classification = i < s.classes.size() ? s.classes[i] : 0;
        record.return_byte = i < s.returns.size() ? s.returns[i] : 0;
        reference.insert(s.positions[i], record);
    }
    reference.flush_all();
    return reference;
}

// A mobile scanner's order: lane by lane along swaths, ground with some vegetation above.
std::vector<Vec3d> scanner_points(std::size_t n, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    constexpr double extent = 400.0, swath = 20.0;
    const double lanes = extent / swath;
    std::vector<Vec3d> points(n);
    // Each point takes four random numbers in a fixed order: x, y, vegetation, height. Adding or
    // reordering a draw changes every later point and with it the recorded file hashes.
    for (std::size_t i = 0; i < n; ++i) {
        // The whole part is the lane and the fraction the way along it. Of 400,000 points each of
        // the 20 lanes gets 20,000, so point 30,000 has progress 1.5: lane 1, x within 1 of 200
        // and y between 20 and 40.
        const double progress = static_cast<double>(i) / static_cast<double>(n) * lanes;
        const double lane = std::floor(progress);
        const double x = std::clamp((progress - lane) * extent + (unit(generator) - 0.5) * 2.0, 0.0, extent);
        const double y = lane * swath + unit(generator) * swath;
        const double ground = 50.0 + 5.0 * std::sin(x / 30.0) * std::cos(y / 40.0);
        const bool vegetation = unit(generator) < 0.1;
        points[i] = {x, y,
                     ground + (vegetation ? 1.0 + unit(generator) * 10.0 : (unit(generator) - 0.5) * 0.05)};
    }
    return points;
}

enum class Cloud { Random, Scanner, ShuffledScanner, DenseCluster, OneSpot, SpotsThenSpread, RepeatedRun };

// The points of a scanner-ordered cloud in an order an exporting tool might leave them in.
std::vector<Vec3d> shuffled(std::vector<Vec3d> points, std::uint32_t seed) {
    std::mt19937 generator(seed);
    // A Fisher-Yates shuffle from the back. It is written out because the standard fixes the
    // numbers of mt19937 but not how std::shuffle uses them, and the recorded hashes need the same
    // order each time.
    for (std::size_t i = points.size(); i > 1; --i) std::swap(points[i - 1], points[generator() % i]);
    return points;
}

// A test cloud with every attribute, and two non-finite points among the first.
void fill_cloud(MemoryPointSource& source, Cloud cloud, std::size_t points) {
    switch (cloud) {
    case Cloud::Random:
        source.positions = testing::random_points(points, 17, 200.0);
        break;
    case Cloud::Scanner:
        source.positions = scanner_points(points, 23);
        break;
    case Cloud::ShuffledScanner:
        source.positions = shuffled(scanner_points(points, 23), 41);
        break;
    case Cloud::DenseCluster:
        source.positions = testing::random_points(points, 29, 0.01);
        break;
    case Cloud::OneSpot:
        source.positions.assign(points, Vec3d{3, 4, 5});
        break;
    case Cloud::RepeatedRun:
        // Points anywhere, but in each batch the 512 points from the 20,000th on repeat its
        // first ones, between two points above and below all others, each in a cell of its own:
        // the run closes the root in the middle of a share of a whole batch, just before a point
        // it would have taken, and the rest of the batch goes to its children.
        source.positions = testing::random_points(points, 43, 100.0);
        for (std::size_t i = 0; i < points; ++i) {
            const std::size_t in_batch = i % lod_build_batch_points;
            // Used as x below, so the two marker points move to a new place with each batch.
            const auto batch = static_cast<double>(i / lod_build_batch_points);
            // Point 20,100 of a batch becomes a copy of its point 100, whose cell or a deeper one
            // is taken by then.
            if (in_batch >= 20'000 && in_batch < 20'000 + lod_build_close_after_rejects)
                source.positions[i] = source.positions[i - 20'000];
            if (in_batch == 19'999) source.positions[i] = {batch, 0, 15};
            if (in_batch == 20'000 + lod_build_close_after_rejects) source.positions[i] = {batch, 0, -15};
        }
        break;
    case Cloud::SpotsThenSpread:
        // First a spot in each octant, taken in turn: each octant's node takes one point and
        // closes on its rejects, at points that interleave across the subtrees. Then points
        // anywhere, which only a node closed in the right place passes on to its children.
        source.positions = testing::random_points(points, 37, 100.0);
        // The low three bits of the index pick the octant, so the eight spots take turns and get
        // 5,000 points each. Index 5 gives (75, 25, 75).
        for (std::size_t i = 0; i < std::min<std::size_t>(points, 40'000); ++i) {
            const auto o = static_cast<int>(i % 8);
            source.positions[i] = {o & 1 ? 75.0 : 25.0, o & 2 ? 75.0 : 25.0, o & 4 ? 75.0 : 25.0};
        }
        break;
    }
    // Every 512th point of the dense cluster lies anywhere in a wide cube: runs of 511
    // rejected points then end with an accepted one, just short of closing the node.
    if (cloud == Cloud::DenseCluster) {
        // One point more than points / 512, so that the index i / 512 below stays in range: i =
        // 511 reads entry 0 and i = 1,023 entry 1.
        const std::vector<Vec3d> spread = testing::random_points(points / 512 + 1, 31, 100.0);
        for (std::size_t i = 511; i < source.positions.size(); i += 512)
            source.positions[i] = spread[i / 512];
    }
    const std::size_t n = source.positions.size();
    std::mt19937 generator(5);
    source.intensity_flag = true;
    source.rgb_flag = true;
    source.class_flag = true;
    source.return_flag = true;
    for (std::size_t i = 0; i < n; ++i) {
        source.intensities.push_back(static_cast<float>(generator() % 4000));
        source.colours.push_back({static_cast<float>(i % 7) / 6.0f, 0.25f, 1.5f});
        // The last third gets no class, which covers a list shorter than the cloud. Intensities
        // and classes draw from the same generator, so the order of these lines is part of the
        // recorded hashes.
        if (i < n - n / 3) source.classes.push_back(static_cast<std::uint8_t>(generator() % 20));
        source.returns.push_back(static_cast<std::uint8_t>(0x11 + (i % 3)));
    }
    if (n > 100) {
        // Placed last so that no step above overwrites them. One is NaN in x and the other
        // infinite in z, which covers both kinds and two axes.
        source.positions[n / 2] = {std::nan(""), 0, 0};
        source.positions[n / 3] = {0, 0, INFINITY};
    }
}

// The two flags only demand a state when true; false does not claim that the state stays away.
struct ReferenceCase {
    const char* name;
    Cloud cloud;
    std::size_t points;
    std::uint64_t budget;
    std::uint32_t depth;
    std::uint32_t max_nodes;
    bool expect_reclaim;     // the budget must close nodes early
    bool expect_full_flush;  // the buffers must outgrow their share
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const ReferenceCase& c, std::ostream* out) {
    *out << c.name;
}

class LodBuildMatchesReference : public ::testing::TestWithParam<ReferenceCase> {
protected:
    void SetUp() override {
        scratch = testing::make_scratch_dir("reference");
        source.file = scratch / "cloud.bin";
        // The points come from memory, but the path must name an existing file because the cache
        // is later opened against it.
        testing::write_text_file(source.file, "stand-in for the source file");
    }
    void TearDown() override { std::filesystem::remove_all(scratch); }

    void fill(const ReferenceCase& c) { fill_cloud(source, c.cloud, c.points); }

    std::filesystem::path scratch;
    MemoryPointSource source;
};

TEST_P(LodBuildMatchesReference, SameTreeAndSamePages) {
    const ReferenceCase& c = GetParam();
    fill(c);
    LodBuildOptions options;
    options.memory_budget = c.budget;
    options.max_depth = c.depth;
    options.max_nodes = c.max_nodes;
    const std::filesystem::path cache = scratch / "cache";
    const LodBuildResult result = build_lod_cache(source, cache, options, {});
    ASSERT_TRUE(result.ok) << result.error;
    const ReferenceBuild reference = reference_build(source, options);

    // Guards the case itself: if the budget no longer forces a reclaim, agreement between the
    // builds would say nothing about reclaims.
    if (c.expect_reclaim) {
        EXPECT_GT(reference.reclaims, 0);
    }
    if (c.expect_full_flush) {
        EXPECT_GT(reference.full_flushes, 0);
    }
    EXPECT_EQ(result.stored_points, reference.stored);
    EXPECT_EQ(result.dropped_points, reference.dropped);
    // Fatal on purpose, since the loop below indexes the opened tree with the reference's node
    // numbers.
    ASSERT_EQ(result.node_count, reference.nodes.size());

    CloudLodTree tree;
    std::string error;
    ASSERT_TRUE(open_lod_cache(cache, source.file, tree, error)) << error;
    for (std::size_t i = 0; i < reference.nodes.size(); ++i) {
        const RefNode& expected = reference.nodes[i];
        const LodNode& node = tree.nodes[i];
        ASSERT_EQ(node.depth, expected.depth) << "node " << i;
        ASSERT_EQ(node.cell_x, expected.cell[0]) << "node " << i;
        ASSERT_EQ(node.cell_y, expected.cell[1]) << "node " << i;
        ASSERT_EQ(node.cell_z, expected.cell[2]) << "node " << i;
        ASSERT_EQ(node.point_count, expected.count) << "node " << i;
        ASSERT_EQ(node.children, expected.children) << "node " << i;
        ASSERT_EQ(tree.node_pages[i].size(), expected.pages.size()) << "node " << i;
        for (std::size_t k = 0; k < expected.pages.size(); ++k) {
            ASSERT_EQ(tree.node_pages[i][k].offset, expected.pages[k].offset)
                << "node " << i << " page " << k;
            ASSERT_EQ(tree.node_pages[i][k].point_count, expected.pages[k].point_count) << "node " << i;
        }
    }
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of page data.
    EXPECT_TRUE(testing::read_file_bytes(cache / lod_pages_name) == reference.pages_bytes)
        << "pages.bin differs";
}

INSTANTIATE_TEST_SUITE_P(
    Clouds, LodBuildMatchesReference,
    ::testing::Values(
        ReferenceCase{"RandomDefaultBudget", Cloud::Random, 150'000, 256ULL << 20, 14, 0, false, false},
        ReferenceCase{"RandomSmallestBudget", Cloud::Random, 300'000, 1'048'576, 14, 0, true, true},
        ReferenceCase{"ScannerDefaultBudget", Cloud::Scanner, 200'000, 256ULL << 20, 14, 0, false, false},
        ReferenceCase{"ScannerSmallestBudget", Cloud::Scanner, 400'000, 1'048'576, 14, 0, true, true},
        ReferenceCase{"ScannerTwoMiBBudget", Cloud::Scanner, 400'000, 2 * 1'048'576, 20, 0, true, true},
        ReferenceCase{"ScannerFewNodes", Cloud::Scanner, 150'000, 64ULL << 20, 14, 40, false, false},
        ReferenceCase{"DenseClusterClosesOnRejects", Cloud::DenseCluster, 100'000, 1'048'576, 20, 0, false,
                      true},
        ReferenceCase{"ShuffledScannerSmallBudget", Cloud::ShuffledScanner, 400'000, 2 * 1'048'576, 14, 0,
                      true, true},
        ReferenceCase{"OneSpotShallow", Cloud::OneSpot, 3'000, 1'048'576, 3, 0, false, false},
        ReferenceCase{"RepeatedRunClosesMidBatch", Cloud::RepeatedRun, 200'000, 256ULL << 20, 14, 0, false,
                      false}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop

namespace zavrin::desktop {
namespace {

// The cache files as FNV-1a hashes: a faster build must write the same files, every node's points
// and every page in the same order. The default-budget cases are the files of the build before its
// insert pass was reworked; the small-budget cases overran their cell tables then, and their
// hashes are those of the build that keeps within its budget.
// What a case drives the build into, many times within batches of thousands of points.
enum class Stress { None, Reclaims, RefusedNodes, RejectCloses, DepthDrops };

// The last three members have defaults, so a case names them only when it needs a special state,
// depth or node limit.
struct GoldenCase {
    const char* name;
    Cloud cloud;
    std::size_t points;
    std::uint64_t budget;
    std::uint64_t index_hash;
    std::uint64_t pages_hash;
    Stress stress = Stress::None;
    std::uint32_t depth = 14;
    std::uint32_t max_nodes = 0;
};

void PrintTo(const GoldenCase& c, std::ostream* out) {
    *out << c.name;
}

// The xor comes before the multiplication, which wraps modulo 2^64 as the hash intends. Empty
// input returns the start value.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ULL;
    return hash;
}

class LodBuildKeepsItsFiles : public ::testing::TestWithParam<GoldenCase> {
protected:
    void SetUp() override { scratch = testing::make_scratch_dir("golden"); }
    void TearDown() override { std::filesystem::remove_all(scratch); }
    std::filesystem::path scratch;
};

TEST_P(LodBuildKeepsItsFiles, SameIndexAndPagesAsBefore) {
    const GoldenCase& c = GetParam();
    MemoryPointSource source;
    fill_cloud(source, c.cloud, c.points);
    source.file = scratch / "cloud.bin";
    testing::write_text_file(source.file, "stand-in for the source file");
    // The index records the source's time; a fixed one keeps the hash of the index fixed.
    std::filesystem::last_write_time(source.file,
                                     std::filesystem::file_time_type(std::chrono::seconds(1'700'000'000)));
    LodBuildOptions options;
    options.memory_budget = c.budget;
    options.max_depth = c.depth;
    options.max_nodes = c.max_nodes;
    const std::filesystem::path cache = scratch / "cache";
    const LodBuildResult result = build_lod_cache(source, cache, options, {});
    ASSERT_TRUE(result.ok) << result.error;
    const std::uint64_t index_hash = fnv1a(testing::read_file_bytes(cache / lod_index_name));
    const std::uint64_t pages_hash = fnv1a(testing::read_file_bytes(cache / lod_pages_name));
    // A mismatch prints the new hash in hexadecimal, in the form the table of cases uses.
    EXPECT_EQ(index_hash, c.index_hash) << std::hex << "0x" << index_hash;
    EXPECT_EQ(pages_hash, c.pages_hash) << std::hex << "0x" << pages_hash;
    // Cases without a special state skip the slow reference run.
    if (c.stress == Stress::None) return;
    // The case must reach the state it is there for, or its hashes prove nothing about it.
    const ReferenceBuild reference = reference_build(source, options);
    switch (c.stress) {
    case Stress::Reclaims:
        EXPECT_GE(reference.reclaims, 20);
        break;
    case Stress::RefusedNodes:
        EXPECT_GE(reference.refused_nodes, 1000);
        break;
    case Stress::RejectCloses:
        EXPECT_GE(reference.reject_closes, 10);
        break;
    case Stress::DepthDrops:
        EXPECT_GE(reference.depth_drops, 10'000);
        break;
    // Cannot be reached after the return above; it is listed so that the switch names every
    // enumerator.
    case Stress::None:
        break;
    }
}

// Each pair of hashes belongs to its exact input. Changing a seed, a cloud shape, a point count or
// the order of random draws changes the hashes even if the build behaves as before.
INSTANTIATE_TEST_SUITE_P(
    Clouds, LodBuildKeepsItsFiles,
    ::testing::Values(GoldenCase{"RandomDefaultBudget", Cloud::Random, 200'000, 256ULL << 20,
                                 0x1e4f8d93e973b3e2ULL, 0xbad4bb3a0be3c699ULL},
                      GoldenCase{"ScannerSmallestBudget", Cloud::Scanner, 400'000, 1'048'576,
                                 0x1bd04431f8e41889ULL, 0x2d4f4c7aabc46dacULL},
                      GoldenCase{"ShuffledScannerDefaultBudget", Cloud::ShuffledScanner, 300'000,
                                 256ULL << 20, 0xea7472fc41deb592ULL, 0x7535fab1e6f4a5a7ULL},
                      GoldenCase{"ShuffledScannerSmallBudget", Cloud::ShuffledScanner, 600'000, 3 * 1'048'576,
                                 0xc1992589895c9c76ULL, 0x4eb4446c45b6e052ULL},
                      GoldenCase{"DenseClusterClosesOnRejects", Cloud::DenseCluster, 100'000, 1'048'576,
                                 0x26dc413512dfe1f4ULL, 0xe7a4f3273c82fd46ULL},
                      // Files of the point-by-point insert pass, for the states a batch may reach mid-way.
                      GoldenCase{"ShuffledReclaimsInLargeBatches", Cloud::ShuffledScanner, 1'200'000,
                                 6ULL << 20, 0xeae2b416c45baaacULL, 0x2ba15a39e28e050eULL, Stress::Reclaims},
                      GoldenCase{"ShuffledNodeLimitMidBatch", Cloud::ShuffledScanner, 300'000, 256ULL << 20,
                                 0xf8d0ebd79481fc79ULL, 0x92021cdb6ceef1b0ULL, Stress::RefusedNodes, 14, 40},
                      GoldenCase{"DenseClusterClosesInLargeBatches", Cloud::DenseCluster, 300'000,
                                 256ULL << 20, 0x07912be84f884098ULL, 0xbb4827a851707bf4ULL,
                                 Stress::RejectCloses},
                      GoldenCase{"ShuffledDropsAtDepthLimit", Cloud::ShuffledScanner, 300'000, 256ULL << 20,
                                 0xf17d92bfd4235179ULL, 0xd766dba6592f60cbULL, Stress::DepthDrops, 2},
                      GoldenCase{"RandomSmallestBudget", Cloud::Random, 300'000, 1'048'576,
                                 0x48b4b0daef8572edULL, 0x7022c6e383de2d66ULL, Stress::Reclaims}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop

namespace zavrin::desktop {
namespace {

// The build decides subtrees on several threads, which hand each other shares in whatever order
// they come free: the files must be those of one thread, whatever their number, also where
// memory runs short mid-batch (reclaims, full flushes, refused nodes, reject closes).
struct ThreadsCase {
    const char* name;
    Cloud cloud;
    std::size_t points;
    std::uint64_t budget;
    std::uint32_t max_nodes = 0;
};

void PrintTo(const ThreadsCase& c, std::ostream* out) {
    *out << c.name;
}

class LodBuildThreads : public ::testing::TestWithParam<ThreadsCase> {
protected:
    void SetUp() override { scratch = testing::make_scratch_dir("threads"); }
    void TearDown() override { std::filesystem::remove_all(scratch); }
    std::filesystem::path scratch;
};

TEST_P(LodBuildThreads, SameFilesWithAnyNumberOfThreads) {
    const ThreadsCase& c = GetParam();
    MemoryPointSource source;
    fill_cloud(source, c.cloud, c.points);
    source.file = scratch / "cloud.bin";
    testing::write_text_file(source.file, "stand-in for the source file");
    // Each thread count writes to a folder of its own, so no run can find or reuse the files of
    // another.
    const auto build_with = [&](std::uint32_t threads, const char* folder) {
        LodBuildOptions options;
        options.memory_budget = c.budget;
        options.max_nodes = c.max_nodes;
        options.threads = threads;
        const std::filesystem::path cache = scratch / folder;
        const LodBuildResult result = build_lod_cache(source, cache, options, {});
        // Not an ASSERT, because those return without a value and do not compile in a lambda that
        // returns one.
        EXPECT_TRUE(result.ok) << result.error;
        return std::make_pair(testing::read_file_bytes(cache / lod_index_name),
                              testing::read_file_bytes(cache / lod_pages_name));
    };
    const auto one = build_with(1, "one");
    // Two empty files would compare equal, so the baseline has to hold some pages first.
    ASSERT_FALSE(one.second.empty());
    for (const std::uint32_t threads : {2u, 3u, 4u, 8u}) {
        const auto many = build_with(threads, ("threads-" + std::to_string(threads)).c_str());
        EXPECT_TRUE(many.first == one.first) << "index.bin differs with " << threads << " threads";
        EXPECT_TRUE(many.second == one.second) << "pages.bin differs with " << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clouds, LodBuildThreads,
    ::testing::Values(ThreadsCase{"ShuffledDefaultBudget", Cloud::ShuffledScanner, 300'000, 256ULL << 20},
                      ThreadsCase{"ShuffledReclaimsAndFlushes", Cloud::ShuffledScanner, 400'000,
                                  2 * 1'048'576},
                      ThreadsCase{"ScannerSmallestBudget", Cloud::Scanner, 400'000, 1'048'576},
                      ThreadsCase{"DenseClusterClosesOnRejects", Cloud::DenseCluster, 300'000, 256ULL << 20},
                      ThreadsCase{"SpotsCloseInEverySubtree", Cloud::SpotsThenSpread, 300'000, 256ULL << 20},
                      ThreadsCase{"ShuffledNodeLimit", Cloud::ShuffledScanner, 300'000, 256ULL << 20, 40},
                      ThreadsCase{"RepeatedRunClosesMidBatch", Cloud::RepeatedRun, 200'000, 256ULL << 20}),
    [](const ::testing::TestParamInfo<ThreadsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
