#include "calibration_runs/time_offset_search.hpp"

#include "platform/usable_cpus.hpp"

#include <Eigen/Geometry>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace zavrin::desktop {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Accumulator {
    double sum = 0.0;
    double sum_squares = 0.0;
    std::uint64_t count = 0;
};

struct Observation {
    std::size_t point = 0;
    std::size_t cell = 0;
    double depth = 0.0;
    double grey = 0.0;
};

struct Evaluation {
    double offset_s = 0.0;
    double score = kInfinity;
    std::uint64_t frames_used = 0;
    std::uint64_t points_used = 0;
};

// What a frame adds to the point accumulators at one offset; false when it adds nothing.
struct FrameScratch {
    std::vector<double> cells;
    std::vector<Observation> observations;
};

bool observe_frame(const TimeOffsetFrame& frame, const Eigen::Matrix4d& camera_from_map,
                   std::span<const Eigen::Vector3d> points, const camera::CameraModel& camera,
                   const TimeOffsetOptions& options, std::int64_t cell_px, std::int64_t columns,
                   FrameScratch& scratch, std::vector<Accumulator>& accumulators) {
    std::fill(scratch.cells.begin(), scratch.cells.end(), kInfinity);
    scratch.observations.clear();
    const GreyImageView view{frame.width, frame.height, frame.grey.data()};
    const Eigen::Matrix3d rotation = camera_from_map.topLeftCorner<3, 3>();
    const Eigen::Vector3d translation = camera_from_map.topRightCorner<3, 1>();
    const double max_u = frame.width - 3.0;
    const double max_v = frame.height - 3.0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Eigen::Vector3d p = rotation * points[k] + translation;
        const double z = p.z();
        if (!(z > 0.0 && z <= options.max_depth_m)) {
            continue;
        }
        const std::optional<Eigen::Vector2d> pixel = camera.project(p);
        if (!pixel) {
            continue;
        }
        const double u = pixel->x();
        const double v = pixel->y();
        if (!(u >= 1.0 && v >= 1.0 && u <= max_u && v <= max_v)) {
            continue;
        }
        const std::int64_t cell = std::int64_t(v) / cell_px * columns + std::int64_t(u) / cell_px;
        if (cell < 0 || std::size_t(cell) >= scratch.cells.size()) {
            continue;
        }
        scratch.cells[std::size_t(cell)] = std::min(scratch.cells[std::size_t(cell)], z);
        scratch.observations.push_back({k, std::size_t(cell), z, double(view.sample(u, v))});
    }
    const double hidden_factor = 1.0 + options.occlusion_tolerance;
    std::uint64_t visible = 0;
    double grey_sum = 0.0;
    for (const Observation& o : scratch.observations) {
        if (!(o.depth > hidden_factor * scratch.cells[o.cell])) {
            ++visible;
            grey_sum += o.grey;
        }
    }
    if (visible == 0 || !(grey_sum > 0.0)) {
        return false;
    }
    const double normaliser = double(visible) / grey_sum;
    for (const Observation& o : scratch.observations) {
        if (!(o.depth > hidden_factor * scratch.cells[o.cell])) {
            const double q = o.grey * normaliser;
            Accumulator& a = accumulators[o.point];
            a.sum += q;
            a.sum_squares += q * q;
            ++a.count;
        }
    }
    return true;
}

std::vector<Evaluation> evaluate_offsets(const std::vector<double>& offsets,
                                         std::span<const StampedPose> trajectory,
                                         std::span<const Eigen::Vector3d> points,
                                         std::span<const TimeOffsetFrame> frames,
                                         const camera::CameraModel& camera,
                                         const Eigen::Matrix4d& body_from_camera,
                                         const TimeOffsetOptions& options) {
    std::vector<Evaluation> results(offsets.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < offsets.size();) {
            Evaluation& e = results[i];
            e.offset_s = offsets[i];
            e.score = offset_consistency(trajectory, points, frames, camera, body_from_camera, options,
                                         offsets[i], e.frames_used, e.points_used);
        }
    };
    const std::size_t workers = std::min<std::size_t>(platform::usable_cpu_count(), offsets.size());
    std::vector<std::jthread> threads;
    for (std::size_t w = 1; w < workers; ++w) {
        threads.emplace_back(work);
    }
    work();
    return results;
}

// Index of the smallest score; the first of equal ones; none when no score is finite.
std::optional<std::size_t> best_of(const std::vector<Evaluation>& evaluations) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < evaluations.size(); ++i) {
        if (std::isfinite(evaluations[i].score) &&
            (!best || evaluations[i].score < evaluations[*best].score)) {
            best = i;
        }
    }
    return best;
}

double refined_offset(const std::vector<Evaluation>& fine, double fine_step_s) {
    const std::size_t best = best_of(fine).value_or(0);
    if (best == 0 || best + 1 >= fine.size()) {
        return fine[best].offset_s;
    }
    const double s_minus = fine[best - 1].score;
    const double s0 = fine[best].score;
    const double s_plus = fine[best + 1].score;
    const double d = s_minus - 2.0 * s0 + s_plus;
    if (!(d > 0.0)) {
        return fine[best].offset_s;
    }
    return fine[best].offset_s + (s_minus - s_plus) * (fine_step_s / 2.0) / d;
}

}  // namespace

float GreyImageView::sample(double x, double y) const {
    const std::int32_t x0 = std::clamp<std::int32_t>(std::int32_t(std::floor(x)), 0, std::max(width - 2, 0));
    const std::int32_t y0 = std::clamp<std::int32_t>(std::int32_t(std::floor(y)), 0, std::max(height - 2, 0));
    const float fx = float(x - x0);
    const float fy = float(y - y0);
    const std::int32_t x1 = std::min(x0 + 1, width - 1);
    const std::int32_t y1 = std::min(y0 + 1, height - 1);
    const auto at = [this](std::int32_t c, std::int32_t r) {
        return levels[std::size_t(r) * std::size_t(width) + c];
    };
    return (1 - fy) * (1 - fx) * at(x0, y0) + (1 - fy) * fx * at(x1, y0) + fy * (1 - fx) * at(x0, y1) +
           fy * fx * at(x1, y1);
}

bool interpolate_pose(std::span<const StampedPose> trajectory, std::uint64_t time, Eigen::Matrix4d& pose) {
    if (trajectory.size() < 2 || time < trajectory.front().time || time > trajectory.back().time) {
        return false;
    }
    const auto after = std::lower_bound(trajectory.begin(), trajectory.end(), time,
                                        [](const StampedPose& p, std::uint64_t t) { return p.time < t; });
    if (after == trajectory.begin()) {
        pose = after->pose;
        return true;
    }
    const StampedPose& a = *(after - 1);
    const StampedPose& b = *after;
    const double x = b.time > a.time ? double(time - a.time) / double(b.time - a.time) : 0.0;
    const Eigen::Quaterniond qa(Eigen::Matrix3d(a.pose.topLeftCorner<3, 3>()));
    Eigen::Quaterniond qb(Eigen::Matrix3d(b.pose.topLeftCorner<3, 3>()));
    double cosine = qa.coeffs().dot(qb.coeffs());
    if (cosine < 0.0) {
        qb.coeffs() = -qb.coeffs();
        cosine = -cosine;
    }
    double wa = 1.0 - x;
    double wb = x;
    if (cosine < 1.0 - std::ldexp(1.0, -52)) {
        const double angle = std::acos(std::min(cosine, 1.0));
        const double sine = std::sin(angle);
        wa = std::sin((1.0 - x) * angle) / sine;
        wb = std::sin(x * angle) / sine;
    }
    Eigen::Quaterniond q;
    q.coeffs() = wa * qa.coeffs() + wb * qb.coeffs();
    pose = Eigen::Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() = q.normalized().toRotationMatrix();
    pose.topRightCorner<3, 1>() =
        (1.0 - x) * a.pose.topRightCorner<3, 1>() + x * b.pose.topRightCorner<3, 1>();
    return true;
}

double offset_consistency(std::span<const StampedPose> trajectory, std::span<const Eigen::Vector3d> points,
                          std::span<const TimeOffsetFrame> frames, const camera::CameraModel& camera,
                          const Eigen::Matrix4d& body_from_camera, const TimeOffsetOptions& options,
                          double offset_s, std::uint64_t& frames_used, std::uint64_t& points_used) {
    frames_used = 0;
    points_used = 0;
    const std::int64_t cell_px = options.cell_px < 2 ? 1 : options.cell_px;
    const std::int64_t columns = (std::int64_t(camera.intrinsics.width) + cell_px - 1) / cell_px;
    const std::int64_t rows = (std::int64_t(camera.intrinsics.height) + cell_px - 1) / cell_px;
    std::vector<Accumulator> accumulators(points.size());
    FrameScratch scratch;
    scratch.cells.resize(std::size_t(columns * rows));
    const std::int64_t shift = std::llround(offset_s * 1e9);
    for (const TimeOffsetFrame& frame : frames) {
        const std::int64_t t = frame.time + shift;
        Eigen::Matrix4d pose;
        if (t < 1 ||
            frame.grey.size() <
                std::size_t(std::max(frame.width, 0)) * std::size_t(std::max(frame.height, 0)) ||
            !interpolate_pose(trajectory, std::uint64_t(t), pose)) {
            continue;
        }
        const Eigen::Matrix4d map_from_camera = pose * body_from_camera;
        Eigen::Matrix4d camera_from_map = Eigen::Matrix4d::Identity();
        camera_from_map.topLeftCorner<3, 3>() = map_from_camera.topLeftCorner<3, 3>().transpose();
        camera_from_map.topRightCorner<3, 1>() =
            -camera_from_map.topLeftCorner<3, 3>() * map_from_camera.topRightCorner<3, 1>();
        if (observe_frame(frame, camera_from_map, points, camera, options, cell_px, columns, scratch,
                          accumulators)) {
            ++frames_used;
        }
    }
    double pooled = 0.0;
    double degrees = 0.0;
    for (const Accumulator& a : accumulators) {
        if (a.count >= 2) {
            ++points_used;
            pooled += a.sum_squares - a.sum * a.sum / double(a.count);
            degrees += double(a.count - 1);
        }
    }
    return degrees > 0.0 ? pooled / degrees : kInfinity;
}

TimeOffsetMeasurement measure_time_offset(std::span<const StampedPose> trajectory,
                                          std::span<const Eigen::Vector3d> points,
                                          std::span<const TimeOffsetFrame> frames,
                                          const camera::CameraModel& camera,
                                          const Eigen::Matrix4d& body_from_camera,
                                          const TimeOffsetOptions& options) {
    TimeOffsetMeasurement result;
    if (trajectory.size() < 2 || points.empty() || frames.size() < 2 || !(options.coarse_step_s > 0.0) ||
        !(options.fine_step_s > 0.0)) {
        result.reason = "needs a trajectory, a map and at least two camera frames";
        return result;
    }
    const auto evaluate = [&](const std::vector<double>& offsets) {
        return evaluate_offsets(offsets, trajectory, points, frames, camera, body_from_camera, options);
    };
    const std::int64_t n = std::int64_t(std::floor(options.search_half_range_s / options.coarse_step_s));
    std::vector<double> coarse_offsets;
    for (std::int64_t i = -n; i <= n; ++i) {
        coarse_offsets.push_back(double(i) * options.coarse_step_s);
    }
    const std::vector<Evaluation> coarse = evaluate(coarse_offsets);
    std::vector<double> finite;
    for (const Evaluation& e : coarse) {
        result.curve.emplace_back(e.offset_s, e.score);
        if (std::isfinite(e.score)) {
            finite.push_back(e.score);
        }
    }
    result.consistency_at_zero = coarse[std::size_t(n)].score;
    const std::optional<std::size_t> best = best_of(coarse);
    if (finite.size() < 3 || !best) {
        result.reason = "no camera frame overlapped the trajectory with visible map points";
        return result;
    }
    const double best_coarse = coarse[*best].offset_s;
    const double best_score = coarse[*best].score;
    std::sort(finite.begin(), finite.end());
    result.contrast = best_score > 0.0 ? finite[finite.size() / 2] / best_score - 1.0 : 0.0;

    const std::int64_t m = std::int64_t(std::ceil(options.coarse_step_s / options.fine_step_s));
    std::vector<double> fine_offsets;
    for (std::int64_t j = -m; j <= m; ++j) {
        fine_offsets.push_back(best_coarse + double(j) * options.fine_step_s);
    }
    const std::vector<Evaluation> fine = evaluate(fine_offsets);
    for (const Evaluation& e : fine) {
        result.curve.emplace_back(e.offset_s, e.score);
    }
    const double refined = refined_offset(fine, options.fine_step_s);
    const Evaluation last = evaluate({refined}).front();
    result.curve.emplace_back(last.offset_s, last.score);
    std::stable_sort(result.curve.begin(), result.curve.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    result.offset_s = refined;
    result.consistency_at_offset = last.score;
    result.frames_used = last.frames_used;
    result.points_used = last.points_used;

    if (result.points_used < options.min_points) {
        result.reason = "too few map points were seen in two or more frames";
    } else if (std::abs(best_coarse) >= double(n) * options.coarse_step_s) {
        result.reason = "the best offset lies at the edge of the search range; widen the search";
    } else if (result.contrast < options.min_contrast) {
        result.reason = "the recording did not constrain the offset; record with more rotation";
    } else {
        result.ok = true;
    }
    return result;
}

}  // namespace zavrin::desktop
