/*
 * Works out what a frame draws and how much of it, using plain values so that no GL context is
 * needed. build_draw_list culls chunks against frustum and clip box, sorts the rest by distance
 * and shares a point budget among them. Two controllers supply budgets from measured cost:
 * AdaptiveBudget scales one by GPU time, while BusyFrameBudget switches between whole and lean
 * frames. Both carry state from one reading to the next, so the order of readings matters. The
 * remaining functions build line vertices, choose the pause between frames and derive colour
 * ranges and boxes from running sums.
 */
#include "viewport/frame_plan.hpp"

#include <algorithm>
#include <cmath>

namespace zavrin::desktop {

namespace {

void add_line(std::vector<LineVertex>& out, const Eigen::Vector3f& a, const Eigen::Vector3f& b,
              const Eigen::Vector3f& colour) {
    out.push_back({a.x(), a.y(), a.z(), colour.x(), colour.y(), colour.z()});
    out.push_back({b.x(), b.y(), b.z(), colour.x(), colour.y(), colour.z()});
}

// Mean +- spread standard deviations, kept inside the observed extremes.
Eigen::Vector2f spread_range(double sum, double squared_sum, double n, double spread, float low, float high) {
    const double mean = sum / n;
    // Rounding can bring the difference slightly below zero when the values are nearly equal, and
    // the square root would then be NaN. For values 0 and 10 the mean is 5 and the variance 50 -
    // 25 = 25; a spread of 2.5 gives -7.5 to 17.5, which the extremes cut to 0 to 10.
    const double variance = std::max(0.0, squared_sum / n - mean * mean);
    const double s = spread * std::sqrt(variance);
    return {std::max(low, static_cast<float>(mean - s)), std::min(high, static_cast<float>(mean + s))};
}

}  // namespace

std::array<float, 2> grid_centre(double step, const Eigen::Vector3f& target) {
    // With step 5, a target at 7.4 gives round(1.48) = 1 and so a centre at 5. The grid therefore
    // jumps by whole steps and its lines stay on multiples of the step.
    return {static_cast<float>(std::round(target.x() / step) * step),
            static_cast<float>(std::round(target.y() / step) * step)};
}

std::vector<LineVertex> build_grid_vertices(double s, float centre_x, float centre_y) {
    std::vector<LineVertex> out;
    // The loop adds 101 x 2 lines of two vertices, 404 in all, and the axes add 6, which fills the
    // capacity of 410 exactly. More lines need a larger constant.
    out.reserve(kGridVertexCapacity);
    const double a = std::round(centre_x / s);
    const double b = std::round(centre_y / s);
    for (int i = -50; i <= 50; ++i) {
        // Each tenth line, counted from the grid centre, is brighter.
        const float g = i % 10 == 0 ? 0.26f : 0.13f;
        const Eigen::Vector3f colour(g, g, 1.15f * g);
        const auto x = static_cast<float>(a * s + i * s);
        add_line(out, {x, static_cast<float>(b * s - 50 * s), 0.0f},
                 {x, static_cast<float>(b * s + 50 * s), 0.0f}, colour);
        const auto y = static_cast<float>(b * s + i * s);
        add_line(out, {static_cast<float>(a * s - 50 * s), y, 0.0f},
                 {static_cast<float>(a * s + 50 * s), y, 0.0f}, colour);
    }
    const auto length = static_cast<float>(2.0 * s);
    const Eigen::Vector3f origin = Eigen::Vector3f::Zero();
    add_line(out, origin, {length, 0, 0}, {0.85f, 0.25f, 0.25f});
    add_line(out, origin, {0, length, 0}, {0.25f, 0.85f, 0.30f});
    add_line(out, origin, {0, 0, length}, {0.25f, 0.50f, 0.90f});
    return out;
}

double measurement_marker_half_size(double distance) {
    return std::max(0.000001, 0.012 * distance);
}

std::vector<LineVertex> build_measurement_vertices(const std::vector<Eigen::Vector3f>& points,
                                                   double half_size) {
    std::vector<LineVertex> out;
    const Eigen::Vector3f colour(0.15f, 0.95f, 0.55f);
    const auto e = static_cast<float>(half_size);
    for (const Eigen::Vector3f& p : points) {
        for (int axis = 0; axis < 3; ++axis) {
            Eigen::Vector3f offset = Eigen::Vector3f::Zero();
            offset[axis] = e;
            add_line(out, p - offset, p + offset, colour);
        }
    }
    if (points.size() == 2) add_line(out, points[0], points[1], colour);
    // Two points make 12 cross vertices and 2 for the segment, exactly the capacity of 14; with
    // more points the vertices beyond it are cut off.
    if (out.size() > kMeasurementVertexCapacity) out.resize(kMeasurementVertexCapacity);
    return out;
}

std::array<Eigen::Vector4f, 6> frustum_planes(const Eigen::Matrix4f& m) {
    const Eigen::Vector4f r0 = m.row(0).transpose(), r1 = m.row(1).transpose(), r2 = m.row(2).transpose(),
                          r3 = m.row(3).transpose();
    // A point is in view when -w <= x, y, z <= w in clip space, so each sum or difference with the
    // last row is positive on the inner side. For an identity matrix the first plane is (1, 0, 0,
    // 1), meaning x >= -1.
    std::array<Eigen::Vector4f, 6> planes{r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 + r2, r3 - r2};
    for (Eigen::Vector4f& plane : planes) {
        const float length = plane.head<3>().norm();
        // Unit normals make the plane value a distance, which sphere_outside compares with a
        // radius. A plane without a normal is left as it is to avoid dividing by zero.
        if (length > 0.0f) plane /= length;
    }
    return planes;
}

bool sphere_outside(const std::array<Eigen::Vector4f, 6>& planes, const Eigen::Vector3f& c, float radius) {
    // One plane with the whole sphere behind it is enough. A sphere beyond a corner may be behind
    // no single plane and then counts as visible, which costs some drawing but loses no points.
    return std::any_of(planes.begin(), planes.end(), [&](const Eigen::Vector4f& p) {
        return p.x() * c.x() + p.y() * c.y() + p.z() * c.z() + p.w() < -radius;
    });
}

BoxOverlap sphere_in_box(const Eigen::Vector3f& centre, float radius, const Eigen::Vector3f& low,
                         const Eigen::Vector3f& high) {
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
        // Axis by axis this tests the cube around the sphere, so a sphere just off a box corner
        // can still be Crossing. Radius 1 at the origin is Outside a box from 2 to 5, Inside one
        // from -2 to 2 and Crossing one from 0 to 5, taking the same limits on all axes.
        if (centre[a] + radius < low[a] || centre[a] - radius > high[a]) return BoxOverlap::Outside;
        inside = inside && centre[a] - radius >= low[a] && centre[a] + radius <= high[a];
    }
    return inside ? BoxOverlap::Inside : BoxOverlap::Crossing;
}

std::vector<ChunkDrawItem> build_draw_list(const std::vector<ChunkBounds>& chunks,
                                           const DrawListInputs& inputs, bool& limited) {
    // Set before the early return, so the caller's flag holds no value from an earlier frame when
    // there are no chunks.
    limited = false;
    std::vector<ChunkDrawItem> items;
    if (chunks.empty()) return items;
    const auto planes = frustum_planes(inputs.view_projection);
    for (std::uint32_t i = 0; i < chunks.size(); ++i) {
        const ChunkBounds& chunk = chunks[i];
        if (!chunk.drawable || sphere_outside(planes, chunk.centre, chunk.radius)) continue;
        if (inputs.clip_enabled && sphere_in_box(chunk.centre, chunk.radius, inputs.clip_min,
                                                 inputs.clip_max) == BoxOverlap::Outside) {
            continue;
        }
        ChunkDrawItem item;
        item.chunk = i;
        // Distance from the eye to the near side of the sphere. The floor of 0.05 covers an eye
        // inside the sphere, where the difference is negative, and keeps the division by sort_key
        // below finite. At distance 10 and radius 4 the key is 6, and a focal length of 900 pixels
        // gives a scale of 150.
        item.sort_key =
            std::max(0.05, static_cast<double>((chunk.centre - inputs.eye).norm() - chunk.radius));
        items.push_back(item);
    }
    std::sort(items.begin(), items.end(),
              [](const ChunkDrawItem& a, const ChunkDrawItem& b) { return a.sort_key < b.sort_key; });
    std::vector<DisplayLevelItem> requests;
    requests.reserve(items.size());
    for (const ChunkDrawItem& item : items) {
        const double scale =
            inputs.orthographic ? inputs.ortho_pixels_per_metre : inputs.focal_px / item.sort_key;
        requests.push_back({scale, chunks[item.chunk].level_counts});
    }
    // Choices are matched to items by index, so items must not be reordered between building the
    // requests and copying the results back.
    const auto choices = select_display_levels(requests, inputs.resolution, inputs.lod_enabled ? 0.5 : 0.0,
                                               inputs.budget, limited);
    for (std::size_t k = 0; k < items.size(); ++k) {
        items[k].level = choices[k].level;
        items[k].stride = choices[k].stride;
        items[k].drawn = choices[k].draw;
        items[k].points = choices[k].points;
    }
    return items;
}

void AdaptiveBudget::onGpuTime(double gpu_ms, double refresh_hz, bool limited, std::uint64_t user_budget) {
    // The target is 60 percent of the refresh period: 10 ms at 60 Hz. The rate must not be zero;
    // clamp_refresh_rate keeps the target between about 1.7 and 20 ms.
    const double target = 600.0 / refresh_hz;
    if (gpu_ms > target) {
        // A 12.5 ms reading against 10 ms scales the budget by 0.8; a 20 ms reading would halve
        // it, but one cut takes away at most 30 percent.
        budget_ = static_cast<std::uint64_t>(static_cast<double>(budget_) * std::max(target / gpu_ms, 0.7));
    } else if (limited && gpu_ms < 0.75 * target) {
        budget_ = static_cast<std::uint64_t>(static_cast<double>(budget_) * 1.08);
    }
    if (user_budget < budget_) {
        // A user budget below the current value wins even under the floor.
        budget_ = user_budget;
    } else {
        budget_ = std::max(budget_, kFloor);
    }
}

double clamp_refresh_rate(double hz) {
    return std::clamp(hz, 30.0, 360.0);
}

FrameDetail BusyFrameBudget::detail(bool at_rest) const {
    if (at_rest || !lean_) return {};
    return {false, budget_};
}

void BusyFrameBudget::onFrameCost(double cost_ms, bool whole, std::uint64_t points, bool limited,
                                  double now_ms) {
    constexpr double kLargestCut = 0.5;
    constexpr double kGrowth = 1.25;
    if (whole) {
        const bool was_lean = lean_;
        // Only whole frames switch the lean state, because a lean frame's low cost does not show
        // that a whole one would fit. If the state stays lean, budget_ keeps its value for the
        // lean frames after the trial.
        lean_ = cost_ms > target_ms_;
        if (!lean_) {
            budget_ = kUnlimitedPoints;
            trial_interval_ms_ = kFirstTrialAfterMs;
            return;
        }
        // The first whole frame over the target is tried again after the shortest pause; every
        // trial that still costs too much waits twice as long for the next.
        if (was_lean) trial_interval_ms_ = std::min(2.0 * trial_interval_ms_, kLongestTrialIntervalMs);
        next_trial_ms_ = now_ms + trial_interval_ms_;
        return;
    }
    // A reading of a lean frame that was drawn before a whole frame made busy frames whole again.
    if (!lean_) return;
    if (cost_ms > target_ms_) {
        const double share = std::max(target_ms_ / cost_ms, kLargestCut);
        // Cutting from the points really drawn matters on the first lean reading, when budget_ is
        // still unlimited. A 90 ms frame of 3,000,000 points against a 60 ms target leaves
        // 2,000,000; a 240 ms frame leaves half, not a quarter.
        const auto cut = static_cast<std::uint64_t>(static_cast<double>(std::min(budget_, points)) * share);
        budget_ = std::max(cut, kFloor);
    } else if (limited && cost_ms < 0.75 * target_ms_) {
        budget_ = static_cast<std::uint64_t>(static_cast<double>(budget_) * kGrowth);
    }
}

int next_frame_delay_ms(const FramePace& pace) {
    constexpr int kBusyStoreRetryMs = 16;
    constexpr int kProducerAheadDelayMs = 16;
    constexpr int kBulkDelayMs = 500;
    constexpr int kTrickleDelayMs = 100;
    constexpr double kLongestDelayMs = 1000.0;
    // The order of these checks decides: a busy store or a waiting producer gets the short pause
    // even when bulk is set or the last frame was slow.
    if (pace.store_busy) return kBusyStoreRetryMs;
    if (pace.producer_ahead) return kProducerAheadDelayMs;
    if (pace.bulk) return kBulkDelayMs;
    const double delay_ms = 2.0 * pace.frame_cost_ms;
    // Written as a negation so that a NaN cost also gets the usual pause. A cost of 70 ms waits
    // 140 ms, and one of 600 ms is held to 1000.
    if (!(delay_ms > kTrickleDelayMs)) return kTrickleDelayMs;
    return static_cast<int>(std::ceil(std::min(delay_ms, kLongestDelayMs)));
}

Eigen::Vector2f elevation_range(const SceneStatistics& s) {
    // Without points there is no mean to divide for, so the stored extremes are returned as they
    // are.
    if (s.count == 0) return {s.z_min, s.z_max};
    return spread_range(s.z_sum, s.z_sq_sum, static_cast<double>(s.count), 2.5, s.z_min, s.z_max);
}

ColourRanges automatic_colour_ranges(const SceneStatistics& s) {
    ColourRanges ranges;
    ranges.elevation = elevation_range(s);
    ranges.range = {s.range_min, s.range_max};
    ranges.age = {s.time_min, s.time_max};
    // With no points the intensity keeps its default of 0 to 1. Range and age use the full
    // extremes, not the spread around the mean.
    if (s.count > 0) {
        ranges.intensity = spread_range(s.intensity_sum, s.intensity_sq_sum, static_cast<double>(s.count),
                                        2.0, s.intensity_min, s.intensity_max);
    }
    return ranges;
}

ColourRanges fixed_colour_ranges(double low, double high) {
    ColourRanges ranges;
    const Eigen::Vector2f pair(static_cast<float>(low), static_cast<float>(high));
    ranges.elevation = ranges.range = ranges.age = pair;
    // Intensity is held as a fraction of 255, and reported_colour_range multiplies it back: a
    // fixed 51 to 204 is stored as 0.2 to 0.8 and shown as 51 to 204 again.
    ranges.intensity = pair / 255.0f;
    return ranges;
}

Eigen::Vector2d reported_colour_range(int colour_mode, const ColourRanges& ranges) {
    switch (colour_mode) {
    case 1:
        return ranges.elevation.cast<double>();
    case 2:
        return ranges.range.cast<double>();
    case 3:
        return ranges.age.cast<double>();
    case 4:
    case 5:
    case 6:
    case 7:
        // Zeros stand for modes that have no range to report.
        return Eigen::Vector2d::Zero();
    default:
        return ranges.intensity.cast<double>() * 255.0;
    }
}

std::optional<std::pair<Eigen::Vector3f, Eigen::Vector3f>> statistics_bounds(const SceneStatistics& s) {
    if (s.count == 0) return std::nullopt;
    const double n = static_cast<double>(s.count);
    const std::array<double, 3> sums{s.x_sum, s.y_sum, s.z_sum};
    const std::array<double, 3> squares{s.x_sq_sum, s.y_sq_sum, s.z_sq_sum};
    Eigen::Vector3f low, high;
    for (int axis = 0; axis < 3; ++axis) {
        const Eigen::Vector2f r =
            spread_range(sums[axis], squares[axis], n, 2.5, s.bounds_min[axis], s.bounds_max[axis]);
        low[axis] = r.x();
        high[axis] = r.y();
    }
    return std::make_pair(low, high);
}

std::optional<std::pair<Eigen::Vector3f, Eigen::Vector3f>> points_bounds(
    const std::vector<ScenePoint>& points) {
    if (points.empty()) return std::nullopt;
    // The corners start at opposite extremes so that the first point sets both. low must be
    // declared first, since high is made from it.
    Eigen::Vector3f low = Eigen::Vector3f::Constant(3.402823466e38f), high = -low;
    for (const ScenePoint& p : points) {
        const Eigen::Vector3f v(p.x, p.y, p.z);
        low = low.cwiseMin(v);
        high = high.cwiseMax(v);
    }
    return std::make_pair(low, high);
}

}  // namespace zavrin::desktop
