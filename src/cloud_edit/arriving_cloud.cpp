#include "cloud_edit/arriving_cloud.hpp"

#include <algorithm>
#include <mutex>

namespace zavrin::desktop {

namespace {

// Copies a decoded block's column into its place; false when the block holds too few values.
template <typename T>
bool place_column(const std::vector<T>& from, std::uint64_t first, std::uint64_t count, std::vector<T>& to) {
    if (to.empty()) return true;
    if (from.size() < count) return false;
    std::copy(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(count),
              to.begin() + static_cast<std::ptrdiff_t>(first));
    return true;
}

}  // namespace

ArrivingCloud::ArrivingCloud(PointStreamSource& source) {
    const PointBlockSource* blocks = point_blocks_of(source);
    parts_.path = source.path();
    parts_.format_name = source.format_name();
    parts_.crs_wkt = source.crs_wkt();
    const std::uint64_t count = source.point_count();
    point_count_ = count;
    parts_.positions.resize(count);
    if (source.has_intensity()) parts_.intensities.resize(count);
    if (source.has_rgb()) parts_.colours.resize(count);
    if (source.has_classification()) parts_.classes.resize(count);
    if (source.has_returns()) parts_.returns.resize(count);

    const std::uint64_t size = blocks == nullptr ? std::max<std::uint64_t>(count, 1)
                                                 : std::max<std::uint64_t>(blocks->block_points(), 1);
    const std::uint64_t block_count =
        blocks == nullptr ? 1 : std::min(blocks->block_count(), (count + size - 1) / size);
    const std::uint64_t stride =
        std::clamp<std::uint64_t>(block_count / min_first_pass_blocks, 1, max_stride);
    const auto add = [&](std::uint64_t number) {
        place_of_[number] = numbers_.size();
        numbers_.push_back(number);
        const std::uint64_t first = number * size;
        blocks_.push_back({first, std::min(size, count - first)});
    };
    place_of_.resize(block_count);
    for (std::uint64_t b = 0; b < block_count; b += stride) add(b);
    first_pass_blocks_ = numbers_.size();
    for (std::uint64_t b = 0; b < block_count; ++b) {
        if (b % stride != 0) add(b);
    }
    arrived_ = std::make_unique<std::atomic<bool>[]>(blocks_.size());
}

bool ArrivingCloud::read(PointStreamSource& source, std::size_t from, std::size_t to,
                         const std::atomic<bool>* cancel, std::string& error) {
    to = std::min(to, blocks_.size());
    if (from >= to) return true;
    PointBlockSource* blocks = point_blocks_of(source);
    if (blocks == nullptr) {
        error = "the point file cannot be read block by block";
        return false;
    }
    const std::vector<std::uint64_t> wanted(numbers_.begin() + static_cast<std::ptrdiff_t>(from),
                                            numbers_.begin() + static_cast<std::ptrdiff_t>(to));
    std::mutex problem_lock;
    std::string problem;
    const bool read = blocks->decode_blocks(
        wanted, [&](std::uint64_t number, std::uint64_t first, const PointChunk& points) {
            const std::size_t place = number < place_of_.size() ? place_of_[number] : blocks_.size();
            const bool fits = place < blocks_.size() && blocks_[place].first == first;
            const std::uint64_t n = fits ? blocks_[place].count : 0;
            if (!fits || points.positions.size() != n ||
                !place_column(points.intensities, first, n, parts_.intensities) ||
                !place_column(points.colours, first, n, parts_.colours) ||
                !place_column(points.classes, first, n, parts_.classes) ||
                !place_column(points.returns, first, n, parts_.returns)) {
                const std::lock_guard lock(problem_lock);
                problem = "a block of the point file holds fewer points than its table declares";
                return false;
            }
            std::copy(points.positions.begin(), points.positions.end(),
                      parts_.positions.begin() + static_cast<std::ptrdiff_t>(first));
            arrived_[place].store(true, std::memory_order_release);
            return cancel == nullptr || !cancel->load();
        });
    if (read) return true;
    if (!problem.empty()) {
        error = std::move(problem);
    } else if (cancel != nullptr && cancel->load()) {
        error = "Open cancelled";
    } else {
        error = source.error().empty() ? "cloud could not be read" : source.error();
    }
    return false;
}

bool ArrivingCloud::first_pass_arrived() const {
    for (std::size_t place = 0; place < first_pass_blocks_; ++place) {
        if (!arrived(place)) return false;
    }
    return true;
}

void ArrivingCloud::check() {
    bounds_ = check_cloud_document_parts(parts_);
}

CloudDocument ArrivingCloud::take_document() {
    return assemble_cloud_document(std::move(parts_), bounds_);
}

}  // namespace zavrin::desktop
