#pragma once

#include "cloud_edit/cloud_document.hpp"
#include "pointfiles/point_blocks.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zavrin::desktop {

// A resident cloud read block by block in an order spread over the whole file: every stride-th
// block first (the first pass, a thinned view of the whole cloud), then the others in file order.
// The columns are sized for every point before the first block is read and each block is decoded
// straight into its own place, so a scene can show the blocks already read while the rest are
// still being decoded, and the finished columns are the file's points in file order.
//
// One thread reads (read, check); any thread may look at a block once arrived() says it is there.
class ArrivingCloud {
public:
    struct Block {
        std::uint64_t first = 0, count = 0;  // points of the file
    };

    // The most blocks the first pass skips between two it reads, and the fewest blocks it reads
    // where the cloud has that many.
    static constexpr std::uint64_t max_stride = 16;
    static constexpr std::uint64_t min_first_pass_blocks = 32;

    // Sizes the columns for every point of a source that has blocks (point_blocks_of is not null);
    // throws std::bad_alloc when they do not fit.
    explicit ArrivingCloud(PointStreamSource& source);
    ArrivingCloud(const ArrivingCloud&) = delete;
    ArrivingCloud& operator=(const ArrivingCloud&) = delete;

    // Reads the blocks at places [from, to) of the read order; false with the sentence in error.
    // A set cancel flag stops it at the next block.
    bool read(PointStreamSource& source, std::size_t from, std::size_t to, const std::atomic<bool>* cancel,
              std::string& error);
    // Once every block is read: the checks and bounds of a cloud document. Throws
    // CloudDocumentError.
    void check();

    std::uint64_t point_count() const { return point_count_; }
    std::size_t block_count() const { return blocks_.size(); }
    std::size_t first_pass_blocks() const { return first_pass_blocks_; }
    // The block read at this place of the order.
    const Block& block_at(std::size_t place) const { return blocks_[place]; }
    // Whether the block at this place has been read, its points in the columns.
    bool arrived(std::size_t place) const { return arrived_[place].load(std::memory_order_acquire); }
    bool first_pass_arrived() const;
    const CloudDocumentParts& columns() const { return parts_; }

    // After the reader is done and check() passed: the document, moved out of the columns.
    CloudDocument take_document();

private:
    CloudDocumentParts parts_;
    std::uint64_t point_count_ = 0;
    std::vector<Block> blocks_;           // in read order
    std::vector<std::uint64_t> numbers_;  // the source's block number of each place
    std::vector<std::size_t> place_of_;   // the place of each block number
    std::unique_ptr<std::atomic<bool>[]> arrived_;
    std::size_t first_pass_blocks_ = 0;
    CloudDocumentBounds bounds_;
};

}  // namespace zavrin::desktop
