/*
 * Serves blocks in power-of-two size classes from one reserved address range. allocate() takes a
 * freed block of the first span with room, or carves the next one from it, and make_span()
 * supplies a span when none has room. release() puts a block back, and retire() returns an emptied
 * span's pages to the buddy lists of free runs. Resident pages are counted alongside, and retire()
 * hands free ones back to the system once they pass a limit. Requests the range cannot serve get a
 * mapping of their own. The private helpers expect the mutex to be held already.
 */
#include "viewer_cache/lod_build_arena.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace zavrin::desktop {

namespace {

constexpr std::uint32_t run_pages = 1u << 6;  // the largest run, made at a time
// Pages are made writable this many at a time, so that address space reserved but never used
// is never charged to the process.
constexpr std::size_t commit_step_pages = 1024;

std::size_t size_class_of(std::size_t bytes) {
    // 200 bytes round up to 256, 2 to the 8th against 2 to the 7th for the smallest block, so
    // class 1; anything up to 128 is class 0.
    const std::size_t rounded = std::bit_ceil(std::max(bytes, LodBuildArena::smallest_block));
    return static_cast<std::size_t>(std::countr_zero(rounded) -
                                    std::countr_zero(LodBuildArena::smallest_block));
}

}  // namespace

LodBuildArena::LodBuildArena(std::uint64_t reserve_bytes, std::uint64_t slack_bytes)
    : slack_bytes_(slack_bytes), least_hand_back_(std::max<std::uint64_t>(slack_bytes / 8, page_bytes)) {
    static_assert(largest_block == page_bytes << largest_order);
    // Zero is a valid span or page number, so an empty list is marked with -1.
    with_room_.fill(-1);
    free_runs_.fill(-1);
    // Rounded down to whole 64-page runs: 1,000,000 bytes give 3 runs, 192 pages. add_pages()
    // relies on this to commit at least one whole run each time.
    const std::uint64_t pages = reserve_bytes / (page_bytes * run_pages) * run_pages;
    if (pages == 0) return;
    void* region =
        ::mmap(nullptr, pages * page_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) return;  // every block has a mapping of its own then
    // Huge pages would make a run's first written byte resident for 2 MiB, and the pages handed
    // back would no longer leave the process.
    ::madvise(region, pages * page_bytes, MADV_NOHUGEPAGE);
    base_ = static_cast<char*>(region);
    reserved_pages_ = static_cast<std::size_t>(pages);
}

LodBuildArena::~LodBuildArena() {
    if (base_) ::munmap(base_, reserved_pages_ * page_bytes);
}

void* LodBuildArena::heap_allocate(std::size_t bytes) {
    // A mapping of its own, not the heap: a block taken on a deciding thread would leave that
    // thread a heap of its own, which outlives the build and a later build's thread may grow.
    const std::size_t mapped = (bytes + page_bytes - 1) / page_bytes * page_bytes;
    void* block = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    heap_bytes_ += mapped;
    return block;
}

void* LodBuildArena::allocate(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (bytes > largest_block || !base_) return heap_allocate(bytes);
    const std::size_t size_class = size_class_of(bytes);
    const std::size_t block_bytes = smallest_block << size_class;
    std::int32_t s = with_room_[size_class];
    if (s < 0) {
        s = make_span(size_class);
        if (s < 0) return heap_allocate(bytes);
    }
    // Taken only now, since make_span() may grow spans_ and move its elements.
    Span& span = spans_[static_cast<std::size_t>(s)];
    void* block = span.free_blocks;
    if (block) {
        // The block's first bytes hold the next free block. Its pages were marked when it was
        // first handed out and stay marked while the span lives, so mark_written() is not needed
        // here.
        std::memcpy(&span.free_blocks, block, sizeof(void*));
    } else {
        block = base_ + std::size_t{span.first_page} * page_bytes + span.handed_out;
        const std::uint32_t from = span.handed_out;
        span.handed_out += static_cast<std::uint32_t>(block_bytes);
        // Pages count as resident once handed out, before the caller writes them. A second
        // 128-byte block covers bytes 128 to 256, in a page already marked; an 8192-byte block
        // marks two pages.
        mark_written(
            span.first_page + from / page_bytes,
            span.first_page + static_cast<std::uint32_t>((span.handed_out + page_bytes - 1) / page_bytes));
    }
    ++span.used;
    in_use_bytes_ += block_bytes;
    // A full span leaves the list, so whatever heads with_room_ can serve a block; release() links
    // it again.
    if (!span.free_blocks && span.handed_out == span.bytes) unlink(s);
    return block;
}

void LodBuildArena::mark_written(std::uint32_t first_page, std::uint32_t end_page) {
    for (std::uint32_t page = first_page; page < end_page; ++page) {
        if (!resident_[page]) {
            resident_[page] = 1;
            ++resident_pages_;
        }
    }
}

void LodBuildArena::release(void* block, std::size_t bytes) noexcept {
    std::lock_guard lock(mutex_);
    char* const at = static_cast<char*>(block);
    if (!base_ || at < base_ || at >= base_ + reserved_pages_ * page_bytes) {
        const std::size_t mapped = (bytes + page_bytes - 1) / page_bytes * page_bytes;
        ::munmap(block, mapped);
        heap_bytes_ -= mapped;
        return;
    }
    // page_span_ names a span at its first page only. That is enough: a span of several pages is a
    // single block starting there, and smaller blocks share one page.
    const std::int32_t s = page_span_[static_cast<std::size_t>(at - base_) / page_bytes];
    Span& span = spans_[static_cast<std::size_t>(s)];
    in_use_bytes_ -= smallest_block << span.size_class;
    std::memcpy(block, &span.free_blocks, sizeof(void*));
    span.free_blocks = block;
    if (!span.listed) link(s);
    if (--span.used == 0) retire(s);
}

std::int32_t LodBuildArena::make_span(std::size_t size_class) {
    const std::size_t bytes = std::max(smallest_block << size_class, page_bytes);
    const int order = std::countr_zero(bytes / page_bytes);
    const std::int64_t page = take_run(order);
    if (page < 0) return -1;
    std::int32_t s;
    if (!unused_spans_.empty()) {
        s = unused_spans_.back();
        unused_spans_.pop_back();
    } else {
        s = static_cast<std::int32_t>(spans_.size());
        spans_.emplace_back();
    }
    Span& span = spans_[static_cast<std::size_t>(s)];
    // A reused number still carries the free list of its last life, which points into pages since
    // given up.
    span = Span{};
    span.first_page = static_cast<std::uint32_t>(page);
    span.bytes = static_cast<std::uint32_t>(bytes);
    span.size_class = static_cast<std::uint8_t>(size_class);
    page_span_[static_cast<std::size_t>(page)] = s;
    link(s);
    return s;
}

void LodBuildArena::retire(std::int32_t s) {
    unlink(s);
    Span& span = spans_[static_cast<std::size_t>(s)];
    page_span_[span.first_page] = -1;
    give_run(span.first_page, std::countr_zero(span.bytes / page_bytes));
    unused_spans_.push_back(s);
    // With 64 MiB of slack, 100 MiB of working blocks and a keep limit below 164 MiB, pages go
    // back once more than 164 MiB are resident and at least 8 MiB of that is free, down to about
    // 132 MiB. The gap spares a system call on each release. The subtraction cannot wrap, as the
    // limit is at least the slack.
    if (resident_pages_ * page_bytes > kept_bytes_limit() &&
        free_resident_pages_ * page_bytes >= least_hand_back_) {
        hand_back_free_pages((kept_bytes_limit() - slack_bytes_ / 2) / page_bytes);
    }
}

std::int64_t LodBuildArena::take_run(int order) {
    int from = order;
    while (from <= largest_order && free_runs_[static_cast<std::size_t>(from)] < 0) ++from;
    if (from > largest_order) {
        if (!add_pages()) return -1;
        from = largest_order;
    }
    const auto page = static_cast<std::uint32_t>(free_runs_[static_cast<std::size_t>(from)]);
    remove_free(page);
    // Split down to the order asked for; the upper halves stay free.
    while (from > order) {
        --from;
        // For order 1 out of pages 0-63, the loop frees 32-63, 16-31, 8-15, 4-7 and 2-3, and pages
        // 0-1 are returned.
        const std::uint32_t upper = page + (1u << from);
        push_free(upper, from);
        // The whole run's entry went stale when it was removed, so a half with resident pages
        // needs its own to be found for handing back.
        if (resident_in(upper, from) != 0) note_resident_free_run(upper, from);
    }
    free_resident_pages_ -= resident_in(page, order);
    return page;
}

void LodBuildArena::give_run(std::uint32_t page, int order) {
    free_resident_pages_ += resident_in(page, order);
    // Join with the free buddy of each size in turn.
    while (order < largest_order) {
        // Runs start at multiples of their size, so flipping one bit finds the other half: page 6
        // of order 1 pairs with page 4, and they join as page 4 of order 2.
        const std::uint32_t buddy = page ^ (1u << order);
        // The order must match exactly: a buddy in use or split shows -1 or a smaller order at its
        // first page.
        if (buddy >= free_order_.size() || free_order_[buddy] != order) break;
        remove_free(buddy);
        page = std::min(page, buddy);
        ++order;
    }
    push_free(page, order);
    if (resident_in(page, order) != 0) note_resident_free_run(page, order);
}

void LodBuildArena::note_resident_free_run(std::uint32_t page, int order) {
    resident_free_runs_.emplace_back(page, order);
    // Runs taken or joined since leave stale entries; drop them before they outnumber the pages.
    if (resident_free_runs_.size() > 2 * page_span_.size() + 1024) current_resident_free_runs();
}

void LodBuildArena::current_resident_free_runs() {
    std::erase_if(resident_free_runs_, [this](const std::pair<std::uint32_t, int>& run) {
        return free_order_[run.first] != run.second || resident_in(run.first, run.second) == 0;
    });
    // A run taken and freed again can be listed twice. Sorting brings the copies together and
    // gives the page order hand_back_free_pages() needs to merge neighbours.
    std::sort(resident_free_runs_.begin(), resident_free_runs_.end());
    resident_free_runs_.erase(std::unique(resident_free_runs_.begin(), resident_free_runs_.end()),
                              resident_free_runs_.end());
}

bool LodBuildArena::add_pages() {
    const std::size_t made = page_span_.size();
    if (made + run_pages > reserved_pages_) return false;
    if (made + run_pages > committed_pages_) {
        // Sixteen runs at a time: the first call commits 1024 pages and the next 15 only lengthen
        // the arrays, unless the range ends sooner. No state changes before mprotect succeeds.
        const std::size_t step = std::min(commit_step_pages, reserved_pages_ - committed_pages_);
        if (::mprotect(base_ + committed_pages_ * page_bytes, step * page_bytes, PROT_READ | PROT_WRITE) != 0)
            return false;
        committed_pages_ += step;
    }
    page_span_.resize(made + run_pages, -1);
    free_order_.resize(made + run_pages, -1);
    free_prev_.resize(made + run_pages, -1);
    free_next_.resize(made + run_pages, -1);
    resident_.resize(made + run_pages, 0);
    push_free(static_cast<std::uint32_t>(made), largest_order);
    return true;
}

void LodBuildArena::push_free(std::uint32_t page, int order) {
    const std::int32_t head = free_runs_[static_cast<std::size_t>(order)];
    free_order_[page] = static_cast<std::int8_t>(order);
    free_prev_[page] = -1;
    free_next_[page] = head;
    if (head >= 0) free_prev_[static_cast<std::size_t>(head)] = static_cast<std::int32_t>(page);
    free_runs_[static_cast<std::size_t>(order)] = static_cast<std::int32_t>(page);
}

void LodBuildArena::remove_free(std::uint32_t page) {
    const std::int32_t prev = free_prev_[page], next = free_next_[page];
    if (prev >= 0) {
        free_next_[static_cast<std::size_t>(prev)] = next;
    } else {
        // Without a predecessor the run heads its list, which free_order_ identifies, so that
        // entry is cleared last.
        free_runs_[static_cast<std::size_t>(free_order_[page])] = next;
    }
    if (next >= 0) free_prev_[static_cast<std::size_t>(next)] = prev;
    free_order_[page] = -1;
}

std::uint32_t LodBuildArena::resident_in(std::uint32_t page, int order) const {
    std::uint32_t count = 0;
    for (std::uint32_t p = page; p < page + (1u << order); ++p) count += resident_[p];
    return count;
}

void LodBuildArena::hand_back_unused() {
    std::lock_guard lock(mutex_);
    // Otherwise retire() would go on keeping pages freed later up to the old limit.
    keep_limit_ = 0;
    hand_back_free_pages(0);
}

void LodBuildArena::hand_back_free_pages(std::uint64_t keep_pages) {
    // While building, down to half the slack below the limit only: the pages kept serve the next blocks
    // without a fault each, where handing back every free page made a build that frees and takes memory in
    // waves (a full flush, node buffers regrowing) fault most of its pages in again.
    current_resident_free_runs();
    std::uint32_t start = 0, end = 0;
    const auto hand_back = [this](std::uint32_t from, std::uint32_t to) {
        // The pages read as zeros when next written; the address range stays the arena's.
        if (to > from)
            ::madvise(base_ + std::size_t{from} * page_bytes, (to - from) * page_bytes, MADV_DONTNEED);
    };
    // The highest first, so that the blocks in use gather in the low pages.
    std::size_t kept = resident_free_runs_.size();
    // Runs go back whole, so this may end up to 63 pages below keep_pages.
    while (kept > 0 && resident_pages_ > keep_pages) {
        const auto [page, order] = resident_free_runs_[--kept];
        const std::uint32_t resident = resident_in(page, order);
        const std::uint32_t run_end = page + (1u << order);
        // Adjoining runs share one madvise call. With runs 64-127, 32-63 and 0-15, the first two
        // merge into 32-127; the gap below 32 sends that range off and starts a new one.
        if (run_end != start) {
            hand_back(start, end);
            end = run_end;
        }
        start = page;
        std::fill_n(resident_.begin() + page, 1u << order, std::uint8_t{0});
        resident_pages_ -= resident;
        free_resident_pages_ -= resident;
    }
    hand_back(start, end);
    resident_free_runs_.resize(kept);
}

void* lod_map_bytes(std::size_t bytes) {
    // mmap refuses a length of zero, so an empty request maps one byte; lod_unmap_bytes() applies
    // the same minimum.
    void* block = ::mmap(nullptr, std::max<std::size_t>(bytes, 1), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    return block;
}

void lod_unmap_bytes(void* block, std::size_t bytes) noexcept {
    ::munmap(block, std::max<std::size_t>(bytes, 1));
}

void LodBuildArena::link(std::int32_t s) {
    Span& span = spans_[static_cast<std::size_t>(s)];
    const std::int32_t head = with_room_[span.size_class];
    span.prev = -1;
    span.next = head;
    if (head >= 0) spans_[static_cast<std::size_t>(head)].prev = s;
    with_room_[span.size_class] = s;
    span.listed = true;
}

void LodBuildArena::unlink(std::int32_t s) {
    Span& span = spans_[static_cast<std::size_t>(s)];
    // A lone listed span has no neighbours either, so only the flag tells the two apart; going on
    // with an unlisted span would overwrite the list's head.
    if (!span.listed) return;
    if (span.prev >= 0) {
        spans_[static_cast<std::size_t>(span.prev)].next = span.next;
    } else {
        with_room_[span.size_class] = span.next;
    }
    if (span.next >= 0) spans_[static_cast<std::size_t>(span.next)].prev = span.prev;
    span.prev = span.next = -1;
    span.listed = false;
}

}  // namespace zavrin::desktop
