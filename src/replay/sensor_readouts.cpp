/*
 * Formats the telemetry around a host time as text for the sensor panels. The timeline does the
 * lookups by time; the functions here settle the absent cases first and then format. A missing row
 * or sample gives a dash, while the two status functions answer a recording without data in a
 * sentence.
 */
#include "replay/sensor_readouts.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace zavrin::replay {

namespace {

constexpr const char* kNone = "\u2014";
// The texts in imu_rate_text spell out "2 s", so they have to change together with this window.
constexpr std::uint64_t kRateWindowNs = 2'000'000'000;
constexpr double kDegreesPerRadian = 57.29577951308232;

// Arguments must match the pattern exactly, which is why counts are cast to unsigned long long for
// %llu. Output is cut at 255 bytes.
std::string format(const char* pattern, ...) {
    char buffer[256];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

double norm(const std::array<double, 3>& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

}  // namespace

std::string gnss_status_text(const TelemetryTimeline& telemetry, std::uint64_t t) {
    if (telemetry.gnss_rows.empty()) return "No GNSS in this recording.";
    const auto count = static_cast<unsigned long long>(telemetry.gnss_rows.size());
    if (telemetry.fix_at(t)) return format("%llu GNSS fixes recorded", count);
    return format("%llu GNSS fixes recorded; none yet at the cursor.", count);
}

std::optional<gnss::GnssFix> fix_of(const std::optional<GnssFixRow>& row) {
    if (!row) return std::nullopt;
    return row->fix;
}

std::string gnss_time_since_fix_text(const std::optional<GnssFixRow>& row, std::uint64_t t) {
    if (!row || t == 0) return kNone;
    // The subtraction is unsigned, so the row must not be later than t. A fix 300,000,000 ns
    // before t reads "0.3 s ago".
    return format("%.1f s ago", static_cast<double>(t - row->host_time_ns) * 1e-9);
}

std::string imu_status_text(std::uint64_t samples) {
    if (samples == 0) return "This recording carries no IMU samples.";
    return format("%llu IMU samples", static_cast<unsigned long long>(samples));
}

std::string imu_accel_text(const std::optional<domain::ImuSample>& sample) {
    if (!sample) return kNone;
    const auto& a = sample->accel;
    return format("%.2f, %.2f, %.2f m/s\u00b2 (|a| %.2f)", a[0], a[1], a[2], norm(a));
}

std::string imu_gyro_text(const std::optional<domain::ImuSample>& sample) {
    if (!sample) return kNone;
    const auto& w = sample->gyro;
    // The components stay in rad/s but the magnitude is in degrees: a norm of 0.1 rad/s reads
    // 5.7°/s.
    return format("%.3f, %.3f, %.3f rad/s (|\u03c9| %.1f\u00b0/s)", w[0], w[1], w[2],
                  norm(w) * kDegreesPerRadian);
}

std::string imu_rate_text(const TelemetryTimeline& telemetry, std::uint64_t t) {
    if (telemetry.imu_samples.empty()) return kNone;
    const ImuRate rate = telemetry.rate_over(t, kRateWindowNs);
    if (rate.samples == 0) return "no samples in the last 2 s";
    return format("%.0f Hz (%llu samples / 2 s)", rate.rate_hz,
                  static_cast<unsigned long long>(rate.samples));
}

}  // namespace zavrin::replay
