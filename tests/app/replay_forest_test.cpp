// The forest analysis of the replayed map through the replay bridge: the refusal before any map,
// the run's sentences as the screen sees them through `changed`, the refusals while a run or a
// remap is under way, a cloud format that cannot be written, and a run that outlives the map it
// was taken from.

#include "support/qt_test_environment.hpp"

#include "bridges/replay_session_bridge.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "replay_test_sessions.hpp"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace zavrin::desktop {
namespace {

const QString kRunning = QStringLiteral("Analyzing forest (ground, DTM, stems)\u2026");

// What the bridge showed with every `changed`: whether it was analysing, and the sentence.
using Seen = std::vector<std::pair<bool, QString>>;

Seen watch_forest_run(ReplaySessionBridge& bridge, const std::function<void()>& start) {
    Seen seen;
    const auto connection = QObject::connect(&bridge, &ReplaySessionBridge::changed, [&] {
        seen.emplace_back(bridge.analyzingForest(), bridge.forestAnalysisStatus());
    });
    start();
    QSignalSpy spy(&bridge, &ReplaySessionBridge::changed);
    for (int i = 0; i < 2400 && bridge.analyzingForest(); ++i) spy.wait(50);
    QObject::disconnect(connection);
    return seen;
}

// A replayed map: a synthetic session loaded and remapped whole.
class ReplayedMap : public ::testing::Test {
protected:
    void SetUp() override {
        folder = test::make_test_folder(QStringLiteral("forest"));
        session = test::record_synthetic(folder, QStringLiteral("stand-03.mcap"), 120);
        bridge.load(session);
        QSignalSpy spy(&bridge, &ReplaySessionBridge::changed);
        for (int i = 0; i < 600 && bridge.loading(); ++i) spy.wait(100);
        ASSERT_TRUE(bridge.loaded()) << bridge.loadError().toStdString();
        bridge.remapAll();
        for (int i = 0; i < 1200 && bridge.remapActive(); ++i) spy.wait(50);
        ASSERT_GT(bridge.mappingWorker().mapSnapshot().points.size(), 0u);
    }

    QString folder;
    QString session;
    ReplaySessionBridge bridge;
};

TEST_F(ReplayedMap, WritesTheClassifiedCloudWithItsGridAndStemsAndSaysSo) {
    const QString cloud = folder + "/stand-03.las";
    const std::size_t map_points = bridge.mappingWorker().mapSnapshot().points.size();
    const Seen seen = watch_forest_run(bridge, [&] {
        bridge.analyzeForest(cloud);
        EXPECT_TRUE(bridge.analyzingForest());
        // A second request while it runs changes nothing and says nothing.
        QSignalSpy quiet(&bridge, &ReplaySessionBridge::changed);
        bridge.analyzeForest(folder + "/other.las");
        EXPECT_EQ(quiet.count(), 0);
        EXPECT_EQ(bridge.forestAnalysisStatus(), kRunning);
    });
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), std::make_pair(true, kRunning));
    // The sentence that ends the run comes with analyzingForest already false.
    const auto& [analysing, status] = seen.back();
    EXPECT_FALSE(analysing);
    EXPECT_TRUE(status.startsWith(QStringLiteral("Ground "))) << status.toStdString();
    EXPECT_TRUE(status.endsWith(QStringLiteral(" m -- wrote stand-03.las"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("/%1 pts)").arg(map_points))) << status.toStdString();
    EXPECT_FALSE(QFile::exists(folder + "/other.las"));

    const auto opened = open_point_stream(cloud.toStdString(), {});
    ASSERT_TRUE(opened.stream) << opened.error;
    EXPECT_EQ(opened.stream->point_count(), map_points);
    EXPECT_TRUE(opened.stream->has_classification());
    EXPECT_TRUE(QFile::exists(folder + "/stand-03_dtm.asc"));
    EXPECT_TRUE(QFile::exists(folder + "/stand-03_stems.csv"));
}

TEST_F(ReplayedMap, IsIgnoredDuringARemap) {
    bridge.remapAll();
    ASSERT_TRUE(bridge.remapActive());
    QSignalSpy spy(&bridge, &ReplaySessionBridge::changed);
    bridge.analyzeForest(folder + "/during.las");
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(bridge.analyzingForest());
    EXPECT_TRUE(bridge.forestAnalysisStatus().isEmpty());
    bridge.cancelRemap();
}

TEST_F(ReplayedMap, ACloudFormatItCannotWriteFailsNamingThePath) {
    const QString cloud = folder + "/stand-03.xyz";
    const Seen seen = watch_forest_run(bridge, [&] { bridge.analyzeForest(cloud); });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(),
              std::make_pair(false, QStringLiteral("Forest analysis failed: Could not write ") + cloud));
    for (const QString& name : {cloud, folder + "/stand-03_dtm.asc", folder + "/stand-03_stems.csv"}) {
        EXPECT_FALSE(QFile::exists(name)) << name.toStdString();
    }
}

// The run works on the map it was started with: a session loaded meanwhile empties the worker,
// but the files and the sentence still belong to the earlier map, and the sentence stays.
TEST_F(ReplayedMap, ARunOutlivesALoadThatEmptiesTheMap) {
    const QString cloud = folder + "/before-load.laz";
    const std::size_t map_points = bridge.mappingWorker().mapSnapshot().points.size();
    const Seen seen = watch_forest_run(bridge, [&] {
        bridge.analyzeForest(cloud);
        bridge.load(session);
        EXPECT_TRUE(bridge.analyzingForest());
        EXPECT_EQ(bridge.forestAnalysisStatus(), kRunning);
    });
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back().second.endsWith(QStringLiteral("-- wrote before-load.laz")))
        << seen.back().second.toStdString();
    const auto opened = open_point_stream(cloud.toStdString(), {});
    ASSERT_TRUE(opened.stream) << opened.error;
    EXPECT_EQ(opened.stream->point_count(), map_points);
    QSignalSpy spy(&bridge, &ReplaySessionBridge::changed);
    for (int i = 0; i < 600 && bridge.loading(); ++i) spy.wait(100);
    EXPECT_EQ(bridge.forestAnalysisStatus(), seen.back().second);
}

TEST(ReplayForest, WithoutAMapOnlySaysSo) {
    ReplaySessionBridge bridge;
    QSignalSpy spy(&bridge, &ReplaySessionBridge::changed);
    bridge.analyzeForest(test::make_test_folder(QStringLiteral("forest-empty")) + "/plot.las");
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(bridge.analyzingForest());
    EXPECT_EQ(bridge.forestAnalysisStatus(),
              QStringLiteral("Forest analysis refused: the mapping filter has no map yet"));
}

}  // namespace
}  // namespace zavrin::desktop
