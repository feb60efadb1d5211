#pragma once

// The cache build's page buffers, made of equal pieces from one pool. In random order a build
// fills its buffer share several times as often as in scan order and flushes every buffer each
// time; buffers of every size that grew by copying and were freed at each flush kept the arena
// handing pages back and faulting them in again. Pieces given back by a flush serve the next
// buffers as they are, so a buffer grows without a copy and a flush frees nothing.

#include "viewer_cache/lod_build_arena.hpp"
#include "viewer_cache/lod_cache_files.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace zavrin::desktop {

static_assert(sizeof(LodPointRecord) == lod_record_bytes, "records are written as they lie in memory");

struct LodBufferPiece {
    static constexpr std::size_t records = 72;
    LodPointRecord record[records];
    LodBufferPiece* next;
    char unused[8];
};
static_assert(sizeof(LodBufferPiece) == 1024, "pieces fill their arena blocks");

// Pieces are taken from the arena a slab at a time. A flush of every buffer leaves them all unused:
// the pool keeps as many slabs as the arena's slack allows for the buffers that grow again next,
// reports the pieces it keeps unused to the arena (which keeps correspondingly fewer freed pages
// of its own) and gives the other slabs back. Used by the build's one placing thread only.
class LodPiecePool {
public:
    static constexpr std::size_t pieces_per_slab = 32;
    static constexpr std::size_t slab_bytes = pieces_per_slab * sizeof(LodBufferPiece);
    explicit LodPiecePool(LodBuildArena& arena) : arena_(arena) {}
    ~LodPiecePool();
    LodPiecePool(const LodPiecePool&) = delete;
    LodPiecePool& operator=(const LodPiecePool&) = delete;

    // Throws std::bad_alloc when no memory is left.
    LodBufferPiece* take() {
        if (!free_) add_slab();
        LodBufferPiece* piece = free_;
        free_ = piece->next;
        piece->next = nullptr;
        ++in_use_;
        note_idle();
        return piece;
    }
    // Takes back a chain of `count` pieces linked from `first` to `last`.
    void give_back(LodBufferPiece* first, LodBufferPiece* last, std::size_t count) {
        last->next = free_;
        free_ = first;
        in_use_ -= count;
        note_idle();
    }
    // With every piece back, gives back the slabs beyond what the arena's slack allows to keep.
    void trim() { trim_to(arena_.slack_bytes() / slab_bytes); }
    // With every piece back, gives back every slab.
    void release_unused() { trim_to(0); }

private:
    void trim_to(std::size_t keep);
    void add_slab();
    void link_slab(void* slab);
    void note_idle() {
        arena_.set_idle_bytes((slabs_.size() * pieces_per_slab - in_use_) * sizeof(LodBufferPiece));
    }

    LodBuildArena& arena_;
    std::vector<void*> slabs_;
    LodBufferPiece* free_ = nullptr;
    std::size_t in_use_ = 0;  // pieces
};

// A node's records until its next page is written. Its capacity is what the build accounts for
// the buffer (grown by the build's own rule); the records lie in a chain of pieces of 1 KiB that
// hold 72 records (1,008 bytes) each, so the pieces take at most the capacity's bytes and one
// piece more, where one block of the capacity's size rounded up to a power of two took up to an
// eighth more. Does not own its pieces: release gives them back to the pool, and the pool's end
// frees them all.
class LodPageBuffer {
public:
    LodPageBuffer() = default;
    LodPageBuffer(LodPageBuffer&& other) noexcept
        : head_(std::exchange(other.head_, nullptr)),
          tail_(std::exchange(other.tail_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    LodPageBuffer& operator=(LodPageBuffer&& other) noexcept {
        head_ = std::exchange(other.head_, nullptr);
        tail_ = std::exchange(other.tail_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }
    LodPageBuffer(const LodPageBuffer&) = delete;
    LodPageBuffer& operator=(const LodPageBuffer&) = delete;

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    // Accounts for room for `capacity` records; pieces are taken as records arrive.
    void reserve(std::size_t capacity) {
        if (capacity > capacity_) capacity_ = static_cast<std::uint32_t>(capacity);
    }
    void push_back(const LodPointRecord& record, LodPiecePool& pool) {
        const std::size_t at = size_ % LodBufferPiece::records;
        if (at == 0) {
            LodBufferPiece* piece = pool.take();
            (tail_ ? tail_->next : head_) = piece;
            tail_ = piece;
        }
        tail_->record[at] = record;
        ++size_;
    }
    // Where the next record goes, when it goes into the last piece; for prefetching.
    const void* next_slot() const {
        const std::size_t at = size_ % LodBufferPiece::records;
        return at != 0 ? &tail_->record[at] : nullptr;
    }
    // Writes the records in order; false when the file refused them.
    bool write(std::FILE* file) const;
    // Gives the pieces back to the pool and forgets the records and the capacity.
    void release(LodPiecePool& pool) {
        if (head_)
            pool.give_back(head_, tail_, (size_ + LodBufferPiece::records - 1) / LodBufferPiece::records);
        head_ = tail_ = nullptr;
        size_ = capacity_ = 0;
    }

private:
    LodBufferPiece* head_ = nullptr;
    LodBufferPiece* tail_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

}  // namespace zavrin::desktop
