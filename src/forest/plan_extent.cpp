/*
 * Finds the plan extent of a cloud without letting far outliers stretch it, and checks grid sizes
 * against the cell limit. Sampled x and y values give an outlier window per axis, then a second
 * pass over all points takes the exact extremes inside both windows.
 */
#include "forest/plan_extent.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zavrin::forest {

namespace {

// Quantiles are read from at most this many points, taken at an even stride.
constexpr std::size_t kMaxQuantileSamples = std::size_t{1} << 20;

// An empty heights span means no height test. An infinite height still qualifies; just NaN is
// rejected.
bool qualifies(std::span<const Eigen::Vector3d> points, std::span<const double> heights, std::size_t i) {
    if (!std::isfinite(points[i].x()) || !std::isfinite(points[i].y())) return false;
    return heights.empty() || !std::isnan(heights[i]);
}

// Rounded outwards, so a small cloud's quantiles are its own extremes.
double quantile(std::vector<double>& values, double fraction) {
    // With 11 values, 0.001 gives position 0.01 and floors to 0, while 0.999 gives 9.99 and rises
    // to 10. The values must not be empty, or size() - 1 would wrap.
    const double position = fraction * static_cast<double>(values.size() - 1);
    const auto at = static_cast<std::size_t>(fraction < 0.5 ? std::floor(position) : std::ceil(position));
    // Reorders the values, which is harmless because x and y are treated separately from here on.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

struct Window {
    double low = 0.0;
    double high = 0.0;
};

Window outlier_window(std::vector<double>& values) {
    const double low = quantile(values, 0.001);
    const double high = quantile(values, 0.999);
    const double margin = std::max(1.0, high - low);
    return {low - margin, high + margin};
}

}  // namespace

std::optional<PlanExtent> robust_plan_extent(std::span<const Eigen::Vector3d> points,
                                             std::span<const double> heights) {
    if (!heights.empty() && heights.size() != points.size()) return std::nullopt;
    // Small clouds divide to 0, and a stride of 0 would never end the loop.
    const std::size_t stride = std::max<std::size_t>(1, points.size() / kMaxQuantileSamples);
    std::vector<double> xs;
    std::vector<double> ys;
    for (std::size_t i = 0; i < points.size(); i += stride) {
        if (!qualifies(points, heights, i)) continue;
        xs.push_back(points[i].x());
        ys.push_back(points[i].y());
    }
    if (xs.empty()) return std::nullopt;
    const Window wx = outlier_window(xs);
    const Window wy = outlier_window(ys);

    std::optional<PlanExtent> extent;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!qualifies(points, heights, i)) continue;
        const double x = points[i].x();
        const double y = points[i].y();
        if (x < wx.low || x > wx.high || y < wy.low || y > wy.high) continue;
        if (!extent) {
            extent = PlanExtent{x, y, x, y};
            continue;
        }
        extent->min_x = std::min(extent->min_x, x);
        extent->max_x = std::max(extent->max_x, x);
        extent->min_y = std::min(extent->min_y, y);
        extent->max_y = std::max(extent->max_y, y);
    }
    return extent;
}

bool grid_size_allowed(std::int64_t cols, std::int64_t rows) {
    // Dividing the limit avoids overflowing cols * rows, and cols > 0 is tested first. 8192 x 8192
    // is exactly the limit and passes; 8192 x 8193 does not.
    return cols > 0 && rows > 0 && cols <= kMaxGridCells && rows <= kMaxGridCells / cols;
}

}  // namespace zavrin::forest
