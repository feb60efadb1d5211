#pragma once

// The image side of the edge alignment: the pixels of long edges in one luma image, kept in a
// uniform grid that finds the edge pixels nearest to an image point, and a straight-line fit
// to a small neighbourhood of them.

#include "calibration/calibration_capture_config.hpp"
#include "camera/luma_image.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <span>
#include <vector>

namespace zavrin::desktop {

using ImagePoint = Eigen::Vector2d;  // x = column, y = row, pixels

class EdgePixelGrid {
public:
    EdgePixelGrid() = default;
    // Takes over `pixels` (left empty). A cell size below 2 gives 1-pixel cells.
    EdgePixelGrid(std::vector<ImagePoint>&& pixels, std::int32_t width, std::int32_t height,
                  std::int32_t cell_size);

    // The positions of the k edge pixels nearest to the query, nearest first (fewer when the
    // grid holds fewer). `out` is cleared first and may be reused across queries.
    void nearest(const ImagePoint& query, std::uint64_t k, std::vector<ImagePoint>& out) const;

    const std::vector<ImagePoint>& pixels() const { return pixels_; }
    const std::vector<std::vector<std::int32_t>>& cells() const { return cells_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::int32_t cell_size() const { return cell_size_; }
    std::int32_t cols() const { return cols_; }
    std::int32_t rows() const { return rows_; }

private:
    void visit_cell(std::int32_t col, std::int32_t row, const ImagePoint& query, std::uint64_t k,
                    std::vector<std::pair<double, std::int32_t>>& heap) const;

    std::vector<ImagePoint> pixels_;  // row-major scan order
    std::vector<std::vector<std::int32_t>> cells_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t cell_size_ = 4;
    std::int32_t cols_ = 0;
    std::int32_t rows_ = 0;
};

struct ImageEdges {
    EdgePixelGrid grid;
    std::uint64_t raw_edge_pixels = 0;   // marked by the Canny detector
    std::uint64_t kept_edge_pixels = 0;  // in components of at least the minimum length
    std::uint64_t components = 0;        // 8-connected components of Canny pixels
    std::uint64_t kept_components = 0;
};

// Canny edges of the (optionally blurred) image, keeping only 8-connected components of at least
// config.min_component_length(focal_px) pixels. An image without samples, or narrower or lower
// than 3 pixels, gives an empty result.
ImageEdges extract_image_edges(const camera::LumaImage& image, double focal_px,
                               const ImageEdgeConfig& config);

struct EdgeLine {
    ImagePoint centroid;
    Eigen::Vector2d normal;     // unit
    double spread_ratio = 0.0;  // smaller over larger scatter eigenvalue: 0 for collinear points
};

// False for fewer than two points or points that all coincide.
bool fit_edge_line(std::span<const ImagePoint> points, EdgeLine& line);

}  // namespace zavrin::desktop
