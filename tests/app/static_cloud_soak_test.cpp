// Opening, streaming, selecting and editing a 50 M-point cloud keeps the GUI thread responsive:
// the app shell's stall watchdog, armed at 100 ms, reports nothing, and no gap between 5 ms
// heartbeats reaches 100 ms. A stand-in renderer drains the display store on the same thread,
// as the real one does while the GUI thread waits for it.

#include "platform/stall_watchdog.hpp"
#include "static_cloud_test_support.hpp"
#include "support/fd_text.hpp"
#include "support/qt_test_environment.hpp"
#include "synthetic_las.hpp"

#include "scene/scene_point_store.hpp"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

// Both checks run off one timer on the test's own thread: each beat measures its own lateness,
// feeds the watchdog and drains the store. The phases follow in order, since selecting needs a
// reported view and deleting needs a selection.
TEST(StaticCloudSoak, FiftyMillionPointsOpenStreamAndSelectWithoutStalls) {
    constexpr std::uint64_t points = 50'000'000;
    const QString folder = test::make_test_folder(QStringLiteral("static-cloud-soak"));
    qputenv("ZAVRIN_VIEWER_CACHE_DIR", (folder + "/cache").toUtf8());
    // Set before the bridge is built; the "streamed" check below fails if the cloud is held
    // resident instead.
    qputenv("ZAVRIN_VIEWER_RAM_BUDGET_MB", "1024");  // 50 M points stream from the cache
    const fs::path file = (folder + "/terrain.las").toStdString();
    ASSERT_TRUE(testing::write_synthetic_las(file, points));

    const int fd = memfd_create("stall", 0);
    ASSERT_GE(fd, 0);
    StaticCloudBridge bridge;
    platform::StallWatchdog watchdog(fd);
    ASSERT_TRUE(watchdog.arm(std::chrono::milliseconds(100)));

    SceneSyncState renderer;
    QElapsedTimer since_beat;
    qint64 worst_gap_ms = 0;
    const char* phase_name = "open";
    const char* worst_phase = "";
    since_beat.start();
    // Declared after everything its callback captures, so an early return from a failed ASSERT
    // destroys the timer first.
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        // The clock restarts before the drain, so a drain taking 90 ms shows up as a gap of at
        // least 90 ms at the next beat.
        const qint64 gap = since_beat.restart();
        if (gap > worst_gap_ms) {
            worst_gap_ms = gap;
            // Phase names change before the next call is made, so a block inside that call is
            // charged to its own phase.
            worst_phase = phase_name;
        }
        watchdog.heartbeat();
        if (bridge.scene_points().syncToRenderer(renderer, 250'000)) {
            renderer.uploads.clear();
            renderer.headers.clear();
        }
    });
    heartbeat.start(5);

    QElapsedTimer phase;
    phase.start();
    bridge.load(QString::fromStdString(file.string()));
    ASSERT_TRUE(test::run_events_until([&] { return !bridge.loading(); }, 3'000'000));
    ASSERT_EQ(bridge.residency(), QStringLiteral("streamed")) << bridge.loadError().toStdString();
    const qint64 open_ms = phase.restart();
    phase_name = "stream";

    const Vec3d lo{testing::synthetic_origin_x, testing::synthetic_origin_y, 80};
    const Vec3d hi{lo[0] + testing::synthetic_extent, lo[1] + testing::synthetic_extent, 140};
    test::report_top_view(bridge, lo, hi);
    // Either condition alone could pass too early: with nothing drawn yet, or with a load still
    // running.
    ASSERT_TRUE(
        test::run_events_until([&] { return bridge.drawnPoints() > 0 && !bridge.sceneLoading(); }, 600'000));
    const qint64 stream_ms = phase.restart();
    phase_name = "select";

    // The spy is connected before the call so that a signal emitted during it is counted too.
    QSignalSpy counted(&bridge, &StaticCloudBridge::selectionChanged);
    // Normalized device coordinates span -1 to 1, so this overshoots the view's edges but stops at
    // its middle: roughly half the cloud, well above the 16,666,666 required below.
    ASSERT_TRUE(bridge.selectRegion(test::ndc_rectangle(-2, -2, 0, 2)));
    ASSERT_TRUE(test::run_events_until([&] { return !counted.isEmpty(); }, 600'000));
    EXPECT_GT(bridge.selectedPoints(), static_cast<qlonglong>(points / 3));
    const qint64 select_ms = phase.restart();
    phase_name = "delete";

    // Taken before the delete, which may change both counts. With 50 M kept and 25 M selected, the
    // wait ends at 25 M.
    const qlonglong kept = bridge.keptPoints() - bridge.selectedPoints();
    bridge.deleteSelection();
    ASSERT_TRUE(test::run_events_until([&] { return bridge.keptPoints() == kept && !bridge.sceneLoading(); },
                                       600'000));
    const qint64 edit_ms = phase.restart();

    heartbeat.stop();
    // Stopped before its descriptor is read and closed, as it writes its reports there.
    watchdog.stop();
    const std::string reports = test_support::read_fd_text(fd);
    ::close(fd);
    std::printf(
        "50 M points: open %.1f s, stream %.1f s, select %.1f s, delete %.1f s; drawn %lld; "
        "longest GUI gap %lld ms (%s)\n",
        open_ms / 1000.0, stream_ms / 1000.0, select_ms / 1000.0, edit_ms / 1000.0,
        static_cast<long long>(bridge.drawnPoints()), static_cast<long long>(worst_gap_ms), worst_phase);
    // EXPECT rather than ASSERT, so the cleanup below still runs after a failure.
    EXPECT_LT(worst_gap_ms, 100);
    EXPECT_EQ(reports.find("late by"), std::string::npos) << reports;
    qunsetenv("ZAVRIN_VIEWER_CACHE_DIR");
    qunsetenv("ZAVRIN_VIEWER_RAM_BUDGET_MB");
    std::error_code ignored;
    fs::remove_all(folder.toStdString(), ignored);
}

}  // namespace
}  // namespace zavrin::desktop
