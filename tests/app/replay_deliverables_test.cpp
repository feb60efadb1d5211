#include "support/qt_test_environment.hpp"

#include "bridges/replay_session_bridge.hpp"
#include "mapping/mapping_processors.hpp"
#include "replay_test_sessions.hpp"
#include "rig/rig_calibration_file.hpp"
#include "shell/process_driver.hpp"
#include "static_cloud_test_support.hpp"
#include "stores/capture_config_store.hpp"
#include "support/shell_command.hpp"
#include "support/still_tilted_rig.hpp"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;
using test::record_synthetic;

// The process statuses in the order the bridge showed them, until one ends the processing.
QStringList process_statuses(ReplaySessionBridge& bridge, const std::function<void()>& start) {
    QStringList seen;
    const auto note = [&] {
        if (seen.isEmpty() || seen.back() != bridge.processStatus()) seen.push_back(bridge.processStatus());
    };
    const auto connection = QObject::connect(&bridge, &ReplaySessionBridge::changed, note);
    start();
    const auto ended = [&] {
        const QString s = bridge.processStatus();
        return s.startsWith("Processed") || s.startsWith("Processing failed") || s == "Processing cancelled.";
    };
    QSignalSpy spy(&bridge, &ReplaySessionBridge::changed);
    for (int i = 0; i < 2400 && !ended(); ++i) spy.wait(50);
    QObject::disconnect(connection);
    return seen;
}

// Stands in for the deliverables writer: keeps the job the processing hands it, writes nothing.
class KeptDeliverableJob {
public:
    explicit KeptDeliverableJob(ReplaySessionBridge& bridge) {
        bridge.setDeliverablesWriterForTest([this](const DeliverableJob& job) {
            const std::lock_guard<std::mutex> held(lock_);
            job_ = job;
            return DeliverableWriteResult{"Processed: the job was kept", job.folder, true};
        });
    }
    std::optional<DeliverableJob> job() const {
        const std::lock_guard<std::mutex> held(lock_);
        return job_;
    }

private:
    mutable std::mutex lock_;
    std::optional<DeliverableJob> job_;
};

class ProcessSession : public ::testing::Test {
protected:
    void SetUp() override {
        folder = test::make_test_folder(QStringLiteral("process"));
        session = record_synthetic(folder, QStringLiteral("site-07.mcap"), 120);
        bridge.load(session);
        QSignalSpy spy(&bridge, &ReplaySessionBridge::changed);
        for (int i = 0; i < 600 && bridge.loading(); ++i) spy.wait(100);
        ASSERT_TRUE(bridge.loaded()) << bridge.loadError().toStdString();
    }

    QString folder;
    QString session;
    ReplaySessionBridge bridge;
};

TEST_F(ProcessSession, WritesTheLocalDeliverablesIntoTheExportsFolderGivenAsAUrl) {
    const QString exports = folder + "/exports";
    const QStringList seen = process_statuses(bridge, [&] {
        bridge.processToDeliverables(QUrl::fromLocalFile(exports).toString(), QString());
        // While it runs, a second request is refused and changes nothing.
        bridge.processToDeliverables(QStringLiteral("/elsewhere"), QString());
        EXPECT_EQ(bridge.processStatus(),
                  QStringLiteral("Open a scan first, and wait for any remap to finish."));
    });
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.front(), QStringLiteral("Processing: mapping the whole recording…"));
    EXPECT_TRUE(seen.contains(QStringLiteral("Processing: writing deliverables…")));
    EXPECT_TRUE(
        bridge.processStatus().startsWith("Processed: map-local.laz, trajectory.tum, qa-report.html. "))
        << bridge.processStatus().toStdString();
    EXPECT_EQ(bridge.processFolder(), exports + "/site-07");
    for (const char* name : {"map-local.laz", "trajectory.tum", "qa-report.html"}) {
        EXPECT_TRUE(QFile::exists(bridge.processFolder() + "/" + name)) << name;
    }
}

// The processing remap draws no scan while it runs (its map goes to files); once it is done the
// view holds the map it wrote, point for point, and the path it was mapped along. A remap after
// it draws its scans again.
TEST_F(ProcessSession, DrawsNothingWhileProcessingThenTheMapItWrote) {
    double drawn_while_processing = 0.0;
    std::uint64_t stored_while_processing = 0;
    bool remapping = false;
    bool remap_ended = false;
    const auto watch = QObject::connect(&bridge, &ReplaySessionBridge::changed, [&] {
        drawn_while_processing = std::max(drawn_while_processing, bridge.mappingProgress());
        if (remap_ended) return;
        // The worker may map after every signal of the remap under way; by the one that ends it
        // every packet is mapped, and the map written is drawn only after it.
        remapping = remapping || bridge.remapActive();
        remap_ended = remapping && !bridge.remapActive();
        if (remapping)
            stored_while_processing = std::max(stored_while_processing, bridge.scene_points().total());
    });
    process_statuses(bridge, [&] { bridge.processToDeliverables(folder + "/exports", QString()); });
    QObject::disconnect(watch);
    ASSERT_TRUE(bridge.processStatus().startsWith("Processed")) << bridge.processStatus().toStdString();
    EXPECT_EQ(drawn_while_processing, 0.0);
    EXPECT_EQ(stored_while_processing, 0u);
    const std::vector<Vec3d> written =
        test::read_positions((bridge.processFolder() + "/map-local.laz").toStdString());
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(bridge.scene_points().total(), written.size());
    EXPECT_FALSE(bridge.scene_points().trajectory().empty());

    bridge.remapAll();
    QSignalSpy spy(&bridge, &ReplaySessionBridge::changed);
    for (int i = 0; i < 1200 && bridge.remapActive(); ++i) spy.wait(50);
    ASSERT_FALSE(bridge.remapActive());
    EXPECT_GT(bridge.mappingProgress(), 0.0);
}

TEST_F(ProcessSession, WithoutAProjectGoesBesideTheSessionNotTheWorkingFolder) {
    const QString elsewhere = test::make_test_folder(QStringLiteral("process-cwd"));
    const QString before = QDir::currentPath();
    QDir::setCurrent(elsewhere);
    process_statuses(bridge, [&] { bridge.processToDeliverables(QString(), QString()); });
    QDir::setCurrent(before);
    EXPECT_TRUE(bridge.processStatus().startsWith("Processed")) << bridge.processStatus().toStdString();
    EXPECT_EQ(bridge.processFolder(), folder + "/site-07");
    EXPECT_FALSE(QFile::exists(elsewhere + "/site-07"));
}

// A session whose IMU speaks only 30 s in is first tracked then; processing still settles its
// start orientation, and the deliverables say by how much it was levelled.
TEST(ProcessLateTracking, ASessionFirstTrackedThirtySecondsInIsLevelled) {
    const QString folder = test::make_test_folder(QStringLiteral("process-late"));
    const std::string session = (folder + "/late-imu.mcap").toStdString();
    {
        recording::McapRecordingSink sink(session, 0);
        for (const domain::RawPacket& packet : test_support::still_tilted_rig_packets(60.0, 5.0, 30.0))
            ASSERT_TRUE(sink.write_packet(packet));
        ASSERT_TRUE(sink.close());
    }
    ReplaySessionBridge bridge;
    bridge.load(QString::fromStdString(session));
    QSignalSpy spy(&bridge, &ReplaySessionBridge::changed);
    for (int i = 0; i < 600 && bridge.loading(); ++i) spy.wait(100);
    ASSERT_TRUE(bridge.loaded()) << bridge.loadError().toStdString();
    const KeptDeliverableJob kept(bridge);
    process_statuses(bridge, [&] { bridge.processToDeliverables(folder + "/exports", QString()); });
    const std::optional<DeliverableJob> written = kept.job();
    ASSERT_TRUE(written.has_value()) << bridge.processStatus().toStdString();
    const double tilt = written->startup_tilt_deg;
    EXPECT_GT(tilt, 0.0) << "no start-orientation trial tracked";
    EXPECT_LT(tilt, 1.0);
}

// Processing maps on every processor; the playback after it feeds the same worker, which must
// leave one processor to the window again, as it does for any playback.
//
// The bridge hands the remap its packets faster than the worker takes them, and the worker only
// enters the arena of its width on its own thread, so the signals of the remap under way may all
// come before it maps anything. The one that ends the remap comes once every packet was taken,
// each in the arena whose width the worker reports, and before the processing gives the load back.
TEST_F(ProcessSession, PlaybackAfterProcessingMapsOnTheInteractiveWidth) {
    const std::uint32_t batch = mapping_processor_count(MappingLoad::Batch);
    const std::uint32_t interactive = mapping_processor_count(MappingLoad::Interactive);
    if (batch == interactive) GTEST_SKIP() << "one usable processor";
    MappingWorker& worker = bridge.mappingWorker();
    bool remapping = false;
    std::optional<std::uint32_t> width_when_mapped;
    const auto watch = QObject::connect(&bridge, &ReplaySessionBridge::changed, [&] {
        if (bridge.remapActive())
            remapping = true;
        else if (remapping && !width_when_mapped)
            width_when_mapped = worker.mappingWidth();
    });
    process_statuses(bridge, [&] { bridge.processToDeliverables(folder + "/exports", QString()); });
    QObject::disconnect(watch);
    ASSERT_TRUE(bridge.processStatus().startsWith("Processed")) << bridge.processStatus().toStdString();
    ASSERT_TRUE(width_when_mapped.has_value());
    EXPECT_EQ(*width_when_mapped, batch);
    bridge.seek(0);
    bridge.play();
    ASSERT_TRUE(bridge.playing());
    // The worker takes the new load on its own thread, which tells no signal of it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return worker.mappingWidth() == interactive; }, 60'000))
        << worker.mappingWidth() << " of " << batch;
    bridge.pause();
}

// The remap ends once the worker has taken its last packet, which may be before it has published
// what its last batch mapped; the quality report still counts every scan of the session. The
// worker is held at the end of that batch until the remap has ended.
TEST_F(ProcessSession, TheReportCountsTheLastBatchMapped) {
    MappingWorker& worker = bridge.mappingWorker();
    std::atomic<bool> all_handed{false};
    std::promise<void> remap_ended;
    const std::shared_future<void> ended = remap_ended.get_future().share();
    bool remapping = false;
    bool told = false;
    const KeptDeliverableJob kept(bridge);
    const auto watch = QObject::connect(&bridge, &ReplaySessionBridge::changed, [&] {
        if (bridge.remapActive()) {
            remapping = true;
            if (!all_handed && bridge.remapStatus().startsWith("Draining")) {
                all_handed = true;
                worker.holdMappingForTest(false);
            }
        } else if (remapping && !told) {
            told = true;
            remap_ended.set_value();
        }
    });
    worker.holdMappingForTest(true);
    worker.setBatchEndForTest([&] {
        if (all_handed && worker.status().queued_packets == 0) ended.wait_for(std::chrono::seconds(60));
    });
    struct Unhooked {
        MappingWorker& worker;
        ~Unhooked() {
            worker.setBatchEndForTest({});
            worker.holdMappingForTest(false);
        }
    } unhooked{worker};
    process_statuses(bridge, [&] { bridge.processToDeliverables(folder + "/exports", QString()); });
    QObject::disconnect(watch);
    ASSERT_TRUE(told);
    const std::optional<DeliverableJob> written = kept.job();
    ASSERT_TRUE(written.has_value()) << bridge.processStatus().toStdString();
    const MappingStatus mapped = worker.status();
    ASSERT_GT(mapped.scans_accepted, 0u);
    EXPECT_EQ(written->qa.status.scans_accepted, mapped.scans_accepted);
    EXPECT_EQ(written->qa.status.points_used, mapped.points_used);
    EXPECT_EQ(written->qa.status.imu_samples_received, mapped.imu_samples_received);
}

TEST_F(ProcessSession, CancelledDuringTheRemapLeavesNoFolder) {
    const QString exports = folder + "/exports";
    process_statuses(bridge, [&] {
        bridge.processToDeliverables(exports, QString());
        bridge.cancelRemap();
    });
    EXPECT_EQ(bridge.processStatus(), QStringLiteral("Processing cancelled."));
    EXPECT_TRUE(bridge.processFolder().isEmpty());
    EXPECT_FALSE(QFile::exists(exports + "/site-07"));
}

// What the section says of a processing or a forest analysis belongs to the session it ran on:
// loading another one clears it, and loading the same one again keeps it.
TEST_F(ProcessSession, ALoadOfAnotherSessionClearsTheResultsOfTheLastOne) {
    struct Case {
        const char* name;
        bool another_session;
    };
    for (const Case c : {Case{"another session", true}, Case{"the same session again", false}}) {
        SCOPED_TRACE(c.name);
        bridge.load(session);
        QSignalSpy reloaded(&bridge, &ReplaySessionBridge::changed);
        for (int i = 0; i < 600 && bridge.loading(); ++i) reloaded.wait(100);
        ASSERT_TRUE(bridge.loaded());
        bridge.analyzeForest(folder + "/forest.las");  // nothing mapped yet: refused at once
        const QString forest = bridge.forestAnalysisStatus();
        ASSERT_FALSE(forest.isEmpty());
        process_statuses(bridge, [&] { bridge.processToDeliverables(folder + "/exports", QString()); });
        ASSERT_TRUE(bridge.processStatus().startsWith("Processed: map-local.laz"))
            << bridge.processStatus().toStdString();
        const QString processed = bridge.processStatus();
        const QString processed_folder = bridge.processFolder();

        const QString next =
            c.another_session ? record_synthetic(folder, QStringLiteral("site-08.mcap"), 120) : session;
        bridge.load(next);
        QSignalSpy spy(&bridge, &ReplaySessionBridge::changed);
        for (int i = 0; i < 600 && bridge.loading(); ++i) spy.wait(100);
        ASSERT_TRUE(bridge.loaded()) << bridge.loadError().toStdString();
        EXPECT_EQ(bridge.processStatus(), c.another_session ? QString() : processed);
        EXPECT_EQ(bridge.processFolder(), c.another_session ? QString() : processed_folder);
        EXPECT_EQ(bridge.forestAnalysisStatus(), c.another_session ? QString() : forest);
    }
}

// The rig file and the antenna reference this test writes, removed again however it ends.
struct RigFileGuard {
    ~RigFileGuard() {
        std::error_code ignored;
        fs::remove(rig_calibration_path(), ignored);
        QSettings().remove(QStringLiteral("gnss/leverArmReference"));
    }
};

RigCalibration rig_with_lidar_at(double x, double y, double z) {
    RigCalibration rig;
    rig.lidar.calibrated = true;
    rig.lidar.imu_from_lidar.translation() = Eigen::Vector3d(x, y, z);
    return rig;
}

// A calibration accepted in the capture screen after the processing remap, before the
// deliverables, reaches neither half of that run.
TEST_F(ProcessSession, MapsAndWritesWithTheCalibrationReadWhenTheRunStarted) {
    const RigFileGuard guard;
    const fs::path rig_file = rig_calibration_path();
    fs::create_directories(rig_file.parent_path());
    const RigCalibration first = rig_with_lidar_at(0.11, 0.22, 0.33);
    ASSERT_TRUE(save_rig_calibration(rig_file, first));
    // An antenna arm of zero measured from the LiDAR lies at the rig's LiDAR origin in the body
    // frame: the worker's arm tells which calibration the remap mapped with.
    QSettings().setValue(QStringLiteral("gnss/leverArmReference"), QStringLiteral("lidar"));

    const KeptDeliverableJob kept(bridge);
    bool remapping = false;
    bool accepted_meanwhile = false;
    QObject::connect(&bridge, &ReplaySessionBridge::changed, [&] {
        if (bridge.remapActive()) {
            remapping = true;
        } else if (remapping && !accepted_meanwhile) {
            accepted_meanwhile = save_rig_calibration(rig_file, rig_with_lidar_at(0.7, 0.8, 0.9));
        }
    });
    process_statuses(bridge, [&] { bridge.processToDeliverables(folder + "/exports", QString()); });
    ASSERT_TRUE(accepted_meanwhile);
    const std::optional<DeliverableJob> written = kept.job();
    ASSERT_TRUE(written.has_value()) << bridge.processStatus().toStdString();
    EXPECT_TRUE(written->rig.lidar.imu_from_lidar.isApprox(first.lidar.imu_from_lidar))
        << written->rig.lidar.imu_from_lidar.translation().transpose();
    EXPECT_NEAR(written->qa.lever_arm_m[0], 0.11, 1e-9);
    EXPECT_NEAR(written->qa.lever_arm_m[1], 0.22, 1e-9);
    EXPECT_NEAR(written->qa.lever_arm_m[2], 0.33, 1e-9);
}

struct EndCase {
    const char* name;
    bool cancel;  // the remap is cancelled at once
    bool ok;
    const char* final_status;  // how the final sentence begins
};

class ProcessEnd : public ProcessSession, public ::testing::WithParamInterface<EndCase> {};

// The flag holds from the accepted request to its end, which is signalled once, after the
// final sentence is in place.
TEST_P(ProcessEnd, ProcessingHoldsUntilItsOneSignalledEnd) {
    const EndCase& c = GetParam();
    QSignalSpy finished(&bridge, &ReplaySessionBridge::processingFinished);
    QString status_at_end;
    bool processing_at_end = true;
    QObject::connect(&bridge, &ReplaySessionBridge::processingFinished, [&] {
        status_at_end = bridge.processStatus();
        processing_at_end = bridge.processing();
    });
    QStringList idle_before_end;
    QObject::connect(&bridge, &ReplaySessionBridge::changed, [&] {
        if (finished.isEmpty() && !bridge.processing()) idle_before_end.push_back(bridge.processStatus());
    });
    bridge.processToDeliverables(folder + "/exports", QString());
    EXPECT_TRUE(bridge.processing());
    if (c.cancel) bridge.cancelRemap();
    for (int i = 0; i < 2400 && finished.isEmpty(); ++i) finished.wait(50);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.front().front().toBool(), c.ok);
    EXPECT_FALSE(processing_at_end);
    EXPECT_TRUE(status_at_end.startsWith(QString::fromUtf8(c.final_status))) << status_at_end.toStdString();
    // Only the final sentence was shown with the flag down.
    for (const QString& status : idle_before_end) EXPECT_EQ(status, status_at_end);
    // A remap on its own is no processing.
    bridge.remapAll();
    EXPECT_FALSE(bridge.processing());
    bridge.cancelRemap();
    QSignalSpy changed(&bridge, &ReplaySessionBridge::changed);
    for (int i = 0; i < 1200 && bridge.remapActive(); ++i) changed.wait(50);
    EXPECT_EQ(finished.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, ProcessEnd,
                         ::testing::Values(EndCase{"Processed", false, true, "Processed: "},
                                           EndCase{"Cancelled", true, false, "Processing cancelled."}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DriverCase {
    const char* name;
    bool record;        // else the session file does not exist
    bool cancel_remap;  // the remap is cancelled once it runs
    int exit_code;
};

class ProcessDriver : public ::testing::TestWithParam<DriverCase> {};

TEST_P(ProcessDriver, EndsTheRunWithTheOutcomesCode) {
    const DriverCase& c = GetParam();
    const QString folder = test::make_test_folder(QString::fromUtf8(c.name));
    const QString session =
        c.record ? record_synthetic(folder, QStringLiteral("run.mcap"), 60) : folder + "/missing.mcap";
    ReplaySessionBridge bridge;
    std::vector<int> codes;
    arm_process_driver(
        bridge,
        [&] {
            return ProcessDestination{QUrl::fromLocalFile(folder + "/exports").toString(), QString()};
        },
        [&](int code) { codes.push_back(code); });
    bridge.load(session);
    QSignalSpy spy(&bridge, &ReplaySessionBridge::changed);
    for (int i = 0; i < 2400 && codes.empty(); ++i) {
        if (c.cancel_remap && bridge.remapActive()) bridge.cancelRemap();
        spy.wait(50);
    }
    // Later signals do not end the run a second time.
    emit bridge.changed();
    EXPECT_EQ(codes, std::vector<int>{c.exit_code});
    EXPECT_EQ(QFile::exists(folder + "/exports/run/qa-report.html"), c.exit_code == 0);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ProcessDriver,
                         ::testing::Values(DriverCase{"driver-processed", true, false, 0},
                                           DriverCase{"driver-cancelled", true, true, 2},
                                           DriverCase{"driver-unloadable", false, false, 3}),
                         [](const auto& info) { return std::string(info.param.name).substr(7); });

// The quality report of a "process" run as a browser renders it: headless Chromium loads the
// folder's report without a console message and shows every section; the screenshot is kept in
// the build folder for a person.
TEST(ProcessedReport, RendersInAHeadlessBrowser) {
    const QString folder = test::make_test_folder(QStringLiteral("process-report"));
    const QString session = record_synthetic(folder, QStringLiteral("walk.mcap"), 120);
    ReplaySessionBridge bridge;
    std::vector<int> codes;
    arm_process_driver(
        bridge,
        [&] {
            return ProcessDestination{folder + "/exports", QString()};
        },
        [&](int code) { codes.push_back(code); });
    bridge.load(session);
    QSignalSpy spy(&bridge, &ReplaySessionBridge::changed);
    for (int i = 0; i < 2400 && codes.empty(); ++i) spy.wait(50);
    ASSERT_EQ(codes, std::vector<int>{0}) << bridge.processStatus().toStdString();
    const fs::path report = (folder + "/exports/walk/qa-report.html").toStdString();
    ASSERT_TRUE(fs::exists(report));

    using test_support::run_command;
    using test_support::shell_quote;
    const fs::path profile = (folder + "/chromium-profile").toStdString();
    const std::string browser = test_support::headless_chromium(profile);
    const std::string url = shell_quote("file://" + report.string());
    const fs::path log = (folder + "/console.txt").toStdString();
    const auto dom = run_command(browser + "--dump-dom " + url + " 2>" + shell_quote(log.string()));
    ASSERT_TRUE(dom) << "chromium did not run (Debian package chromium)";
    std::ifstream log_file(log);
    const std::string console((std::istreambuf_iterator<char>(log_file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(console.find("CONSOLE"), std::string::npos) << console;
    EXPECT_NE(dom->find("<h1>Obrelle Capture session QA report</h1>"), std::string::npos);
    for (const char* heading : {"Trajectory", "Loop closure", "Degenerate geometry",
                                "Ground-truth-free map quality", "GNSS", "Visual channel"}) {
        EXPECT_NE(dom->find(std::string("<h2>") + heading + "</h2>"), std::string::npos) << heading;
    }

    const fs::path screenshot = fs::path(ZAVRIN_REPORT_ARTEFACT_DIR) / "processed-qa-report.png";
    fs::create_directories(screenshot.parent_path());
    fs::remove(screenshot);
    ASSERT_TRUE(run_command(browser + "--window-size=900,1700 --screenshot=" +
                            shell_quote(screenshot.string()) + " " + url + " 2>/dev/null"));
    EXPECT_GT(fs::file_size(screenshot), 10000u);
}

TEST(ProcessRefusal, WithoutASessionOnlySetsTheStatus) {
    ReplaySessionBridge bridge;
    QSignalSpy spy(&bridge, &ReplaySessionBridge::changed);
    QSignalSpy finished(&bridge, &ReplaySessionBridge::processingFinished);
    bridge.processToDeliverables(QStringLiteral("/tmp"), QString());
    EXPECT_EQ(bridge.processStatus(), QStringLiteral("Open a scan first, and wait for any remap to finish."));
    EXPECT_FALSE(bridge.remapActive());
    EXPECT_FALSE(bridge.processing());
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(finished.count(), 0);
}

}  // namespace
}  // namespace zavrin::desktop
