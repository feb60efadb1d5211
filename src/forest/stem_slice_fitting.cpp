/*
 * Turns the points of one height slice into circle candidates for stems. Points are first chosen
 * by height band, either all of them or just those in a tall enough vertical run of occupied
 * voxels, then flattened to plan view, split into clusters by distance and fitted cluster by
 * cluster. A fit samples circles through three points, keeps the inliers of the best one, refines
 * on them and drops the result if size, residual or arc is out of bounds. The random generator is
 * passed by reference through the whole chain, so the order of clusters and draws decides the
 * result.
 */
#include "forest/stem_slice_fitting.hpp"

#include "forest/forest_keys.hpp"

#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

namespace zavrin::forest {

// The seed depends on the slice index alone, not on a thread or on earlier slices. The sum is cut
// to 32 bits: index 0 gives 12345, index 1 gives 2654448106, and index 2 wraps to 1013916571. As
// the multiplier is odd, indices below 2^32 get distinct seeds.
std::uint32_t slice_seed(std::size_t index) {
    return static_cast<std::uint32_t>(12345u + static_cast<std::uint64_t>(index) * 2654435761u);
}

namespace {

struct CellKey {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const CellKey&, const CellKey&) = default;
};

// Puts x in the upper and y in the lower 32 bits. The step through uint32_t matters for negative
// y, whose sign extension would otherwise overwrite the bits of x.
struct CellKeyHash {
    std::size_t operator()(const CellKey& key) const noexcept {
        return static_cast<std::size_t>(
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.x)) << 32) |
            static_cast<std::uint32_t>(key.y));
    }
};

// Rounds down rather than towards zero, so -0.01 with a cell of 0.05 lands in cell -1 and not in
// cell 0 with the small positive values. The clamp comes before the cast because converting a
// double outside the int32 range is undefined.
std::int32_t cell_coordinate(double value, double cell) {
    const double c = std::floor(value / cell);
    return static_cast<std::int32_t>(std::clamp(c, -2147483648.0, 2147483647.0));
}

// Stems stand upright while branches, needles and undergrowth spread sideways. Around a point on
// a stem the cloud continues above and below it without a break within a few centimetres in plan
// view; around a point on a branch it stays within the branch's own thickness, and where the
// branches of two whorls cross in plan view a gap as tall as the whorl spacing lies between them.
// A slice keeps only its upright points, so the branches of a conifer densely branched to the
// ground cannot outvote a stem seen on half its circumference when the circles are scored.
// Occupancy is kept in voxels of kUprightCellM x kUprightCellM x kUprightLayerM; a point is
// upright when the 3 x 3 columns around it hold an unbroken run of kUprightLayers layers through
// its own, where one empty layer between two occupied ones does not break the run (sparse scan
// lines). The columns span 6 cm or more, so a stem leaning 15 degrees keeps all its points and
// one leaning 20 degrees most of them; a stem leaning more, or seen in sparse lines, is left to
// the circles of all the slice's points (see the stem detection).
constexpr double kUprightCellM = 0.02;
constexpr double kUprightLayerM = 0.05;
// Counts the point's own layer, so four more are needed above and below it together.
constexpr std::int32_t kUprightLayers = 5;  // 0.25 m

// The vertical index comes from the height passed in, not from the point's z, so layers are
// measured on the same scale as the slice bounds.
VoxelKey upright_voxel(const Eigen::Vector3d& point, double height) {
    return {cell_index_32(point.x(), kUprightCellM), cell_index_32(point.y(), kUprightCellM),
            cell_index_32(height, kUprightLayerM)};
}

// Stores only whether a voxel is occupied; repeated points in one voxel change nothing. Add the
// points of the whole band before asking about the first one, since a missing neighbour reads as a
// gap.
class UprightVoxels {
public:
    void add(const VoxelKey& key) { occupied_.insert(key); }

    // Whether any of the 3 x 3 columns around `centre` holds a point in `layer`.
    bool layer_occupied(const VoxelKey& centre, std::int64_t layer) const {
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                if (occupied_.contains({static_cast<std::int32_t>(centre.ix + dx),
                                        static_cast<std::int32_t>(centre.iy + dy),
                                        static_cast<std::int32_t>(layer)}))
                    return true;
            }
        }
        return false;
    }

    // The layers of the unbroken run from `centre` in one direction (+1 up, -1 down), counted up
    // to `enough`.
    std::int32_t run(const VoxelKey& centre, std::int64_t direction, std::int32_t enough) const {
        std::int32_t layers = 0;
        std::int64_t at = centre.iz;
        // A bridged empty layer counts towards the run. From layer 10 with 12 and 14 occupied, the
        // steps are 2 and 2, giving 4. A bridge can overshoot `enough` by one: 3 layers plus a
        // bridge return 5 when 4 were asked for.
        while (layers < enough) {
            if (layer_occupied(centre, at + direction)) {
                // Two empty layers in succession end the run.
                at += direction;
                layers += 1;
            } else if (layer_occupied(centre, at + 2 * direction)) {
                at += 2 * direction;
                layers += 2;
            } else {
                break;
            }
        }
        return layers;
    }

    // The centre's layer is taken as occupied, which holds when the key comes from an added point.
    // The downward run only has to supply what is left: with 2 layers up it looks for 2 down, and
    // 2 + 1 + 2 reaches 5. It is skipped when the upward run is enough, so its limit stays
    // positive.
    bool upright(const VoxelKey& centre) const {
        const std::int32_t up = run(centre, +1, kUprightLayers - 1);
        return up + 1 >= kUprightLayers ||
               up + 1 + run(centre, -1, kUprightLayers - 1 - up) >= kUprightLayers;
    }

private:
    std::unordered_set<VoxelKey, VoxelKeyHash> occupied_;
};

}  // namespace

std::vector<Point2d> upright_slice_points(std::span<const Eigen::Vector3d> points,
                                          std::span<const double> heights, double bottom_m, double top_m) {
    const std::size_t n = std::min(points.size(), heights.size());
    // Half-open, so a point on the border of two adjoining slices belongs to the upper one only.
    const auto in_band = [&](std::size_t i, double low, double high) {
        return !std::isnan(heights[i]) && heights[i] >= low && heights[i] < high;
    };
    // A run through a point of the slice reaches at most this far beyond the slice.
    const double reach = (kUprightLayers + 1) * kUprightLayerM;
    // Voxels are gathered from a band 0.30 m wider on both sides than the slice: up to five layers
    // beyond the point's own, plus the rest of that own layer. Without the margin, points near the
    // slice's edges would be judged by runs cut off there.
    UprightVoxels voxels;
    for (std::size_t i = 0; i < n; ++i) {
        if (in_band(i, bottom_m - reach, top_m + reach)) voxels.add(upright_voxel(points[i], heights[i]));
    }
    std::vector<Point2d> slice;
    // Needs the finished voxel set, hence a second pass. Points of the margin support a run but
    // are not returned themselves.
    for (std::size_t i = 0; i < n; ++i) {
        if (in_band(i, bottom_m, top_m) && voxels.upright(upright_voxel(points[i], heights[i])))
            slice.emplace_back(points[i].x(), points[i].y());
    }
    return slice;
}

// The same half-open band as the upright variant but with no test for vertical runs; the output
// also fits fit_circles.
std::vector<Point2d> slice_points(std::span<const Eigen::Vector3d> points, std::span<const double> heights,
                                  double bottom_m, double top_m) {
    std::vector<Point2d> slice;
    for (std::size_t i = 0; i < points.size() && i < heights.size(); ++i) {
        const double h = heights[i];
        // NaN needs its own test here: both comparisons are false for it, so it would otherwise
        // pass as inside the band.
        if (std::isnan(h) || h < bottom_m || h >= top_m) continue;
        slice.emplace_back(points[i].x(), points[i].y());
    }
    return slice;
}

// Draws from the generator only while fitting; selecting the upright points uses no random
// numbers.
std::vector<SliceCircle> fit_slice_circles(std::span<const Eigen::Vector3d> points,
                                           std::span<const double> heights, double bottom_m, double top_m,
                                           const StemConfig& config, std::mt19937& generator) {
    return fit_circles(upright_slice_points(points, heights, bottom_m, top_m), config, generator);
}

std::vector<SliceCircle> fit_circles(std::span<const Point2d> slice, const StemConfig& config,
                                     std::mt19937& generator) {
    std::vector<SliceCircle> circles;
    if (slice.empty()) return circles;
    std::vector<Point2d> cluster_points;
    for (const std::vector<std::size_t>& cluster : cluster_points_2d(slice, config.cluster_distance_m)) {
        // The max keeps a negative min_points from turning into a huge unsigned number that would
        // reject every cluster. Clusters skipped here consume no draws, so changing the limit also
        // shifts the samples of later clusters.
        if (cluster.size() < static_cast<std::size_t>(std::max(0, config.min_points))) continue;
        cluster_points.clear();
        for (std::size_t index : cluster) cluster_points.push_back(slice[index]);
        if (auto circle = fit_stem_circle(cluster_points, config, generator)) circles.push_back(*circle);
    }
    return circles;
}

// Links points transitively: with a link distance of 0.05, points at 0, 0.04 and 0.08 form one
// cluster although the ends are 0.08 apart. Each point lands in exactly one cluster, lone points
// included. Clusters are ordered by their lowest point index.
std::vector<std::vector<std::size_t>> cluster_points_2d(std::span<const Point2d> points,
                                                        double link_distance_m) {
    // With cells as wide as the link distance, partners within reach lie in the 3 x 3 cells around
    // a point. The lower bound avoids dividing by zero when the distance is 0.
    const double cell = std::max(0.000001, link_distance_m);
    const double limit = link_distance_m * link_distance_m;
    // Only looked up by key, never iterated, so the hash order cannot affect the order of the
    // clusters.
    std::unordered_map<CellKey, std::vector<std::size_t>, CellKeyHash> cells;
    std::vector<CellKey> keys(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        keys[i] = {cell_coordinate(points[i].x(), cell), cell_coordinate(points[i].y(), cell)};
        cells[keys[i]].push_back(i);
    }
    std::vector<std::vector<std::size_t>> clusters;
    std::vector<std::uint8_t> visited(points.size(), 0);
    std::vector<std::size_t> stack;
    for (std::size_t s = 0; s < points.size(); ++s) {
        if (visited[s] != 0) continue;
        std::vector<std::size_t> cluster;
        visited[s] = 1;
        stack.push_back(s);
        while (!stack.empty()) {
            const std::size_t j = stack.back();
            stack.pop_back();
            cluster.push_back(j);
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
                for (std::int64_t dy = -1; dy <= 1; ++dy) {
                    const CellKey key{static_cast<std::int32_t>(keys[j].x + dx),
                                      static_cast<std::int32_t>(keys[j].y + dy)};
                    const auto found = cells.find(key);
                    if (found == cells.end()) continue;
                    for (std::size_t k : found->second) {
                        if (visited[k] != 0 || (points[k] - points[j]).squaredNorm() > limit) continue;
                        // Marked when pushed, not when popped; otherwise a point near several
                        // members would be stacked and listed more than once.
                        visited[k] = 1;
                        stack.push_back(k);
                    }
                }
            }
        }
        clusters.push_back(std::move(cluster));
    }
    return clusters;
}

namespace {

// Measures the distance to the ring, inside or outside, so points deep within the circle do not
// count.
bool is_inlier(const Point2d& p, const Circle2d& c, double tolerance) {
    return std::abs(std::hypot(p.x() - c.x_m, p.y() - c.y_m) - c.radius_m) <= tolerance;
}

}  // namespace

// Returns nothing when too few inliers remain or the chosen circle breaks a limit. The inliers are
// picked once, from the best sampled circle, and are not picked anew after refinement; the
// residual, the coverage and the count all refer to that set.
std::optional<SliceCircle> fit_stem_circle(std::span<const Point2d> points, const StemConfig& config,
                                           std::mt19937& generator) {
    const std::size_t n = points.size();
    std::size_t best_count = 0;
    Circle2d best;
    if (n >= 3 && config.ransac_iterations > 0) {
        for (std::int32_t iteration = 0; iteration < config.ransac_iterations; ++iteration) {
            // Separate statements fix the order of the three draws, which the evaluation order of
            // function arguments would not. A repeated index uses up the iteration, so
            // ransac_iterations is an upper limit on the circles tried.
            const std::uint64_t a = uniform_index(generator, n);
            const std::uint64_t b = uniform_index(generator, n);
            const std::uint64_t c = uniform_index(generator, n);
            if (a == b || b == c || a == c) continue;
            Circle2d candidate;
            if (!circle_through_points(points[a], points[b], points[c], candidate)) continue;
            std::size_t count = 0;
            for (const Point2d& p : points)
                count += is_inlier(p, candidate, config.inlier_tolerance_m) ? 1 : 0;
            // Strictly greater, so the earliest of equally good candidates wins.
            if (count > best_count) {
                best_count = count;
                best = candidate;
            }
        }
    }
    std::vector<Point2d> inliers;
    Circle2d start;
    // Without a usable sample all points serve as inliers. Both refinements below then start from
    // the same algebraic circle, and the tie goes to the algebraic one.
    if (best_count < 3) {
        inliers.assign(points.begin(), points.end());
        start = fit_circle_algebraic(inliers);
    } else {
        for (const Point2d& p : points) {
            if (is_inlier(p, best, config.inlier_tolerance_m)) inliers.push_back(p);
        }
        start = best;
    }
    // The limit applies again, now to inliers: with min_points 15, a cluster of 40 points passes
    // the first check but fails here if only 12 lie near the ring.
    if (inliers.size() < static_cast<std::size_t>(std::max(0, config.min_points))) return std::nullopt;

    // The refinement is local and can end in different places, so it runs from two starts and the
    // smaller residual wins. The algebraic fit tends to come out too small on short arcs, where
    // the sampled start helps.
    const Circle2d algebraic = refine_circle(inliers, fit_circle_algebraic(inliers), 25);
    const Circle2d sampled = refine_circle(inliers, start, 25);
    const Circle2d chosen =
        circle_rms(inliers, sampled) < circle_rms(inliers, algebraic) ? sampled : algebraic;
    const double diameter = 2.0 * chosen.radius_m;
    const double rms = circle_rms(inliers, chosen);
    const double coverage = circle_angular_coverage(inliers, chosen);
    if (diameter < config.min_diameter_m || diameter > config.max_diameter_m || rms > config.max_fit_rms_m ||
        coverage < config.min_angular_coverage_deg) {
        return std::nullopt;
    }
    return SliceCircle{chosen.x_m, chosen.y_m, chosen.radius_m,
                       rms,        coverage,   static_cast<std::int32_t>(inliers.size())};
}

// Solves x² + y² = a·x + b·y + c by least squares, which is linear in its unknowns; the centre is
// (a/2, b/2) and the squared radius c plus the centre's squared length. For (3,0), (1,0) and (2,1)
// the solution is a = 4, b = 0, c = -3, so the centre is (2,0) and the radius √(4 - 3) = 1. A
// squared radius that is not positive gives radius 0.
Circle2d fit_circle_algebraic(std::span<const Point2d> points) {
    if (points.empty()) return {};
    Eigen::Matrix3d m = Eigen::Matrix3d::Zero();
    Eigen::Vector3d rhs = Eigen::Vector3d::Zero();
    for (const Point2d& p : points) {
        const double s = p.squaredNorm();
        const Eigen::Vector3d row(p.x(), p.y(), 1.0);
        m += row * row.transpose();
        rhs += s * row;
    }
    const Eigen::Vector3d abc = m.ldlt().solve(rhs);
    Circle2d circle{abc[0] / 2.0, abc[1] / 2.0, 0.0};
    const double q = circle.x_m * circle.x_m + abc[2] + circle.y_m * circle.y_m;
    circle.radius_m = q > 0.0 ? std::sqrt(q) : 0.0;
    return circle;
}

// Gauss-Newton on the true radial distances d - r, which the algebraic fit only approximates. Each
// round solves for a joint shift of centre and radius.
Circle2d refine_circle(std::span<const Point2d> points, Circle2d start, std::int32_t max_iterations) {
    Circle2d c = start;
    for (std::int32_t iteration = 0; iteration < max_iterations; ++iteration) {
        Eigen::Matrix3d jtj = Eigen::Matrix3d::Zero();
        Eigen::Vector3d jte = Eigen::Vector3d::Zero();
        for (const Point2d& p : points) {
            const double dx = p.x() - c.x_m;
            const double dy = p.y() - c.y_m;
            const double d = std::hypot(dx, dy);
            // A point on the centre has no direction to differentiate along, and dividing by d
            // would spoil the whole system.
            if (d < 1e-9) continue;
            const Eigen::Vector3d j(-dx / d, -dy / d, -1.0);
            jtj += j * j.transpose();
            jte += (d - c.radius_m) * j;
        }
        const Eigen::Vector3d step = jtj.ldlt().solve(-jte);
        // Tested before the step is applied, so the last finite circle survives.
        if (!std::isfinite(step[0]) || !std::isfinite(step[1]) || !std::isfinite(step[2])) break;
        c.x_m += step[0];
        c.y_m += step[1];
        c.radius_m += step[2];
        if (step.norm() < 1e-7) break;
    }
    // Steps may carry the radius below zero; callers expect a length.
    c.radius_m = std::abs(c.radius_m);
    return c;
}

// d is four times the signed area of the triangle, so it vanishes for collinear or coinciding
// points, and `out` is then left unchanged. For (0,0), (1,0), (0,1) d is 2 and the centre (0.5,
// 0.5). A tiny radius also returns false but has already been written to `out`, so check the
// result before using it.
bool circle_through_points(const Point2d& p1, const Point2d& p2, const Point2d& p3, Circle2d& out) {
    const double x1 = p1.x(), y1 = p1.y(), x2 = p2.x(), y2 = p2.y(), x3 = p3.x(), y3 = p3.y();
    const double d = 2.0 * ((y3 - y1) * x2 + (y2 - y3) * x1 + (y1 - y2) * x3);
    if (std::abs(d) < 1e-9) return false;
    const double s1 = x1 * x1 + y1 * y1;
    const double s2 = x2 * x2 + y2 * y2;
    const double s3 = x3 * x3 + y3 * y3;
    const double cx = (s2 * (y3 - y1) + s1 * (y2 - y3) + s3 * (y1 - y2)) / d;
    const double cy = ((x1 - x3) * s2 + (x3 - x2) * s1 + (x2 - x1) * s3) / d;
    out = {cx, cy, std::hypot(x1 - cx, y1 - cy)};
    return out.radius_m > 0.000001;
}

double circle_rms(std::span<const Point2d> points, const Circle2d& circle) {
    // Infinity makes an empty set lose against any finite residual limit.
    if (points.empty()) return std::numeric_limits<double>::infinity();
    double sum = 0.0;
    for (const Point2d& p : points) {
        const double e = std::hypot(p.x() - circle.x_m, p.y() - circle.y_m) - circle.radius_m;
        sum += e * e;
    }
    return std::sqrt(sum / static_cast<double>(points.size()));
}

// Full circle minus the widest gap between neighbouring directions, in degrees. Points at 0, 90
// and 180 degrees leave gaps of 90, 90 and 180, so the coverage is 180. Smaller holes within the
// arc count as covered, and a single point gives 0.
double circle_angular_coverage(std::span<const Point2d> points, const Circle2d& circle) {
    if (points.empty()) return 0.0;
    std::vector<double> angles;
    angles.reserve(points.size());
    for (const Point2d& p : points) angles.push_back(std::atan2(p.y() - circle.y_m, p.x() - circle.x_m));
    std::sort(angles.begin(), angles.end());
    double largest_gap = 0.0;
    for (std::size_t i = 1; i < angles.size(); ++i)
        largest_gap = std::max(largest_gap, angles[i] - angles[i - 1]);
    // The gap across the ±180 degree seam of atan2, which the sorted neighbours miss.
    const double wrap = angles.front() + 2.0 * std::numbers::pi - angles.back();
    return (2.0 * std::numbers::pi - std::max(largest_gap, wrap)) * 180.0 / std::numbers::pi;
}

// Scales a 32-bit draw to 0..n-1 through the upper half of a 64-bit product; n must fit in 32
// bits. The arithmetic is spelled out here, whereas the standard leaves the algorithm of
// std::uniform_int_distribution open, so a seed gives the same indices with every standard
// library.
std::uint64_t uniform_index(std::mt19937& generator, std::uint64_t n) {
    std::uint64_t m = static_cast<std::uint64_t>(generator()) * n;
    auto low = static_cast<std::uint32_t>(m);
    if (low < n) {
        // t equals 2^32 mod n, the surplus that would favour some indices. For n = 10 it is 6, and
        // draws whose low half is below 6 are repeated. The number of generator calls per index
        // can therefore vary.
        const std::uint32_t t =
            static_cast<std::uint32_t>((std::uint64_t{1} << 32) - n) % static_cast<std::uint32_t>(n);
        while (low < t) {
            m = static_cast<std::uint64_t>(generator()) * n;
            low = static_cast<std::uint32_t>(m);
        }
    }
    return m >> 32;
}

}  // namespace zavrin::forest
