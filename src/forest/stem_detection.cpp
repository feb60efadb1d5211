#include "forest/stem_detection.hpp"

#include <algorithm>
#include <cmath>
#include <execution>
#include <map>
#include <numbers>
#include <numeric>

namespace zavrin::forest {

namespace {

constexpr double kBreastHeight = 1.3;
// A step smaller than this would make the stem curve practically endless.
constexpr double kSmallestCurveStep = 0.001;
// A band that would need more slices than this (kilometres at the default step) is refused
// rather than allocated.
constexpr double kMaxSlices = 100000.0;

}  // namespace

std::vector<StemSlice> stem_slices(const StemConfig& config) {
    const double t = std::max(0.001, config.slice_thickness_m);
    const double s = std::max(0.001, config.slice_step_m);
    std::vector<StemSlice> slices;
    if (!((config.slice_end_m - config.slice_start_m) / s <= kMaxSlices)) return slices;
    for (double b = config.slice_start_m; b < config.slice_end_m; b = b + s)
        slices.push_back({b, b + t, (b + b + t) * 0.5});
    return slices;
}

namespace {

// The circles of every slice twice: those of its upright points, and those of all its points.
struct SliceCircles {
    std::vector<std::vector<SliceCircle>> upright;
    std::vector<std::vector<SliceCircle>> all;
};

SliceCircles fit_all_slices(std::span<const Eigen::Vector3d> points, std::span<const double> heights,
                            const std::vector<StemSlice>& slices, const StemConfig& config) {
    SliceCircles results{std::vector<std::vector<SliceCircle>>(slices.size()),
                         std::vector<std::vector<SliceCircle>>(slices.size())};
    std::vector<std::size_t> indices(slices.size());
    std::iota(indices.begin(), indices.end(), std::size_t{0});
    std::for_each(std::execution::par, indices.begin(), indices.end(), [&](std::size_t i) {
        // One generator per slice, drawn from in a fixed order, keeps the result independent of
        // the number of threads.
        std::mt19937 generator(slice_seed(i));
        const StemSlice& slice = slices[i];
        results.upright[i] =
            fit_slice_circles(points, heights, slice.bottom_m, slice.top_m, config, generator);
        results.all[i] =
            fit_circles(slice_points(points, heights, slice.bottom_m, slice.top_m), config, generator);
    });
    return results;
}

std::vector<CircleStack> stack_circles(std::vector<std::vector<SliceCircle>>& per_slice,
                                       const std::vector<StemSlice>& slices, double max_link_distance_m) {
    std::vector<CircleStack> active;
    std::vector<CircleStack> finished;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        std::vector<SliceCircle>& circles = per_slice[i];
        const double mid = slices[i].mid_m;
        std::vector<bool> used(circles.size(), false);
        std::vector<CircleStack> continued;
        for (CircleStack& stack : active) {
            const SliceCircle& last = stack.back().circle;
            double bound = max_link_distance_m;
            std::optional<std::size_t> choice;
            for (std::size_t c = 0; c < circles.size(); ++c) {
                if (used[c]) continue;
                const double d = std::hypot(circles[c].x_m - last.x_m, circles[c].y_m - last.y_m);
                if (d <= bound) {
                    choice = c;
                    bound = d;
                }
            }
            if (choice) {
                used[*choice] = true;
                stack.push_back({mid, circles[*choice]});
                continued.push_back(std::move(stack));
            } else {
                finished.push_back(std::move(stack));
            }
        }
        active = std::move(continued);
        for (std::size_t c = 0; c < circles.size(); ++c) {
            if (!used[c]) active.push_back({{mid, circles[c]}});
        }
    }
    for (CircleStack& stack : active) finished.push_back(std::move(stack));
    return finished;
}

std::optional<TaperFit> least_squares_line(const std::vector<std::pair<double, double>>& pairs) {
    double sh = 0.0, shh = 0.0, shd = 0.0, sd = 0.0;
    for (const auto& [h, d] : pairs) {
        sh += h;
        shh += h * h;
        shd += h * d;
        sd += d;
    }
    const auto n = static_cast<double>(pairs.size());
    const double den = n * shh - sh * sh;
    if (std::abs(den) < 1e-12) return std::nullopt;
    const double b = (n * shd - sd * sh) / den;
    return TaperFit{(sd - b * sh) / n, b};
}

std::optional<TaperFit> constant_taper(const CircleStack& stack) {
    auto v = median_diameter_in_band(stack, 1.0, 1.6);
    if (!v) v = median_diameter_in_band(stack, 0.8, 3.0);
    if (!v) return std::nullopt;
    return TaperFit{*v, 0.0};
}

double upper_median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void fill_curve(Stem& stem, const CircleStack& stack, const TaperFit& taper, double curve_step_m) {
    std::vector<StemCurvePoint> control;
    for (const StackedCircle& entry : stack) {
        const double q = taper.slope * entry.slice_mid_m + taper.intercept_m;
        control.push_back({entry.slice_mid_m, q > 0.0 ? q : 0.0});
    }
    std::stable_sort(control.begin(), control.end(), [](const StemCurvePoint& a, const StemCurvePoint& b) {
        return a.height_m < b.height_m;
    });
    const double step = std::max(kSmallestCurveStep, curve_step_m);
    const std::size_t n = control.size();
    if (n > 0) {
        const double top = control.back().height_m + 1e-9;
        for (double w = control.front().height_m; w <= top; w = w + step) {
            std::size_t i = 0;
            while (i + 1 < n && w > control[i + 1].height_m) ++i;
            double diameter = control[i].diameter_m;
            if (i + 1 < n && control[i].height_m != control[i + 1].height_m) {
                diameter = control[i].diameter_m + (w - control[i].height_m) /
                                                       (control[i + 1].height_m - control[i].height_m) *
                                                       (control[i + 1].diameter_m - control[i].diameter_m);
            }
            stem.curve.push_back({w, diameter});
        }
    }
    stem.curve_top_m = stem.curve.empty() ? 0.0 : stem.curve.back().height_m;
    stem.volume_m3 = 0.0;
    for (std::size_t k = 1; k < stem.curve.size(); ++k) {
        const double a0 = std::numbers::pi * std::pow(stem.curve[k - 1].diameter_m / 2.0, 2);
        const double a1 = std::numbers::pi * std::pow(stem.curve[k].diameter_m / 2.0, 2);
        stem.volume_m3 += (a1 + a0) / 2.0 * (stem.curve[k].height_m - stem.curve[k - 1].height_m);
    }
}

std::optional<Stem> stem_from_stack(const CircleStack& stack, std::span<const Eigen::Vector3d> points,
                                    std::span<const double> heights, const StemConfig& config) {
    if (stack.size() < static_cast<std::size_t>(std::max(0, config.min_slices)) || stack.empty())
        return std::nullopt;
    if (stack.front().slice_mid_m > config.max_base_height_m) return std::nullopt;
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < stack.size(); ++i) {
        if (std::abs(stack[i].slice_mid_m - kBreastHeight) <
            std::abs(stack[nearest].slice_mid_m - kBreastHeight)) {
            nearest = i;
        }
    }
    const double offset = std::abs(stack[nearest].slice_mid_m - kBreastHeight);
    if (offset > config.max_breast_height_offset_m) return std::nullopt;
    const auto taper = fit_stem_taper(stack);
    if (!taper) return std::nullopt;
    const double dbh = taper->slope * kBreastHeight + taper->intercept_m;
    if (!(dbh >= config.min_diameter_m && dbh <= config.max_diameter_m)) return std::nullopt;

    const SliceCircle& b = stack[nearest].circle;
    Stem stem;
    stem.x_m = b.x_m;
    stem.y_m = b.y_m;
    stem.dbh_m = dbh;
    stem.point_count = b.point_count;
    stem.fit_rms_m = b.fit_rms_m;
    stem.angular_coverage_deg = b.angular_coverage_deg;
    stem.slice_count = static_cast<std::int32_t>(stack.size());
    stem.dbh_at_breast_height = offset <= config.breast_height_tolerance_m;
    stem.height_m = stem_height(points, heights, stem.x_m, stem.y_m, config.height_search_radius_m);
    fill_curve(stem, stack, *taper, config.curve_step_m);
    return stem;
}

std::size_t find_root(const std::vector<std::size_t>& parent, std::size_t i) {
    while (parent[i] != i) i = parent[i];
    return i;
}

double merge_limit(const Stem& a, const Stem& b, const StemConfig& config) {
    return std::max(config.merge_distance_m, config.merge_dbh_factor * std::max(a.dbh_m, b.dbh_m));
}

std::vector<Stem> stems_of_stacks(const std::vector<CircleStack>& stacks,
                                  std::span<const Eigen::Vector3d> points, std::span<const double> heights,
                                  const StemConfig& config) {
    std::vector<Stem> candidates;
    for (const CircleStack& stack : stacks) {
        if (auto stem = stem_from_stack(stack, points, heights, config))
            candidates.push_back(std::move(*stem));
    }
    return merge_near_stems(std::move(candidates), config);
}

// Whether a stem of all the points is a trunk rather than branches. A trunk the upright points
// miss (leaning, or seen in sparse scan lines) still stands up through the stem band from near
// the ground, so its circles reach breast height and stack through at least half the band's
// slices. Branches and the shoots hanging from them cross the band in a few slices, often below
// or above breast height, and a cluster of their points would otherwise become a stem of its own.
bool recoverable(const Stem& stem, std::size_t slice_count) {
    return stem.dbh_at_breast_height &&
           2 * static_cast<std::size_t>(std::max(0, stem.slice_count)) >= slice_count;
}

// The stems of the upright points are the ones to trust: branches crossing a slice cannot pull
// their circles off the stem. But a stem that leans more than about 20 degrees, or that the
// scanner saw in sparse lines, keeps too few upright points for its circles, and the stems of
// all the points still find it. Such a stem is taken where no upright stem stands within merge
// distance of it, or where the upright ones there have no diameter at breast height. It also
// takes the place of the one upright stem there when it stacks through more slices: how many of
// a stem's points count as upright depends on the density of the cloud around them, so on one
// cloud and its thinned copy the upright circles of the same stem may stack through a few slices
// with a diameter drawn from part of its arc, or through the whole band. It never joins two
// upright stems, so a wide circle through a crown's branches cannot merge a stem with its
// neighbour.
std::vector<Stem> recover_missed_stems(std::vector<Stem> upright, std::vector<Stem> all,
                                       std::size_t slice_count, const StemConfig& config) {
    for (Stem& candidate : all) {
        if (!recoverable(candidate, slice_count)) continue;
        std::vector<std::size_t> near;
        bool near_has_dbh = false;
        for (std::size_t i = 0; i < upright.size(); ++i) {
            const double dist = std::hypot(upright[i].x_m - candidate.x_m, upright[i].y_m - candidate.y_m);
            if (dist > merge_limit(upright[i], candidate, config)) continue;
            near.push_back(i);
            near_has_dbh = near_has_dbh || upright[i].dbh_at_breast_height;
        }
        if (near.empty()) {
            upright.push_back(std::move(candidate));
        } else if (near.size() == 1 && candidate.slice_count > upright[near.front()].slice_count) {
            upright[near.front()] = std::move(candidate);
        } else if (!near_has_dbh) {
            upright[near.front()] = std::move(candidate);
            for (auto it = near.rbegin(); it + 1 != near.rend(); ++it)
                upright.erase(upright.begin() + static_cast<std::ptrdiff_t>(*it));
        }
    }
    return upright;
}

}  // namespace

std::vector<Stem> merge_near_stems(std::vector<Stem> candidates, const StemConfig& config) {
    if (candidates.size() < 2) return candidates;
    std::vector<std::size_t> parent(candidates.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        for (std::size_t k = i + 1; k < candidates.size(); ++k) {
            const double dist =
                std::hypot(candidates[i].x_m - candidates[k].x_m, candidates[i].y_m - candidates[k].y_m);
            if (dist > merge_limit(candidates[i], candidates[k], config)) continue;
            const std::size_t ri = find_root(parent, i);
            const std::size_t rk = find_root(parent, k);
            if (ri != rk) parent[ri] = rk;
        }
    }
    std::map<std::size_t, std::size_t> group_of_root;  // root -> position in the output order
    std::vector<std::size_t> representative;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const std::size_t root = find_root(parent, k);
        const auto [it, inserted] = group_of_root.emplace(root, representative.size());
        if (inserted) {
            representative.push_back(k);
            continue;
        }
        const Stem& current = candidates[representative[it->second]];
        const Stem& challenger = candidates[k];
        if (challenger.slice_count > current.slice_count ||
            (challenger.slice_count == current.slice_count && current.fit_rms_m > challenger.fit_rms_m)) {
            representative[it->second] = k;
        }
    }
    std::vector<Stem> stems;
    stems.reserve(representative.size());
    for (std::size_t index : representative) stems.push_back(std::move(candidates[index]));
    return stems;
}

std::vector<Stem> detect_stems_stacked(std::span<const Eigen::Vector3d> points,
                                       std::span<const double> heights, const StemConfig& config) {
    if (points.empty() || points.size() != heights.size()) return {};
    const std::vector<StemSlice> slices = stem_slices(config);
    if (slices.empty()) return {};
    SliceCircles circles = fit_all_slices(points, heights, slices, config);
    const auto stems_of = [&](std::vector<std::vector<SliceCircle>>& per_slice) {
        return stems_of_stacks(stack_circles(per_slice, slices, config.max_link_distance_m), points, heights,
                               config);
    };
    return recover_missed_stems(stems_of(circles.upright), stems_of(circles.all), slices.size(), config);
}

std::vector<Stem> detect_stems_single_slice(std::span<const Eigen::Vector3d> points,
                                            std::span<const double> heights, const StemConfig& config) {
    if (points.empty() || points.size() != heights.size()) return {};
    std::vector<Point2d> band;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double h = heights[i];
        if (!std::isnan(h) && h >= config.band_min_m && h <= config.band_max_m)
            band.emplace_back(points[i].x(), points[i].y());
    }
    std::vector<Stem> stems;
    if (band.empty()) return stems;
    std::mt19937 generator(slice_seed(0));
    std::vector<Point2d> cluster_points;
    for (const std::vector<std::size_t>& cluster : cluster_points_2d(band, config.cluster_distance_m)) {
        if (cluster.size() < static_cast<std::size_t>(std::max(0, config.min_points))) continue;
        cluster_points.clear();
        for (std::size_t index : cluster) cluster_points.push_back(band[index]);
        const auto circle = fit_stem_circle(cluster_points, config, generator);
        if (!circle) continue;
        Stem stem;
        stem.x_m = circle->x_m;
        stem.y_m = circle->y_m;
        stem.dbh_m = 2.0 * circle->radius_m;
        stem.point_count = circle->point_count;
        stem.fit_rms_m = circle->fit_rms_m;
        stem.angular_coverage_deg = circle->angular_coverage_deg;
        stem.height_m = stem_height(points, heights, stem.x_m, stem.y_m, config.height_search_radius_m);
        stem.slice_count = 0;
        stems.push_back(std::move(stem));
    }
    return stems;
}

std::optional<TaperFit> fit_stem_taper(const CircleStack& stack) {
    std::vector<std::pair<double, double>> pairs;
    for (const StackedCircle& entry : stack) {
        if (entry.slice_mid_m >= 0.8 && entry.slice_mid_m <= 3.0) {
            pairs.emplace_back(entry.slice_mid_m, 2.0 * entry.circle.radius_m);
        }
    }
    if (pairs.size() < 3) return constant_taper(stack);
    auto fit = least_squares_line(pairs);
    if (!fit) return constant_taper(stack);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> residuals;
        for (const auto& [h, d] : pairs)
            residuals.push_back(std::abs(d - (fit->slope * h + fit->intercept_m)));
        const double threshold = std::max(0.005, upper_median(residuals)) * 4.4478;
        std::vector<std::pair<double, double>> retained;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            if (residuals[i] <= threshold) retained.push_back(pairs[i]);
        }
        if (retained.size() == pairs.size()) break;
        if (retained.size() < 3) return constant_taper(stack);
        fit = least_squares_line(retained);
        if (!fit) return constant_taper(stack);
        pairs = std::move(retained);
    }
    if (fit->slope > 0.05) return constant_taper(stack);
    return fit;
}

std::optional<double> median_diameter_in_band(const CircleStack& stack, double low_m, double high_m) {
    std::vector<double> diameters;
    for (const StackedCircle& entry : stack) {
        if (entry.slice_mid_m >= low_m && entry.slice_mid_m <= high_m)
            diameters.push_back(2.0 * entry.circle.radius_m);
    }
    if (diameters.empty()) return std::nullopt;
    return upper_median(std::move(diameters));
}

double stem_height(std::span<const Eigen::Vector3d> points, std::span<const double> heights, double x,
                   double y, double radius) {
    double highest = 0.0;
    const double limit = radius * radius;
    for (std::size_t i = 0; i < points.size() && i < heights.size(); ++i) {
        if (std::isnan(heights[i])) continue;
        const double dx = points[i].x() - x;
        const double dy = points[i].y() - y;
        if (dx * dx + dy * dy <= limit) highest = std::max(highest, heights[i]);
    }
    return highest;
}

}  // namespace zavrin::forest
