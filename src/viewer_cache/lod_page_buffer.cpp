#include "viewer_cache/lod_page_buffer.hpp"

#include <algorithm>
#include <functional>

namespace zavrin::desktop {

LodPiecePool::~LodPiecePool() {
    for (void* slab : slabs_) arena_.release(slab, slab_bytes);
    arena_.set_idle_bytes(0);
}

void LodPiecePool::trim_to(std::size_t keep) {
    if (in_use_ != 0) return;
    if (slabs_.size() <= keep) return;
    // The lowest slabs stay, as the arena gathers the blocks in use in its low pages.
    std::sort(slabs_.begin(), slabs_.end(), std::less<>());
    for (std::size_t s = keep; s < slabs_.size(); ++s) arena_.release(slabs_[s], slab_bytes);
    slabs_.resize(keep);
    free_ = nullptr;
    for (std::size_t s = keep; s-- > 0;) link_slab(slabs_[s]);
    note_idle();
}

void LodPiecePool::add_slab() {
    slabs_.reserve(slabs_.size() + 1);  // so that a slab taken is never lost to a failed push
    void* slab = arena_.allocate(slab_bytes);
    slabs_.push_back(slab);
    link_slab(slab);
}

void LodPiecePool::link_slab(void* slab) {
    auto* pieces = static_cast<LodBufferPiece*>(slab);
    // Linked in address order, so that a buffer's pieces tend to follow each other.
    for (std::size_t i = pieces_per_slab; i-- > 0;) {
        pieces[i].next = free_;
        free_ = &pieces[i];
    }
}

bool LodPageBuffer::write(std::FILE* file) const {
    std::size_t left = size_;
    for (const LodBufferPiece* piece = head_; left != 0; piece = piece->next) {
        const std::size_t count = std::min(left, LodBufferPiece::records);
        if (std::fwrite(piece->record, lod_record_bytes, count, file) != count) return false;
        left -= count;
    }
    return true;
}

}  // namespace zavrin::desktop
