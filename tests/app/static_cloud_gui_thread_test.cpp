// Opening, deleting from and undoing on a resident cloud of millions of points leaves the point
// work off the GUI thread: the stall watchdog, armed with a short threshold, samples the GUI
// thread whenever it is late, and no sample is ever inside the filtering, the upload or the
// store's preparation of points. How long the GUI thread waits is the editor benchmark's
// figure; this case holds only where the work runs, so a loaded machine cannot fail it.

#include "platform/stall_watchdog.hpp"
#include "static_cloud_test_support.hpp"
#include "support/fd_text.hpp"
#include "support/qt_test_environment.hpp"
#include "synthetic_las.hpp"

#include "scene/scene_point_store.hpp"

#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

// The functions that go through every point of a block; only workers may run them.
const std::vector<std::string> point_work = {
    "ResidentCloudScene::upload_next_batch", "ResidentCloudScene::upload_on_worker",
    "ResidentCloudScene::make_block",        "ResidentCloudScene::filter_",
    "ResidentCloudScene::refilter",          "ResidentCloudScene::thin",
    "ResidentCloudScene::restore",           "ResidentCloudScene::mark_removed",
    "ScenePointStore::prepareWhole",         "ScenePointStore::thinChunk",
};

// The watchdog's reports of the GUI thread's late turns while `phase` runs, and the stand-in
// renderer that drains the store on that thread as the real one does while it waits.
class GuiThreadWatch {
public:
    explicit GuiThreadWatch(StaticCloudBridge& bridge) : bridge_(bridge), fd_(memfd_create("stall", 0)) {
        QObject::connect(&heartbeat_, &QTimer::timeout, [this] {
            watchdog_.heartbeat();
            if (bridge_.scene_points().syncToRenderer(renderer_, 250'000)) {
                renderer_.uploads.clear();
                renderer_.headers.clear();
            }
        });
    }
    ~GuiThreadWatch() { ::close(fd_); }
    bool start() {
        heartbeat_.start(5);
        return fd_ >= 0 && watchdog_.arm(std::chrono::milliseconds(10));
    }
    std::string stop() {
        heartbeat_.stop();
        watchdog_.stop();
        return test_support::read_fd_text(fd_);
    }

private:
    StaticCloudBridge& bridge_;
    int fd_;
    platform::StallWatchdog watchdog_{fd_};
    SceneSyncState renderer_;
    QTimer heartbeat_;
};

TEST(StaticCloudGuiThread, OpenDeleteAndUndoOfALargeResidentCloudFilterOnWorkers) {
    constexpr std::uint64_t points = 4'000'000;
    const QString folder = test::make_test_folder(QStringLiteral("static-cloud-gui-thread"));
    qputenv("ZAVRIN_VIEWER_CACHE_DIR", (folder + "/cache").toUtf8());
    const fs::path file = (folder + "/terrain.las").toStdString();
    ASSERT_TRUE(testing::write_synthetic_las(file, points));

    StaticCloudBridge bridge;
    GuiThreadWatch watch(bridge);
    ASSERT_TRUE(watch.start());

    bridge.load(QString::fromStdString(file.string()));
    ASSERT_TRUE(test::run_events_until([&] { return !bridge.loading() && !bridge.sceneLoading(); }, 600'000));
    ASSERT_EQ(bridge.residency(), QStringLiteral("resident")) << bridge.loadError().toStdString();
    EXPECT_EQ(bridge.scene_points().total(), points);

    const Vec3d lo{testing::synthetic_origin_x, testing::synthetic_origin_y, 80};
    const Vec3d hi{lo[0] + testing::synthetic_extent, lo[1] + testing::synthetic_extent, 140};
    test::report_top_view(bridge, lo, hi);
    QSignalSpy counted(&bridge, &StaticCloudBridge::selectionChanged);
    ASSERT_TRUE(bridge.selectRegion(test::ndc_rectangle(-2, -2, 0, 2)));
    ASSERT_TRUE(test::run_events_until([&] { return !counted.isEmpty(); }, 600'000));
    const auto selected = static_cast<std::uint64_t>(bridge.selectedPoints());
    ASSERT_GT(selected, points / 4);

    // The store shows each edit whole once the scene stops loading.
    bridge.deleteSelection();
    ASSERT_TRUE(test::run_events_until([&] { return !bridge.sceneLoading(); }, 600'000));
    EXPECT_EQ(bridge.scene_points().total(), points - selected);
    bridge.undoEdit();
    ASSERT_TRUE(test::run_events_until([&] { return !bridge.sceneLoading(); }, 600'000));
    EXPECT_EQ(bridge.scene_points().total(), points);

    const std::string reports = watch.stop();
    for (const std::string& name : point_work) EXPECT_EQ(reports.find(name), std::string::npos) << reports;
    qunsetenv("ZAVRIN_VIEWER_CACHE_DIR");
    std::error_code ignored;
    fs::remove_all(folder.toStdString(), ignored);
}

}  // namespace
}  // namespace zavrin::desktop
