#pragma once

#include "cloud_edit/cloud_document.hpp"
#include "pointfiles/point_blocks.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zavrin::desktop {

// A resident cloud read in two passes over its blocks: first the head of every block (its first
// sixteenth, a piece of every part of the file, so of every part of the cloud), then the rest of
// each. The columns are sized for every point before the first block is read and each point is
// decoded straight into its own place, so a scene can show the heads while the rest is still
// being decoded, and the finished columns are the file's points in file order.
//
// One thread reads (read_heads, read_rest, check); any thread may look at the heads once
// heads_arrived() says they are there.
class ArrivingCloud {
public:
    struct Block {
        std::uint64_t first = 0, count = 0;  // points of the file
        std::uint64_t head = 0;              // its first points, read by the first pass
    };

    // The head is this fraction of a block, rounded up to whole groups of as many points.
    static constexpr std::uint64_t head_fraction = 16;

    // Sizes the columns for every point of a source that has blocks (point_blocks_of is not null);
    // throws std::bad_alloc when they do not fit.
    explicit ArrivingCloud(PointStreamSource& source);
    ArrivingCloud(const ArrivingCloud&) = delete;
    ArrivingCloud& operator=(const ArrivingCloud&) = delete;

    // The first pass: the head of every block. False with the sentence in error; a set cancel
    // flag stops it at the next block.
    bool read_heads(PointStreamSource& source, const std::atomic<bool>* cancel, std::string& error);
    // The second pass: the rest of every block. The heads are decoded again but not written, so
    // that a reader of them is never raced.
    bool read_rest(PointStreamSource& source, const std::atomic<bool>* cancel, std::string& error);
    // Once every block is read: the checks and bounds of a cloud document. Throws
    // CloudDocumentError.
    void check();

    std::uint64_t point_count() const { return point_count_; }
    std::size_t block_count() const { return blocks_.size(); }
    const Block& block_at(std::size_t block) const { return blocks_[block]; }
    // Whether every block's head is in the columns.
    bool heads_arrived() const { return heads_arrived_.load(std::memory_order_acquire); }
    const CloudDocumentParts& columns() const { return parts_; }

    // After the reader is done and check() passed: the document, moved out of the columns.
    CloudDocument take_document();

private:
    // Decodes every block, at most head_points of each, and places its points: those past the
    // block's head only when skip_heads is set.
    bool read_blocks(PointStreamSource& source, std::uint64_t head_points, bool skip_heads,
                     const std::atomic<bool>* cancel, std::string& error);

    CloudDocumentParts parts_;
    std::uint64_t point_count_ = 0;
    std::vector<Block> blocks_;  // in file order
    std::atomic<bool> heads_arrived_{false};
    CloudDocumentBounds bounds_;
};

}  // namespace zavrin::desktop
