#pragma once

// The per-second health history of a capture: one sample a second with the rates of the
// streams and the state of six lanes (points, imu, gnss, camera, map, diagnostics), reduced to
// segments for the timeline and to short series for the sparklines.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zavrin::capture {

// Combined by taking the highest, so the order matters.
enum class LaneState : std::uint8_t { NoData = 0, Flowing = 1, Warning = 2, Gap = 3 };

inline constexpr std::size_t kLaneCount = 6;
inline constexpr std::size_t kValueCount = 6;
inline constexpr std::size_t kRecentValueCount = 14;
inline constexpr std::array<const char*, kLaneCount> kLaneNames{"points", "imu", "gnss",
                                                                "camera", "map", "diagnostics"};
inline constexpr std::array<const char*, kValueCount> kValueNames{"pointRate",       "imuRate",  "writeRate",
                                                                  "correspondences", "residual", "hAccuracy"};

// Cumulative counters at one sampling instant.
struct TelemetrySnapshot {
    // When it was taken, on the monotonic clock. Samples are meant a second apart, but a busy
    // thread takes them late: the rates are per second of this clock, not per sample.
    std::int64_t steady_ns = 0;
    std::uint64_t points = 0;
    std::uint64_t imu = 0;
    std::uint64_t gnss = 0;
    std::uint64_t camera = 0;
    std::uint64_t map = 0;
    std::uint64_t events = 0;
    std::uint64_t dropped = 0;
    std::uint64_t bytes = 0;
    std::optional<double> correspondences;
    std::optional<double> residual;
    std::optional<double> h_accuracy;
    // Points and IMU readings per second by the device's own stamps (`StreamRates`), which no
    // host delay bends. Empty: the increase of the counters over the seconds since the sample
    // before.
    std::optional<double> point_rate;
    std::optional<double> imu_rate;
    // The streams were meant to flow: no capture paused or ended. A stream that falls silent
    // while the operator paused or stopped the capture has not failed, so that second is no gap.
    bool streams_expected = true;
};

struct HealthSample {
    // pointRate, imuRate, writeRate (MB), correspondences, residual, hAccuracy.
    std::array<std::optional<double>, kValueCount> values;
    std::array<LaneState, kLaneCount> lanes{};
};

struct LaneSegment {
    double start = 0.0;  // fraction of the history
    double width = 0.0;
    LaneState state = LaneState::NoData;
};

class HealthTimeline {
public:
    // The first snapshot after a clear only becomes the reference; each later one adds a sample
    // of the increases since the previous (a counter that fell counts as no increase), the
    // rates divided by the seconds between the two. One taken no later than the previous is
    // ignored: it spans no time to measure a rate over.
    void push(const TelemetrySnapshot& snapshot);
    // Whether a push of the snapshot would add one more second of the silence the newest sample
    // already records: no stream delivered, nothing was noted, nothing was written or dropped,
    // and the device's stamps give no rate above 0 any more.
    bool repeats_silence(const TelemetrySnapshot& snapshot) const;
    // Leaves such a second out of the history but measures the next rates from it: a rate after
    // a silence is that of the stream since, not what came divided by the whole silence.
    void skip(const TelemetrySnapshot& snapshot);
    // At most `buckets` buckets of whole samples, each the highest state of its samples;
    // neighbouring buckets of equal state merge. Empty without samples or buckets.
    std::vector<LaneSegment> segments(std::size_t lane, std::size_t buckets) const;
    // The newest present value of that index.
    std::optional<double> latest(std::size_t value_index) const;
    // The values of the newest 14 samples, oldest first, an absent one as 0.
    std::vector<double> recent_values(std::size_t value_index) const;
    void clear();

    std::size_t size() const { return samples_.size(); }
    const std::vector<HealthSample>& samples() const { return samples_; }

private:
    std::optional<TelemetrySnapshot> previous_;
    std::array<bool, 5> seen_{};
    std::vector<HealthSample> samples_;
    bool last_sample_silent_ = false;
};

}  // namespace zavrin::capture
