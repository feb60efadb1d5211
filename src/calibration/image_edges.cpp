/*
 * Finds long edges in a luma image and answers nearest-edge queries on them. Extraction runs blur,
 * Canny and component labelling in turn, then hands the surviving pixels to a grid whose cells
 * store indices into one pixel list. A query searches the grid in square rings around its own cell
 * and stops once no farther ring can improve the result. The line fit stands apart and takes any
 * set of points, such as the output of a query.
 */
#include "calibration/image_edges.hpp"

#include <Eigen/Eigenvalues>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace zavrin::desktop {

namespace {

// Reads width times height values in row order, so the caller must have checked the size of the
// image first.
cv::Mat to_grey_bytes(const camera::LumaImage& image) {
    cv::Mat bytes(image.height, image.width, CV_8UC1);
    for (std::int32_t row = 0; row < image.height; ++row) {
        auto* out = bytes.ptr<std::uint8_t>(row);
        const float* in = image.values.data() + static_cast<std::size_t>(row) * image.width;
        for (std::int32_t col = 0; col < image.width; ++col) {
            const float value = in[col];
            // NaN compares false both ways and lands on 0.
            out[col] = value >= 255.0f ? 255
                       : value > 0.0f  ? static_cast<std::uint8_t>(std::lroundf(value))
                                       : 0;
        }
    }
    return bytes;
}

// count must be at least 1, or the clamp bounds would cross; the grid keeps cols_ and rows_ at 1
// or more for this.
std::int32_t clamp_index(std::int64_t value, std::int32_t count) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, count - 1));
}

// Truncation toward zero of a coordinate that may lie far outside the image.
std::int64_t truncated(double value) {
    // Casting an out-of-range double to an integer is undefined, hence the limits. The negated
    // comparison sends NaN here too, and it ends up in cell 0 after clamping.
    if (!(value > -9.0e15)) return -9'000'000'000'000'000LL;
    if (!(value < 9.0e15)) return 9'000'000'000'000'000LL;
    return static_cast<std::int64_t>(value);
}

}  // namespace

EdgePixelGrid::EdgePixelGrid(std::vector<ImagePoint>&& pixels, std::int32_t width, std::int32_t height,
                             std::int32_t cell_size)
    : pixels_(std::move(pixels)), width_(width), height_(height), cell_size_(cell_size >= 2 ? cell_size : 1) {
    // A moved-from vector has unspecified contents, so the promised empty state is set explicitly.
    pixels.clear();
    // Rounds up so that a partial cell at the border counts: width 10 with cell size 4 gives 3
    // columns. The 64-bit sum avoids overflow.
    cols_ = std::max<std::int32_t>(
        1, static_cast<std::int32_t>((std::int64_t{width} + cell_size_ - 1) / cell_size_));
    rows_ = std::max<std::int32_t>(
        1, static_cast<std::int32_t>((std::int64_t{height} + cell_size_ - 1) / cell_size_));
    cells_.resize(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_));
    for (std::size_t i = 0; i < pixels_.size(); ++i) {
        const auto col = clamp_index(truncated(pixels_[i].x()) / cell_size_, cols_);
        const auto row = clamp_index(truncated(pixels_[i].y()) / cell_size_, rows_);
        cells_[static_cast<std::size_t>(row) * cols_ + col].push_back(static_cast<std::int32_t>(i));
    }
}

// Keeps the best k candidates in a max-heap on squared distance, so the front is the one to beat.
// With k = 2 and distances 1 and 9 held, a 4 replaces the 9. k must not be 0, since front() would
// then read an empty heap. Cells outside the grid are skipped, which lets rings overhang the
// border.
void EdgePixelGrid::visit_cell(std::int32_t col, std::int32_t row, const ImagePoint& query, std::uint64_t k,
                               std::vector<std::pair<double, std::int32_t>>& heap) const {
    if (col < 0 || col >= cols_ || row < 0 || row >= rows_) return;
    for (const std::int32_t index : cells_[static_cast<std::size_t>(row) * cols_ + col]) {
        const double d = (pixels_[index] - query).squaredNorm();
        if (heap.size() < k) {
            heap.emplace_back(d, index);
            std::push_heap(heap.begin(), heap.end());
        } else if (d < heap.front().first) {
            std::pop_heap(heap.begin(), heap.end());
            heap.back() = {d, index};
            std::push_heap(heap.begin(), heap.end());
        }
    }
}

void EdgePixelGrid::nearest(const ImagePoint& query, std::uint64_t k, std::vector<ImagePoint>& out) const {
    out.clear();
    if (pixels_.empty() || k == 0) return;
    const auto cx = clamp_index(truncated(std::floor(query.x())) / cell_size_, cols_);
    const auto cy = clamp_index(truncated(std::floor(query.y())) / cell_size_, rows_);
    std::vector<std::pair<double, std::int32_t>> heap;
    heap.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(k, pixels_.size())));
    // Enough rings to reach each cell from any start, so a k larger than the pixel count still
    // collects all pixels.
    const std::int32_t last_ring = std::max(cols_, rows_);
    for (std::int32_t ring = 0; ring <= last_ring; ++ring) {
        // A pixel in this ring or beyond is at least ring - 1 cells away. With cell size 4, ring 3
        // starts 8 pixels out, so a worst held squared distance of 50 ends the search, being below
        // 64. In ring 1 the bound would be 0 and could not stop anything.
        if (ring >= 2 && heap.size() == k) {
            const double bound = static_cast<double>(ring - 1) * cell_size_;
            if (bound * bound > heap.front().first) break;
        }
        // The row loop below would visit this single cell twice and enter its pixels twice.
        if (ring == 0) {
            visit_cell(cx, cy, query, k, heap);
            continue;
        }
        for (std::int32_t x = cx - ring; x <= cx + ring; ++x) {
            visit_cell(x, cy - ring, query, k, heap);
            visit_cell(x, cy + ring, query, k, heap);
        }
        // The corners belong to the rows above and are left out here, again so that no pixel
        // enters the heap twice.
        for (std::int32_t y = cy - ring + 1; y <= cy + ring - 1; ++y) {
            visit_cell(cx - ring, y, query, k, heap);
            visit_cell(cx + ring, y, query, k, heap);
        }
    }
    out.resize(heap.size());
    // Each pop yields the farthest remaining pixel, so filling from the back leaves the nearest
    // first.
    for (std::size_t slot = heap.size(); slot-- > 0;) {
        std::pop_heap(heap.begin(), heap.end());
        out[slot] = pixels_[heap.back().second];
        heap.pop_back();
    }
}

ImageEdges extract_image_edges(const camera::LumaImage& image, double focal_px,
                               const ImageEdgeConfig& config) {
    ImageEdges result;
    const std::int32_t min_length = config.min_component_length(focal_px);
    if (image.values.empty() || image.width < 3 || image.height < 3 ||
        image.values.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
        return result;
    cv::Mat grey = to_grey_bytes(image);
    if (config.blur_sigma_px > 0.0) {
        // Gives the odd kernel side that GaussianBlur requires, covering three sigma each way:
        // sigma 1.2 gives 2 * 4 + 1 = 9.
        const int side = 2 * static_cast<int>(std::ceil(3.0 * config.blur_sigma_px)) + 1;
        cv::GaussianBlur(grey, grey, cv::Size(side, side), config.blur_sigma_px, 0.0, cv::BORDER_DEFAULT);
    }
    cv::Mat edges;
    cv::Canny(grey, edges, config.canny_low, config.canny_high, 3, false);
    result.raw_edge_pixels = static_cast<std::uint64_t>(cv::countNonZero(edges));
    cv::Mat labels;
    const int label_count = cv::connectedComponents(edges, labels, 8, CV_32S);
    // Label 0 is the background and is included in label_count, so it is subtracted here and
    // skipped in the loops that select components.
    result.components = label_count > 0 ? static_cast<std::uint64_t>(label_count - 1) : 0;
    std::vector<std::int32_t> sizes(static_cast<std::size_t>(std::max(label_count, 1)), 0);
    for (int row = 0; row < labels.rows; ++row) {
        const auto* line = labels.ptr<std::int32_t>(row);
        for (int col = 0; col < labels.cols; ++col) ++sizes[static_cast<std::size_t>(line[col])];
    }
    std::vector<ImagePoint> pixels;
    pixels.reserve(result.raw_edge_pixels);
    for (int row = 0; row < labels.rows; ++row) {
        const auto* line = labels.ptr<std::int32_t>(row);
        for (int col = 0; col < labels.cols; ++col)
            if (line[col] > 0 && sizes[static_cast<std::size_t>(line[col])] >= min_length)
                pixels.emplace_back(col, row);
    }
    for (int label = 1; label < label_count; ++label)
        if (sizes[static_cast<std::size_t>(label)] >= min_length) ++result.kept_components;
    // Must be read before the pixels are moved into the grid.
    result.kept_edge_pixels = pixels.size();
    result.grid = EdgePixelGrid(std::move(pixels), image.width, image.height, config.grid_cell_px);
    return result;
}

// The normal is the scatter eigenvector with the smaller eigenvalue, which Eigen returns first.
// Points (0,0), (2,0), (4,0) give centroid (2,0), eigenvalues 0 and 8, a normal along y and a
// ratio of 0. The sign of the normal is arbitrary, and line is left untouched on failure.
bool fit_edge_line(std::span<const ImagePoint> points, EdgeLine& line) {
    if (points.size() < 2) return false;
    ImagePoint centroid = ImagePoint::Zero();
    for (const auto& p : points) centroid += p;
    centroid /= static_cast<double>(points.size());
    Eigen::Matrix2d scatter = Eigen::Matrix2d::Zero();
    for (const auto& p : points) scatter += (p - centroid) * (p - centroid).transpose();
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> solver(scatter);
    if (solver.info() != Eigen::Success) return false;
    const double smaller = solver.eigenvalues()(0);
    const double larger = solver.eigenvalues()(1);
    if (!(larger > 0.0)) return false;
    line.centroid = centroid;
    Eigen::Vector2d normal = solver.eigenvectors().col(0);
    if (normal.norm() > 0.0) normal /= normal.norm();
    line.normal = normal;
    // Rounding can push the smaller eigenvalue slightly below 0.
    line.spread_ratio = std::max(smaller, 0.0) / larger;
    return true;
}

}  // namespace zavrin::desktop
