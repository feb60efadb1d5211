#pragma once

#include "pointfiles/point_stream.hpp"

#include <cstdint>
#include <list>
#include <unordered_map>

namespace zavrin::desktop {

// Least-recently-used cache of decoded node pages under a byte budget.
class LodPageCache {
public:
    static constexpr std::uint64_t default_budget = 268'435'456;

    // 24 bytes per position, 4 per intensity, 12 per colour.
    static std::uint64_t page_bytes(const PointChunk& page);

    bool put(std::int32_t node, PointChunk page);
    const PointChunk* get(std::int32_t node);         // marks the page most recently used
    const PointChunk* find(std::int32_t node) const;  // leaves the order alone
    bool contains(std::int32_t node) const { return index_.count(node) != 0; }
    void setBudget(std::uint64_t bytes);
    void clear();
    std::uint64_t usedBytes() const { return used_; }
    std::uint64_t budget() const { return budget_; }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::int32_t node;
        PointChunk page;
        std::uint64_t bytes;
    };
    void evict(std::uint64_t incoming);
    void remove(std::list<Entry>::iterator entry);

    std::list<Entry> entries_;  // front: most recently used
    std::unordered_map<std::int32_t, std::list<Entry>::iterator> index_;
    std::uint64_t budget_ = default_budget;
    std::uint64_t used_ = 0;
};

}  // namespace zavrin::desktop
