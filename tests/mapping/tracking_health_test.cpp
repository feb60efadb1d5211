/*
 * Feeds hand-made scan figures to a TrackingHealthMonitor one observe() at a time and checks the
 * level, advice and evidence it then holds. The monitor keeps state between calls, so the number
 * and order of scans decide each result: a baseline is built first where counts are to be
 * compared, then poor scans follow until a level changes. The loops that assert on each pass pin
 * the exact call on which that happens.
 */
#include "mapping/tracking_health.hpp"

#include <gtest/gtest.h>

namespace zavrin::desktop {
namespace {

ScanQualityInput good_scan(std::uint64_t correspondences = 1000) {
    return ScanQualityInput{true, correspondences, 400, 0.8, false, 0.0};
}

// Builds the baseline that later scans are measured against; with it in place, the evidence text
// reads "was 1000".
void fill_history(TrackingHealthMonitor& monitor, std::size_t n = 50) {
    for (std::size_t i = 0; i < n; ++i) {
        monitor.observe(good_scan());
    }
}

TEST(TrackingHealth, Names) {
    EXPECT_STREQ(tracking_health_name(0), "good");
    EXPECT_STREQ(tracking_health_name(1), "thin");
    EXPECT_STREQ(tracking_health_name(2), "unreliable");
    EXPECT_STREQ(tracking_health_name(3), "coasting");
    EXPECT_STREQ(tracking_health_name(4), "unknown");
}

// A scan's constraint is a share of its own rows, so weak geometry needs no history; a scan of
// few rows that still hold every direction is never thin.
TEST(TrackingHealth, WeakGeometryNeedsNoHistoryAndFewFirmRowsAreNotThin) {
    TrackingHealthMonitor weak;
    for (int i = 1; i <= 12; ++i) {
        weak.observe(ScanQualityInput{true, 5, 10, 0.01, false, 0.0});
        // The level must hold through the eleventh weak scan and change on the twelfth, so the
        // limit is checked from both sides.
        EXPECT_EQ(weak.level, i < 12 ? TrackingHealth::Good : TrackingHealth::Unreliable) << i;
    }
    TrackingHealthMonitor firm;
    fill_history(firm);
    for (int i = 0; i < 20; ++i) {
        firm.observe(ScanQualityInput{true, 50, 10, 1.0, false, 0.0});
        EXPECT_EQ(firm.level, TrackingHealth::Good);
    }
    // After 50 + 20 scans the window holds 20 flags, so the older ones have been dropped.
    EXPECT_EQ(firm.low_observability_flags.flags.size(), 20u);
}

// Scans thinned more coarsely while mapping is behind hold fewer rows of the same scene: they
// are compared only with scans thinned alike.
TEST(TrackingHealth, ScansThinnedMoreCoarselyAreNotComparedWithTheOthers) {
    TrackingHealthMonitor monitor;
    for (int i = 0; i < 50; ++i) {
        ScanQualityInput scan = good_scan();
        scan.scan_voxel_size = 0.2;
        monitor.observe(scan);
    }
    // Ten scans at 0.3 stay short of the twelve that lead to Unreliable, while 200 correspondences
    // against 1000 would count as a sharp drop if both voxel sizes shared one baseline.
    for (int i = 0; i < 10; ++i) {
        ScanQualityInput scan{true, 200, 80, 0.3, false, 0.0};
        scan.scan_voxel_size = 0.45;
        monitor.observe(scan);
        EXPECT_EQ(monitor.level, TrackingHealth::Good) << i;
    }
    EXPECT_EQ(monitor.history.size(), 10u);
}

TEST(TrackingHealth, TwelveLowObservabilityScansMakeItUnreliable) {
    TrackingHealthMonitor monitor;
    fill_history(monitor);
    for (int i = 1; i <= 12; ++i) {
        monitor.observe(ScanQualityInput{true, 1000, 400, 0.1, false, 0.0});
        EXPECT_EQ(monitor.level, i < 12 ? TrackingHealth::Good : TrackingHealth::Unreliable) << i;
    }
    // rfind with position 0 can match at the start alone, which makes this a prefix check.
    EXPECT_EQ(monitor.advice.rfind("Go back", 0), 0u);
    EXPECT_EQ(monitor.evidence,
              "1000 correspondences (was 1000, 100%), 400 surfaces, observability 0.10 (below 0.33 on 12 of "
              "the last "
              "20 scans)");
    // A thin finding afterwards keeps the higher level.
    for (int i = 0; i < 6; ++i) {
        monitor.observe(ScanQualityInput{true, 100, 400, 0.2, false, 0.0});
    }
    EXPECT_EQ(monitor.level, TrackingHealth::Unreliable);
    EXPECT_EQ(monitor.advice.rfind("Go back", 0), 0u);
    EXPECT_EQ(monitor.scans_since_level, 0u);
}

TEST(TrackingHealth, SixThinScansInTenMakeItThin) {
    TrackingHealthMonitor monitor;
    fill_history(monitor);
    for (int i = 1; i <= 6; ++i) {
        // 300 of 1000 is 30%, and 0.3 lies just below the 0.33 limit; six such scans are too few
        // for Unreliable.
        monitor.observe(ScanQualityInput{true, 300, 400, 0.3, false, 0.0});
    }
    EXPECT_EQ(monitor.level, TrackingHealth::Thin);
    EXPECT_EQ(monitor.advice.rfind("Slow down", 0), 0u);
    EXPECT_EQ(monitor.evidence,
              "300 correspondences (was 1000, 30%), 400 surfaces, observability 0.30 (below 0.33 on 6 of the "
              "last 20 scans)");
}

TEST(TrackingHealth, RejectedScanCoastsUntilTwentyCleanScans) {
    TrackingHealthMonitor monitor;
    fill_history(monitor);
    // One rejected scan is enough to coast, and its 0.46 s on the IMU is shown rounded to 0.5 s.
    monitor.observe(ScanQualityInput{false, 12, 3, 0.0, false, 0.46});
    EXPECT_EQ(monitor.level, TrackingHealth::Coasting);
    EXPECT_EQ(monitor.evidence, "IMU only for 0.5 s; last scan 12 correspondences on 3 surfaces");
    for (int i = 1; i <= 20; ++i) {
        monitor.observe(good_scan());
        EXPECT_EQ(monitor.level, i < 20 ? TrackingHealth::Coasting : TrackingHealth::Good) << i;
    }
    EXPECT_TRUE(monitor.advice.empty());
    EXPECT_TRUE(monitor.evidence.empty());
}

TEST(TrackingHealth, NewSegmentAdvice) {
    TrackingHealthMonitor monitor;
    // This scan is accepted with good figures, yet the new segment alone sets Coasting. 3.25 is
    // exact in binary, so the expected "3.2" is a tie rounded to the even digit.
    monitor.observe(ScanQualityInput{true, 700, 300, 0.8, true, 3.25});
    EXPECT_EQ(monitor.level, TrackingHealth::Coasting);
    EXPECT_EQ(monitor.advice.rfind("Mapping resumed as a new segment after 3.2 s on the IMU.", 0), 0u);
    EXPECT_EQ(monitor.evidence, "new map segment; 700 correspondences");
    monitor.reset();
    EXPECT_EQ(monitor.level, TrackingHealth::Good);
    EXPECT_TRUE(monitor.history.empty());
}

}  // namespace
}  // namespace zavrin::desktop
