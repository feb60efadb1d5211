/*
 * Readout texts are checked against exact strings, most of them through one parameterised test. A
 * case names a text function, a cursor time and the expected string; the test builds a fresh
 * timeline, empty or from recording(), and calls the function on it. Small adapters between the
 * two look up the fix or IMU sample at the cursor, so that functions with different parameters fit
 * one signature. Two further tests cover the mapping position and the georeference line, the
 * latter by changing one status object step by step.
 */
#include "replay/sensor_readouts.hpp"
#include "domain/gnss_fix_texts.hpp"
#include "replay/mapping_readouts.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zavrin::replay {
namespace {

constexpr std::uint64_t kSecond = 1'000'000'000;

// The values carry more digits than the texts print, so rounding shows in the expected strings:
// latitude 46.123456789 becomes 46.12345679, height 812.346 becomes 812.35 and vertical accuracy
// 0.0251 becomes 0.03.
GnssFixRow row_at(std::uint64_t t, std::uint8_t fix_type, bool accuracy_valid) {
    GnssFixRow row;
    row.host_time_ns = t;
    row.fix.latitude_deg = 46.123456789;
    row.fix.longitude_deg = -7.000000004;
    row.fix.height_m = 812.346;
    row.fix.height_msl_m = 760.1;
    row.fix.horizontal_accuracy_m = 0.014;
    row.fix.vertical_accuracy_m = 0.0251;
    row.fix.fix_type = fix_type;
    row.fix.accuracy_valid = accuracy_valid;
    return row;
}

domain::ImuSample sample_at(std::uint64_t t) {
    domain::ImuSample sample;
    sample.host_time_ns = t;
    // The magnitude of this vector is sqrt(0.09 + 16 + 81), about 9.85. The gyro below gives about
    // 0.5001 rad/s, which is 28.7 degrees per second.
    sample.accel = {0.3, -4.0, 9.0};
    sample.gyro = {0.01, 0.0, -0.5};
    return sample;
}

// A recording with fixes at 2 s (no fix type, no accuracy) and 3 s, and IMU samples every
// 10 ms from 1 s to 4 s.
TelemetryTimeline recording() {
    TelemetryTimeline telemetry;
    std::vector<domain::ImuSample> samples;
    // Both ends are included, so 3 s in steps of 10 ms give 301 samples, the count the "imu_count"
    // case expects.
    for (std::uint64_t t = kSecond; t <= 4 * kSecond; t += 10'000'000) samples.push_back(sample_at(t));
    telemetry.assign(std::move(samples), {row_at(2 * kSecond, 0, false), row_at(3 * kSecond, 3, true)});
    return telemetry;
}

struct Case {
    const char* name;
    std::function<std::string(const TelemetryTimeline&, std::uint64_t)> text;
    std::uint64_t t;
    std::string expected;
    // Stays last and defaults to false, so cases on the full recording can leave it out of their
    // braces.
    bool empty_recording = false;
};

class SensorReadout : public testing::TestWithParam<Case> {};

TEST_P(SensorReadout, SaysWhatTheRecordingGivesAtTheCursor) {
    const Case& c = GetParam();
    const TelemetryTimeline telemetry = c.empty_recording ? TelemetryTimeline{} : recording();
    EXPECT_EQ(c.text(telemetry, c.t), c.expected);
}

std::string position(const TelemetryTimeline& m, std::uint64_t t) {
    return gnss::fix_position_text(fix_of(m.fix_at(t)));
}
std::string altitude(const TelemetryTimeline& m, std::uint64_t t) {
    return gnss::fix_heights_text(fix_of(m.fix_at(t)), gnss::kReplayFixMetreDecimals);
}
std::string accuracy(const TelemetryTimeline& m, std::uint64_t t) {
    return gnss::fix_accuracy_text(fix_of(m.fix_at(t)), gnss::kReplayFixMetreDecimals);
}
// The cursor is used twice, to find the fix and to measure its age: at 4.26 s the fix of 3 s is
// 1.26 s old and reads "1.3 s ago".
std::string since(const TelemetryTimeline& m, std::uint64_t t) {
    return gnss_time_since_fix_text(m.fix_at(t), t);
}
// The time is ignored because the count covers the whole recording; a cursor at 0, before the
// first sample, still reports 301.
std::string imu_status(const TelemetryTimeline& m, std::uint64_t) {
    return imu_status_text(m.imu_samples.size());
}
std::string accel(const TelemetryTimeline& m, std::uint64_t t) {
    return imu_accel_text(m.sample_at(t));
}
std::string gyro(const TelemetryTimeline& m, std::uint64_t t) {
    return imu_gyro_text(m.sample_at(t));
}

// The rate window is 2 s long and includes both ends: at 3 s it runs from 1 s to 3 s and holds 201
// samples. At 9 s it begins after the last sample, at 4 s, hence the separate text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SensorReadout,
    testing::Values(Case{"gnss_none", gnss_status_text, 3 * kSecond, "No GNSS in this recording.", true},
                    Case{"gnss_before_first", gnss_status_text, kSecond,
                         "2 GNSS fixes recorded; none yet at the cursor."},
                    Case{"gnss_at_fix", gnss_status_text, 2 * kSecond, "2 GNSS fixes recorded"},
                    Case{"position", position, 3 * kSecond, "46.12345679, -7.00000000"},
                    Case{"position_without_fix_type", position, 2 * kSecond, "\u2014"},
                    Case{"position_before_first", position, kSecond, "\u2014"},
                    Case{"altitude", altitude, 3 * kSecond, "812.35 m ellipsoid / 760.10 m MSL"},
                    Case{"altitude_without_fix_type", altitude, 2 * kSecond, "\u2014"},
                    Case{"accuracy", accuracy, 3 * kSecond, "0.01 m H / 0.03 m V"},
                    Case{"accuracy_not_reported", accuracy, 2 * kSecond, "not reported by this stream"},
                    Case{"accuracy_before_first", accuracy, kSecond, "\u2014"},
                    Case{"since_fix", since, 3 * kSecond + 1'260'000'000, "1.3 s ago"},
                    Case{"since_no_fix", since, kSecond, "\u2014"},
                    Case{"imu_none", imu_status, 0, "This recording carries no IMU samples.", true},
                    Case{"imu_count", imu_status, 0, "301 IMU samples"},
                    Case{"accel", accel, 2 * kSecond, "0.30, -4.00, 9.00 m/s\u00b2 (|a| 9.85)"},
                    Case{"accel_before_first", accel, kSecond - 1, "\u2014"},
                    Case{"gyro", gyro, 2 * kSecond, "0.010, 0.000, -0.500 rad/s (|\u03c9| 28.7\u00b0/s)"},
                    Case{"gyro_before_first", gyro, 0, "\u2014"},
                    Case{"rate_without_imu", imu_rate_text, 2 * kSecond, "\u2014", true},
                    Case{"rate_full_window", imu_rate_text, 3 * kSecond, "100 Hz (201 samples / 2 s)"},
                    Case{"rate_after_the_samples", imu_rate_text, 9 * kSecond, "no samples in the last 2 s"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(MappingReadout, ShowsThePositionOnlyWhileTracking) {
    // 1.005 has no exact binary form and is stored slightly below that value, so it prints as 1.00
    // and not 1.01.
    EXPECT_EQ(mapping_position_text(true, {1.005, -2.0, 30.456}), "1.00, -2.00, 30.46 m");
    EXPECT_EQ(mapping_position_text(false, {1.0, 2.0, 3.0}), "\u2014");
}

TEST(MappingReadout, GeoreferenceTextFollowsTheAlignment) {
    gnss::GeoreferenceStatus status;
    EXPECT_EQ(georeference_text(status), "no GNSS fixes replayed");

    status.fixes_received = 40;
    status.fixes_accepted = 12;
    status.result.status = gnss::AlignmentStatus::NoFixes;
    const std::string refused = georeference_text(status);
    // The wording of the reason between prefix and suffix is left open; searching backwards from
    // position 0 makes this a test of how the text starts.
    EXPECT_EQ(refused.rfind("Not georeferenced: ", 0), 0u) << refused;
    EXPECT_TRUE(refused.ends_with(" \u00b7 12 of 40 fixes accepted")) << refused;

    status.result.status = gnss::AlignmentStatus::Aligned;
    status.result.rms_m = 0.0412;
    status.result.rms_horizontal_m = 0.031;
    status.result.rms_vertical_m = 0.0274;
    // The 37 fixes in the aligned text come from here, while fixes_accepted is still 12 from the
    // step before. The yaw of -0.5 rad is printed as -28.6 degrees.
    status.result.inliers = 37;
    status.result.yaw_rad = -0.5;
    EXPECT_EQ(georeference_text(status),
              "Georeferenced (RMS 0.04 m, 37 fixes) \u00b7 0.03 m horiz / 0.03 m vert RMS "
              "\u00b7 37 fixes \u00b7 -28.6\u00b0 map \u2192 ENU");
    // The other fields keep their aligned values, so the suffix is the part under test.
    status.anchors_issued = 2;
    EXPECT_TRUE(georeference_text(status).ends_with("ENU \u00b7 anchored"));
}

}  // namespace
}  // namespace zavrin::replay
