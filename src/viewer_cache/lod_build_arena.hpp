#pragma once

// The cache build's own memory for its cell-set slot arrays and the pieces of its page buffers.
// Slot arrays come in power-of-two sizes, are freed and taken by the thousand in every size as
// nodes grow and close, and left the general heap with part-used pages it kept resident. Here each size has
// its own spans, so a freed block is what the next block of that size takes, and a span whose last block goes
// is handed back to the system at once.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace zavrin::desktop {

// Blocks are taken and freed under a lock: the build decides for separate subtrees on several
// threads at once, and their cell sets grow as they decide.
class LodBuildArena {
public:
    static constexpr std::size_t smallest_block = 128;
    static constexpr std::size_t page_bytes = 4096;
    static constexpr std::size_t largest_block = 256 * 1024;  // larger blocks are mapped alone

    // Reserves address space for `reserve_bytes` of pages, taken as blocks are first written.
    // Blocks that do not fit there get a mapping of their own. Freed pages stay with the process for the
    // next blocks while the arena's resident pages exceed its blocks in use (less those their
    // owner keeps idle) by no more than `slack_bytes`; past that, once they add up to an eighth of it, they
    // go back to the system (the highest first) until half the slack is left. Handing pages back and taking
    // fresh ones costs a system call and a fault a page, which pages kept this long mostly spare.
    LodBuildArena(std::uint64_t reserve_bytes, std::uint64_t slack_bytes);
    ~LodBuildArena();
    LodBuildArena(const LodBuildArena&) = delete;
    LodBuildArena& operator=(const LodBuildArena&) = delete;

    // A block of at least `bytes`, aligned to its power-of-two size up to a page (to a page when
    // mapped alone). Throws std::bad_alloc when no memory is left.
    void* allocate(std::size_t bytes);
    // `bytes` as given to allocate.
    void release(void* block, std::size_t bytes) noexcept;

    // Of the blocks in use, the bytes their owner keeps unused for its next needs. They count
    // against the slack as freed pages do, so that the two together stay within it.
    void set_idle_bytes(std::uint64_t bytes) {
        std::lock_guard lock(mutex_);
        idle_bytes_ = bytes;
    }
    std::uint64_t slack_bytes() const { return slack_bytes_; }
    // Freed pages also stay while the arena's resident bytes are within this, set by the owner
    // from the memory its shares give the arena's blocks and not yet taken: pages handed back
    // only to be faulted in again a moment later cost time and spare no memory the budget needs.
    void set_keep_limit(std::uint64_t bytes) {
        std::lock_guard lock(mutex_);
        keep_limit_ = bytes;
    }

    // Hands every freed page back to the system, for a build that has finished with its blocks.
    void hand_back_unused();

    // Bytes the arena may hold resident: its pages written since they were last handed back,
    // and its blocks mapped alone.
    std::uint64_t resident_bytes() const {
        std::lock_guard lock(mutex_);
        return resident_pages_ * page_bytes + heap_bytes_;
    }

private:
    static constexpr std::size_t class_count = 12;  // 128 B ... 256 KiB
    // Runs of pages are split and joined in pairs (buddies) of 1, 2, 4 ... 64 pages, so that the
    // pages freed by blocks of one size serve blocks of every other.
    static constexpr int largest_order = 6;
    // Blocks of one size: a page holding several, or the run of pages of a larger one.
    struct Span {
        void* free_blocks = nullptr;  // linked through their first bytes
        std::uint32_t first_page = 0;
        std::uint32_t bytes = 0;
        std::uint32_t handed_out = 0;       // bytes from the start given out since the span was made
        std::uint32_t used = 0;             // blocks in use
        std::int32_t prev = -1, next = -1;  // in the list of spans of its size with room
        std::uint8_t size_class = 0;
        bool listed = false;
    };

    std::int32_t make_span(std::size_t size_class);
    void retire(std::int32_t s);
    void link(std::int32_t s);
    void unlink(std::int32_t s);
    void* heap_allocate(std::size_t bytes);
    void mark_written(std::uint32_t first_page, std::uint32_t end_page);

    // Runs of free pages.
    std::int64_t take_run(int order);
    void give_run(std::uint32_t page, int order);
    bool add_pages();
    void push_free(std::uint32_t page, int order);
    void remove_free(std::uint32_t page);
    std::uint32_t resident_in(std::uint32_t page, int order) const;
    void note_resident_free_run(std::uint32_t page, int order);
    void current_resident_free_runs();
    void hand_back_free_pages(std::uint64_t keep_pages);
    std::uint64_t working_bytes() const { return in_use_bytes_ - std::min(idle_bytes_, in_use_bytes_); }
    // Resident bytes beyond which freed pages go back.
    std::uint64_t kept_bytes_limit() const { return std::max(working_bytes() + slack_bytes_, keep_limit_); }

    char* base_ = nullptr;
    std::size_t reserved_pages_ = 0;
    std::size_t committed_pages_ = 0;  // made writable so far
    std::vector<Span> spans_;
    std::vector<std::int32_t> unused_spans_;
    std::array<std::int32_t, class_count> with_room_{};
    // For each page made so far: the span it starts, the order of the free run it starts (-1
    // when none), that run's neighbours in its free list, and whether the page is resident.
    std::vector<std::int32_t> page_span_;
    std::vector<std::int8_t> free_order_;
    std::vector<std::int32_t> free_prev_, free_next_;
    std::vector<std::uint8_t> resident_;
    std::array<std::int32_t, largest_order + 1> free_runs_{};
    // Free runs that may hold resident pages, as (page, order); stale once taken or joined.
    std::vector<std::pair<std::uint32_t, int>> resident_free_runs_;
    std::uint64_t resident_pages_ = 0;
    std::uint64_t free_resident_pages_ = 0;
    std::uint64_t slack_bytes_ = 0;
    std::uint64_t least_hand_back_ = 0;
    std::uint64_t in_use_bytes_ = 0;  // of the spans' blocks
    std::uint64_t idle_bytes_ = 0;    // of those, kept unused by their owner
    std::uint64_t keep_limit_ = 0;
    std::uint64_t heap_bytes_ = 0;
    mutable std::mutex mutex_;
};

// Places a container's elements in the build's arena; for the lists the deciding threads grow,
// which on the heap would give each thread a heap of its own (see LodBuildArena::heap_allocate).
template <class T>
struct LodArenaAllocator {
    using value_type = T;
    explicit LodArenaAllocator(LodBuildArena& arena) : arena(&arena) {}
    template <class U>
    LodArenaAllocator(const LodArenaAllocator<U>& other) : arena(other.arena) {}
    T* allocate(std::size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T))); }
    void deallocate(T* block, std::size_t n) noexcept { arena->release(block, n * sizeof(T)); }
    template <class U>
    bool operator==(const LodArenaAllocator<U>& other) const {
        return arena == other.arena;
    }
    LodBuildArena* arena;
};

template <class T>
using LodArenaVector = std::vector<T, LodArenaAllocator<T>>;

// A mapping of its own for each block, unmapped when freed. For the build's one-off buffers of
// megabytes: from the heap, freeing one raised the heap's mapping and trimming thresholds to its
// size, after which the heap kept up to twice that much freed memory resident in later builds.
void* lod_map_bytes(std::size_t bytes);  // throws std::bad_alloc
void lod_unmap_bytes(void* block, std::size_t bytes) noexcept;

template <class T>
struct LodMappedAllocator {
    using value_type = T;
    LodMappedAllocator() = default;
    template <class U>
    LodMappedAllocator(const LodMappedAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(lod_map_bytes(n * sizeof(T))); }
    void deallocate(T* block, std::size_t n) noexcept { lod_unmap_bytes(block, n * sizeof(T)); }
    template <class U>
    bool operator==(const LodMappedAllocator<U>&) const {
        return true;
    }
};

}  // namespace zavrin::desktop
