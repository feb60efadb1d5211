#include "viewer_cache/lod_batch_insert.hpp"

#include "platform/usable_cpus.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <numeric>
#include <thread>

namespace zavrin::desktop {

namespace {
// Points whose coordinates are asked for ahead of their cell slots (probe_distance) within one
// node's share: below the root a share picks its points from all over the batch.
constexpr std::uint32_t position_distance = 24;
// Shares ahead of the one whose codes are being worked out whose records and first points are
// asked for.
constexpr std::size_t shares_ahead = 8;
// Points of a window of shares whose codes are worked out before they are decided: their slot
// lines stay well within the second-level cache.
constexpr std::uint32_t window_points = 2048;
constexpr std::size_t window_shares = 512;
// Points ahead whose node's buffer line, and then whose buffer end, the replay asks for: the
// buffer's place is read from that line.
constexpr std::size_t record_distance = 16;
constexpr std::size_t replay_distance = 8;
// A batch that runs short of memory this often goes on point by point: each stop decides the rest
// of the batch again.
constexpr int most_stops_per_batch = 4;

}  // namespace

// Shares with fewer points stay with the worker that made them: handing them over costs more
// than deciding them.
constexpr std::uint32_t fewest_handed_points = 256;

// A share with this many points has its codes and octants worked out by the workers that wait,
// in chunks of chunk_points, before its own worker decides it: in scan order a batch lies in one
// corner of the cloud, and the chain of its largest shares down the levels holds up the round.
constexpr std::uint32_t fewest_large_share_points = 8192;
constexpr std::uint32_t chunk_points = 1024;

// Points ahead whose word of the cell map a large open share's pass asks for.
constexpr std::uint32_t seen_distance = 16;
// One bit per cell of a node's grid.
constexpr std::size_t cell_words = std::size_t{lod_grid_cells} * lod_grid_cells * lod_grid_cells / 64;

struct LodBatchInserter::ChunkJob {
    // First every point's code and octant (for an open node, and whether its set holds the code;
    // for a node that passes every point on, each chunk's count of points per octant). Then each
    // chunk's points that go on go to their octants' ranges of the other list, from where the
    // chunks before it leave off, and for an open node the points it took get their places.
    enum class Step { Codes, Scatter };
    using Counts = std::array<std::uint32_t, 8>;
    const std::vector<Vec3d>* positions = nullptr;
    const std::uint32_t* list = nullptr;
    std::uint32_t count = 0;
    const BuildNode* node = nullptr;
    std::uint32_t* codes = nullptr;  // none for a closed node
    std::uint8_t* octants = nullptr;
    Counts* chunk_counts = nullptr;   // per chunk, when the node passes every point on
    std::uint32_t* sorted = nullptr;  // the other list, for the scatter
    // Of an open node: whether its set held each point's code, the offers it made (to the first
    // `offered` points), and where the outcomes go.
    std::uint8_t* held = nullptr;
    const Offer* offers = nullptr;
    std::uint32_t offered = 0;
    PointOutcome* outcomes = nullptr;
    NodeRef ref = 0;
    bool at_depth_limit = false;
    Step step = Step::Codes;
    std::atomic<std::uint32_t> next{0};
    int users = 0;  // workers other than the owner at work on it, under the queue's lock

    bool has_work() const { return next.load(std::memory_order_relaxed) < count; }
    void work() {
        for (;;) {
            const std::uint32_t begin = next.fetch_add(chunk_points, std::memory_order_relaxed);
            if (begin >= count) return;
            const std::uint32_t end = std::min(count, begin + chunk_points);
            if (step == Step::Codes) {
                code_chunk(begin, end);
            } else {
                scatter_chunk(begin, end);
            }
        }
    }

private:
    void code_chunk(std::uint32_t begin, std::uint32_t end) {
        const std::vector<Vec3d>& p = *positions;
        Counts counts{};
        for (std::uint32_t k = begin; k < end; ++k) {
            if (k + position_distance < end) __builtin_prefetch(&p[list[k + position_distance]]);
            const std::uint32_t i = list[k];
            if (codes) {
                codes[k] = lod_cell_code(*node, p[i]);
                node->cells.prefetch(codes[k]);
            }
            const auto octant = static_cast<std::uint8_t>(lod_octant(*node, p[i]));
            octants[i] = octant;
            ++counts[octant];
        }
        if (chunk_counts) chunk_counts[begin / chunk_points] = counts;
        for (std::uint32_t k = begin; held && k < end; ++k) held[k] = node->cells.contains(codes[k]) ? 1 : 0;
    }
    void scatter_chunk(std::uint32_t begin, std::uint32_t end) {
        Counts& at = chunk_counts[begin / chunk_points];
        const std::vector<Vec3d>& p = *positions;
        for (std::uint32_t k = begin; k < end; ++k) {
            const std::uint32_t i = list[k];
            if (k < offered && offers[k].rejects_after == 0) {
                outcomes[i].place = lod_node_place(*node, p[i]);
                continue;
            }
            if (at_depth_limit) {
                outcomes[i] = {ref, 0, Fate::DroppedAtDepth};
                continue;
            }
            sorted[at[octants[i]]++] = i;
        }
    }
};

// Threads of the build's own, started with it and joined when it ends, that wait blocked
// between batches: a shared pool's workers would spin for work between them, on the processors
// the reading thread and the replay need, and outlive the build with the heap they took.
class LodBatchInserter::Pool {
public:
    explicit Pool(std::size_t helpers) {
        try {
            for (std::size_t h = 0; h < helpers; ++h) threads_.emplace_back([this, h] { serve(h + 1); });
        } catch (...) {
            stop();  // the threads already started must not outlive a pool never made
            throw;
        }
    }
    ~Pool() { stop(); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Starts job(1) ... job(helpers) on the other threads; `job` must outlive the matching join.
    void start(const std::function<void(std::size_t)>& job) {
        {
            std::lock_guard lock(mutex_);
            job_ = &job;
            running_ = threads_.size();
            error_ = nullptr;
            ++round_;
        }
        start_.notify_all();
    }
    // Runs job(0) on this thread and returns when the others have finished theirs too, rethrowing
    // the first exception any of them threw.
    void join(const std::function<void(std::size_t)>& job) {
        std::exception_ptr own;
        try {
            job(0);
        } catch (...) {
            own = std::current_exception();
        }
        wait();
        if (own) std::rethrow_exception(own);
        if (error_) std::rethrow_exception(error_);
    }
    // Returns when the other threads have finished the job they started.
    void wait() noexcept {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return running_ == 0; });
        job_ = nullptr;
    }

private:
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        start_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    void serve(std::size_t index) {
        std::uint64_t seen = 0;
        for (;;) {
            const std::function<void(std::size_t)>* job = nullptr;
            {
                std::unique_lock lock(mutex_);
                start_.wait(lock, [&] { return stopping_ || round_ != seen; });
                if (stopping_) return;
                seen = round_;
                job = job_;
            }
            std::exception_ptr failed;
            try {
                (*job)(index);
            } catch (...) {
                failed = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                if (failed && !error_) error_ = failed;
                --running_;
            }
            done_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable start_, done_;
    std::vector<std::thread> threads_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::uint64_t round_ = 0;
    std::size_t running_ = 0;
    std::exception_ptr error_;
    bool stopping_ = false;
};

// The shares of one round that wait for a worker, and the workers that wait for a share. A
// round ends when no share waits and no worker decides; a worker that failed ends it at once.
class LodBatchInserter::ShareQueue {
public:
    void start(const Share& root) {
        std::lock_guard lock(mutex_);
        waiting_.assign(1, root);
        deciding_ = 0;
        failed_ = false;
    }

    // The densest waiting share, once one waits; false when the round is over. `finished_one`:
    // the caller has decided the share it took before.
    bool take(Share& share, bool finished_one) {
        std::unique_lock lock(mutex_);
        if (finished_one) --deciding_;
        for (;;) {
            if (failed_) return false;
            if (job_ && job_->has_work()) {
                ChunkJob& job = *job_;
                ++job.users;
                lock.unlock();
                job.work();
                lock.lock();
                --job.users;
                changed_.notify_all();
                continue;
            }
            if (!waiting_.empty()) {
                const auto densest =
                    std::max_element(waiting_.begin(), waiting_.end(),
                                     [](const Share& l, const Share& r) { return l.count < r.count; });
                share = *densest;
                *densest = waiting_.back();
                waiting_.pop_back();
                ++deciding_;
                return true;
            }
            if (deciding_ == 0) {
                changed_.notify_all();
                return false;
            }
            hungry_.fetch_add(1, std::memory_order_relaxed);
            changed_.wait(lock);
            hungry_.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    // Queues work that holds nobody up: it is taken when no share waits.
    void add(const Share& share) {
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back(share);
        }
        changed_.notify_one();
    }

    // While a worker waits, moves the level's shares but the largest to the queue, those with
    // enough points to be worth handing over.
    template <class Shares>
    void hand_out(Shares& level) {
        if (hungry_.load(std::memory_order_relaxed) == 0 || level.size() < 2) return;
        const auto largest = std::max_element(
            level.begin(), level.end(), [](const Share& l, const Share& r) { return l.count < r.count; });
        std::swap(*largest, level.front());
        std::size_t kept = 1;
        {
            std::lock_guard lock(mutex_);
            for (std::size_t s = 1; s < level.size(); ++s) {
                if (level[s].count >= fewest_handed_points) {
                    waiting_.push_back(level[s]);
                } else {
                    level[kept++] = level[s];
                }
            }
        }
        if (kept == level.size()) return;
        level.resize(kept);
        changed_.notify_all();
    }

    // Has the workers that wait, and those that run out of shares meanwhile, help with the job;
    // false when another worker's job is posted.
    bool post(ChunkJob& job) {
        {
            std::lock_guard lock(mutex_);
            if (job_) return false;  // another worker's
            job_ = &job;
        }
        changed_.notify_all();
        return true;
    }
    // Returns once no other worker is at work on the job.
    void withdraw(ChunkJob& job) {
        std::unique_lock lock(mutex_);
        job_ = nullptr;
        changed_.wait(lock, [&] { return job.users == 0; });
    }

    void fail() {
        {
            std::lock_guard lock(mutex_);
            failed_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Share> waiting_;
    ChunkJob* job_ = nullptr;
    std::size_t deciding_ = 0;
    bool failed_ = false;
    std::atomic<int> hungry_{0};
};

namespace {
std::uint32_t worker_count(std::uint32_t asked, std::uint32_t most) {
    return std::clamp<std::uint32_t>(asked != 0 ? asked : platform::usable_cpu_count(), 1, most);
}

// Adds the chunks' counts up per octant into per_octant; their sum over the octants.
template <class ChunkCounts>
std::uint32_t add_up_chunks(const ChunkCounts& chunks, std::uint32_t* per_octant) {
    std::uint32_t total = 0;
    for (const std::array<std::uint32_t, 8>& counts : chunks) {
        for (std::size_t o = 0; o < 8; ++o) {
            per_octant[o] += counts[o];
            total += counts[o];
        }
    }
    return total;
}

// Turns each chunk's counts into where its points start in each octant's range: where those of
// the chunks before it end.
template <class ChunkCounts>
void start_chunks_at(ChunkCounts& chunks, std::array<std::uint32_t, 8> at) {
    for (std::array<std::uint32_t, 8>& counts : chunks) {
        for (std::size_t o = 0; o < 8; ++o) at[o] += std::exchange(counts[o], at[o]);
    }
}
}  // namespace

// Slot 0 is the calling thread's when it decides alone; with the pool, the calling thread and
// the pool's threads take the others.
LodBatchInserter::LodBatchInserter(LodTreeBuilder& builder, std::uint32_t threads) : builder_(builder) {
    const std::size_t workers = worker_count(threads, most_workers) + 1;
    for (std::size_t w = 0; w < workers; ++w) workers_.emplace_back(builder.arena);
    if (workers_.size() > 2) {
        pool_ = std::make_unique<Pool>(workers_.size() - 2);
        queue_ = std::make_unique<ShareQueue>();
    }
}

LodBatchInserter::~LodBatchInserter() = default;

BuildNode& LodBatchInserter::node_at(NodeRef ref) {
    return is_fresh(ref) ? fresh(deciding_round_, ref).node : builder_.nodes[static_cast<std::size_t>(ref)];
}

LodBatchInserter::Share LodBatchInserter::begin_round(const Batch& batch, std::size_t first, int round) {
    const std::vector<Vec3d>& positions = *batch.positions;
    const std::size_t n = positions.size();
    std::vector<PointOutcome>& outcomes = outcomes_[round];
    outcomes.resize(n);
    octants_.resize(n);
    for (auto& list : lists_) {
        if (list.size() < n) list.resize(n);
    }
    forget_round(round);
    deciding_round_ = round;
    std::uint32_t count = 0;
    if (batch.all_finite) {
        std::iota(lists_[0].begin(), lists_[0].begin() + static_cast<std::ptrdiff_t>(n - first),
                  static_cast<std::uint32_t>(first));
        count = static_cast<std::uint32_t>(n - first);
    }
    // Deciding gives every finite point its outcome.
    for (std::size_t i = batch.all_finite ? n : first; i < n; ++i) {
        if (lod_finite_point(positions[i])) {
            lists_[0][count++] = static_cast<std::uint32_t>(i);
        } else {
            outcomes[i] = {};
        }
    }
    return {0, 0, count, 0, &builder_.nodes[0]};
}

void LodBatchInserter::decide_shares(const std::vector<Vec3d>& positions, std::size_t worker) {
    try {
        Share share{};
        for (bool finished_one = false; queue_->take(share, finished_one); finished_one = true) {
            if (share.fill) {
                fill_cells(*share.fill);
            } else {
                decide_subtree(positions, worker + 1, share);
            }
        }
    } catch (...) {
        queue_->fail();  // the others must not wait for shares this worker would have made
        throw;
    }
}

void LodBatchInserter::end_round(int round) {
    std::vector<Closing>& closings = closings_[round];
    for (const Worker& worker : workers_)
        closings.insert(closings.end(), worker.rounds[round].closings.begin(),
                        worker.rounds[round].closings.end());
    std::sort(closings.begin(), closings.end(), [](const Closing& l, const Closing& r) {
        return l.point != r.point ? l.point < r.point : l.depth < r.depth;
    });
}

bool LodBatchInserter::decide(const Batch& batch, std::size_t first, int round) {
    const std::vector<Vec3d>& positions = *batch.positions;
    const Share root = begin_round(batch, first, round);
    if (!pool_) {
        decide_subtree(positions, 0, root);
    } else {
        queue_->start(root);
        const std::function<void(std::size_t)> job = [&](std::size_t w) { decide_shares(positions, w); };
        pool_->start(job);
        pool_->join(job);
    }
    end_round(round);
    if (number(round)) return true;
    settle(first, round);
    return false;
}

bool LodBatchInserter::number(int round) {
    // A point makes one node at most (the node takes it), so the round's new nodes in the order
    // of their points are those the replay adds, in its order; a parent's point comes before
    // those of its children.
    numbering_.clear();
    for (Worker& worker : workers_) {
        for (FreshNode& made : worker.rounds[round].fresh) numbering_.push_back(&made);
    }
    std::vector<BuildNode>& nodes = builder_.nodes;
    if (nodes.capacity() - nodes.size() < numbering_.size()) return false;
    std::sort(numbering_.begin(), numbering_.end(),
              [](const FreshNode* l, const FreshNode* r) { return l->creator < r->creator; });
    for (FreshNode* made : numbering_) {
        made->index = static_cast<std::int32_t>(nodes.size());
        const std::int32_t parent = index_of(round, made->parent);
        nodes[static_cast<std::size_t>(parent)].children[static_cast<std::size_t>(made->octant)] =
            made->index;
        nodes.push_back(std::move(made->node));
        builder_.open_nodes.push_back(1);
    }
    return true;
}

void LodBatchInserter::decide_subtree(const std::vector<Vec3d>& positions, std::size_t w,
                                      const Share& share) {
    Worker& worker = workers_[w];
    worker.pending.assign(1, share);
    while (!worker.pending.empty()) {
        worker.next_level.clear();
        decide_level(positions, w, worker.pending, worker.next_level);
        worker.pending.swap(worker.next_level);
        if (queue_) queue_->hand_out(worker.pending);
    }
}

template <class Shares>
void LodBatchInserter::decide_level(const std::vector<Vec3d>& positions, std::size_t w, const Shares& level,
                                    Shares& next) {
    // Window by window of shares: first the cell codes of all their points are worked out and
    // their slots asked for, then the shares are decided. In random order most shares hold a few
    // points each, spread over sets far larger than the caches; a loop that does nothing but ask
    // for those slots keeps many more of them on their way at once than lookups interleaved with
    // deciding could, and by the time a share is decided its slots have arrived.
    Worker& worker = workers_[w];
    if (worker.codes.size() < window_points) worker.codes.resize(window_points);
    std::uint32_t* const codes = worker.codes.data();
    const std::size_t count = level.size();
    std::array<ShareCodes, window_shares> coded;
    for (std::size_t s = 0; s < std::min(count, shares_ahead); ++s) prefetch_share_start(positions, level[s]);
    std::size_t first = 0;
    while (first < count) {
        if (level[first].count >= fewest_large_share_points &&
            decide_large_share(positions, w, level[first], next)) {
            ++first;
            continue;
        }
        std::size_t end = first;
        std::uint32_t used = 0;
        while (end < count && end - first < window_shares && used < window_points &&
               (end == first || used + level[end].count <= window_points)) {
            if (end + shares_ahead < count) prefetch_share_start(positions, level[end + shares_ahead]);
            const std::uint32_t made = code_share(positions, level[end], codes + used, window_points - used);
            coded[end - first] = {codes + used, made};
            used += made;
            ++end;
        }
        for (std::size_t s = first; s < end; ++s)
            decide_share(positions, w, level[s], coded[s - first], next);
        first = end;
    }
}

template <class Shares>
bool LodBatchInserter::decide_large_share(const std::vector<Vec3d>& positions, std::size_t w,
                                          const Share& share, Shares& children) {
    if (!queue_) return false;
    Worker& worker = workers_[w];
    const BuildNode& node = *share.record;
    ChunkJob job;
    job.positions = &positions;
    job.list = lists_[share.side].data() + share.begin;
    job.count = share.count;
    job.node = &node;
    job.octants = octants_.data();
    // A closed node above the depth limit passes every point on: its whole share is sorted by
    // octant here, by chunks, and it has nothing else to decide.
    const bool passes_all = node.closed && node.depth < builder_.depth_limit;
    if (passes_all) {
        worker.chunk_counts.resize((share.count + chunk_points - 1) / chunk_points);
        job.chunk_counts = worker.chunk_counts.data();
    } else if (!node.closed) {
        if (worker.large_codes.size() < share.count) worker.large_codes.resize(share.count);
        if (worker.large_held.size() < share.count) worker.large_held.resize(share.count);
        job.codes = worker.large_codes.data();
        if (node.cells.slot_count() != 0) job.held = worker.large_held.data();
    }
    work_with_waiting_workers(job);
    if (!node.closed) {
        decide_open_share(w, share, job, children);
        return true;
    }
    if (!passes_all) {
        const ShareCodes codes{nullptr, 0, true};
        decide_share(positions, w, share, codes, children);
        return true;
    }
    std::uint32_t per_octant[8] = {};
    add_up_chunks(worker.chunk_counts, per_octant);
    const OctantRanges ranges = octant_ranges(per_octant, share.count, share.side);
    if (ranges.side != share.side) {
        start_chunks_at(worker.chunk_counts, ranges.starts);
        job.step = ChunkJob::Step::Scatter;
        job.sorted = lists_[ranges.side].data() + share.begin;
        job.next.store(0, std::memory_order_relaxed);
        work_with_waiting_workers(job);
    }
    add_children(w, share, per_octant, ranges, children);
    return true;
}

template <class Shares>
void LodBatchInserter::decide_open_share(std::size_t w, const Share& share, ChunkJob& job, Shares& children) {
    // The offers go as insert_point makes them, but a point whose cell its node holds or an
    // earlier point of the share took is turned away on the cell map alone: only the points the
    // node takes are looked up in its set. What needs no order (the places of the points taken,
    // the sort of those that go on by octant) is left to the chunks.
    Worker& worker = workers_[w];
    RoundLists& lists = worker.rounds[deciding_round_];
    BuildNode& node = *share.record;
    const std::uint32_t n = share.count;
    const std::uint32_t depth = node.depth;
    const bool at_depth_limit = depth >= builder_.depth_limit;
    PointOutcome* outcomes = outcomes_[deciding_round_].data();
    if (worker.seen_cells.size() < cell_words) worker.seen_cells.assign(cell_words, 0);
    std::uint64_t* seen = worker.seen_cells.data();
    worker.chunk_counts.assign((n + chunk_points - 1) / chunk_points, ChunkJob::Counts{});
    ChunkJob::Counts* counts = worker.chunk_counts.data();
    const std::size_t first_offer = lists.offers.size();
    std::uint32_t taken = node.decided_points;
    std::uint32_t rejects = node.rejects;
    CellFill& fill = lists.fills.emplace_back(node, taken, builder_.arena);
    CellSet::Growth growth = node.cells.growth();
    bool open = true;
    std::uint32_t k = 0;
    for (; open && k < n; ++k) {
        if (k + seen_distance < n) __builtin_prefetch(&seen[job.codes[k + seen_distance] >> 6], 1);
        const std::uint32_t i = job.list[k];
        const std::uint32_t code = job.codes[k];
        std::uint64_t& word = seen[code >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (code & 63);
        const bool repeat = (word & bit) != 0 || (job.held && job.held[k]);
        word |= bit;
        const std::uint32_t slots_before = growth.slot_count;
        if (!repeat) {
            fill.codes.push_back(code);
            const std::uint64_t grown = growth.add_one();
            ++taken;
            rejects = 0;
            lists.offers.push_back({i, code, slots_before, 0});
            outcomes[i] = {share.node, static_cast<std::uint32_t>(grown), Fate::Taken};
            if (taken >= lod_node_point_limit) open = false;
            continue;
        }
        lists.offers.push_back({i, code, slots_before, ++rejects});
        if (rejects >= lod_build_close_after_rejects) {
            open = false;
            lists.closings.push_back({i, depth, share.node});
        }
        if (!at_depth_limit) ++counts[k / chunk_points][octants_[i]];
    }
    const std::uint32_t offered = k;
    // Cleared here rather than by the chunks: the map stays in this processor's caches.
    for (std::uint32_t c = 0; c < offered; ++c) seen[job.codes[c] >> 6] = 0;
    lists.visited.push_back({share.node, static_cast<std::uint32_t>(first_offer),
                             static_cast<std::uint32_t>(first_offer + offered), node.rejects,
                             node.decided_points});
    node.rejects = rejects;
    node.decided_points = taken;
    if (!open) node.closed = true;
    for (; !at_depth_limit && k < n; ++k) ++counts[k / chunk_points][octants_[job.list[k]]];

    std::uint32_t per_octant[8] = {};
    const std::uint32_t forwarded = add_up_chunks(worker.chunk_counts, per_octant);
    // The points that go on leave the taken ones behind, so they always move to the other list.
    OctantRanges ranges = octant_ranges(per_octant, forwarded, share.side);
    ranges.side = 1 - share.side;
    start_chunks_at(worker.chunk_counts, ranges.starts);
    job.step = ChunkJob::Step::Scatter;
    job.chunk_counts = counts;
    job.sorted = lists_[ranges.side].data() + share.begin;
    job.offers = lists.offers.data() + first_offer;
    job.offered = offered;
    job.outcomes = outcomes;
    job.ref = share.node;
    job.at_depth_limit = at_depth_limit;
    job.next.store(0, std::memory_order_relaxed);
    if (!fill.codes.empty()) queue_->add({share.node, 0, 0, share.side, share.record, &fill});
    work_with_waiting_workers(job);
    if (forwarded != 0) add_children(w, share, per_octant, ranges, children);
}

void LodBatchInserter::fill_cells(const CellFill& fill) {
    CellSet& cells = fill.node->cells;
    std::uint32_t taken = fill.taken_before;
    for (const std::uint32_t code : fill.codes) {
        if (++taken >= lod_node_point_limit) {
            cells.insert_last(code);
        } else {
            cells.insert(code);
        }
    }
}

void LodBatchInserter::work_with_waiting_workers(ChunkJob& job) {
    if (!queue_->post(job)) {
        job.work();  // another worker's job has the others' help
        return;
    }
    try {
        job.work();
    } catch (...) {
        queue_->withdraw(job);
        throw;
    }
    queue_->withdraw(job);
}

void LodBatchInserter::prefetch_share_start(const std::vector<Vec3d>& positions, const Share& share) {
    const char* record = reinterpret_cast<const char*>(share.record);
    for (std::size_t line = 0; line < sizeof(BuildNode); line += 64) __builtin_prefetch(record + line);
    const std::uint32_t* list = lists_[share.side].data() + share.begin;
    for (std::uint32_t k = 0; k < std::min(share.count, probe_distance); ++k)
        __builtin_prefetch(&positions[list[k]]);
}

std::uint32_t LodBatchInserter::code_share(const std::vector<Vec3d>& positions, const Share& share,
                                           std::uint32_t* codes, std::uint32_t most) {
    const BuildNode& node = *share.record;
    if (node.closed) return 0;
    const std::uint32_t* list = lists_[share.side].data() + share.begin;
    const std::uint32_t count = std::min(share.count, most);
    for (std::uint32_t k = 0; k < count; ++k) {
        if (k + position_distance < count) __builtin_prefetch(&positions[list[k + position_distance]]);
        codes[k] = lod_cell_code(node, positions[list[k]]);
        node.cells.prefetch(codes[k]);
    }
    return count;
}

template <class Shares>
void LodBatchInserter::decide_share(const std::vector<Vec3d>& positions, std::size_t w, const Share& share,
                                    const ShareCodes& codes, Shares& children) {
    // Each node's share is a range of one of the two lists; its children's shares go to the same
    // range of the other list, which nothing still to be decided reads.
    if (share.count == 0) return;
    RoundLists& lists = workers_[w].rounds[deciding_round_];
    std::uint32_t* list = lists_[share.side].data() + share.begin;
    std::uint32_t per_octant[8] = {};
    std::uint32_t forwarded = 0;
    BuildNode& node = *share.record;
    decide_node(positions, lists, share.node, node, list, share.count, codes, forwarded, per_octant);
    if (forwarded == 0) return;
    // Stable counting sort by octant.
    const OctantRanges ranges = octant_ranges(per_octant, forwarded, share.side);
    if (ranges.side != share.side) {
        std::uint32_t* other = lists_[ranges.side].data() + share.begin;
        std::array<std::uint32_t, 8> at = ranges.starts;
        for (std::uint32_t k = 0; k < forwarded; ++k) other[at[octants_[list[k]]]++] = list[k];
    }
    add_children(w, share, per_octant, ranges, children);
}

LodBatchInserter::OctantRanges LodBatchInserter::octant_ranges(const std::uint32_t* per_octant,
                                                               std::uint32_t forwarded, int side) {
    // A share that all goes one way stays where it is.
    OctantRanges ranges{{}, side};
    std::uint32_t running = 0;
    for (std::size_t o = 0; o < 8; ++o) {
        ranges.starts[o] = running;
        running += per_octant[o];
        if (per_octant[o] != 0 && per_octant[o] != forwarded) ranges.side = 1 - side;
    }
    return ranges;
}

template <class Shares>
void LodBatchInserter::add_children(std::size_t w, const Share& share, const std::uint32_t* per_octant,
                                    const OctantRanges& ranges, Shares& children) {
    RoundLists& lists = workers_[w].rounds[deciding_round_];
    BuildNode& node = *share.record;
    for (int o = 7; o >= 0; --o) {
        if (per_octant[o] == 0) continue;
        const std::uint32_t begin = share.begin + ranges.starts[static_cast<std::size_t>(o)];
        NodeRef child = node.children[static_cast<std::size_t>(o)];
        if (child == -1) {
            const std::uint32_t creator = lists_[ranges.side][begin];
            lists.fresh.push_back({make_child_node(node, o, builder_.arena), share.node, o, creator});
            const auto made = (w << fresh_index_bits) | (lists.fresh.size() - 1);
            child = -2 - static_cast<NodeRef>(made);
            node.children[static_cast<std::size_t>(o)] = child;
        }
        // A child made this round is this worker's own: no other adds to its list meanwhile.
        children.push_back({child, begin, per_octant[o], ranges.side, &node_at(child)});
    }
}

void LodBatchInserter::decide_node(const std::vector<Vec3d>& positions, RoundLists& lists, NodeRef ref,
                                   BuildNode& node, std::uint32_t* list, std::uint32_t count,
                                   const ShareCodes& codes, std::uint32_t& forwarded,
                                   std::uint32_t* per_octant) {
    const std::uint32_t depth = node.depth;
    const bool at_depth_limit = depth >= builder_.depth_limit;
    // A closed node's cell set may be being released by the replay of the batch before.
    bool open = !node.closed;
    std::uint32_t taken = node.decided_points;
    std::uint32_t rejects = node.rejects;
    const auto first_offer = static_cast<std::uint32_t>(lists.offers.size());
    std::vector<PointOutcome>& outcomes = outcomes_[deciding_round_];
    std::uint32_t k = 0;
    // The first codes were worked out and their probes asked for with the window (decide_level).
    // Open: every point is offered to the cell set, as insert_point does, until the node closes.
    // Beyond them each code is worked out probe_distance points ahead, its slot asked for, and
    // kept until its point comes: working it out a second time cost as much as the lookup.
    static_assert((probe_distance & (probe_distance - 1)) == 0);
    std::uint32_t ahead[probe_distance];
    const auto code_ahead = [&](std::uint32_t at) {
        const std::uint32_t code = lod_cell_code(node, positions[list[at]]);
        node.cells.prefetch(code);
        ahead[at & (probe_distance - 1)] = code;
    };
    for (std::uint32_t at = codes.count; open && at < std::min(count, codes.count + probe_distance); ++at)
        code_ahead(at);
    for (; open && k < count; ++k) {
        if (k + position_distance < count) __builtin_prefetch(&positions[list[k + position_distance]]);
        const std::uint32_t i = list[k];
        const Vec3d& p = positions[i];
        std::uint32_t code = 0;
        if (k < codes.count) {
            code = codes.codes[k];
            // A large share's codes were all worked out ahead, on other processors too.
            if (codes.octants && k + probe_distance < codes.count)
                node.cells.prefetch(codes.codes[k + probe_distance]);
        } else {
            code = ahead[k & (probe_distance - 1)];
            if (k + probe_distance < count) code_ahead(k + probe_distance);
        }
        const std::uint32_t slots_before = node.cells.slot_count();
        const CellSet::Insertion inserted =
            taken + 1 >= lod_node_point_limit ? node.cells.insert_last(code) : node.cells.insert(code);
        if (inserted.added) {
            ++taken;
            rejects = 0;
            lists.offers.push_back({i, code, slots_before, 0});
            outcomes[i] = {ref, static_cast<std::uint32_t>(inserted.growth_bytes), Fate::Taken,
                           lod_node_place(node, p)};
            if (taken >= lod_node_point_limit) open = false;
            continue;
        }
        lists.offers.push_back({i, code, slots_before, ++rejects});
        if (rejects >= lod_build_close_after_rejects) {
            open = false;
            lists.closings.push_back({i, depth, ref});
        }
        if (at_depth_limit) {
            outcomes[i] = {ref, 0, Fate::DroppedAtDepth};
            continue;
        }
        const std::uint8_t octant =
            codes.octants ? octants_[i] : (octants_[i] = static_cast<std::uint8_t>(lod_octant(node, p)));
        ++per_octant[octant];
        list[forwarded++] = i;
    }
    if (lists.offers.size() != first_offer) {
        // The node as the replay leaves it, for the next batch to be decided on meanwhile.
        lists.visited.push_back({ref, first_offer, static_cast<std::uint32_t>(lists.offers.size()),
                                 node.rejects, node.decided_points});
        node.rejects = rejects;
        node.decided_points = taken;
        if (!open) node.closed = true;
    }
    // Closed: points only pass through.
    for (; k < count; ++k) {
        if (k + position_distance < count) __builtin_prefetch(&positions[list[k + position_distance]]);
        const std::uint32_t i = list[k];
        if (at_depth_limit) {
            outcomes[i] = {ref, 0, Fate::DroppedAtDepth};
            continue;
        }
        const std::uint8_t octant =
            codes.octants ? octants_[i]
                          : (octants_[i] = static_cast<std::uint8_t>(lod_octant(node, positions[i])));
        ++per_octant[octant];
        list[forwarded++] = i;
    }
}

LodBatchInserter::ReplayEnd LodBatchInserter::replay(const Batch& batch, std::size_t first, int round) {
    LodTreeBuilder& b = builder_;
    const std::vector<PointOutcome>& outcomes = outcomes_[round];
    const std::vector<Closing>& closings = closings_[round];
    const std::vector<LodPointRecord>& attributes = *batch.attributes;
    const std::size_t n = batch.positions->size();
    std::size_t closing = 0;
    for (std::size_t i = first; i < n; ++i) {
        if (i + record_distance < n) {
            const NodeRef ahead = outcomes[i + record_distance].node;
            if (ahead >= 0) __builtin_prefetch(&b.nodes[static_cast<std::size_t>(ahead)].buffer);
        }
        if (i + replay_distance < n) {
            const NodeRef ahead = outcomes[i + replay_distance].node;
            if (ahead >= 0) {
                const BuildNode& node = b.nodes[static_cast<std::size_t>(ahead)];
                if (const void* slot = node.buffer.next_slot()) __builtin_prefetch(slot, 1);
            }
        }
        ++b.points_since_reclaim;
        const PointOutcome& outcome = outcomes[i];
        if (outcome.fate == Fate::NotPlaced) {
            b.count_dropped();
            continue;
        }
        std::size_t closing_end = closing;
        while (closing_end < closings.size() && closings[closing_end].point == i) ++closing_end;
        const FreshNode* made = is_fresh(outcome.node) ? &fresh(round, outcome.node) : nullptr;
        const bool creates = made && made->creator == i;
        if (creates) {
            // child_for's test, on the table as the closes on the way leave it.
            std::uint64_t table = b.table_bytes;
            for (std::size_t c = closing; c < closing_end; ++c)
                table -= std::min(
                    table,
                    b.nodes[static_cast<std::size_t>(index_of(round, closings[c].node))].cells.slot_bytes());
            if (b.refuses_child(table)) return {Stop::ChildNeedsMemory, i};
        }
        for (; closing < closing_end; ++closing)
            b.release_closed_node(static_cast<std::size_t>(index_of(round, closings[closing].node)));
        if (outcome.fate == Fate::DroppedAtDepth) {
            b.count_dropped();
            continue;
        }
        const auto a = static_cast<std::size_t>(made ? made->index : outcome.node);
        if (creates) b.adopt_child();  // a is the next node: nodes are numbered in the order of their points
        b.table_bytes += outcome.growth;
        b.note_working_bytes();
        if (!b.add_to_node(a, lod_node_record(attributes[i], outcome.place))) return {Stop::WriteFailed, i};
        if (b.table_bytes > b.table_budget && !b.reclaim_waits()) return {Stop::TableOverShare, i};
    }
    return {Stop::None, n};
}

void LodBatchInserter::settle(std::size_t cut, int round) {
    std::vector<BuildNode>& nodes = builder_.nodes;
    // The nodes made for points from the cut on go, and so do the numbers they were given: they
    // are the last numbered.
    std::size_t kept_nodes = nodes.size();
    for (Worker& worker : workers_) {
        for (FreshNode& made : worker.rounds[round].fresh) {
            if (made.index >= 0 && made.creator >= cut) {
                kept_nodes = std::min(kept_nodes, static_cast<std::size_t>(made.index));
                made.index = -1;
            }
        }
    }
    std::vector<std::uint32_t> added;
    for (Worker& worker : workers_) {
        RoundLists& lists = worker.rounds[round];
        for (const Visited& visit : lists.visited) {
            const std::int32_t index = index_of(round, visit.node);
            if (index < 0) continue;  // made for a point from the cut on: it goes
            const Offer* begin = lists.offers.data() + visit.first_offer;
            const Offer* end = lists.offers.data() + visit.end_offer;
            const Offer* kept_end = std::lower_bound(
                begin, end, cut, [](const Offer& offer, std::size_t point) { return offer.point < point; });
            if (kept_end == end) continue;
            // The node was open before the round and closes, if at all, at its last offer.
            BuildNode& node = nodes[static_cast<std::size_t>(index)];
            node.closed = false;
            node.rejects = kept_end != begin ? (kept_end - 1)->rejects_after : visit.rejects_before;
            node.decided_points = visit.points_before;
            for (const Offer* offer = begin; offer != kept_end; ++offer) {
                if (offer->rejects_after == 0) ++node.decided_points;
            }
            added.clear();
            for (const Offer* offer = kept_end; offer != end; ++offer) {
                if (offer->rejects_after == 0) added.push_back(offer->code);
            }
            if (!added.empty()) node.cells.take_back(added, kept_end->slots_before);
        }
    }
    for (Worker& worker : workers_) {
        for (const FreshNode& made : worker.rounds[round].fresh) {
            if (made.index >= 0) continue;
            const std::int32_t parent = index_of(round, made.parent);
            if (parent >= 0 && static_cast<std::size_t>(parent) < kept_nodes)
                nodes[static_cast<std::size_t>(parent)].children[static_cast<std::size_t>(made.octant)] = -1;
        }
    }
    while (nodes.size() > kept_nodes) {
        nodes.pop_back();
        builder_.open_nodes.pop_back();
    }
    forget_round(round);
}

void LodBatchInserter::forget_round(int round) {
    for (Worker& worker : workers_) {
        RoundLists& lists = worker.rounds[round];
        lists.fresh.clear();
        lists.fills.clear();
        lists.visited.clear();
        lists.offers.clear();
        lists.closings.clear();
    }
    closings_[round].clear();
}

bool LodBatchInserter::refuses_every_child() const {
    const LodTreeBuilder& b = builder_;
    return b.tree_nodes >= b.node_limit || (b.reclaim_waits() && b.table_refuses_child(b.table_bytes));
}

bool LodBatchInserter::place_point_by_point(const Batch& batch, std::size_t first) {
    const std::vector<Vec3d>& positions = *batch.positions;
    for (std::size_t i = first; i < positions.size(); ++i) {
        ++builder_.points_since_reclaim;
        if (!lod_finite_point(positions[i])) {
            builder_.count_dropped();
        } else if (!builder_.insert_point(positions[i], (*batch.attributes)[i])) {
            return false;
        }
    }
    return true;
}

bool LodBatchInserter::carry_on(const Batch& batch, ReplayEnd end, int round) {
    const std::vector<Vec3d>& positions = *batch.positions;
    const std::size_t n = positions.size();
    for (int stops = 1;; ++stops) {
        switch (end.stop) {
        case Stop::None:
            settle(n, round);
            return true;
        case Stop::WriteFailed:
            settle(end.point + 1, round);
            return false;
        case Stop::ChildNeedsMemory:
            settle(end.point, round);
            if (!builder_.insert_point(positions[end.point], (*batch.attributes)[end.point])) return false;
            break;
        case Stop::TableOverShare:
            settle(end.point + 1, round);
            if (!builder_.keep_table_budget()) return false;
            break;
        }
        const std::size_t first = end.point + 1;
        if (first >= n) return true;
        if (stops == most_stops_per_batch || refuses_every_child() || !decide(batch, first, round))
            return place_point_by_point(batch, first);
        end = replay(batch, first, round);
    }
}

bool LodBatchInserter::place_now(const Batch& batch) {
    if (refuses_every_child() || !decide(batch, 0, 0)) return place_point_by_point(batch, 0);
    return carry_on(batch, replay(batch, 0, 0), 0);
}

bool LodBatchInserter::decide_ahead(const Batch& batch) {
    if (refuses_every_child() || !decide(batch, 0, ahead_round_)) return place_point_by_point(batch, 0);
    ahead_ = batch;
    return true;
}

bool LodBatchInserter::insert(const std::vector<Vec3d>& positions,
                              const std::vector<LodPointRecord>& attributes, bool all_finite) {
    const Batch batch{&positions, &attributes, all_finite};
    if (!pool_) return place_now(batch);
    if (!ahead_.positions) return decide_ahead(batch);
    // The pool decides this batch while this thread replays the one decided before, then joins in.
    const Batch before = std::exchange(ahead_, Batch{});
    const int replayed = ahead_round_;
    const int next = 1 - replayed;
    queue_->start(begin_round(batch, 0, next));
    const std::function<void(std::size_t)> job = [&](std::size_t w) { decide_shares(positions, w); };
    pool_->start(job);
    ReplayEnd end;
    try {
        end = replay(before, 0, replayed);
    } catch (...) {
        queue_->fail();
        pool_->wait();
        throw;
    }
    pool_->join(job);
    end_round(next);
    if (end.stop == Stop::None && !refuses_every_child() && number(next)) {
        settle(before.positions->size(), replayed);
        ahead_ = batch;
        ahead_round_ = next;
        return true;
    }
    // This batch was decided for a tree that the one before does not leave: its round goes first.
    settle(0, next);
    ++taken_back_;
    if (!carry_on(before, end, replayed)) return false;
    return decide_ahead(batch);
}

bool LodBatchInserter::finish() {
    if (!ahead_.positions) return true;
    const Batch before = std::exchange(ahead_, Batch{});
    return carry_on(before, replay(before, 0, ahead_round_), ahead_round_);
}

}  // namespace zavrin::desktop
