#pragma once

// Places a batch of points into the cache build's tree node by node instead of point by point,
// with the same result as LodTreeBuilder::insert_point over the batch in order.
//
// What a node decides (take a point into its cell set, count a reject, close, drop at the depth
// limit, pass a point to an octant) depends only on the points that reach it, in their order. So
// the root decides for the whole batch, hands each octant's points on in order, and each child
// does the same with its share: one node's cell probes come together whatever the order of the
// cloud, where point by point each probe lands in another node's set, out of the caches.
//
// The shares of different subtrees touch different nodes only, so they are decided on every
// processor the build may use, each worker with its own lists of what it decided; the replay
// reads them in point order, so the result does not depend on which worker took which subtree.
// A worker that has decided a level of its subtree while another waits for work hands that one
// the level's shares but its largest: a batch in scan order falls in one corner of the cloud,
// so a split at a fixed depth left nearly all of it to one worker. The chain of those largest
// shares down the levels is worked in chunks by every worker that comes free (codes, octants,
// the sort by octant, the places of the points taken); what stays with the share's own worker
// is the pass in point order, which at an open node tests cells on a bit map and leaves the
// cell set's insertions to a worker with nothing else to do before the round ends.
//
// What depends on the order across nodes is then replayed point by point: records into node
// buffers, page writes and full flushes, and the table accounting. The nodes a round makes are
// numbered as it ends, in the order of the points they are made for, which is the order the
// replay adds them to the tree in. Replaying also finds the points at which memory runs short (a
// reclaim that closes nodes, a child refused for the table share or the node limit): there the
// batch's later decisions are taken back, that point goes through insert_point, and the rest of
// the batch starts over.
//
// Deciding leaves every node as the replay will (closed or open, its reject run, the points it
// takes, its children), so the next batch is decided while this one is replayed. When the replay
// stops short, or the next batch must go point by point after all, the next batch's round, which
// counted on this one being placed whole, is taken back first, newest first.

#include "viewer_cache/lod_tree_builder.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace zavrin::desktop {

class LodBatchInserter {
public:
    // `threads` workers decide the batch's subtrees (0: as many as the process may keep busy).
    explicit LodBatchInserter(LodTreeBuilder& builder, std::uint32_t threads = 0);
    ~LodBatchInserter();
    LodBatchInserter(const LodBatchInserter&) = delete;
    LodBatchInserter& operator=(const LodBatchInserter&) = delete;

    // Places the batch's points in order, after those of the batches before; points with a
    // non-finite coordinate count as dropped. With more than one worker the batch may only be
    // decided when this returns, and placed while the next is decided: the batch must stay as it
    // is until the following insert or finish has returned. `all_finite`: the caller found every
    // coordinate finite. False only when a page write failed.
    bool insert(const std::vector<Vec3d>& positions, const std::vector<LodPointRecord>& attributes,
                bool all_finite = false);
    // Places what is still only decided. False only when a page write failed.
    bool finish();
    // How often a batch decided while the one before it was replayed had to be taken back.
    std::uint64_t rounds_decided_ahead_taken_back() const { return taken_back_; }

private:
    // A node of the tree (>= 0) or one made in its round: -2 - (the worker that made it, in the
    // top bits, and its index in that worker's fresh list of the round).
    using NodeRef = std::int32_t;
    static constexpr int fresh_index_bits = 24;
    static constexpr std::uint32_t most_workers = 32;
    static bool is_fresh(NodeRef ref) { return ref <= -2; }
    static std::size_t fresh_worker(NodeRef ref) {
        return static_cast<std::size_t>(-2 - ref) >> fresh_index_bits;
    }
    static std::size_t fresh_index(NodeRef ref) {
        return static_cast<std::size_t>(-2 - ref) & ((std::size_t{1} << fresh_index_bits) - 1);
    }

    enum class Fate : std::uint8_t { Taken, DroppedAtDepth, NotPlaced };
    struct PointOutcome {
        NodeRef node = -1;         // where the point was taken or dropped
        std::uint32_t growth = 0;  // the cell set's growth as it took the point
        Fate fate = Fate::NotPlaced;
        // Its place within the node's cube, as the record stores it (when taken): worked out while
        // the node's cube is at hand, so that placing the record reads only the node's buffer line.
        LodNodePlace place{};
    };
    // One point offered to an open node: its cell, the set's slot count before, and the node's
    // reject count after (0 when the cell was new and the point taken).
    struct Offer {
        std::uint32_t point;
        std::uint32_t code;
        std::uint32_t slots_before;
        std::uint32_t rejects_after;
    };
    // The offers an open node had this round, in point order, and its state before them.
    struct Visited {
        NodeRef node;
        std::uint32_t first_offer;
        std::uint32_t end_offer;
        std::uint32_t rejects_before;
        std::uint32_t points_before;
    };
    struct Closing {
        std::uint32_t point;
        std::uint32_t depth;
        NodeRef node;
    };
    struct FreshNode {
        BuildNode node;
        NodeRef parent;
        int octant;
        std::uint32_t creator;    // the point it was made for, which it takes
        std::int32_t index = -1;  // its number once the round has been numbered
    };
    // Points whose cell slot is asked for ahead of its lookup within a share whose codes were
    // not all worked out ahead (see decide_level).
    static constexpr std::uint32_t probe_distance = 8;
    // The cell codes of a window of shares, worked out before any of them is decided: the
    // first `count` points of the share have theirs at `codes`.
    struct ShareCodes {
        const std::uint32_t* codes = nullptr;
        std::uint32_t count = 0;
        bool octants = false;  // the octants of all the share's points are in octants_
    };
    // A large share's cell codes and octants, worked out in chunks by the workers that wait for
    // shares alongside the share's own worker (see decide_large_share).
    struct ChunkJob;
    // The codes a node took from a large share, still to be added to its cell set: deciding the
    // share worked out what the additions do to the set's size, so they wait for a worker that
    // has nothing else to do. Nothing reads the set before the round ends.
    struct CellFill {
        CellFill(BuildNode& node, std::uint32_t taken_before, LodBuildArena& arena)
            : node(&node), taken_before(taken_before), codes(LodArenaAllocator<std::uint32_t>(arena)) {}
        BuildNode* node;
        std::uint32_t taken_before;
        LodArenaVector<std::uint32_t> codes;
    };
    // The points of a batch that reach a node: a range of one of the two lists. The node's
    // record is found once, by the worker that made the share: a share handed to another worker
    // must not look a fresh node up in its maker's list while the maker adds to it.
    struct Share {
        NodeRef node;
        std::uint32_t begin;
        std::uint32_t count;
        int side;
        BuildNode* record;
        CellFill* fill = nullptr;  // instead of points to decide, codes to add to a set
    };
    // What one worker decided in one round. A fresh node stays where it was made while its
    // maker's list grows, since another worker may be deciding below it, and until the round is
    // numbered. The lists live in the build's arena, so that a deciding thread takes nothing from
    // the heap.
    struct RoundLists {
        explicit RoundLists(LodBuildArena& arena)
            : offers(LodArenaAllocator<Offer>(arena)),
              visited(LodArenaAllocator<Visited>(arena)),
              closings(LodArenaAllocator<Closing>(arena)),
              fresh(LodArenaAllocator<FreshNode>(arena)),
              fills(LodArenaAllocator<CellFill>(arena)) {}
        LodArenaVector<Offer> offers;
        LodArenaVector<Visited> visited;
        LodArenaVector<Closing> closings;
        std::deque<FreshNode, LodArenaAllocator<FreshNode>> fresh;
        std::deque<CellFill, LodArenaAllocator<CellFill>> fills;  // never moved while queued
    };
    // A worker's lists of the two rounds that may be in flight (one being replayed, the next
    // being decided), and what it works with while deciding.
    struct Worker {
        explicit Worker(LodBuildArena& arena)
            : rounds{RoundLists(arena), RoundLists(arena)},
              pending(LodArenaAllocator<Share>(arena)),
              next_level(LodArenaAllocator<Share>(arena)),
              codes(LodArenaAllocator<std::uint32_t>(arena)),
              large_codes(LodArenaAllocator<std::uint32_t>(arena)),
              large_held(LodArenaAllocator<std::uint8_t>(arena)),
              seen_cells(LodArenaAllocator<std::uint64_t>(arena)),
              chunk_counts(LodArenaAllocator<std::array<std::uint32_t, 8>>(arena)) {}
        RoundLists rounds[2];
        LodArenaVector<Share> pending;  // a level of the subtree being decided
        LodArenaVector<Share> next_level;
        LodArenaVector<std::uint32_t> codes;        // of the window of shares being decided
        LodArenaVector<std::uint32_t> large_codes;  // of a large share
        LodArenaVector<std::uint8_t> large_held;    // whether its node's set held each code
        LodArenaVector<std::uint64_t> seen_cells;   // the cells its points marked, clear between shares
        LodArenaVector<std::array<std::uint32_t, 8>> chunk_counts;  // per octant, of a large share's chunks
    };
    // A batch's points and their attributes as the pages store them.
    struct Batch {
        const std::vector<Vec3d>* positions = nullptr;
        const std::vector<LodPointRecord>* attributes = nullptr;
        bool all_finite = false;
    };
    enum class Stop { None, ChildNeedsMemory, TableOverShare, WriteFailed };
    struct ReplayEnd {
        Stop stop = Stop::None;
        std::size_t point = 0;
    };

    BuildNode& node_at(NodeRef ref);
    FreshNode& fresh(int round, NodeRef ref) {
        return workers_[fresh_worker(ref)].rounds[round].fresh[fresh_index(ref)];
    }
    std::int32_t index_of(int round, NodeRef ref) { return is_fresh(ref) ? fresh(round, ref).index : ref; }
    // Decides round `round` for the points from `first` on, node by node, and numbers its new
    // nodes; false, with nothing decided, when the node table has no room for them.
    bool decide(const Batch& batch, std::size_t first, int round);
    // The parts of deciding round `round` before and after the workers' part.
    Share begin_round(const Batch& batch, std::size_t first, int round);
    void end_round(int round);
    // The workers' part: every worker takes shares until none is left.
    void decide_shares(const std::vector<Vec3d>& positions, std::size_t worker);
    // Gives round `round`'s new nodes their numbers and links them into the tree; false when the
    // node table has no room for them.
    bool number(int round);
    // Decides for a share as worker `w`, and adds its children's shares to `children`.
    template <class Shares>
    void decide_share(const std::vector<Vec3d>& positions, std::size_t w, const Share& share,
                      const ShareCodes& codes, Shares& children);
    // Decides for the shares of one level as worker `w`, and adds their children's shares to `next`.
    template <class Shares>
    void decide_level(const std::vector<Vec3d>& positions, std::size_t w, const Shares& level, Shares& next);
    // Decides for the share and everything below it as worker `w`.
    void decide_subtree(const std::vector<Vec3d>& positions, std::size_t w, const Share& share);
    // Decides for a share of many points as worker `w`, with the workers that wait for shares
    // working out its codes and octants first; false, with nothing done, on a single worker.
    template <class Shares>
    bool decide_large_share(const std::vector<Vec3d>& positions, std::size_t w, const Share& share,
                            Shares& children);
    // Decides for a large share of an open node whose codes the job worked out, as decide_share.
    template <class Shares>
    void decide_open_share(std::size_t w, const Share& share, ChunkJob& job, Shares& children);
    // Adds the codes to the node's set as decide_node would have, one by one.
    static void fill_cells(const CellFill& fill);
    // Works the job's chunks with the workers that wait for shares, or alone when another
    // worker's job has them.
    void work_with_waiting_workers(ChunkJob& job);
    // Where each octant's points of a share start among the `forwarded` it passes on, and the
    // list they go to: the share's own when they all go one way.
    struct OctantRanges {
        std::array<std::uint32_t, 8> starts;
        int side;
    };
    static OctantRanges octant_ranges(const std::uint32_t* per_octant, std::uint32_t forwarded, int side);
    // Makes the shares of the node's children from its share sorted by octant, and the children
    // that do not exist yet.
    template <class Shares>
    void add_children(std::size_t w, const Share& share, const std::uint32_t* per_octant,
                      const OctantRanges& ranges, Shares& children);
    // Asks for the share's node record and first points ahead of working out its codes.
    void prefetch_share_start(const std::vector<Vec3d>& positions, const Share& share);
    // Works out the cell codes of up to `most` points of the share into `codes` and asks for the
    // slots their lookups start at; returns how many (none for a closed node).
    std::uint32_t code_share(const std::vector<Vec3d>& positions, const Share& share, std::uint32_t* codes,
                             std::uint32_t most);
    // Decides for the share of points `list` that reaches the node; compacts the points it passes
    // on to the front of the list, counted per octant.
    void decide_node(const std::vector<Vec3d>& positions, RoundLists& lists, NodeRef ref, BuildNode& node,
                     std::uint32_t* list, std::uint32_t count, const ShareCodes& codes,
                     std::uint32_t& forwarded, std::uint32_t* per_octant);
    // Carries round `round`'s decisions out in point order from `first`, up to the first point at
    // which memory ran short, or the end.
    ReplayEnd replay(const Batch& batch, std::size_t first, int round);
    // Takes back every decision of round `round` for the points from `cut` on, and forgets the rest.
    void settle(std::size_t cut, int round);
    // Empties round `round`'s lists.
    void forget_round(int round);
    // Places the rest of a batch whose round `round` was replayed up to `end`, as it would have
    // been placed had the replay gone through; false when a page write failed.
    bool carry_on(const Batch& batch, ReplayEnd end, int round);
    // Places the batch from `first` on through insert_point.
    bool place_point_by_point(const Batch& batch, std::size_t first);
    // Decides and replays the whole batch before returning.
    bool place_now(const Batch& batch);
    // Decides the batch's round, to be replayed with the next insert or finish.
    bool decide_ahead(const Batch& batch);
    // Whether the build is at a limit where each point that needs a new node stops a replay: at
    // the node limit, or with the table full and the next reclaim not yet due.
    bool refuses_every_child() const;

    LodTreeBuilder& builder_;
    std::vector<PointOutcome> outcomes_[2];  // of each round in flight
    std::vector<std::uint32_t> lists_[2];
    std::vector<std::uint8_t> octants_;
    std::deque<Worker> workers_;         // never moved: a worker's fresh list holds nodes in use
    std::vector<Closing> closings_[2];   // of every worker, by point and depth, per round
    std::vector<FreshNode*> numbering_;  // a round's new nodes, by the points they are made for
    Batch ahead_;                        // decided as round ahead_round_, when it has positions
    int ahead_round_ = 0;
    int deciding_round_ = 0;  // the round the workers decide
    std::uint64_t taken_back_ = 0;
    class Pool;
    std::unique_ptr<Pool> pool_;  // none with one worker
    class ShareQueue;
    std::unique_ptr<ShareQueue> queue_;  // with the pool
};

}  // namespace zavrin::desktop
