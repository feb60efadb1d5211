/*
 * Labelled points are grouped by stem, and each group is measured into one tree, in stem order.
 * The measuring runs in a fixed chain: the tree height sizes a histogram of half-metre bins, the
 * histogram gives the crown base, and the points above that base give the crown area through a
 * convex hull. Stem values such as position and diameter are carried over, and the volume is
 * extended from the top of the measured curve to the tree top. A stem without labelled points
 * still yields a tree.
 */
#include "forest/tree_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace zavrin::forest {

std::size_t crown_histogram_bins(double tree_height_m) {
    const double n = std::ceil(2.0 * tree_height_m);
    // The negated test sends NaN, zero and negative heights to a single bin, so the histogram is
    // never empty.
    if (!(n >= 1.0)) return 1;
    return static_cast<std::size_t>(std::min(n, 2147483647.0));
}

double crown_base_from_histogram(const std::vector<std::uint64_t>& bins, double tree_height_m) {
    if (bins.empty()) return tree_height_m;
    const auto peak = std::max_element(bins.begin(), bins.end());
    if (*peak == 0) return tree_height_m;
    const double largest = static_cast<double>(*peak);
    // Written as i + 2 so that a single bin does not wrap the unsigned size below zero.
    for (std::size_t i = 0; i + 2 <= bins.size(); ++i) {
        if (static_cast<double>(bins[i]) >= 0.3 * largest &&
            static_cast<double>(bins[i + 1]) >= 0.3 * largest) {
            return 0.5 * static_cast<double>(i);
        }
    }
    // Without such a pair the peak stands alone, and the base moves down from it through bins of
    // at least 5 %. Counts 0, 1, 10, 0 lead from bin 2 to bin 1, so 0.5 m.
    auto k = static_cast<std::size_t>(peak - bins.begin());
    while (k > 0 && static_cast<double>(bins[k - 1]) >= 0.05 * largest) --k;
    return 0.5 * static_cast<double>(k);
}

// Builds the hull as a lower and an upper chain over the sorted points, then sums its area. The
// points come by value because they are sorted and thinned here.
double convex_hull_area(std::vector<Eigen::Vector2d> points) {
    if (points.size() < 3) return 0.0;
    std::sort(points.begin(), points.end(), [](const Eigen::Vector2d& a, const Eigen::Vector2d& b) {
        return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y());
    });
    // Equal points are adjacent only after the sort, so it has to come first.
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() < 3) return 0.0;
    // Positive when p lies to the left of the line from a to b; zero means collinear, and such
    // middle points are popped too.
    const auto cross = [](const Eigen::Vector2d& a, const Eigen::Vector2d& b, const Eigen::Vector2d& p) {
        return (b.x() - a.x()) * (p.y() - a.y()) - (b.y() - a.y()) * (p.x() - a.x());
    };
    std::vector<Eigen::Vector2d> hull;
    for (const Eigen::Vector2d& p : points) {
        while (hull.size() >= 2 && cross(hull[hull.size() - 2], hull.back(), p) <= 0.0) hull.pop_back();
        hull.push_back(p);
    }
    // The upper chain may not pop the lower one: this bound keeps the rightmost point, where both
    // chains meet, in place.
    const std::size_t lower = hull.size() + 1;
    for (auto it = points.rbegin() + 1; it != points.rend(); ++it) {
        while (hull.size() >= lower && cross(hull[hull.size() - 2], hull.back(), *it) <= 0.0) hull.pop_back();
        hull.push_back(*it);
    }
    // The upper chain ends on the starting point, which is already in the hull.
    hull.pop_back();
    if (hull.size() < 3) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < hull.size(); ++i) {
        const Eigen::Vector2d& a = hull[i];
        const Eigen::Vector2d& b = hull[(i + 1) % hull.size()];
        // Shoelace sum, which comes to twice the signed area.
        sum += a.x() * b.y() - b.x() * a.y();
    }
    return std::abs(sum) * 0.5;
}

namespace {

Tree measure_stem_tree(std::size_t j, const Stem& stem, const std::vector<std::size_t>& members,
                       std::span<const Eigen::Vector3d> points, std::span<const double> heights,
                       const TerrainGrid& dtm, const TreeMetricsConfig& config) {
    Tree tree;
    tree.id = static_cast<std::uint32_t>(j + 1);
    tree.x_m = stem.x_m;
    tree.y_m = stem.y_m;
    tree.fit_rms_m = stem.fit_rms_m;
    tree.angular_coverage_deg = stem.angular_coverage_deg;
    tree.dbh_m = stem.dbh_at_breast_height ? stem.dbh_m : 0.0;
    tree.ground_z_m =
        dtm.sample_or_nearest(tree.x_m, tree.y_m).value_or(std::numeric_limits<double>::quiet_NaN());

    double height = 0.0;
    for (std::size_t i : members) {
        if (!std::isnan(heights[i])) height = std::max(height, heights[i]);
    }
    // With no labelled point above the ground, the height found for the stem stands in.
    if (!(height > 0.0)) height = stem.height_m;
    tree.height_m = height;

    std::vector<std::uint64_t> bins(crown_histogram_bins(height), 0);
    // Points this close to the stem axis count as trunk and stay out of the histogram: a diameter
    // of 0.4 m and a clearance of 0.1 m exclude 0.3 m.
    const double clearance = 0.5 * stem.dbh_m + config.stem_clearance_m;
    for (std::size_t i : members) {
        const double h = heights[i];
        if (std::isnan(h) || h < 1.3) continue;
        if (std::hypot(points[i].x() - stem.x_m, points[i].y() - stem.y_m) <= clearance) continue;
        // The top point of a 12 m tree would land in bin 24 of 24, so it is moved into bin 23.
        ++bins[std::min(static_cast<std::size_t>(std::floor(2.0 * h)), bins.size() - 1)];
    }
    // Trees taller than 1.3 m get no crown base below that height.
    tree.crown_base_height_m = std::max(crown_base_from_histogram(bins, height), height > 1.3 ? 1.3 : 0.0);

    if (stem.dbh_at_breast_height) {
        tree.stem_volume_m3 = stem.volume_m3;
        // The part above the measured curve is added as a cone on its last diameter: 0.1 m across
        // and 3 m long adds about 0.0079 m³.
        if (!stem.curve.empty() && height > stem.curve_top_m) {
            const double d = stem.curve.back().diameter_m;
            tree.stem_volume_m3 += std::numbers::pi * d * d * 0.25 * (height - stem.curve_top_m) / 3.0;
        }
    }

    std::vector<Eigen::Vector2d> crown;
    for (std::size_t i : members) {
        if (!std::isnan(heights[i]) && heights[i] >= tree.crown_base_height_m)
            crown.emplace_back(points[i].x(), points[i].y());
    }
    tree.crown_area_m2 = convex_hull_area(std::move(crown));
    // Diameter of the circle with the same area as the hull.
    tree.crown_diameter_m = 2.0 * std::sqrt(std::max(0.0, tree.crown_area_m2) / std::numbers::pi);
    tree.point_count = members.size();
    tree.small = height < config.min_tree_height_m;
    tree.edge = false;  // the pipeline tells edge trees once their crowns are measured
    // A stem seen only above or below breast height gives the tree no diameter: the tables flag
    // it as a tree without a stem, as the ones found from the canopy are, rather than listing a
    // stem of diameter 0.
    tree.no_stem = !stem.dbh_at_breast_height;
    return tree;
}

}  // namespace

std::vector<Tree> compute_tree_metrics(std::span<const Eigen::Vector3d> points,
                                       std::span<const double> heights, const TerrainGrid& dtm,
                                       const std::vector<Stem>& stems, std::span<const std::uint32_t> labels,
                                       const TreeMetricsConfig& config) {
    std::vector<Tree> trees;
    trees.reserve(stems.size());
    std::vector<std::vector<std::size_t>> members(stems.size());
    const std::size_t n = std::min({points.size(), labels.size(), heights.size()});
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t k = labels[i];
        // Labels count from 1, and 0 means no tree; a label beyond the stem list is ignored.
        if (k != 0 && k <= stems.size()) members[k - 1].push_back(i);
    }
    for (std::size_t j = 0; j < stems.size(); ++j) {
        trees.push_back(measure_stem_tree(j, stems[j], members[j], points, heights, dtm, config));
    }
    return trees;
}

}  // namespace zavrin::forest
