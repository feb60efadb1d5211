#pragma once

// The cache build's own memory for its cell-set slot arrays and node page buffers. Both come in
// power-of-two sizes, are freed and taken by the thousand in every size as nodes grow, flush and
// close, and left the general heap with part-used pages it kept resident. Here each size has its
// own spans, so a freed block is what the next block of that size takes, and a span whose last
// block goes is handed back to the system at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace zavrin::desktop {

// Not thread-safe: one build uses it from one thread.
class LodBuildArena {
public:
    static constexpr std::size_t smallest_block = 128;
    static constexpr std::size_t span_bytes = 256 * 1024;
    static constexpr std::size_t largest_block = span_bytes;  // larger blocks come from the heap

    // Reserves address space for `reserve_bytes` of spans; pages are taken as blocks are first
    // written. Blocks that do not fit there come from the heap.
    explicit LodBuildArena(std::uint64_t reserve_bytes);
    ~LodBuildArena();
    LodBuildArena(const LodBuildArena&) = delete;
    LodBuildArena& operator=(const LodBuildArena&) = delete;

    // A block of at least `bytes`, aligned to its power-of-two size up to a page (and to 16 bytes
    // from the heap). Throws std::bad_alloc when no memory is left.
    void* allocate(std::size_t bytes);
    // `bytes` as given to allocate.
    void release(void* block, std::size_t bytes) noexcept;

    // Bytes the arena may hold resident: the pages of its spans written since they were last
    // handed back, and its blocks from the heap; and the most it held since it was made.
    std::uint64_t resident_bytes() const { return touched_bytes_ + heap_bytes_; }
    std::uint64_t peak_resident_bytes() const { return peak_resident_bytes_; }

private:
    static constexpr std::size_t class_count = 12;  // 128 B ... 256 KiB
    struct Span {
        void* free_blocks = nullptr;  // linked through their first bytes
        std::uint32_t handed_out = 0;  // bytes from the start given out since the span was last empty
        std::uint32_t touched = 0;     // bytes from the start written since the pages went back
        std::uint32_t used = 0;        // blocks in use
        std::int32_t prev = -1, next = -1;  // in the list of spans of its size with room
        std::uint8_t size_class = 0;
        bool listed = false;
    };

    std::int32_t take_empty_span();
    void retire(std::int32_t s);
    void link(std::int32_t s);
    void unlink(std::int32_t s);
    void note_resident();
    void* heap_allocate(std::size_t bytes);

    char* base_ = nullptr;
    std::size_t reserved_spans_ = 0;
    std::size_t committed_spans_ = 0;  // made writable so far
    std::vector<Span> spans_;          // one for each span handed out so far
    std::array<std::int32_t, class_count> with_room_{};
    // Emptied spans: a few keep their pages for the next blocks, the rest gave them back.
    std::vector<std::int32_t> warm_spans_;
    std::vector<std::int32_t> cold_spans_;
    std::uint64_t touched_bytes_ = 0;
    std::uint64_t heap_bytes_ = 0;
    std::uint64_t peak_resident_bytes_ = 0;
};

// A growable array of trivially copyable records in an arena, with the parts of std::vector's
// interface the build uses. reserve(n) gives a capacity of exactly n, as std::vector does, since
// the build accounts for capacities.
template <class T>
class ArenaBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    explicit ArenaBuffer(LodBuildArena& arena) : arena_(&arena) {}
    ArenaBuffer(ArenaBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          arena_(other.arena_),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    ArenaBuffer& operator=(ArenaBuffer&& other) noexcept {
        if (this != &other) {
            release();
            arena_ = other.arena_;
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    ArenaBuffer(const ArenaBuffer&) = delete;
    ArenaBuffer& operator=(const ArenaBuffer&) = delete;
    ~ArenaBuffer() { release(); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

    void reserve(std::size_t capacity) {
        if (capacity <= capacity_) return;
        T* grown = static_cast<T*>(arena_->allocate(capacity * sizeof(T)));
        if (size_ != 0) std::memcpy(grown, data_, size_ * sizeof(T));
        if (data_) arena_->release(data_, capacity_ * sizeof(T));
        data_ = grown;
        capacity_ = static_cast<std::uint32_t>(capacity);
    }
    void push_back(const T& value) {
        if (size_ == capacity_) reserve(capacity_ == 0 ? 1 : std::size_t{capacity_} * 2);
        data_[size_++] = value;
    }
    void clear() { size_ = 0; }
    // Gives the storage back to the arena.
    void release() noexcept {
        if (data_) arena_->release(data_, capacity_ * sizeof(T));
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

private:
    T* data_ = nullptr;
    LodBuildArena* arena_;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

}  // namespace zavrin::desktop
