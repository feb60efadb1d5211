/*
 * Refines a LiDAR-to-camera transform by making point reflectivity and image brightness agree,
 * then probes around the result to see whether the scene fixes it. check_reflectivity_alignment
 * drives the work: it thins the points, computes the bin edges once and wraps appearance_score in
 * a function of a six-element offset from the start transform. The simplex stages and the probes
 * call that one function, so their scores can be compared. The verdict has to come last, because
 * it reads the sample count, convergence flag and final score already stored in the result. An
 * empty message marks a pass.
 */
#include "calibration/appearance_check.hpp"

#include "platform/text_numbers.hpp"

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>

namespace zavrin::desktop {

namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

// Counts the edges not above the value, so a value equal to an edge falls in the upper bin: with
// edges 10, 20, 30 and n = 4, 20 gives bin 2 and 35 gives bin 3. n must be at least 1, or n - 1
// wraps.
std::size_t bin_of(const std::vector<double>& edges, double value, std::uint64_t n) {
    const auto count =
        static_cast<std::uint64_t>(std::upper_bound(edges.begin(), edges.end(), value) - edges.begin());
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, n - 1));
}

double entropy(const std::vector<double>& counts, double total) {
    double h = 0.0;
    // Empty cells are skipped because 0 * log(0) is NaN; their contribution is zero in the limit.
    // Counts 2 and 2 with total 4 give ln 2, about 0.693.
    for (const double c : counts)
        if (c > 0.0) {
            const double p = c / total;
            h -= p * std::log(p);
        }
    return h;
}

struct Vertex {
    AppearanceOffset offset = AppearanceOffset::Zero();
    double score = 1.0;
};

// Downhill simplex over the six offset components. It keeps no vertices between stages, so each
// run_stage starts afresh around the centre it is given.
class Simplex {
public:
    Simplex(const std::function<double(const AppearanceOffset&)>& f, const AppearanceCheckConfig& config)
        : f_(f), config_(config) {}

    // One stage around the centre; returns whether it converged and adds its iterations.
    bool run_stage(const AppearanceOffset& centre, double scale, std::uint64_t& iterations, Vertex& best) {
        std::array<Vertex, 7> v;
        v[0] = {centre, f_(centre)};
        for (int j = 0; j < 6; ++j) {
            AppearanceOffset o = centre;
            // Components 0 to 2 step in radians and 3 to 5 in metres. A 1.5 degree step at scale
            // 0.5 moves a vertex by 0.75 degrees, about 0.0131 rad.
            o(j) +=
                (j < 3 ? config_.rotation_step_deg * kRadiansPerDegree : config_.translation_step_m) * scale;
            v[static_cast<std::size_t>(j + 1)] = {o, f_(o)};
        }
        bool converged = false;
        for (std::uint64_t it = 0; it < config_.max_iterations; ++it) {
            // step relies on this order: v[0] is the best vertex, v[5] the second worst and v[6]
            // the worst.
            std::sort(v.begin(), v.end(), [](const Vertex& a, const Vertex& b) { return a.score < b.score; });
            // Convergence looks at the spread of scores, not at the size of the simplex, so a
            // neighbourhood where the score is flat also ends the stage.
            if (std::abs(v[6].score - v[0].score) < config_.score_tolerance) {
                converged = true;
                break;
            }
            step(v);
            ++iterations;
        }
        // Searched again because a stage that ends at the iteration limit leaves the array
        // unsorted after its last step.
        best = *std::min_element(v.begin(), v.end(),
                                 [](const Vertex& a, const Vertex& b) { return a.score < b.score; });
        return converged;
    }

private:
    // Replaces the worst vertex with a better point on the line through the centroid of the other
    // six, or else shrinks the simplex. v[0] is never made worse, and the array needs sorting
    // again afterwards.
    void step(std::array<Vertex, 7>& v) {
        AppearanceOffset m = AppearanceOffset::Zero();
        for (int i = 0; i < 6; ++i) m += v[static_cast<std::size_t>(i)].offset;
        m /= 6.0;
        Vertex& worst = v[6];
        // Reflection of the worst vertex through the centroid. In one dimension with m = 2 and
        // worst = 5, r is -1, the expansion below gives -4 and the contraction 3.5.
        const AppearanceOffset r = m + (m - worst.offset);
        const double fr = f_(r);
        if (fr < v[0].score) {
            const AppearanceOffset e = m + 2.0 * (m - worst.offset);
            const double fe = f_(e);
            // The longer step is kept only when it beats the reflection; otherwise the reflection,
            // already a new best, is taken.
            worst = fr > fe ? Vertex{e, fe} : Vertex{r, fr};
        } else if (fr < v[5].score) {
            worst = {r, fr};
        } else {
            const AppearanceOffset q = m + 0.5 * (worst.offset - m);
            const double fq = f_(q);
            if (worst.score > fq) {
                worst = {q, fq};
            } else {
                // Nothing on the line helped, so the vertices move halfway towards v[0]. The loop
                // starts at 1 because v[0] is the fixed point and its score still holds.
                for (std::size_t i = 1; i < v.size(); ++i) {
                    v[i].offset = v[0].offset + 0.5 * (v[i].offset - v[0].offset);
                    v[i].score = f_(v[i].offset);
                }
            }
        }
    }

    // Held by reference, so the caller must pass a std::function that outlives the simplex; a bare
    // lambda would bind to a temporary that dies after construction.
    const std::function<double(const AppearanceOffset&)>& f_;
    const AppearanceCheckConfig& config_;
};

// Keeps evenly spaced points. The stride rounds down, so the cap is a target: 150000 points with a
// cap of 60000 give stride 2 and 75000 kept. A cap of 0 keeps all, and the floor of 1 stops a zero
// stride from looping for ever.
std::vector<CapturePoint> thin_for_appearance(std::span<const CapturePoint> points, std::uint64_t cap) {
    const std::size_t stride = cap == 0 ? 1 : std::max<std::size_t>(1, points.size() / cap);
    std::vector<CapturePoint> kept;
    for (std::size_t i = 0; i < points.size(); i += stride) kept.push_back(points[i]);
    return kept;
}

// Scores six displaced offsets, both signs on three axes, and returns the lowest, so the direction
// that the scene constrains least decides the outcome.
double lowest_probe(const std::function<double(const AppearanceOffset&)>& f, const AppearanceOffset& c,
                    const std::function<void(AppearanceOffset&, int, double)>& move) {
    double lowest = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis)
        for (const double sign : {-1.0, 1.0}) {
            AppearanceOffset o = c;
            move(o, axis, sign);
            lowest = std::min(lowest, f(o));
        }
    return lowest;
}

// Returns the first reason for refusal, or an empty string, and fills in the rises of r on the
// way. Rises not reached stay at 0. f and c must be the ones that produced r.final_score.
std::string verdict(AppearanceCheckResult& r, const AppearanceCheckConfig& config,
                    const std::function<double(const AppearanceOffset&)>& f, const AppearanceOffset& c) {
    // Tested first because appearance_score returns a constant 1 below min_points, which would
    // make the probes meaningless.
    if (r.samples_in_image < config.min_points)
        return "only " + std::to_string(r.samples_in_image) +
               " LiDAR points land inside the camera image (need " + std::to_string(config.min_points) +
               ") -- the two sensors are probably not looking at the same place, so check the mount preset";
    if (!r.converged)
        return "the calibration optimization did not converge before its iteration limit -- check the mount "
               "preset "
               "and ruler offset, then record a scene with more distinct surfaces";
    // With a final score of 0.970 and a lowest probe of 0.971 the rise is 0.001, short of the
    // default 0.002. A negative rise means a probe scored better than the refined transform.
    r.rotation_rise = lowest_probe(f, c,
                                   [&](AppearanceOffset& o, int a, double s) {
                                       o(a) += s * config.rotation_probe_deg * kRadiansPerDegree;
                                   }) -
                      r.final_score;
    if (!config.rotation_only)
        r.translation_rise = lowest_probe(f, c,
                                          [&](AppearanceOffset& o, int a, double s) {
                                              o(3 + a) += s * config.translation_probe_m;
                                          }) -
                             r.final_score;
    r.coupled_rise = lowest_probe(f, c,
                                  [&](AppearanceOffset& o, int a, double s) {
                                      o(a) += s * config.coupled_probe_deg * kRadiansPerDegree;
                                      // Pairs rotation about x with translation along y, y with z,
                                      // and z with x, under one sign. With rotation_only the
                                      // translation part has no effect.
                                      o(3 + (a + 1) % 3) += s * config.coupled_probe_m;
                                  }) -
                     r.final_score;
    // The negated comparison makes a NaN rise fail too; the two later tests use the same form.
    if (!(r.rotation_rise >= config.min_rotation_score_drop))
        return "the alignment is not pinned down by rotation: turning the camera " +
               std::to_string(static_cast<long long>(config.rotation_probe_deg)) +
               " degrees barely changes how well the LiDAR's reflectivity matches the image. Record "
               "somewhere with "
               "more variation in surface brightness -- posters, doorways, equipment, markings on the floor "
               "-- rather "
               "than plain painted walls.";
    if (!config.rotation_only && !(r.translation_rise >= config.min_translation_score_drop))
        return "the alignment is not pinned down by translation: moving the camera by " +
               platform::format_fixed(config.translation_probe_m * 100.0, 6) +
               " cm barely changes the score. Record objects at several distances, not one flat surface.";
    if (!(r.coupled_rise >= config.min_coupled_score_drop))
        return "the alignment has a coupled rotation/translation ambiguity. Record a wider scene with near "
               "and far "
               "textured objects before accepting this calibration.";
    return {};
}

}  // namespace

std::vector<double> quantile_edges(std::vector<double> values, std::uint64_t n) {
    if (values.empty() || n <= 1) return {};
    std::sort(values.begin(), values.end());
    std::vector<double> edges;
    const std::uint64_t m = values.size();
    // Eight values and n = 4 pick sorted indices 1, 3 and 5. Repeated values can yield equal
    // edges, which leave the bin between them empty.
    for (std::uint64_t i = 1; i < n; ++i) edges.push_back(values[static_cast<std::size_t>((m - 1) * i / n)]);
    return edges;
}

float point_reflectivity(const CapturePoint& point, ReflectivityModel model) {
    if (model != ReflectivityModel::range_compensated) return point.reflectivity;
    const double range = std::sqrt(point.x * point.x + point.y * point.y + point.z * point.z);
    // Multiplies by squared range: reflectivity 10 at 3 m becomes 90. Within 1 mm of the origin
    // the raw value is kept, as scaling would drive it to almost nothing.
    return range > 0.001 ? static_cast<float>(point.reflectivity * range * range) : point.reflectivity;
}

RigidTransform perturb_transform(const RigidTransform& transform, const AppearanceOffset& offset,
                                 bool rotation_only) {
    const Eigen::Vector3d w = offset.head<3>();
    const double angle = w.norm();
    // Below this angle w / angle is ill-defined or 0 / 0, so the first-order quaternion is used,
    // which also covers the zero offset.
    const Eigen::Quaterniond q = angle < 1e-12 ? Eigen::Quaterniond(1.0, w.x() / 2, w.y() / 2, w.z() / 2)
                                               : Eigen::Quaterniond(Eigen::AngleAxisd(angle, w / angle));
    RigidTransform moved = transform;
    moved.linear() = q.toRotationMatrix() * transform.linear();
    if (!rotation_only) moved.translation() = transform.translation() + offset.tail<3>();
    return moved;
}

// Edges come from the whole set of points and pixels, not from those that project, so they stay
// fixed while the transform varies. Empty edges make appearance_score return 1.
AppearanceBinEdges appearance_bin_edges(std::span<const CapturePoint> points, const camera::LumaImage& image,
                                        const AppearanceCheckConfig& config) {
    if (points.empty() || image.values.empty() || config.histogram_bins <= 1) return {};
    std::vector<double> reflectivity;
    reflectivity.reserve(points.size());
    for (const auto& p : points) reflectivity.push_back(point_reflectivity(p, config.reflectivity_model));
    return {quantile_edges(std::move(reflectivity), config.histogram_bins),
            quantile_edges({image.values.begin(), image.values.end()}, config.histogram_bins)};
}

double appearance_score(std::span<const CapturePoint> points, const camera::LumaImage& image,
                        const camera::CameraModel& camera, const RigidTransform& transform,
                        const AppearanceCheckConfig& config, const AppearanceBinEdges& edges,
                        std::uint64_t* samples) {
    // Cleared up front so that each early return reports zero samples.
    if (samples) *samples = 0;
    const std::uint64_t n = config.histogram_bins;
    if (points.empty() || image.values.empty() || n <= 1 || edges.reflectivity.empty() ||
        edges.luminance.empty() ||
        (edges.reflectivity.size() >= 2 && !(edges.reflectivity.front() < edges.reflectivity.back())))
        return 1.0;
    const std::size_t w = camera.intrinsics.width;
    const std::size_t pixels = w * camera.intrinsics.height;
    if (image.values.size() < pixels) return 1.0;  // the frame is not the camera's size
    // A depth buffer keeps the nearest point per pixel; otherwise a hidden background point would
    // pair its reflectivity with the brightness of the surface in front.
    std::vector<double> depth(pixels, std::numeric_limits<double>::infinity());
    std::vector<std::int64_t> owner(pixels, -1);
    std::vector<Eigen::Vector2d> where(pixels);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Eigen::Vector3d p_c = transform * Eigen::Vector3d(points[i].x, points[i].y, points[i].z);
        const auto pixel = camera.project(p_c);
        if (!pixel || !camera.in_image(*pixel, 0)) continue;
        // Nothing checks the index afterwards, so this relies on in_image having refused pixels
        // outside the width and height.
        const std::size_t index = static_cast<std::size_t>(std::floor(pixel->y())) * w +
                                  static_cast<std::size_t>(std::floor(pixel->x()));
        if (p_c.z() < depth[index]) {
            depth[index] = p_c.z();
            owner[index] = static_cast<std::int64_t>(i);
            where[index] = *pixel;
        }
    }
    std::vector<double> joint(static_cast<std::size_t>(n * n), 0.0);
    std::uint64_t count = 0;
    for (std::size_t index = 0; index < pixels; ++index) {
        if (owner[index] < 0) continue;
        const double luminance = camera::bilinear_sample_double(image, where[index].x(), where[index].y());
        const std::size_t l = bin_of(edges.luminance, luminance, n);
        const std::size_t r = bin_of(
            edges.reflectivity,
            point_reflectivity(points[static_cast<std::size_t>(owner[index])], config.reflectivity_model), n);
        // Rows are reflectivity bins and columns luminance bins: r = 2, l = 5 with 16 bins is cell
        // 37.
        joint[r * n + l] += 1.0;
        ++count;
    }
    // Written before the minimum is tested, so the caller learns the real count even when the
    // score falls back to 1.
    if (samples) *samples = count;
    if (count < config.min_points || count == 0) return 1.0;
    std::vector<double> rows(n, 0.0), cols(n, 0.0);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t l = 0; l < n; ++l) {
            rows[r] += joint[r * n + l];
            cols[l] += joint[r * n + l];
        }
    const double total = static_cast<double>(count);
    const double h = entropy(joint, total);
    // All samples in one cell give zero joint entropy, and the division below would fail.
    if (!(h > 0.0)) return 1.0;
    // The inner bracket is the mutual information. Two equally filled bins that match one to one
    // give (ln 2 - ln 2) / ln 2 = 0; four equal cells give 2 ln 2 with nothing shared, so 1.
    const double score = (h - (entropy(rows, total) + entropy(cols, total) - h)) / h;
    return std::clamp(score, 0.0, 1.0);
}

AppearanceCheckResult check_reflectivity_alignment(std::span<const CapturePoint> points,
                                                   const camera::LumaImage& image,
                                                   const camera::CameraModel& camera,
                                                   const RigidTransform& start,
                                                   const AppearanceCheckConfig& config) {
    AppearanceCheckResult result;
    result.camera_from_lidar = start;
    if (points.empty()) {
        result.message = "this capture has no LiDAR points";
        return result;
    }
    if (image.values.empty()) {
        result.message = "the chosen camera frame could not be read";
        return result;
    }
    // Needs the empty check above, since both iterators are dereferenced.
    const auto [low, high] =
        std::minmax_element(points.begin(), points.end(),
                            [](const auto& a, const auto& b) { return a.reflectivity < b.reflectivity; });
    if (!(high->reflectivity > low->reflectivity)) {
        result.message =
            "this LiDAR reported the same reflectivity for every point, so there is no appearance to match "
            "against "
            "the camera. Check the driver is passing reflectivity through; without it this calibration "
            "method cannot "
            "work on this sensor.";
        return result;
    }
    const std::vector<CapturePoint> thinned = thin_for_appearance(points, config.max_points);
    const AppearanceBinEdges edges = appearance_bin_edges(thinned, image, config);
    const std::function<double(const AppearanceOffset&)> f = [&](const AppearanceOffset& o) {
        return appearance_score(thinned, image, camera, perturb_transform(start, o, config.rotation_only),
                                config, edges);
    };
    AppearanceOffset centre = AppearanceOffset::Zero();
    result.initial_score = f(centre);
    double best = result.initial_score;
    Simplex simplex(f, config);
    // The bound is inclusive: max_halvings = 3 runs four stages, with rotation steps of 1.5, 0.75,
    // 0.375 and 0.1875 degrees at the defaults. converged keeps the outcome of the last stage
    // only.
    for (std::uint64_t stage = 0; stage <= config.max_halvings; ++stage) {
        Vertex lowest;
        result.converged =
            simplex.run_stage(centre, std::pow(0.5, static_cast<double>(stage)), result.iterations, lowest);
        // A stage moves the centre only on strict improvement, so the final score never exceeds
        // the initial one. Offsets stay relative to start rather than being composed.
        if (lowest.score < best) {
            centre = lowest.offset;
            best = lowest.score;
        }
    }
    result.camera_from_lidar = perturb_transform(start, centre, config.rotation_only);
    result.final_score = best;
    // Run once more only for the sample count; the score is already in best.
    appearance_score(thinned, image, camera, result.camera_from_lidar, config, edges,
                     &result.samples_in_image);
    result.message = verdict(result, config, f, centre);
    result.passed = result.message.empty();
    return result;
}

}  // namespace zavrin::desktop
