#include "viewer_cache/lod_build_arena.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <new>

namespace zavrin::desktop {

namespace {

// Spans are made writable this many at a time, so that address space reserved but never used
// is never charged to the process.
constexpr std::size_t commit_step_spans = 16;
// Emptied spans that keep their pages: enough that a block freed and taken again in turn, as
// page buffers are around a flush, does not cost a system call and fresh pages each time.
constexpr std::size_t warm_span_limit = 8;

std::size_t size_class_of(std::size_t bytes) {
    const std::size_t rounded = std::bit_ceil(std::max(bytes, LodBuildArena::smallest_block));
    return static_cast<std::size_t>(std::countr_zero(rounded) -
                                    std::countr_zero(LodBuildArena::smallest_block));
}

}  // namespace

LodBuildArena::LodBuildArena(std::uint64_t reserve_bytes) {
    with_room_.fill(-1);
    const std::uint64_t spans = (reserve_bytes + span_bytes - 1) / span_bytes;
    if (spans == 0) return;
    void* region = ::mmap(nullptr, spans * span_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                          -1, 0);
    if (region == MAP_FAILED) return;  // every block comes from the heap then
    // Huge pages would make a span's first written byte resident for 2 MiB, and the pages a
    // span hands back would no longer leave the process.
    ::madvise(region, spans * span_bytes, MADV_NOHUGEPAGE);
    base_ = static_cast<char*>(region);
    reserved_spans_ = static_cast<std::size_t>(spans);
}

LodBuildArena::~LodBuildArena() {
    if (base_) ::munmap(base_, reserved_spans_ * span_bytes);
}

void* LodBuildArena::heap_allocate(std::size_t bytes) {
    void* block = ::operator new(bytes);
    heap_bytes_ += bytes;
    note_resident();
    return block;
}

void LodBuildArena::note_resident() {
    peak_resident_bytes_ = std::max(peak_resident_bytes_, touched_bytes_ + heap_bytes_);
}

void* LodBuildArena::allocate(std::size_t bytes) {
    if (bytes > largest_block || !base_) return heap_allocate(bytes);
    const std::size_t size_class = size_class_of(bytes);
    const std::size_t block_bytes = smallest_block << size_class;
    std::int32_t s = with_room_[size_class];
    if (s < 0) {
        s = take_empty_span();
        if (s < 0) return heap_allocate(bytes);
        spans_[static_cast<std::size_t>(s)].size_class = static_cast<std::uint8_t>(size_class);
        link(s);
    }
    Span& span = spans_[static_cast<std::size_t>(s)];
    void* block = span.free_blocks;
    if (block) {
        std::memcpy(&span.free_blocks, block, sizeof(void*));
    } else {
        block = base_ + static_cast<std::size_t>(s) * span_bytes + span.handed_out;
        span.handed_out += static_cast<std::uint32_t>(block_bytes);
        if (span.handed_out > span.touched) {
            touched_bytes_ += span.handed_out - span.touched;
            span.touched = span.handed_out;
            note_resident();
        }
    }
    ++span.used;
    if (!span.free_blocks && span.handed_out == span_bytes) unlink(s);
    return block;
}

void LodBuildArena::release(void* block, std::size_t bytes) noexcept {
    char* const at = static_cast<char*>(block);
    if (!base_ || at < base_ || at >= base_ + reserved_spans_ * span_bytes) {
        ::operator delete(block);
        heap_bytes_ -= bytes;
        return;
    }
    const auto s = static_cast<std::int32_t>(static_cast<std::size_t>(at - base_) / span_bytes);
    Span& span = spans_[static_cast<std::size_t>(s)];
    std::memcpy(block, &span.free_blocks, sizeof(void*));
    span.free_blocks = block;
    if (!span.listed) link(s);
    if (--span.used == 0) retire(s);
}

std::int32_t LodBuildArena::take_empty_span() {
    for (std::vector<std::int32_t>* pool : {&warm_spans_, &cold_spans_}) {
        if (!pool->empty()) {
            const std::int32_t s = pool->back();
            pool->pop_back();
            return s;
        }
    }
    if (spans_.size() == reserved_spans_) return -1;
    if (spans_.size() == committed_spans_) {
        const std::size_t step = std::min(commit_step_spans, reserved_spans_ - committed_spans_);
        if (::mprotect(base_ + committed_spans_ * span_bytes, step * span_bytes, PROT_READ | PROT_WRITE) != 0)
            return -1;
        committed_spans_ += step;
    }
    spans_.emplace_back();
    return static_cast<std::int32_t>(spans_.size() - 1);
}

void LodBuildArena::retire(std::int32_t s) {
    unlink(s);
    Span& span = spans_[static_cast<std::size_t>(s)];
    span.free_blocks = nullptr;
    span.handed_out = 0;
    if (warm_spans_.size() < warm_span_limit) {
        warm_spans_.push_back(s);
        return;
    }
    // The pages read as zeros when next written; the address range stays the arena's.
    ::madvise(base_ + static_cast<std::size_t>(s) * span_bytes, span.touched, MADV_DONTNEED);
    touched_bytes_ -= span.touched;
    span.touched = 0;
    cold_spans_.push_back(s);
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
