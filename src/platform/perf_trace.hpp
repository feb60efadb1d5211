#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zavrin::platform {

// Stage indexes of the performance trace; record_perf_sample takes them as plain integers so
// that every layer can record without knowing the others.
enum PerfStage : int {
    kPerfFrameIntervalMs = 0,
    kPerfSynchronizeMs = 1,
    kPerfRenderMs = 2,
    kPerfGuiLatenessMs = 3,
    kPerfMapEstimatorMs = 4,
    kPerfMapPublishMs = 5,
    kPerfMapCameraMs = 6,
    kPerfMapCameraPrepareMs = 7,
    kPerfMapRedrawMs = 8,
    kPerfMapRecolourMs = 9,
    kPerfQueueDepth = 10,
    kPerfFrameTickMs = 11,
    kPerfPushCameraMs = 12,
    kPerfReplayTickMs = 13,
    kPerfReplaySubmitMs = 14,
    kPerfReplayPanelsMs = 15,
    kPerfReplayNotifyMs = 16,
    kPerfMapFilterMs = 17,
    kPerfMapLoopOfferMs = 18,
    kPerfMapGeoreferenceMs = 19,
    kPerfMapKfDownsampleMs = 20,
    kPerfMapLoopKeyframeMs = 21,
};
inline constexpr int kPerfStageCount = 22;

// The stage's printed name, or "" for an index outside 0..21.
const char* perf_stage_name(int stage);

// True when ZAVRIN_PERF_TRACE is present in the environment (any value); read once.
bool perf_trace_enabled();
// Adds one value to a stage of the process-wide trace; callable from any thread. Does nothing
// when the trace is off or the stage index is out of range.
void record_perf_sample(int stage, double value);
// Prints the per-stage summary of the whole run to standard error; called once at quit.
void print_perf_summary();
// The value at index floor((n - 1) * fraction) of a sorted array; 0 for an empty one.
double perf_percentile(const std::vector<double>& sorted, double fraction);

// The trace's state: per-second windows, and for the run's summary exact counts, totals and
// maxima plus a bounded, evenly spread share of the values for the percentiles. The process-wide
// functions above use one instance writing to standard error; tests make their own.
class PerfTrace {
public:
    using Clock = std::function<std::int64_t()>;             // steady time in nanoseconds
    using Output = std::function<void(const std::string&)>;  // one complete text, flushed

    // A stage records once per datagram at the sensor's full rate, so keeping every value would
    // grow the program by tens of bytes a datagram over a long capture.
    static constexpr std::size_t kKeptValuesPerStage = 16384;

    PerfTrace(Output output, Clock clock);

    void record(int stage, double value);
    void print_summary();
    // How many of the stage's values are held for its percentiles.
    std::size_t kept_values(int stage) const;

private:
    static constexpr std::size_t kSummaryLimitCount = 4;

    struct StageStats {
        // Every stride-th value of the run; the stride doubles each time the share fills.
        std::vector<double> samples;
        std::size_t stride = 1;
        std::size_t count = 0;
        double total = 0.0;
        double max = 0.0;
        std::size_t above[kSummaryLimitCount] = {};
        std::size_t window_count = 0;
        double window_sum = 0.0;
        double window_max = 0.0;
    };

    static void keep_for_summary(StageStats& stats, double value);
    std::string take_window_line();

    Output output_;
    Clock clock_;
    mutable std::mutex mutex_;
    StageStats stages_[kPerfStageCount];
    bool started_ = false;
    std::int64_t last_line_ns_ = 0;
};

}  // namespace zavrin::platform
