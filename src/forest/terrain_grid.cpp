/*
 * Ground points are binned into square cells, each cell is reduced to a median height, and the
 * resulting nodes are queried, subtracted from point clouds or exchanged as text. Heights lie row
 * by row in z, row 0 at the smallest y, and kNoData marks a node without a height. rasterize_dtm
 * takes all medians before fill_holes closes gaps from them. normalize_heights relies on the
 * strict bilinear sample, while sample_or_nearest falls back to the closest node with data. Writer
 * and reader both run from the last row to the first, which keeps the orientation through a round
 * trip.
 */
#include "forest/terrain_grid.hpp"

#include "forest/plan_extent.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <ios>
#include <limits>
#include <locale>
#include <string>

namespace zavrin::forest {

// Blends the four nodes around the position, first along x and then along y. With tx = 0.25 and ty
// = 0, lower nodes of 10 and 14 give 11.
std::optional<double> TerrainGrid::sample(double x, double y) const {
    if (cols <= 0 || rows <= 0) return std::nullopt;
    const double fx = (x - origin_x) / cell_size_m;
    const double fy = (y - origin_y) / cell_size_m;
    // The negated comparisons also turn away NaN. The upper limit is the last node, not the far
    // side of its cell, because there is nothing beyond it to blend with.
    if (!(fx >= 0.0) || !(fy >= 0.0) || fx > cols - 1 || fy > rows - 1) return std::nullopt;
    const std::int32_t c0 = std::min(cols - 1, static_cast<std::int32_t>(fx));
    const std::int32_t r0 = std::min(rows - 1, static_cast<std::int32_t>(fy));
    // Exactly on the last column c1 falls back onto c0 and tx is 0, so the edge node is read twice
    // instead of reading past the row.
    const std::int32_t c1 = std::min(cols - 1, c0 + 1);
    const std::int32_t r1 = std::min(rows - 1, r0 + 1);
    const auto at = [&](std::int32_t c, std::int32_t r) {
        return z[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c)];
    };
    const float v00 = at(c0, r0);
    const float v10 = at(c1, r0);
    const float v01 = at(c0, r1);
    const float v11 = at(c1, r1);
    // One missing corner voids the result, even if its weight would be 0.
    if (v00 == kNoData || v10 == kNoData || v01 == kNoData || v11 == kNoData) return std::nullopt;
    const double tx = fx - c0;
    const double ty = fy - r0;
    return ((1.0 - tx) * double{v00} + tx * double{v10}) * (1.0 - ty) +
           ((1.0 - tx) * double{v01} + tx * double{v11}) * ty;
}

std::optional<double> TerrainGrid::sample_or_nearest(double x, double y) const {
    if (const auto height = sample(x, y)) return height;
    if (cols <= 0 || rows <= 0 || z.size() != static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows))
        return std::nullopt;
    // Clamping happens before the cast, so a position far off the grid cannot overflow the
    // integer.
    const auto node_near = [](double f, std::int32_t count) {
        return static_cast<std::int32_t>(std::clamp(std::round(f), 0.0, static_cast<double>(count - 1)));
    };
    const double fx = (x - origin_x) / cell_size_m;
    const double fy = (y - origin_y) / cell_size_m;
    // NaN would pass through the clamp and make the cast undefined.
    if (!std::isfinite(fx) || !std::isfinite(fy)) return std::nullopt;
    const std::int32_t c0 = node_near(fx, cols);
    const std::int32_t r0 = node_near(fy, rows);
    // Rings of nodes around (c0, r0), nearest first. The nodes of ring k lie at least k - 0.5
    // cells from the position clamped onto the grid, and farther still from a position beyond
    // it, so the search ends once a ring cannot hold anything nearer than the best found.
    std::optional<double> best;
    double best_distance = std::numeric_limits<double>::infinity();
    const std::int32_t last_ring = std::max(cols, rows);
    // With a best distance of 1.2 cells after ring 0, ring 1 is still searched (0.5 < 1.2), but
    // ring 2 is not (1.5).
    for (std::int32_t k = 0; k <= last_ring && (k - 0.5) < best_distance; ++k) {
        for (std::int32_t r = std::max(0, r0 - k); r <= std::min(rows - 1, r0 + k); ++r) {
            const bool edge_row = r == r0 - k || r == r0 + k;
            // Top and bottom rows of a ring are walked node by node; the rows between touch just
            // their two ends, 2k apart. For k = 2 that is 5 nodes in an edge row and 2 in an inner
            // one.
            const std::int32_t step = edge_row ? 1 : 2 * k;
            for (std::int32_t c = c0 - k; c <= c0 + k; c += std::max(1, step)) {
                if (c < 0 || c >= cols) continue;
                const float v = z[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
                                  static_cast<std::size_t>(c)];
                if (v == kNoData) continue;
                const double distance = std::hypot(fx - c, fy - r);
                // The strict comparison keeps the node met first when two are equally far.
                if (distance < best_distance) {
                    best_distance = distance;
                    best = double{v};
                }
            }
        }
    }
    return best;
}

// Finds the cell that contains the position, so the whole last cell counts: with 10 columns, a
// position 9.5 cells from the origin is in column 9, although sample has no value there.
std::optional<std::pair<std::int32_t, std::int32_t>> TerrainGrid::cell_index(double x, double y) const {
    if (cols <= 0 || rows <= 0) return std::nullopt;
    const double col = std::floor((x - origin_x) / cell_size_m);
    const double row = std::floor((y - origin_y) / cell_size_m);
    if (!(col >= 0.0) || !(row >= 0.0) || col > cols - 1 || row > rows - 1) return std::nullopt;
    return std::pair{static_cast<std::int32_t>(col), static_cast<std::int32_t>(row)};
}

std::optional<double> TerrainGrid::cell_value(double x, double y) const {
    const auto cell = cell_index(x, y);
    if (!cell) return std::nullopt;
    const float v = z[static_cast<std::size_t>(cell->second) * static_cast<std::size_t>(cols) +
                      static_cast<std::size_t>(cell->first)];
    if (v <= -9998.0f) return std::nullopt;
    return double{v};
}

namespace {

// Sorts the caller's vector in place and needs at least one height. An even count averages the
// middle two: 1, 2, 4, 10 gives 3.
float median_of(std::vector<float>& heights) {
    std::sort(heights.begin(), heights.end());
    const std::size_t n = heights.size();
    if (n % 2 == 1) return heights[n / 2];
    return static_cast<float>((double{heights[n / 2 - 1]} + double{heights[n / 2]}) / 2.0);
}

// One pass that reads only the medians, so filled values never feed other holes.
void fill_holes(TerrainGrid& grid, double fill_radius_m) {
    // A zero, negative or NaN radius leaves the holes open.
    if (!(fill_radius_m > 0.0)) return;
    const double cell = grid.cell_size_m;
    // Half-width of the search window in cells, rounded up: 1.1 m over 0.25 m cells gives 5. The
    // cap keeps the cast within range.
    const auto reach = static_cast<std::int32_t>(std::min(std::ceil(fill_radius_m / cell), 1.0e6));
    const std::vector<float> measured = grid.z;
    for (std::int32_t row = 0; row < grid.rows; ++row) {
        for (std::int32_t col = 0; col < grid.cols; ++col) {
            const std::size_t index = static_cast<std::size_t>(row) * grid.cols + col;
            if (measured[index] != kNoData) continue;
            double weight_sum = 0.0;
            double weighted = 0.0;
            for (std::int32_t dy = -reach; dy <= reach; ++dy) {
                const std::int32_t r = row + dy;
                if (r < 0 || r >= grid.rows) continue;
                for (std::int32_t dx = -reach; dx <= reach; ++dx) {
                    const std::int32_t c = col + dx;
                    if (c < 0 || c >= grid.cols) continue;
                    const float v = measured[static_cast<std::size_t>(r) * grid.cols + c];
                    if (v == kNoData) continue;
                    const double d = std::hypot(double(dx), double(dy)) * cell;
                    // Cuts the square window down to a circle of the fill radius.
                    if (d > fill_radius_m || d <= 0.0) continue;
                    // Inverse square weights: 10 at 1 m and 14 at 2 m weigh 1 and 0.25, which
                    // gives 13.5 / 1.25 = 10.8.
                    const double w = 1.0 / (d * d);
                    weight_sum += w;
                    weighted += w * double{v};
                }
            }
            // A hole with no measured node in reach stays kNoData.
            if (weight_sum > 0.0) grid.z[index] = static_cast<float>(weighted / weight_sum);
        }
    }
}

}  // namespace

TerrainGrid rasterize_dtm(std::span<const Eigen::Vector3d> ground_points, const DtmConfig& config) {
    TerrainGrid grid;
    // The lower bound keeps the later divisions by the cell size finite.
    grid.cell_size_m = std::max(0.001, config.cell_size_m);
    const auto extent = robust_plan_extent(ground_points);
    if (!extent) return grid;
    const double cell = grid.cell_size_m;
    // The extra node puts the last column at or beyond max_x, so sample covers the whole extent:
    // 10 m at 0.25 m gives 41 columns, numbered 0 to 40.
    const auto cols = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::ceil((extent->max_x - extent->min_x) / cell)) + 1);
    const auto rows = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::ceil((extent->max_y - extent->min_y) / cell)) + 1);
    // Checked while the counts are still 64-bit, before they are narrowed and before memory is
    // taken for the buckets.
    if (!grid_size_allowed(cols, rows)) return grid;
    grid.origin_x = extent->min_x;
    grid.origin_y = extent->min_y;
    grid.cols = static_cast<std::int32_t>(cols);
    grid.rows = static_cast<std::int32_t>(rows);

    std::vector<std::vector<float>> buckets(static_cast<std::size_t>(cols * rows));
    for (const Eigen::Vector3d& p : ground_points) {
        // The extent test also keeps the indices below from going negative, and a NaN height would
        // break the ordering that the median's sort needs.
        if (!extent->contains(p.x(), p.y()) || !std::isfinite(p.z())) continue;
        const auto c =
            std::min<std::int64_t>(cols - 1, static_cast<std::int64_t>((p.x() - grid.origin_x) / cell));
        const auto r =
            std::min<std::int64_t>(rows - 1, static_cast<std::int64_t>((p.y() - grid.origin_y) / cell));
        buckets[static_cast<std::size_t>(r * cols + c)].push_back(static_cast<float>(p.z()));
    }
    grid.z.assign(buckets.size(), kNoData);
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        if (!buckets[i].empty()) grid.z[i] = median_of(buckets[i]);
    }
    // The height lists have served once the medians are in the grid, so they go before the fill
    // copies it.
    buckets = {};
    fill_holes(grid, config.fill_radius_m);
    return grid;
}

std::vector<double> normalize_heights(std::span<const Eigen::Vector3d> points, const TerrainGrid& grid) {
    std::vector<double> heights(points.size(), std::numeric_limits<double>::quiet_NaN());
    // Uses sample rather than sample_or_nearest, so a point off the grid or beside a hole keeps
    // its NaN instead of being measured against distant terrain.
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (const auto ground = grid.sample(points[i].x(), points[i].y()))
            heights[i] = points[i].z() - *ground;
    }
    return heights;
}

bool write_ascii_grid(const std::filesystem::path& path, const TerrainGrid& grid) {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out || grid.cols <= 0 || grid.rows <= 0 ||
        grid.z.size() != static_cast<std::size_t>(grid.cols) * static_cast<std::size_t>(grid.rows)) {
        return false;
    }
    // The classic locale guarantees a decimal point and no digit grouping, whatever the global
    // locale is.
    out.imbue(std::locale::classic());
    out << "ncols " << grid.cols << '\n' << "nrows " << grid.rows << '\n';
    // The default six significant digits would shorten a coordinate such as 512345.25 to 512345.
    out << std::fixed;
    out.precision(9);
    out << "xllcorner " << grid.origin_x << '\n';
    out << "yllcorner " << grid.origin_y << '\n';
    out << "cellsize " << grid.cell_size_m << '\n';
    out << "NODATA_value " << double{kNoData} << '\n';
    // The format lists the row with the largest y first, whereas row 0 here has the smallest.
    for (std::int32_t row = grid.rows - 1; row >= 0; --row) {
        for (std::int32_t col = 0; col < grid.cols; ++col) {
            if (col > 0) out << ' ';
            out << double{grid.z[static_cast<std::size_t>(row) * grid.cols + col]};
        }
        out << '\n';
    }
    // Closing flushes the buffer, so a write error that shows up only then still reaches the test
    // below.
    out.close();
    return !out.fail();
}

namespace {

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A field that the header entries do not name keeps its default here; the zero counts are then
// refused by the reader.
struct GridHeader {
    std::int32_t ncols = 0;
    std::int32_t nrows = 0;
    double x = 0.0;
    double y = 0.0;
    double cell = 0.25;
    float nodata = kNoData;
};

// Consumes one keyword with its value, in any letter case. An unknown keyword or an unreadable
// number gives false, which ends the whole read.
bool read_header_entry(std::istream& in, GridHeader& header) {
    std::string keyword;
    if (!(in >> keyword)) return false;
    keyword = lower_ascii(keyword);
    if (keyword == "ncols") return static_cast<bool>(in >> header.ncols);
    if (keyword == "nrows") return static_cast<bool>(in >> header.nrows);
    if (keyword == "xllcorner" || keyword == "xllcenter") return static_cast<bool>(in >> header.x);
    if (keyword == "yllcorner" || keyword == "yllcenter") return static_cast<bool>(in >> header.y);
    if (keyword == "cellsize") return static_cast<bool>(in >> header.cell);
    if (keyword == "nodata_value") return static_cast<bool>(in >> header.nodata);
    return false;
}

}  // namespace

std::optional<TerrainGrid> read_ascii_grid(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    in.imbue(std::locale::classic());
    GridHeader header;
    // The six entries may come in any order, but there must be six: with five, the first height
    // would be taken for a keyword and refused.
    for (int entry = 0; entry < 6; ++entry) {
        if (!read_header_entry(in, header)) return std::nullopt;
    }
    if (header.ncols <= 0 || header.nrows <= 0 || !grid_size_allowed(header.ncols, header.nrows)) {
        return std::nullopt;
    }
    TerrainGrid grid;
    grid.cell_size_m = header.cell;
    grid.origin_x = header.x;
    grid.origin_y = header.y;
    grid.cols = header.ncols;
    grid.rows = header.nrows;
    grid.z.assign(static_cast<std::size_t>(grid.cols) * grid.rows, kNoData);
    for (std::int32_t row = grid.rows - 1; row >= 0; --row) {
        for (std::int32_t col = 0; col < grid.cols; ++col) {
            float v = 0.0f;
            // A file with too few values is refused as a whole rather than returned half filled.
            if (!(in >> v)) return std::nullopt;
            // The file's own marker becomes kNoData, the one value that the sampling code tests
            // for.
            grid.z[static_cast<std::size_t>(row) * grid.cols + col] = (v == header.nodata) ? kNoData : v;
        }
    }
    return grid;
}

}  // namespace zavrin::forest
