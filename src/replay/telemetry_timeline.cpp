/*
 * Holds IMU samples and GNSS fixes as two lists sorted by host time and answers time queries on
 * them by binary search. The lookups rely on the order that assign sets up, so rows put in by
 * other means must already be sorted. The rate and the trace cut their window out of the samples
 * through one shared helper, while the mean fix goes over every row and needs no order.
 */
#include "replay/telemetry_timeline.hpp"

#include <algorithm>
#include <cmath>

namespace zavrin::replay {

namespace {

template <typename Row>
bool earlier(const Row& a, const Row& b) {
    return a.host_time_ns < b.host_time_ns;
}

// The last element whose host time is at or before t.
template <typename Row>
std::optional<Row> last_at_or_before(const std::vector<Row>& rows, std::uint64_t t) {
    // Besides the empty list, this rules out a t before the first row, so the search below ends
    // past the first element and stepping back by one is valid.
    if (rows.empty() || t < rows.front().host_time_ns) return std::nullopt;
    // Among rows of equal time the last one wins: with times 10, 20, 20, 30 and t = 20 the search
    // stops at 30 and the second 20 is returned.
    const auto after = std::upper_bound(rows.begin(), rows.end(), t, [](std::uint64_t time, const Row& row) {
        return time < row.host_time_ns;
    });
    return *(after - 1);
}

struct SampleSpan {
    std::uint64_t start_time = 0;
    std::size_t first = 0;
    std::size_t count = 0;
};

// The samples with start <= host time <= t, where start = t - window clamped at 0.
SampleSpan window_samples(const std::vector<domain::ImuSample>& samples, std::uint64_t t,
                          std::uint64_t window_ns) {
    SampleSpan span;
    // The times are unsigned, so a window longer than t must not be subtracted: t = 5 with a
    // window of 8 starts at 0 instead of wrapping round.
    span.start_time = t > window_ns ? t - window_ns : 0;
    const auto first = std::lower_bound(
        samples.begin(), samples.end(), span.start_time,
        [](const domain::ImuSample& s, std::uint64_t time) { return s.host_time_ns < time; });
    const auto end = std::upper_bound(
        samples.begin(), samples.end(), t,
        [](std::uint64_t time, const domain::ImuSample& s) { return time < s.host_time_ns; });
    span.first = static_cast<std::size_t>(first - samples.begin());
    span.count = end > first ? static_cast<std::size_t>(end - first) : 0;
    return span;
}

double norm(const std::array<double, 3>& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

}  // namespace

void TelemetryTimeline::clear() {
    // Swapping with an empty temporary gives the memory back, which vector::clear would not do.
    std::vector<domain::ImuSample>().swap(imu_samples);
    std::vector<GnssFixRow>().swap(gnss_rows);
}

void TelemetryTimeline::assign(std::vector<domain::ImuSample> samples, std::vector<GnssFixRow> rows) {
    clear();
    imu_samples = std::move(samples);
    gnss_rows = std::move(rows);
    // Samples already in order skip the sort. When it runs, it is stable, so samples with equal
    // times stay in packet order.
    if (!std::is_sorted(imu_samples.begin(), imu_samples.end(), earlier<domain::ImuSample>)) {
        std::stable_sort(imu_samples.begin(), imu_samples.end(), earlier<domain::ImuSample>);
    }
    std::stable_sort(gnss_rows.begin(), gnss_rows.end(), earlier<GnssFixRow>);
}

std::optional<domain::ImuSample> TelemetryTimeline::sample_at(std::uint64_t t) const {
    return last_at_or_before(imu_samples, t);
}

std::optional<GnssFixRow> TelemetryTimeline::fix_at(std::uint64_t t) const {
    return last_at_or_before(gnss_rows, t);
}

ImuRate TelemetryTimeline::rate_over(std::uint64_t t, std::uint64_t window_ns) const {
    if (imu_samples.empty() || t == 0 || window_ns == 0) return {};
    const SampleSpan span = window_samples(imu_samples, t, window_ns);
    if (span.count == 0) return {};
    return ImuRate{static_cast<double>(span.count) / (static_cast<double>(window_ns) * 1e-9), span.count};
}

std::vector<ImuTracePoint> TelemetryTimeline::trace(std::uint64_t t, std::uint64_t window_ns,
                                                    std::uint64_t max_points) const {
    std::vector<ImuTracePoint> points;
    if (imu_samples.empty() || t == 0 || window_ns == 0 || max_points == 0) return points;
    const SampleSpan span = window_samples(imu_samples, t, window_ns);
    if (span.count == 0) return points;
    const std::uint64_t n = span.count;
    // The division rounds up to keep within max_points: 1000 samples for 300 points give a stride
    // of 4 and 250 points, where a stride of 3 would give 334.
    const std::uint64_t stride = std::max<std::uint64_t>(1, n / max_points + (n % max_points != 0 ? 1 : 0));
    points.reserve(n / stride + 1);
    // Never zero: t and the window are both nonzero here, so the start lies before t.
    const double width = static_cast<double>(t - span.start_time);
    for (std::uint64_t i = 0; i < n; i += stride) {
        const domain::ImuSample& s = imu_samples[span.first + i];
        points.push_back(
            {static_cast<double>(s.host_time_ns - span.start_time) / width, norm(s.accel), norm(s.gyro)});
    }
    return points;
}

std::optional<gnss::GnssFix> TelemetryTimeline::mean_valid_fix() const {
    double latitude = 0.0, longitude = 0.0, height = 0.0;
    std::uint64_t n = 0;
    for (const auto& row : gnss_rows) {
        if (!row.fix.fix_ok) continue;
        latitude += row.fix.latitude_deg;
        longitude += row.fix.longitude_deg;
        height += row.fix.height_m;
        ++n;
    }
    if (n == 0) return std::nullopt;
    gnss::GnssFix mean{};
    mean.latitude_deg = latitude / static_cast<double>(n);
    mean.longitude_deg = longitude / static_cast<double>(n);
    mean.height_m = height / static_cast<double>(n);
    mean.fix_ok = true;
    return mean;
}

}  // namespace zavrin::replay
