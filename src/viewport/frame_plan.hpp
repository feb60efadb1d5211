#pragma once

// What a frame of the point-cloud view draws, decided without GL: the ground grid and the
// measurement markers as line vertices, which chunks and detail levels fit the point budget,
// how the budget follows the measured GPU time, and the colour ranges of the ramp modes.

#include "scene/scene_point_store.hpp"
#include "viewer_cache/display_levels.hpp"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace zavrin::desktop {

inline constexpr std::size_t kGridVertexCapacity = 410;
inline constexpr std::size_t kMeasurementVertexCapacity = 14;
inline constexpr std::size_t kTrajectoryVertexCapacity = 200'000;
inline constexpr std::size_t kLiveScanCapacity = 300'000;
// The points one frame takes from the store: a large cloud arrives in a few frames, while the copy
// of them stays around 200 MB. On a software rasteriser a frame drawn while a cloud comes in costs
// as much as the copy of millions of points, so fewer, larger hand-overs bring it in sooner.
inline constexpr std::uint64_t kPointsPerSync = 8'000'000;
// The most a frame draws while the store still has points to hand over: those frames only show
// the cloud coming in, and a slow frame holds up the next hand-over and the GUI thread waiting
// for it.
inline constexpr std::uint64_t kArrivingPointBudget = 1'000'000;

// 202 grid lines around the snapped centre, then the three world axes at the origin.
std::vector<LineVertex> build_grid_vertices(double step, float centre_x, float centre_y);
// The grid centre for a target: the target snapped to the step.
std::array<float, 2> grid_centre(double step, const Eigen::Vector3f& target);

double measurement_marker_half_size(double distance);
// A cross per point, and the segment joining two points.
std::vector<LineVertex> build_measurement_vertices(const std::vector<Eigen::Vector3f>& points,
                                                   double half_size);

// Left, right, bottom, top, near, far: (a, b, c, d) with unit normals.
std::array<Eigen::Vector4f, 6> frustum_planes(const Eigen::Matrix4f& view_projection);
bool sphere_outside(const std::array<Eigen::Vector4f, 6>& planes, const Eigen::Vector3f& centre,
                    float radius);

// A chunk as the draw list sees it: its bounding sphere and its per-level point counts.
struct ChunkBounds {
    Eigen::Vector3f centre = Eigen::Vector3f::Zero();
    float radius = 0.0f;
    bool drawable = false;
    std::array<std::uint64_t, 4> level_counts{};
};

struct ChunkDrawItem {
    std::uint32_t chunk = 0;
    double sort_key = 0.0;
    std::uint64_t level = 0;
    std::uint64_t stride = 1;
    bool drawn = true;
    std::uint64_t points = 0;
};

// Where a bounding sphere lies against a box.
enum class BoxOverlap { Outside, Inside, Crossing };
BoxOverlap sphere_in_box(const Eigen::Vector3f& centre, float radius, const Eigen::Vector3f& low,
                         const Eigen::Vector3f& high);

struct DrawListInputs {
    Eigen::Matrix4f view_projection = Eigen::Matrix4f::Identity();
    Eigen::Vector3f eye = Eigen::Vector3f::Zero();
    bool orthographic = false;
    double ortho_pixels_per_metre = 0.0;
    double focal_px = 1.0;
    double resolution = 0.05;
    bool lod_enabled = true;
    std::uint64_t budget = 0;
    // The clip box: chunks wholly outside it are not drawn and take none of the budget.
    bool clip_enabled = false;
    Eigen::Vector3f clip_min = Eigen::Vector3f::Zero();
    Eigen::Vector3f clip_max = Eigen::Vector3f::Zero();
};

// Visible chunks, nearest first, with the detail each gets under the budget; limited is set when
// detail had to be left out.
std::vector<ChunkDrawItem> build_draw_list(const std::vector<ChunkBounds>& chunks,
                                           const DrawListInputs& inputs, bool& limited);

// The point budget that follows the measured GPU time of the points pass.
class AdaptiveBudget {
public:
    static constexpr std::uint64_t kInitial = 4'000'000;
    static constexpr std::uint64_t kFloor = 300'000;

    std::uint64_t value() const { return budget_; }
    // One GPU reading in ms at a refresh rate; user_budget caps the result.
    void onGpuTime(double gpu_ms, double refresh_hz, bool limited, std::uint64_t user_budget);

private:
    std::uint64_t budget_ = kInitial;
};

double clamp_refresh_rate(double hz);

inline constexpr std::uint64_t kUnlimitedPoints = std::numeric_limits<std::uint64_t>::max();

// What a frame of the view draws besides the operator's choices.
struct FrameDetail {
    bool eye_dome = true;
    std::uint64_t point_budget = kUnlimitedPoints;

    bool operator==(const FrameDetail&) const = default;
};

// The detail of a busy frame (points coming in, the camera moving). On a software rasteriser a
// whole frame of the cloud with its eye-dome pass holds the render thread for a quarter of a
// second, and every other frame of the window, the answer to a click among them, waits for it.
// A frame's cost is the render thread's time from the view's render pass to the window's swap
// after it, where a software rasteriser does most of its drawing. Once a whole frame costs more
// than the target, busy frames leave out the eye-dome pass and multisampling and draw no more
// points than their own measured cost allows. A frame at rest is always whole; a whole frame
// within the target makes busy frames whole again. A live capture's view or a playback is never
// at rest, and one slow whole frame (a GPU compiling its shaders) would leave it lean for good:
// while busy frames are lean, a whole one is tried again now and then, first after two seconds,
// then twice as long after each trial that still cost too much, so a GPU that keeps up returns
// to whole frames and stays there while a software rasteriser pays for a trial rarely.
class BusyFrameBudget {
public:
    static constexpr double kTargetMs = 60.0;
    static constexpr std::uint64_t kFloor = 50'000;
    static constexpr double kFirstTrialAfterMs = 2'000.0;
    static constexpr double kLongestTrialIntervalMs = 16'000.0;

    explicit BusyFrameBudget(double target_ms = kTargetMs) : target_ms_(target_ms) {}

    FrameDetail detail(bool at_rest) const;
    // Whether a busy frame drawn at now_ms (a steady clock) is drawn whole, to find whether whole
    // frames keep up again.
    bool wholeTrialDue(double now_ms) const { return lean_ && now_ms >= next_trial_ms_; }
    // One frame's cost in ms; whether it was whole; the points it drew and whether the lean
    // budget held them back; when the cost became known (the clock of wholeTrialDue).
    void onFrameCost(double cost_ms, bool whole, std::uint64_t points, bool limited, double now_ms);
    void setTarget(double target_ms) { target_ms_ = target_ms; }

private:
    double target_ms_;
    bool lean_ = false;
    std::uint64_t budget_ = kUnlimitedPoints;
    double trial_interval_ms_ = kFirstTrialAfterMs;
    double next_trial_ms_ = 0.0;
};

// What the view's last frame found and cost, for the wait before the frame it asks for itself.
struct FramePace {
    bool store_busy = false;  // the scene's store was held by its producer
    bool bulk = false;        // more points were waiting than a frame takes
    // The render pass and its GPU time, or when longer the render thread's whole last frame.
    double frame_cost_ms = 0.0;
    // The frame took a full hand-over and the store still held more: its producer waits for the
    // view, not the other way round.
    bool producer_ahead = false;
};

// Milliseconds from the end of one frame to the next frame the view asks for while points come
// in: the usual pause or, when longer, twice what the last frame cost. On a software rasteriser
// such a frame holds the render thread, and the GUI thread waits for it before any other frame
// of the window (the answer to a click on a tab) can be drawn; the view's own frames then take at
// most a third of the render thread's time. A producer ahead of the view is taken from again
// after a refresh: the frames are then what holds the points back.
int next_frame_delay_ms(const FramePace& pace);

struct ColourRanges {
    Eigen::Vector2f elevation = Eigen::Vector2f::Zero();
    Eigen::Vector2f range = Eigen::Vector2f::Zero();
    Eigen::Vector2f age = Eigen::Vector2f::Zero();
    Eigen::Vector2f intensity = Eigen::Vector2f(0.0f, 1.0f);
};
Eigen::Vector2f elevation_range(const SceneStatistics& statistics);
ColourRanges automatic_colour_ranges(const SceneStatistics& statistics);
ColourRanges fixed_colour_ranges(double low, double high);
// The range the legend shows for a colour mode.
Eigen::Vector2d reported_colour_range(int colour_mode, const ColourRanges& ranges);

// The box the view frames: per axis the mean +- 2.5 standard deviations, inside the extremes.
std::optional<std::pair<Eigen::Vector3f, Eigen::Vector3f>> statistics_bounds(
    const SceneStatistics& statistics);
std::optional<std::pair<Eigen::Vector3f, Eigen::Vector3f>> points_bounds(
    const std::vector<ScenePoint>& points);

}  // namespace zavrin::desktop
