/*
 * Collects timing values per stage and prints them as text, roughly once a second while values
 * arrive and once more as a summary. The free functions check the environment switch and then pass
 * on to one process-wide PerfTrace. Each recorded value feeds two sets of figures under one mutex:
 * the window, which is reset when its line is printed, and the run's figures, which are kept to
 * the end. Counts, totals and maxima of the run are exact, while percentiles come from a thinned
 * share of the values.
 */
#include "platform/perf_trace.hpp"

#include "platform/host_clock.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace zavrin::platform {

namespace {

// Indexed by PerfStage, so the order must match the enum. A name left out at the end would be a
// null pointer handed to snprintf.
constexpr const char* kStageNames[kPerfStageCount] = {
    "frame_interval_ms",    "synchronize_ms",       "render_ms",         "gui_lateness_ms",
    "map_estimator_ms",     "map_publish_ms",       "map_camera_ms",     "map_camera_prepare_ms",
    "map_redraw_ms",        "map_recolour_ms",      "queue_depth",       "frame_tick_ms",
    "push_camera_ms",       "replay_tick_ms",       "replay_submit_ms",  "replay_panels_ms",
    "replay_notify_ms",     "map_filter_ms",        "map_loop_offer_ms", "map_georeference_ms",
    "map_kf_downsample_ms", "map_loop_keyframe_ms",
};

constexpr std::int64_t kOneSecondNs = 1'000'000'000;

void write_to_standard_error(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// The summary counts the values above each of these, in ms: longer than a frame at 120, 60 and
// 30 Hz, and a stall.
constexpr double kSummaryLimitsMs[] = {8.4, 16.7, 33.4, 100.0};

// Halves the share: the values kept at even places are exactly those of the doubled stride.
void keep_every_other(std::vector<double>& samples) {
    // Works in place: kept is at most i, so no value is overwritten before it is read. Five values
    // at places 0 to 4 leave those at 0, 2 and 4.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < samples.size(); i += 2) {
        samples[kept++] = samples[i];
    }
    samples.resize(kept);
}

PerfTrace& process_trace() {
    // Built on the first call, which C++ makes safe when several threads arrive together. Both
    // callers check the switch first, so a run without tracing does not create it.
    static PerfTrace trace(write_to_standard_error, steady_now_ns);
    return trace;
}

}  // namespace

const char* perf_stage_name(int stage) {
    return stage >= 0 && stage < kPerfStageCount ? kStageNames[stage] : "";
}

bool perf_trace_enabled() {
    static const bool enabled = std::getenv("ZAVRIN_PERF_TRACE") != nullptr;
    return enabled;
}

void record_perf_sample(int stage, double value) {
    if (!perf_trace_enabled()) {
        return;
    }
    process_trace().record(stage, value);
}

void print_perf_summary() {
    if (!perf_trace_enabled()) {
        return;
    }
    process_trace().print_summary();
}

double perf_percentile(const std::vector<double>& sorted, double fraction) {
    if (sorted.empty()) {
        return 0.0;
    }
    // Rounds down to a stored value instead of interpolating: for 5 values and 0.95, 4 * 0.95 =
    // 3.8 picks index 3. The clamp below keeps a fraction outside 0 to 1 within the array.
    const double position = std::floor(static_cast<double>(sorted.size() - 1) * fraction);
    const auto index = std::clamp<double>(position, 0.0, static_cast<double>(sorted.size() - 1));
    return sorted[static_cast<std::size_t>(index)];
}

PerfTrace::PerfTrace(Output output, Clock clock) : output_(std::move(output)), clock_(std::move(clock)) {}

void PerfTrace::record(int stage, double value) {
    if (stage < 0 || stage >= kPerfStageCount) {
        return;
    }
    std::lock_guard lock(mutex_);
    // The first value starts the window. Measured from the initial 0, a steady clock's reading
    // would usually close it at once.
    if (!started_) {
        started_ = true;
        last_line_ns_ = clock_();
    }
    StageStats& stats = stages_[stage];
    keep_for_summary(stats, value);
    stats.window_count += 1;
    stats.window_sum += value;
    stats.window_max = std::max(stats.window_max, value);

    // No timer closes a window; the value that arrives a second or more later does, and is counted
    // in it. After a quiet spell the line therefore covers more than a second.
    const std::int64_t now = clock_();
    if (now - last_line_ns_ >= kOneSecondNs) {
        last_line_ns_ = now;
        // Called with the mutex held, which keeps texts in order, so an output that calls back
        // into this trace would deadlock.
        output_(take_window_line());
    }
}

void PerfTrace::keep_for_summary(StageStats& stats, double value) {
    static_assert(std::size(kSummaryLimitsMs) == kSummaryLimitCount);
    // Tests the count before it is raised, so the first value is kept. At 16384 kept values the
    // share drops to 8192 and the stride becomes 2; the next value, at place 16384, still fits the
    // new stride.
    if (stats.count % stats.stride == 0) {
        stats.samples.push_back(value);
        if (stats.samples.size() >= kKeptValuesPerStage) {
            keep_every_other(stats.samples);
            stats.stride *= 2;
        }
    }
    stats.count += 1;
    stats.total += value;
    // The first value replaces the initial 0, so a stage with only negative values reports its
    // true maximum.
    stats.max = stats.count == 1 ? value : std::max(stats.max, value);
    for (std::size_t i = 0; i < kSummaryLimitCount; ++i) {
        // The limits overlap: a value of 40 counts above 8.4, 16.7 and 33.4. A value equal to a
        // limit is not above it.
        stats.above[i] += value > kSummaryLimitsMs[i] ? 1 : 0;
    }
}

// The caller must hold mutex_, since this reads the window figures and resets them.
std::string PerfTrace::take_window_line() {
    std::string line = "[perf]";
    for (int index = 0; index < kPerfStageCount; ++index) {
        StageStats& stats = stages_[index];
        // Skipping idle stages also keeps the average below from dividing by zero.
        if (stats.window_count == 0) {
            continue;
        }
        char piece[96];
        std::snprintf(piece, sizeof piece, " %s n=%zu avg=%.2f max=%.1f", kStageNames[index],
                      stats.window_count, stats.window_sum / static_cast<double>(stats.window_count),
                      stats.window_max);
        line += piece;
        stats.window_count = 0;
        stats.window_sum = 0.0;
        stats.window_max = 0.0;
    }
    line += '\n';
    return line;
}

std::size_t PerfTrace::kept_values(int stage) const {
    if (stage < 0 || stage >= kPerfStageCount) {
        return 0;
    }
    std::lock_guard lock(mutex_);
    return stages_[stage].samples.size();
}

void PerfTrace::print_summary() {
    std::lock_guard lock(mutex_);
    std::string text = "[perf] ---- summary ----\n";
    for (int index = 0; index < kPerfStageCount; ++index) {
        const StageStats& stats = stages_[index];
        if (stats.samples.empty()) {
            continue;
        }
        // Sorts a copy, because thinning relies on the samples staying in order of arrival. The
        // lock is held meanwhile, so threads that record wait for the summary.
        std::vector<double> sorted = stats.samples;
        std::sort(sorted.begin(), sorted.end());
        char line[320];
        std::snprintf(line, sizeof line,
                      "[perf] %-18s n=%zu total=%.1f median=%.2f p95=%.2f p99=%.2f max=%.1f "
                      ">8.4:%zu >16.7:%zu >33:%zu >100:%zu\n",
                      kStageNames[index], stats.count, stats.total, perf_percentile(sorted, 0.5),
                      perf_percentile(sorted, 0.95), perf_percentile(sorted, 0.99), stats.max, stats.above[0],
                      stats.above[1], stats.above[2], stats.above[3]);
        text += line;
    }
    output_(text);
}

}  // namespace zavrin::platform
