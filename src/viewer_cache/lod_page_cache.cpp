/*
 * Keeps decoded pages in a list ordered by use, with an index from node to list entry, and drops
 * pages from the back when a new one or a smaller budget needs room. Every change keeps list,
 * index and byte count in step.
 */
#include "viewer_cache/lod_page_cache.hpp"

namespace zavrin::desktop {

std::uint64_t LodPageCache::page_bytes(const PointChunk& page) {
    return page.positions.size() * 24 + page.intensities.size() * 4 + page.colours.size() * 12;
}

void LodPageCache::remove(std::list<Entry>::iterator entry) {
    used_ -= entry->bytes;
    // Reads the node out of the entry, so it must come before the entry is erased.
    index_.erase(entry->node);
    entries_.erase(entry);
}

void LodPageCache::evict(std::uint64_t incoming) {
    while (!entries_.empty() && used_ + incoming > budget_) remove(std::prev(entries_.end()));
}

bool LodPageCache::put(std::int32_t node, PointChunk page) {
    const std::uint64_t bytes = page_bytes(page);
    // Refused before anything changes: an older page of this node stays.
    if (bytes > budget_) return false;
    if (const auto found = index_.find(node); found != index_.end()) remove(found->second);
    evict(bytes);
    entries_.push_front(Entry{node, std::move(page), bytes});
    index_[node] = entries_.begin();
    used_ += bytes;
    return true;
}

const PointChunk* LodPageCache::get(std::int32_t node) {
    const auto found = index_.find(node);
    if (found == index_.end()) return nullptr;
    // Splicing relinks the entry without moving it, so indexed iterators and page pointers handed
    // out stay valid.
    if (found->second != entries_.begin()) entries_.splice(entries_.begin(), entries_, found->second);
    return &found->second->page;
}

const PointChunk* LodPageCache::find(std::int32_t node) const {
    const auto found = index_.find(node);
    return found == index_.end() ? nullptr : &found->second->page;
}

void LodPageCache::setBudget(std::uint64_t bytes) {
    budget_ = bytes;
    evict(0);
}

void LodPageCache::clear() {
    entries_.clear();
    index_.clear();
    used_ = 0;
}

}  // namespace zavrin::desktop
