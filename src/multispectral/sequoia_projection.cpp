/*
 * Averages band radiance onto map points by projecting the points into each still.
 * run_sequoia_jobs sets up the band slots, a spatial hash and one SharedRun, then its own thread
 * and the helpers draw capture indices from an atomic counter. project_capture works without the
 * lock: it finds the pose, collects candidate points with a coarse depth image, drops the hidden
 * ones and samples the radiance plane. Outcomes wait in pending until merge_ready adds them under
 * the mutex in capture order. The means are formed after the threads have been joined.
 */
#include "multispectral/sequoia_projection.hpp"

#include "platform/text_numbers.hpp"
#include "platform/usable_cpus.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <thread>
#include <unordered_map>

namespace zavrin::camera {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kHashCell = 10.0;
constexpr std::uint16_t kSaturated = std::numeric_limits<std::uint16_t>::max();

// Floor, not truncation, keeps cells equally wide on both sides of zero: 25.0 falls in cell 2 and
// -3.0 in cell -1, where a plain cast would put -3.0 into cell 0.
std::int64_t cell_of(double coordinate) {
    return static_cast<std::int64_t>(std::floor(coordinate / kHashCell));
}

// Packs three cell numbers into 21 bits each, so -1 becomes 2097151. Cells 2097152 apart on an
// axis share a key; find_candidates tests the true distance of each point, so such a match lets no
// far point through.
std::uint64_t cell_key(std::int64_t x, std::int64_t y, std::int64_t z) {
    constexpr std::uint64_t kMask = (std::uint64_t{1} << 21) - 1;
    return ((std::uint64_t(z) & kMask) << 42) | ((std::uint64_t(y) & kMask) << 21) |
           (std::uint64_t(x) & kMask);
}

// Point indices grouped by 10 m cell, each cell's indices in input order, in one array.
class SpatialHash {
public:
    // Counts the points per cell, then places each index. Both halves of a range start at the
    // cell's offset, and the second serves as write cursor until it ends one past the last index.
    // Cells of 3 and 2 points begin as (0,0) and (3,3) and finish as (0,3) and (3,5). The number
    // of points must fit in 32 bits.
    explicit SpatialHash(std::span<const Eigen::Vector3d> points) {
        std::unordered_map<std::uint64_t, std::uint32_t> counts;
        for (const auto& p : points) ++counts[key_of(p)];
        std::uint32_t offset = 0;
        ranges_.reserve(counts.size());
        for (const auto& [key, count] : counts) {
            ranges_[key] = {offset, offset};
            offset += count;
        }
        indices_.resize(points.size());
        for (std::uint32_t i = 0; i < points.size(); ++i) indices_[ranges_[key_of(points[i])].second++] = i;
    }

    std::span<const std::uint32_t> cell(std::int64_t x, std::int64_t y, std::int64_t z) const {
        const auto it = ranges_.find(cell_key(x, y, z));
        if (it == ranges_.end()) return {};
        return std::span<const std::uint32_t>(indices_).subspan(it->second.first,
                                                                it->second.second - it->second.first);
    }

private:
    static std::uint64_t key_of(const Eigen::Vector3d& p) {
        return cell_key(cell_of(p.x()), cell_of(p.y()), cell_of(p.z()));
    }

    std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> ranges_;
    std::vector<std::uint32_t> indices_;
};

struct Sample {
    std::uint32_t point;
    std::uint32_t slot;
    float value;
};

struct CaptureOutcome {
    std::vector<Sample> samples;
    std::string message;
    bool normalised = true;
};

struct Candidate {
    std::uint32_t point;
    std::uint32_t depth_cell;
    float u;
    float v;
    float d;
};

// State shared by the workers. merge changes result, sums and counts while the mutex is held, and
// pending and next_to_merge are under it too. band_names is complete before the first thread
// starts, so project_capture reads it unlocked. run_sequoia_jobs initialises this as an aggregate,
// so the field order matters there.
struct SharedRun {
    std::span<const SequoiaCapture> captures;
    std::span<const Eigen::Vector3d> points;
    std::span<const TrajectorySample> trajectory;
    const SequoiaClock& clock;
    const SequoiaProjectionOptions& options;
    const SequoiaProgress& progress;
    const SpatialHash& hash;
    SequoiaProjection& result;
    std::vector<std::vector<double>> sums;
    std::vector<std::vector<std::uint16_t>> counts;
    std::atomic<std::uint64_t> next_capture{0};
    std::atomic<std::uint64_t> captures_done{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    // Finished captures wait here until every earlier one is merged, so sums add up in capture
    // order and messages come out in capture order whatever the workers' timing.
    std::map<std::uint64_t, CaptureOutcome> pending;
    std::uint64_t next_to_merge = 0;
};

std::uint32_t slot_of(const std::vector<std::string>& names, const std::string& name) {
    return static_cast<std::uint32_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// The cosine of an angle from the optical axis beyond which no point can land in the image, or
// nothing when the lens does not allow the bound. The image lies within the disc of radius R
// (its corner farthest from the principal point, in the distorted plane), and where the radius
// polynomial rises on [0, 1] every angle past the one it reaches R at lands outside that disc.
// Testing the cosine first spares the arc tangent of the many points of the search cube that
// lie outside the field of view; the points it passes are projected exactly as before.
std::optional<double> field_cone_cos(const SequoiaLens& lens) {
    const auto [c, d, e, f] = lens.affine;
    // Plain names, not a structured binding: clang 14 cannot capture bindings in the lambdas below.
    const double p0 = lens.polynomial[0], p1 = lens.polynomial[1], p2 = lens.polynomial[2],
                 p3 = lens.polynomial[3];
    const double det = c * f - d * e;
    double radius = 0.0;
    for (const double u : {0.0, double(lens.width)}) {
        for (const double v : {0.0, double(lens.height)}) {
            const double xd = (f * (u - lens.cx) - d * (v - lens.cy)) / det;
            const double yd = (c * (v - lens.cy) - e * (u - lens.cx)) / det;
            radius = std::max(radius, std::hypot(xd, yd));
        }
    }
    // t is the angle from the axis divided by 90 degrees, so t = 1 is a direction square to it.
    const auto rho = [&](double t) { return ((p3 * t + p2) * t + p1) * t + p0; };
    const auto slope = [&](double t) { return p1 + 2.0 * p2 * t + 3.0 * p3 * t * t; };
    bool rising = slope(0.0) > 0.0 && slope(1.0) > 0.0;
    // The slope is quadratic in t, so its smallest value on [0, 1] is at an end or at the vertex.
    // With p3 = 0 it is linear and the two ends suffice.
    if (p3 != 0.0) {
        const double vertex = -p2 / (3.0 * p3);
        if (vertex > 0.0 && vertex < 1.0) rising = rising && slope(vertex) > 0.0;
    }
    // Bisection needs the radius to lie between rho(0) and rho(1). The negated comparisons also
    // turn NaN away, which leaves the lens without a bound.
    if (!rising || !(p0 <= radius) || !(rho(1.0) > radius)) return std::nullopt;
    // Keeps rho(low) <= radius < rho(high). For the polynomial (0, 1, 0, 0) and a radius of 0.5
    // both close in on 0.5, an angle of 45 degrees, and the cosine returned is about 0.7071.
    double low = 0.0;
    double high = 1.0;
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (low + high);
        (rho(mid) <= radius ? low : high) = mid;
    }
    // The upper bound plus a small margin widens the cone slightly, so that rounding does not cut
    // off points at the image's corner.
    return std::cos(std::min(high + 1e-9, 1.0) * std::numbers::pi / 2.0);
}

// Projects the points around the camera and records the nearest distance in each block of cell_px
// by cell_px pixels. depth is the caller's buffer, reused between bands and reset here. It is
// final only after the whole loop, as a nearer point can turn up later, so the caller tests for
// occlusion.
std::vector<Candidate> find_candidates(const SharedRun& run, const SequoiaBand& band,
                                       const Eigen::Isometry3d& band_from_world,
                                       const Eigen::Vector3d& centre, std::vector<float>& depth,
                                       std::int32_t cell_px) {
    const std::int32_t columns = (static_cast<std::int32_t>(band.width) + cell_px - 1) / cell_px;
    const std::int32_t rows = (static_cast<std::int32_t>(band.height) + cell_px - 1) / cell_px;
    depth.assign(std::size_t(columns) * rows, std::numeric_limits<float>::infinity());
    const double range = run.options.max_range_m;
    std::vector<Candidate> candidates;
    const double cone_cos = field_cone_cos(band.lens).value_or(-2.0);
    const Eigen::Vector3d low = (centre.array() - range).matrix();
    const Eigen::Vector3d high = (centre.array() + range).matrix();
    // Visits the cells touched by the cube around the range sphere. A centre at 0 with a range of
    // 60 gives cells -6 to 6, 13 per axis.
    for (std::int64_t x = cell_of(low.x()); x <= cell_of(high.x()); ++x) {
        for (std::int64_t y = cell_of(low.y()); y <= cell_of(high.y()); ++y) {
            for (std::int64_t z = cell_of(low.z()); z <= cell_of(high.z()); ++z) {
                for (const std::uint32_t index : run.hash.cell(x, y, z)) {
                    const Eigen::Vector3d q = band_from_world * run.points[index];
                    const double d = q.norm();
                    // q.z() / d is the cosine of the angle from the axis; a cone_cos of -2 rejects
                    // nothing. The first two tests are negated so that NaN is rejected too.
                    if (!(d <= range) || !(q.z() > 0.0) || q.z() < cone_cos * d) continue;
                    const auto pixel = band.lens.project(q);
                    if (!pixel) continue;
                    // Pixel (10.7, 5.2) with 4-pixel cells and 320 columns is in cell 1 * 320 + 2
                    // = 322.
                    const auto cell = std::uint32_t(std::int32_t(std::floor(pixel->y())) / cell_px * columns +
                                                    std::int32_t(std::floor(pixel->x())) / cell_px);
                    depth[cell] = std::min(depth[cell], static_cast<float>(d));
                    candidates.push_back({index, cell, float(pixel->x()), float(pixel->y()), float(d)});
                }
            }
        }
    }
    return candidates;
}

// Runs without the lock and touches run.result only to read band_names. A band that cannot be used
// is left out while the others go on, and its message replaces any earlier one of this capture.
CaptureOutcome project_capture(const SharedRun& run, const SequoiaCapture& capture) {
    CaptureOutcome outcome;
    std::deque<SequoiaBand> loaded;
    std::vector<float> depth;
    const std::int32_t cell_px = std::max(run.options.depth_cell_px, 1);
    for (const auto& band : capture.bands) {
        const std::uint32_t slot = slot_of(run.result.band_names, band.band_name);
        if (!band.lens.valid() || !band.capture_time_us || !band.sensor_model) {
            outcome.message =
                capture.capture_id + " " + band.band_name + ": no lens, time or sensor model in the file";
            continue;
        }
        const double t = run.clock.scan_seconds(*band.capture_time_us);
        const auto pose = trajectory_pose_at(run.trajectory, t, run.options.max_pose_gap_s);
        if (!pose) {
            outcome.message = capture.capture_id + " " + band.band_name + ": at " +
                              platform::format_fixed(t, 2) +
                              " s the trajectory has no pose (outside the scan or a gap)";
            continue;
        }
        const bool has_irradiance = band.irradiance && *band.irradiance > 0.0;
        const double scale = has_irradiance ? 1.0 / *band.irradiance : 1.0;
        outcome.normalised = outcome.normalised && has_irradiance;
        // Chains world from body with body from camera. The band's rotation is applied on top
        // without a shift, so the bands of a capture share one centre.
        const Eigen::Isometry3d world_from_camera = *pose * run.options.mount;
        const Eigen::Isometry3d camera_from_world = world_from_camera.inverse();
        Eigen::Isometry3d band_from_world = Eigen::Isometry3d::Identity();
        band_from_world.linear() = band.rig_rotation() * camera_from_world.linear();
        band_from_world.translation() = band.rig_rotation() * camera_from_world.translation();
        const auto candidates =
            find_candidates(run, band, band_from_world, world_from_camera.translation(), depth, cell_px);
        if (candidates.empty()) continue;

        const SequoiaBand* with_pixels = &band;
        if (!band.has_pixels()) {
            loaded.push_back(band);
            if (const std::string error = load_band_pixels(loaded.back()); !error.empty()) {
                outcome.message = capture.capture_id + " " + band.band_name + ": " + error;
                continue;
            }
            with_pixels = &loaded.back();
        }
        const std::vector<float> plane = band_radiance_plane(*with_pixels);
        for (const auto& candidate : candidates) {
            // A point counts as visible when it is not much farther than the nearest one in its
            // cell. With the default tolerances and a nearest distance of 10, the limit is 10 *
            // 1.03 + 0.05 = 10.35; without slack, points of one slanted surface would hide each
            // other.
            const double limit =
                double(depth[candidate.depth_cell]) * (1.0 + run.options.depth_tolerance_rel) +
                run.options.depth_tolerance_m;
            if (!(double(candidate.d) <= limit)) continue;
            const float sample = sample_bilinear(plane, band.width, band.height, candidate.u, candidate.v);
            // NaN marks image borders and pixels without radiance; a single one would turn the
            // point's sum into NaN for good.
            if (std::isfinite(sample)) {
                outcome.samples.push_back({candidate.point, slot, static_cast<float>(sample * scale)});
            }
        }
        loaded.clear();
    }
    return outcome;
}

// Callers hold the mutex or run after the workers are joined. captures_used counts captures that
// gave at least one sample, and only these can clear irradiance_normalised.
void merge(SharedRun& run, CaptureOutcome& outcome) {
    auto& result = run.result;
    if (!outcome.samples.empty()) {
        ++result.captures_used;
        std::vector<std::uint32_t> seen;
        seen.reserve(outcome.samples.size());
        for (const auto& sample : outcome.samples) {
            run.sums[sample.slot][sample.point] += sample.value;
            auto& count = run.counts[sample.slot][sample.point];
            if (count < kSaturated) ++count;
            seen.push_back(sample.point);
        }
        // A point sampled in four bands is in the list four times; removing duplicates makes it
        // raise hit_counts by 1, not 4.
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        for (const auto point : seen) {
            if (result.hit_counts[point] < kSaturated) ++result.hit_counts[point];
        }
        result.irradiance_normalised = result.irradiance_normalised && outcome.normalised;
    }
    if (!outcome.message.empty()) result.messages.push_back(std::move(outcome.message));
}

// Merges the unbroken run that begins at next_to_merge. If 2 and 3 wait while next_to_merge is 1,
// nothing happens; when 1 arrives, all three are merged in that call.
void merge_ready(SharedRun& run) {
    for (auto it = run.pending.begin(); it != run.pending.end() && it->first == run.next_to_merge;
         it = run.pending.erase(it)) {
        merge(run, it->second);
        ++run.next_to_merge;
    }
}

void project_sequoia_captures(SharedRun& run) {
    const std::uint64_t total = run.captures.size();
    while (!run.stop.load()) {
        const std::uint64_t index = run.next_capture.fetch_add(1);
        if (index >= total) return;
        const SequoiaCapture& capture = run.captures[index];
        CaptureOutcome outcome;
        try {
            outcome = project_capture(run, capture);
        } catch (const std::exception& error) {
            // Drops partial samples. A failed capture is queued as well, because the later ones
            // wait for its index.
            outcome = CaptureOutcome{};
            outcome.message =
                capture.capture_id + ": the capture could not be projected (" + error.what() + ")";
        }
        {
            std::lock_guard lock(run.mutex);
            run.pending.emplace(index, std::move(outcome));
            merge_ready(run);
        }
        // progress is called outside the lock by whichever worker finished, so it can run on
        // several threads at once and see the counts out of order.
        const std::uint64_t done = run.captures_done.fetch_add(1) + 1;
        if (run.progress && !run.progress(done, total)) run.stop.exchange(true);
    }
}

std::uint32_t worker_count(std::uint32_t requested) {
    const std::uint32_t wanted = requested > 0 ? requested : platform::usable_cpu_count();
    return std::clamp<std::uint32_t>(wanted, 1, 8);
}

}  // namespace

double SequoiaClock::scan_seconds(std::int64_t camera_time_us) const {
    // Integer nanoseconds keep the subtraction exact, as a double near 1.7e18 moves in steps of
    // 256. Camera time 1000000 us with an offset of 200000 us is 800000000 ns; less 300000000 and
    // 100000000 it gives 0.4 s.
    const std::int64_t ns = (camera_time_us - camera_minus_host_us) * 1000 - first_scan_ns - host_origin_ns;
    return static_cast<double>(ns) * 1e-9;
}

std::optional<Eigen::Isometry3d> trajectory_pose_at(std::span<const TrajectorySample> trajectory,
                                                    double time_s, double max_gap_s) {
    if (trajectory.empty()) return std::nullopt;
    // The trajectory must be sorted by time_s. A time equal to the first sample's takes the end
    // branch below with a distance of 0.
    const auto after = std::lower_bound(trajectory.begin(), trajectory.end(), time_s,
                                        [](const TrajectorySample& s, double t) { return s.time_s < t; });
    if (after == trajectory.begin() || after == trajectory.end()) {
        const TrajectorySample& end = after == trajectory.begin() ? trajectory.front() : trajectory.back();
        // With the default gap of 0.25 s, times up to 0.125 s outside take the end pose unchanged;
        // nothing is extrapolated.
        if (std::abs(end.time_s - time_s) <= max_gap_s * 0.5) return end.pose;
        return std::nullopt;
    }
    const TrajectorySample& a = *(after - 1);
    const TrajectorySample& b = *after;
    if (b.time_s - a.time_s > max_gap_s) return std::nullopt;
    const double s = (time_s - a.time_s) / std::max(b.time_s - a.time_s, 1e-9);
    const Eigen::Quaterniond qa(a.pose.linear());
    const Eigen::Quaterniond qb(b.pose.linear());
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    // A weighted mean of two rotation matrices is in general no rotation, hence the slerp.
    pose.linear() = qa.slerp(s, qb).toRotationMatrix();
    pose.translation() = (1.0 - s) * a.pose.translation() + s * b.pose.translation();
    return pose;
}

// Computes (pixel - b) * f_number squared / (a * exposure_s * iso_speed + c) / vignetting. A pixel
// of 1000 with b = 200, an f-number of 2, a denominator of 10 and a vignetting of 0.8 gives 800 *
// 4 / 10 / 0.8 = 400. Missing inputs give a full-size plane of NaN.
std::vector<float> band_radiance_plane(const SequoiaBand& band) {
    std::vector<float> plane(std::size_t(band.width) * band.height, kNaN);
    if (!band.sensor_model || !(band.exposure_s > 0.0) || !(band.iso_speed > 0.0) || !(band.f_number > 0.0) ||
        !band.has_pixels()) {
        return plane;
    }
    // The vignetting polynomial evaluated the way SequoiaBand::vignetting does, with each term's
    // powers of x and y taken once per column and once per row instead of once per pixel: a
    // 1280 x 960 band with a dozen terms would otherwise spend tens of millions of pow calls.
    const auto& terms = band.vignetting_terms;
    const std::size_t n = terms.size();
    std::vector<double> column_powers(n * band.width);
    std::vector<double> row_powers(n * band.height);
    for (std::size_t k = 0; k < n; ++k) {
        for (std::uint32_t column = 0; column < band.width; ++column) {
            column_powers[k * band.width + column] = std::pow(double(column) / band.width, terms[k].x_power);
        }
        for (std::uint32_t row = 0; row < band.height; ++row) {
            row_powers[k * band.height + row] = std::pow(double(row) / band.height, terms[k].y_power);
        }
    }
    const auto [a, b, c] = *band.sensor_model;
    const double denominator = a * band.exposure_s * band.iso_speed + c;
    if (!(denominator > 0.0)) return plane;
    for (std::uint32_t row = 0; row < band.height; ++row) {
        for (std::uint32_t column = 0; column < band.width; ++column) {
            double v = 1.0;
            // No terms means no correction; an empty sum would be 0 and drop every pixel.
            if (n > 0) {
                v = 0.0;
                for (std::size_t k = 0; k < n; ++k) {
                    v += terms[k].coefficient * column_powers[k * band.width + column] *
                         row_powers[k * band.height + row];
                }
            }
            if (!(v > 0.0)) continue;
            const std::size_t i = std::size_t(row) * band.width + column;
            const double value =
                (double(band.pixels[i]) - b) * band.f_number * band.f_number / denominator / v;
            if (value > 0.0) plane[i] = static_cast<float>(value);
        }
    }
    return plane;
}

float sample_bilinear(std::span<const float> plane, std::uint32_t width, std::uint32_t height, double u,
                      double v) {
    const double x = u - 0.5;
    const double y = v - 0.5;
    const double fx0 = std::floor(x);
    const double fy0 = std::floor(y);
    // u is usable from 0.5 up to, but not including, width - 0.5, as the neighbour at fx0 + 1 must
    // exist. A NaN neighbour spoils the result even at weight 0, because 0 * NaN is NaN: u = 2.5
    // still depends on column 3.
    if (!(fx0 >= 0.0) || !(fy0 >= 0.0) || fx0 + 1.0 >= width || fy0 + 1.0 >= height) return kNaN;
    const auto x0 = static_cast<std::size_t>(fx0);
    const auto y0 = static_cast<std::size_t>(fy0);
    const double fx = x - fx0;
    const double fy = y - fy0;
    const auto at = [&](std::size_t i, std::size_t j) { return double(plane[i + j * width]); };
    return static_cast<float>(at(x0, y0) * (1 - fy) * (1 - fx) + at(x0 + 1, y0) * (1 - fy) * fx +
                              at(x0, y0 + 1) * (1 - fx) * fy + at(x0 + 1, y0 + 1) * fy * fx);
}

std::vector<float> normalised_difference_per_point(std::span<const float> a, std::span<const float> b) {
    std::vector<float> out(std::min(a.size(), b.size()), kNaN);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Two positive inputs keep the divisor above 0: 0.6 and 0.2 give 0.5.
        if (a[i] > 0.0f && b[i] > 0.0f) out[i] = (a[i] - b[i]) / (a[i] + b[i]);
    }
    return out;
}

void run_sequoia_jobs(SequoiaProjection& result, std::span<const SequoiaCapture> captures,
                      std::span<const Eigen::Vector3d> points, std::span<const TrajectorySample> trajectory,
                      const SequoiaClock& clock, const SequoiaProjectionOptions& options,
                      const SequoiaProgress& progress) {
    result = SequoiaProjection{};
    for (const auto& capture : captures) {
        for (const auto& band : capture.bands) {
            if (slot_of(result.band_names, band.band_name) == result.band_names.size()) {
                result.band_names.push_back(band.band_name);
            }
        }
    }
    result.hit_counts.assign(points.size(), 0);
    result.irradiance_normalised = !captures.empty();
    const SpatialHash hash(points);
    SharedRun run{captures, points, trajectory, clock, options, progress, hash, result,
                  {},       {},     {},         {},    {},      {},       {},   0};
    run.sums.assign(result.band_names.size(), std::vector<double>(points.size(), 0.0));
    run.counts.assign(result.band_names.size(), std::vector<std::uint16_t>(points.size(), 0));

    std::vector<std::thread> threads;
    const std::uint32_t workers = worker_count(options.max_workers);
    // Starts at 1 because the calling thread is itself a worker.
    for (std::uint32_t i = 1; i < workers; ++i) {
        try {
            threads.emplace_back([&run] { project_sequoia_captures(run); });
        } catch (const std::system_error&) {
            break;  // the calling thread still works through every capture
        }
    }
    project_sequoia_captures(run);
    for (auto& thread : threads) thread.join();
    // merge_ready stops at a gap in the indices; moving next_to_merge to the lowest one waiting
    // lets it go on, still in ascending order.
    while (!run.pending.empty()) {
        run.next_to_merge = run.pending.begin()->first;
        merge_ready(run);
    }

    result.band_values.assign(result.band_names.size(), std::vector<float>(points.size(), kNaN));
    for (std::size_t slot = 0; slot < result.band_names.size(); ++slot) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (run.counts[slot][i] > 0)
                result.band_values[slot][i] = float(run.sums[slot][i] / run.counts[slot][i]);
        }
        // Swapping with an empty vector releases the memory at once, which clear would not.
        std::vector<double>().swap(run.sums[slot]);
    }
    // merge leaves the flag alone for captures without samples, so the initial true has to be
    // taken back here.
    if (result.captures_used == 0) result.irradiance_normalised = false;
}

}  // namespace zavrin::camera
