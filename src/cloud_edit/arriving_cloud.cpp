/*
 * Fills the columns of a cloud in two passes over the blocks of a point source. The constructor
 * sizes the columns and works out where each block starts and how long its head is; both passes
 * then go through read_blocks, whose callback checks a decoded block against that table and writes
 * its points at their file index. Blocks own disjoint ranges, so decoders share the columns
 * without a lock and lock only to report a problem. The order is read_heads, read_rest, check,
 * take_document, since the second pass skips what the first has written and the document needs the
 * bounds found by check.
 */
#include "cloud_edit/arriving_cloud.hpp"

#include <algorithm>
#include <mutex>

namespace zavrin::desktop {

namespace {

// Copies points [skip, count) of a decoded block's column into their places; false when the
// block holds too few values.
template <typename T>
bool place_column(const std::vector<T>& from, std::uint64_t first, std::uint64_t skip, std::uint64_t count,
                  std::vector<T>& to) {
    // An empty column means the source has no such attribute, so there is nothing to place and
    // that is no failure.
    if (to.empty()) return true;
    if (from.size() < count) return false;
    // Source and target are both shifted by skip: with first 100000 and skip 3136, value 3136 of
    // the block lands at 103136. The caller keeps skip at or below count.
    std::copy(from.begin() + static_cast<std::ptrdiff_t>(skip),
              from.begin() + static_cast<std::ptrdiff_t>(count),
              to.begin() + static_cast<std::ptrdiff_t>(first + skip));
    return true;
}

// As place_column, into a column that may refuse a value it cannot hold exactly.
bool place_values(const std::vector<float>& from, std::uint64_t first, std::uint64_t skip,
                  std::uint64_t count, IntensityColumn& to) {
    if (to.empty()) return true;
    if (from.size() < count) return false;
    for (std::uint64_t i = skip; i < count; ++i) {
        if (!to.set(first + i, from[i])) return false;
    }
    return true;
}

// As place_column; false when a position is not exactly on the column's grid.
bool place_positions(const std::vector<Vec3d>& from, std::uint64_t first, std::uint64_t skip,
                     std::uint64_t count, PositionColumn& to) {
    // Does not test the length of from, so the caller must have matched it to count beforehand.
    for (std::uint64_t i = skip; i < count; ++i) {
        if (!to.set(first + i, from[i])) return false;
    }
    return true;
}

}  // namespace

ArrivingCloud::ArrivingCloud(PointStreamSource& source) {
    const PointBlockSource* blocks = point_blocks_of(source);
    const std::uint64_t count = source.point_count();
    point_count_ = count;
    // Filled in place by several decoders at once: a form that could need widening is no use.
    parts_ = sized_document_parts(source, PositionColumn::on_grid(source.coordinate_grid()), count);

    // A source without blocks is treated as one block of all its points. The lower limit of 1
    // keeps the divisions below valid for an empty cloud.
    const std::uint64_t size = blocks == nullptr ? std::max<std::uint64_t>(count, 1)
                                                 : std::max<std::uint64_t>(blocks->block_points(), 1);
    const std::uint64_t block_count =
        blocks == nullptr ? 1 : std::min(blocks->block_count(), (count + size - 1) / size);
    // Whole groups of head_fraction points, so that a view of every head_fraction-th point of a
    // head and the rest of the head tile it exactly.
    const std::uint64_t groups = (size + head_fraction * head_fraction - 1) / (head_fraction * head_fraction);
    // With blocks of 50000 points, groups is (50000 + 255) / 256 = 196 and head is 3136, slightly
    // more than the plain sixteenth of 3125.
    const std::uint64_t head = groups * head_fraction;
    for (std::uint64_t b = 0; b < block_count; ++b) {
        const std::uint64_t first = b * size;
        // The last block may be short: 120000 points in blocks of 50000 give 50000, 50000 and
        // 20000. The head is capped too, so a tiny last block is all head.
        const std::uint64_t n = std::min(size, count - first);
        blocks_.push_back({first, n, std::min(head, n)});
    }
}

bool ArrivingCloud::read_blocks(PointStreamSource& source, std::uint64_t head_points, bool skip_heads,
                                const std::atomic<bool>* cancel, std::string& error) {
    PointBlockSource* blocks = point_blocks_of(source);
    if (blocks == nullptr) {
        error = "the point file cannot be read block by block";
        return false;
    }
    std::vector<std::uint64_t> numbers(blocks_.size());
    for (std::size_t b = 0; b < numbers.size(); ++b) numbers[b] = b;
    std::mutex problem_lock;
    std::string problem;
    std::atomic<std::uint64_t> digest{0};
    const bool read = blocks->decode_blocks(
        numbers,
        [&](std::uint64_t number, std::uint64_t first, const PointChunk& points) {
            const bool fits = number < blocks_.size() && blocks_[number].first == first;
            // A block that does not match the table gets an empty Block here, and the tests below
            // refuse it before anything is written.
            const Block block = fits ? blocks_[number] : Block{};
            const std::uint64_t n = std::min(block.count, head_points);
            const std::uint64_t skip = skip_heads ? block.head : 0;
            // Positions go first so that a point off the grid gets its own message; the size test
            // here is what keeps place_positions within the decoded block.
            if (fits && points.positions.size() == n &&
                !place_positions(points.positions, first, skip, n, parts_.positions)) {
                const std::lock_guard lock(problem_lock);
                problem = "a point of the file lies off the coordinate grid its header declares";
                return false;
            }
            if (!fits || points.positions.size() != n ||
                !place_values(points.intensities, first, skip, n, parts_.intensities) ||
                !place_column(points.colours, first, skip, n, parts_.colours) ||
                !place_column(points.classes, first, skip, n, parts_.classes) ||
                !place_column(points.returns, first, skip, n, parts_.returns)) {
                const std::lock_guard lock(problem_lock);
                problem = "a block of the point file holds fewer points than its table declares";
                return false;
            }
            // A sum does not depend on the order in which blocks finish, so the digest comes out
            // the same however the decoders are scheduled.
            digest += points.record_digest;
            return cancel == nullptr || !cancel->load();
        },
        head_points);
    if (read) {
        // Only whole blocks give the file's records once each.
        if (head_points == UINT64_MAX) parts_.record_digest = digest.load();
        return true;
    }
    // A problem found in a block takes precedence over cancellation, and the source's own error is
    // used only when neither explains the stop.
    if (!problem.empty()) {
        error = std::move(problem);
    } else if (cancel != nullptr && cancel->load()) {
        error = "Open cancelled";
    } else {
        error = source.error().empty() ? "cloud could not be read" : source.error();
    }
    return false;
}

bool ArrivingCloud::read_heads(PointStreamSource& source, const std::atomic<bool>* cancel,
                               std::string& error) {
    // The first block is the longest, so its head is the largest of all; read_blocks cuts it down
    // for a shorter last block.
    const std::uint64_t head = blocks_.empty() ? 0 : blocks_.front().head;
    if (!read_blocks(source, head, false, cancel, error)) return false;
    // The release store pairs with the acquire load in heads_arrived(), so a thread that sees true
    // also sees the head points written before it.
    heads_arrived_.store(true, std::memory_order_release);
    return true;
}

bool ArrivingCloud::read_rest(PointStreamSource& source, const std::atomic<bool>* cancel,
                              std::string& error) {
    return read_blocks(source, UINT64_MAX, true, cancel, error);
}

void ArrivingCloud::check() {
    bounds_ = check_cloud_document_parts(parts_);
}

CloudDocument ArrivingCloud::take_document() {
    // Leaves the columns moved from, so columns() must not be used for points afterwards.
    return assemble_cloud_document(std::move(parts_), bounds_);
}

}  // namespace zavrin::desktop
