/*
 * Drives AutoDeliverableJobs from a stopped recording through reading, remapping and writing to
 * the site cloud build, mostly on short captures recorded into a project made for the test. The
 * fixture logs what the jobs show at each changed signal, and tests read the outcome from that log
 * because the status text is empty again once the jobs are idle. Waiting spins the Qt event loop,
 * which the jobs need in order to advance. Tests about the site cloud itself swap in a builder
 * whose result, and sometimes its moment of finishing, they control.
 */
#include "support/qt_test_environment.hpp"

#include "bridges/auto_deliverable_jobs.hpp"
#include "bridges/project_bridge.hpp"
#include "mcap/reader.hpp"
#include "replay/session_memory.hpp"
#include "replay/session_reader.hpp"
#include "replay/session_stream.hpp"
#include "replay_test_sessions.hpp"
#include "shell/stop_driver.hpp"
#include "support/avia_rate_session.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

// What a job is waited for: generous beside what the longest job here takes on a busy machine,
// and as many times longer in the checked builds as they run slower (ZAVRIN_CHECKED_BUILD_SLOWDOWN).
constexpr int kJobTimeoutMs = 300'000 * ZAVRIN_CHECKED_BUILD_SLOWDOWN;

// A short capture recorded the way the application records one, in a folder made for it.
QString record_synthetic(const QString& folder, const QString& name, int ticks = 80) {
    QDir().mkpath(folder);
    return test::record_synthetic(folder, name, ticks);
}

// Processing and the site cloud build are separate activities, so both must be over. Queued
// recordings do not count: without an open project the jobs are idle with a queue that is not
// empty.
bool idle(const AutoDeliverableJobs& jobs) {
    return !jobs.running() && !jobs.siteCloudBuilding();
}

// What the jobs showed at each of their signals.
struct Seen {
    QString scan;
    QString status;
    double progress;
};

class AutoJobs : public ::testing::Test {
protected:
    void SetUp() override {
        // The choice is stored in QSettings and outlives the object that set it. A test that
        // switches the jobs off would otherwise leave them off for the tests that follow in this
        // process.
        QSettings().remove(QStringLiteral("jobs/autoProcessOnStop"));
        // Named after the running test, so tests do not find each other's sessions or exports.
        folder = test::make_test_folder(
            QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        QDir().mkpath(folder + "/project");
        // The project remembered from an earlier test would be opened instead.
        QSettings().remove(QStringLiteral("capture/directory"));
        project = std::make_unique<ProjectBridge>(folder + "/project", [](const QString&) {});
        ASSERT_TRUE(project->isOpen());
        sessions = folder + "/project/sessions";
    }

    // A project bridge with no project: nothing remembered to restore.
    static std::unique_ptr<ProjectBridge> closed_project() {
        QSettings().remove(QStringLiteral("capture/directory"));
        QSettings().remove(QStringLiteral("projects"));
        return std::make_unique<ProjectBridge>(QString(), [](const QString&) {});
    }

    // The handler is connected before the caller can start anything, so the log begins with the
    // first signal. It runs directly inside the emit and therefore stores the values of that
    // moment. The raw pointer it captures is the sender itself, whose destruction ends the
    // connection.
    std::unique_ptr<AutoDeliverableJobs> make_jobs(ProjectBridge* open_project) {
        auto made = std::make_unique<AutoDeliverableJobs>(open_project);
        QObject::connect(made.get(), &AutoDeliverableJobs::changed, [this, jobs = made.get()] {
            seen.push_back({jobs->scanName(), jobs->statusText(), jobs->progress()});
        });
        return made;
    }

    // Returns false on timeout. It returns true at once if nothing has started, so it relies on
    // onRecordingStopped having set the running state before it returns.
    static bool wait_idle(AutoDeliverableJobs& jobs) {
        return QTest::qWaitFor([&] { return idle(jobs); }, kJobTimeoutMs);
    }

    // Picks the closing sentence of each job out of the log, prefixed with its scan name. A
    // cancelled job leaves no entry here.
    QStringList final_sentences() const {
        QStringList sentences;
        for (const auto& s : seen)
            if (s.status.startsWith("Processed") || s.status.startsWith("Processing failed")) {
                const QString line = s.scan + ": " + s.status;
                // One sentence can be visible at several signals in a row, so neighbouring repeats
                // are merged: "first: Processed", "first: Processed", "second: Processed" gives
                // two entries.
                if (sentences.isEmpty() || sentences.back() != line) sentences.push_back(line);
            }
        return sentences;
    }

    QString folder;
    QString sessions;
    std::unique_ptr<ProjectBridge> project;
    std::vector<Seen> seen;
};

TEST_F(AutoJobs, SavedRecordingsAreProcessedOldestFirstIntoTheProjectsExports) {
    const QString first = record_synthetic(sessions, "first.mcap");
    const QString second = record_synthetic(sessions, "second.mcap");
    auto jobs = make_jobs(project.get());
    QSignalSpy changed(jobs.get(), &AutoDeliverableJobs::changed);
    // Neither a recording that was not saved nor an empty path may enter the queue or cause a
    // signal.
    jobs->onRecordingStopped(sessions + "/unsaved.mcap", false);
    jobs->onRecordingStopped(QString(), true);
    EXPECT_EQ(changed.count(), 0);
    jobs->onRecordingStopped(first, true);
    jobs->onRecordingStopped(second, true);
    EXPECT_TRUE(jobs->running());
    // The first job starts inside the call, before the event loop runs, so the scan in progress is
    // already out of the queue and the length counts the second one alone.
    EXPECT_EQ(jobs->scanName(), "first");
    EXPECT_EQ(jobs->queueLength(), 1);
    ASSERT_TRUE(wait_idle(*jobs)) << jobs->statusText().toStdString();
    const QStringList sentences = final_sentences();
    ASSERT_EQ(sentences.size(), 2) << sentences.join(" | ").toStdString();
    EXPECT_TRUE(sentences[0].startsWith("first: Processed: map-local.laz")) << sentences[0].toStdString();
    EXPECT_TRUE(sentences[1].startsWith("second: Processed: map-local.laz")) << sentences[1].toStdString();
    for (const char* name : {"first", "second"})
        EXPECT_TRUE(QFile::exists(folder + "/project/exports/" + name + "/map-local.laz")) << name;
    // The text is cleared at the end, which is why the sentences above come from the log and not
    // from the jobs.
    EXPECT_TRUE(jobs->statusText().isEmpty());
    EXPECT_TRUE(jobs->scanName().isEmpty());
    // Neither scan has a georeferenced map: both are listed as excluded.
    EXPECT_EQ(jobs->siteCloudStatus(), "fewer than 2 georeferenced scans in this project");
    // A set, because the order of the two excluded rows is not part of what is checked here.
    std::set<QString> names;
    for (const QVariant& entry : jobs->siteCloudOutcomes()) {
        const QVariantMap row = entry.toMap();
        // QVariantMap keeps its keys sorted, so the expected names have to be listed
        // alphabetically.
        EXPECT_EQ(row.keys(), (QStringList{"name", "ok", "overlapShare", "reason", "refined", "residualM"}));
        EXPECT_EQ(row["reason"].toString(), "excluded");
        // A row without an alignment carries -1, which cannot be mistaken for a measured residual
        // of zero.
        EXPECT_DOUBLE_EQ(row["residualM"].toDouble(), -1.0);
        names.insert(row["name"].toString());
    }
    const QString note = ": no georeferenced deliverable (map.laz or map-approximate.laz) yet";
    EXPECT_EQ(names, (std::set<QString>{"first" + note, "second" + note}));
}

TEST_F(AutoJobs, ProgressIsZeroWhileReadingFollowsTheRemapAndIsOneWhileWriting) {
    const QString session = record_synthetic(sessions, "site.mcap", 160);
    auto jobs = make_jobs(project.get());
    const ReplaySessionBridge& bridge = jobs->replayBridge();
    // The expectations sit inside a signal handler and would pass unnoticed if a phase did not
    // occur, so each phase is counted and the counts are checked at the end.
    int reading = 0;
    int remapping = 0;
    int writing = 0;
    QObject::connect(&bridge, &ReplaySessionBridge::changed, [&] {
        // The bridge may also signal when no job is in progress; the progress rules below hold
        // during a job.
        if (!jobs->running()) return;
        if (bridge.loading()) {
            ++reading;
            EXPECT_DOUBLE_EQ(jobs->progress(), 0.0);
        } else if (bridge.remapActive()) {
            ++remapping;
            EXPECT_DOUBLE_EQ(jobs->progress(), bridge.remapProgress());
        } else if (bridge.processStatus() == "Processing: writing deliverables…") {
            ++writing;
            EXPECT_DOUBLE_EQ(jobs->progress(), 1.0);
        }
    });
    jobs->onRecordingStopped(session, true);
    // Checked straight after the start, before the event loop has delivered any result of the
    // reading.
    EXPECT_DOUBLE_EQ(jobs->progress(), 0.0);
    ASSERT_TRUE(wait_idle(*jobs));
    EXPECT_GT(reading, 0);
    EXPECT_GT(remapping, 0);
    EXPECT_GT(writing, 0);
    EXPECT_DOUBLE_EQ(jobs->progress(), 0.0);
}

// Memory for no more than a part of the whole session: it is mapped as it is read, within the
// limit, and nothing of it is held once "Processed" is said. Forty seconds at the Avia's rate,
// whose packets take more than its processing does.
TEST_F(AutoJobs, ARecordingLargerThanTheMemoryLeftIsMappedAsItIsReadAndLetGoAfter) {
    const QString session = sessions + "/long.mcap";
    ASSERT_TRUE(test_support::record_avia_rate_session(session.toStdString(), 40));
    // What reading this session in one piece takes. The limit is derived from it, so the test does
    // not depend on the memory of the machine it runs on.
    const std::uint64_t whole = test::whole_read_bytes(session);
    // Less than the whole read would take, and more than the processing is said to need.
    const std::uint64_t needed =
        replay::streamed_processing_footprint(replay::read_session_outline(session.toStdString(), {}).outline,
                                              0, ReplaySessionBridge::kStreamedPacketsInFlight);
    // The limit used is whole - 1, and the streamed processing must need less than that. If whole
    // were 1000, the limit would be 999 and the need at most 998; otherwise the job would be
    // refused instead of streamed.
    ASSERT_LT(needed, whole - 1);
    const replay::AvailableMemoryQuery below_whole = [whole] {
        return std::optional<std::uint64_t>(whole - 1);
    };
    // Confirms that reading in one piece fails under this limit, so the success further down can
    // only come from streaming.
    ASSERT_NE(replay::read_session(session.toStdString(), {}, below_whole).error, "");

    auto jobs = make_jobs(project.get());
    ReplaySessionBridge& bridge = jobs->replayBridge();
    // Has to be set before the recording is handed over, since the job starts inside that call.
    bridge.setAvailableMemoryForTest(below_whole);
    std::uint64_t packets = 0;
    // Sampled as a maximum while the job runs, because the bridge holds nothing of the session at
    // the end.
    QObject::connect(&bridge, &ReplaySessionBridge::changed,
                     [&] { packets = std::max<std::uint64_t>(packets, bridge.packetCount()); });
    jobs->onRecordingStopped(session, true);
    ASSERT_TRUE(wait_idle(*jobs));
    const QStringList sentences = final_sentences();
    ASSERT_EQ(sentences.size(), 1);
    EXPECT_TRUE(sentences[0].startsWith("long: Processed: map-local.laz")) << sentences[0].toStdString();
    EXPECT_TRUE(QFile::exists(folder + "/project/exports/long/map-local.laz"));
    // Never more than the stream's read-ahead and reorder window of the session at once.
    EXPECT_GT(packets, 30'000u);
    // A peak above zero shows that packets really went through the stream; without it the upper
    // bound below would also hold for a job that streamed nothing.
    EXPECT_GT(bridge.streamedPacketsHeldPeak(), 0u);
    EXPECT_LE(bridge.streamedPacketsHeldPeak(),
              replay::SessionStream::default_capacity + replay::SessionStream::reorder_window + 1);
    // Both the session and the mapped points must be gone, not just the packets.
    EXPECT_FALSE(bridge.loaded());
    EXPECT_EQ(bridge.mappingPointCount(), 0);
}

// Too little memory even for that: the recording is refused with its sentence before anything
// is mapped or written.
TEST_F(AutoJobs, ARecordingWhoseProcessingWouldNotFitIsRefusedBeforeItStarts) {
    const QString session = record_synthetic(sessions, "site.mcap", 400);
    auto jobs = make_jobs(project.get());
    ReplaySessionBridge& bridge = jobs->replayBridge();
    // 1024 * 1024 bytes are available, which the refusal sentence shows as "1 MB".
    bridge.setAvailableMemoryForTest([] { return std::optional<std::uint64_t>(1024 * 1024); });
    bool remapped = false;
    // Accumulated with |=, so a remap that was active at a single signal and then ended would
    // still be noticed.
    QObject::connect(&bridge, &ReplaySessionBridge::changed, [&] { remapped |= bridge.remapActive(); });
    jobs->onRecordingStopped(session, true);
    ASSERT_TRUE(wait_idle(*jobs));
    const QStringList sentences = final_sentences();
    ASSERT_EQ(sentences.size(), 1);
    // The amount needed depends on the recording, so the sentence is checked on both sides of that
    // number.
    EXPECT_TRUE(sentences[0].startsWith("site: Processing failed: this recording needs about "))
        << sentences[0].toStdString();
    EXPECT_TRUE(
        sentences[0].endsWith(" MB of memory to process, but only 1 MB is available; close other "
                              "programs or process it on a computer with more memory"))
        << sentences[0].toStdString();
    EXPECT_FALSE(remapped);
    // Not even the scan's export folder may be left behind by a refused job.
    EXPECT_FALSE(QFileInfo::exists(folder + "/project/exports/site"));
    EXPECT_FALSE(bridge.loaded());
}

TEST_F(AutoJobs, TheRemapWaitsWhileACaptureRunsAndGoesOnAfterIt) {
    const QString session = record_synthetic(sessions, "site.mcap");
    auto jobs = make_jobs(project.get());
    QSignalSpy changed(jobs.get(), &AutoDeliverableJobs::changed);
    jobs->setCapturingActive(true);
    // Repeating the current state must not signal again, hence the count of one after two calls.
    jobs->setCapturingActive(true);
    EXPECT_EQ(changed.count(), 1);
    jobs->onRecordingStopped(session, true);
    // Reading goes on during a capture and the remap is entered; what waits is its advance.
    ASSERT_TRUE(QTest::qWaitFor([&] { return jobs->replayBridge().remapActive(); }, kJobTimeoutMs));
    // Long enough for an unpaused remap to show progress, so the 0.0 checked below means that it
    // is held.
    QTest::qWait(1500);
    EXPECT_TRUE(jobs->running());
    EXPECT_EQ(jobs->statusText(), "Processing: mapping the whole recording…");
    EXPECT_DOUBLE_EQ(jobs->replayBridge().remapProgress(), 0.0);
    jobs->setCapturingActive(false);
    ASSERT_TRUE(wait_idle(*jobs));
    ASSERT_EQ(final_sentences().size(), 1);
    EXPECT_TRUE(final_sentences()[0].startsWith("site: Processed")) << final_sentences()[0].toStdString();
}

// "Cancel" ends the job in progress only: the recording queued behind it starts at once, while the
// cancelled remap still winds down, and a recording stopped later follows it. Neither is ignored
// by the busy bridge nor takes the cancelled recording for its own.
TEST_F(AutoJobs, CancelEndsTheJobAndTheQueuedRecordingsAreProcessedAsThemselves) {
    // More ticks than the other two, so that its remap is still under way when it is cancelled.
    const QString first = record_synthetic(sessions, "cancelled.mcap", 200);
    const QString second = record_synthetic(sessions, "next.mcap");
    const QString third = record_synthetic(sessions, "kept.mcap");
    auto jobs = make_jobs(project.get());
    jobs->onRecordingStopped(first, true);
    // Queued ahead of "next", so "kept" has to be the one that follows the cancelled job.
    jobs->onRecordingStopped(third, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return jobs->replayBridge().remapActive(); }, kJobTimeoutMs));
    // Created after the remap has begun, so that it counts the signals of cancel and what comes
    // after, not those of the reading.
    QSignalSpy changed(jobs.get(), &AutoDeliverableJobs::changed);
    jobs->cancel();
    // The end of one job and the start of the next show as a single change; no listener sees the
    // jobs idle in between.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(jobs->running());
    EXPECT_EQ(jobs->scanName(), "kept");
    EXPECT_EQ(jobs->queueLength(), 0);
    EXPECT_TRUE(jobs->replayBridge().remapActive());  // still winding down
    jobs->onRecordingStopped(second, true);
    EXPECT_EQ(jobs->scanName(), "kept");
    EXPECT_EQ(jobs->queueLength(), 1);
    ASSERT_TRUE(wait_idle(*jobs));
    // Three recordings were stopped but two sentences are expected: the cancelled one reports
    // neither success nor failure.
    ASSERT_EQ(final_sentences().size(), 2) << final_sentences().join(" | ").toStdString();
    EXPECT_TRUE(final_sentences()[0].startsWith("kept: Processed")) << final_sentences()[0].toStdString();
    EXPECT_TRUE(final_sentences()[1].startsWith("next: Processed")) << final_sentences()[1].toStdString();
    // The bridge must end on the last recording's own path, not on that of the cancelled one whose
    // remap was still ending when the next job started.
    EXPECT_EQ(jobs->replayBridge().filePath(), second);
    EXPECT_TRUE(QFile::exists(folder + "/project/exports/kept/map-local.laz"));
    EXPECT_TRUE(QFile::exists(folder + "/project/exports/next/map-local.laz"))
        << jobs->replayBridge().processFolder().toStdString();
    EXPECT_FALSE(QFile::exists(folder + "/project/exports/cancelled"));
    const int before = changed.count();
    jobs->cancel();  // idle: still signals
    EXPECT_EQ(changed.count(), before + 1);
    EXPECT_FALSE(jobs->running());
}

TEST_F(AutoJobs, WithoutAnOpenProjectTheRecordingWaitsAndNothingStarts) {
    const auto closed = closed_project();
    ASSERT_FALSE(closed->isOpen());
    const QString session = record_synthetic(sessions, "site.mcap");
    auto jobs = make_jobs(closed.get());
    QSignalSpy changed(jobs.get(), &AutoDeliverableJobs::changed);
    jobs->onRecordingStopped(session, true);
    // The longer queue is signalled although no job can start.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(jobs->running());
    EXPECT_EQ(jobs->queueLength(), 1);
    EXPECT_TRUE(jobs->statusText().isEmpty());
    EXPECT_TRUE(jobs->scanName().isEmpty());
    // Without a project there is no exports folder to build from, so the request changes nothing
    // and emits no signal.
    jobs->rebuildSiteCloud();
    EXPECT_FALSE(jobs->siteCloudBuilding());
    EXPECT_EQ(changed.count(), 1);
    // Gives a start that was merely deferred to the event loop the time to show itself.
    QTest::qWait(300);
    EXPECT_FALSE(jobs->replayBridge().loading() || jobs->replayBridge().loaded());
}

TEST_F(AutoJobs, DisabledJobsQueueNothingAndTheChoiceIsKept) {
    const QString session = record_synthetic(sessions, "site.mcap");
    {
        auto jobs = make_jobs(project.get());
        EXPECT_TRUE(jobs->enabled());
        QSignalSpy changed(jobs.get(), &AutoDeliverableJobs::changed);
        jobs->setEnabled(false);
        jobs->setEnabled(false);
        EXPECT_EQ(changed.count(), 1);
        jobs->onRecordingStopped(session, true);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(jobs->queueLength(), 0);
        EXPECT_FALSE(jobs->running());
    }
    // A new object, made after the first is gone, so the value can only have come from the stored
    // settings.
    EXPECT_FALSE(AutoDeliverableJobs(project.get()).enabled());
}

// A builder that holds each build until the test lets it go, and counts builds running at once.
struct HeldBuilder {
    std::mutex lock;
    std::atomic<int> started{0};
    std::atomic<int> running{0};
    std::atomic<int> most_at_once{0};
    std::atomic<bool> release{false};
    std::atomic<bool> stop_asked{false};
    // Filled by the tests before a build starts; every build hands out its own copy, taken under
    // the lock.
    SiteCloudResult result;

    // The returned function captures this holder by pointer, so the holder must stay alive until
    // running is back to 0. It blocks in a sleep loop until released, which works because the
    // build runs on a thread other than the test's.
    AutoDeliverableJobs::SiteCloudBuilder builder() {
        return [this](const fs::path&, const StitchProgressCallback& progress) {
            ++started;
            // The increment comes first, so the value includes this build: builds one after
            // another leave 1, and two that overlap leave 2.
            most_at_once = std::max(most_at_once.load(), ++running);
            while (!release) {
                // The callback returns false when the build is asked to stop. The request is noted
                // but not obeyed, so that the test alone decides when the build ends.
                if (!progress({})) stop_asked = true;
                QThread::msleep(5);
            }
            SiteCloudResult out;
            {
                std::lock_guard guard(lock);
                out = result;
            }
            // The job's last touch of the holder: a test may let the holder go once this reads 0.
            --running;
            return out;
        };
    }
};

TEST_F(AutoJobs, ARebuildAskedForDuringABuildRunsOnceAfterIt) {
    HeldBuilder held;
    held.result.ok = true;
    held.result.output_path = "/p/exports/site-cloud.laz";
    held.result.points_written = 42;
    auto jobs = make_jobs(project.get());
    jobs->setSiteCloudBuilderForTest(held.builder());
    QSignalSpy changed(jobs.get(), &AutoDeliverableJobs::changed);
    // Between the two builds no `changed` may show the jobs idle, or a listener waiting for the
    // end (the stop report) would take the first build's outcome for the last one.
    int idle_before_second = 0;
    // Adds 1 for a signal that shows no build while fewer than two have started. The signal from
    // the first rebuild request adds 0, because the build is already shown as running.
    QObject::connect(jobs.get(), &AutoDeliverableJobs::changed, jobs.get(),
                     [&] { idle_before_second += !jobs->siteCloudBuilding() && held.started < 2 ? 1 : 0; });
    jobs->rebuildSiteCloud();
    EXPECT_EQ(jobs->siteCloudStatus(), "Building site cloud…");
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.started == 1; }, 5000));
    // Two requests during one build are merged into a single further build, so two builds are
    // expected in all, not three.
    jobs->rebuildSiteCloud();
    jobs->rebuildSiteCloud();
    EXPECT_EQ(changed.count(), 1);  // kept, not shown yet
    // Stays set, so the second build passes through the loop without being held.
    held.release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.started == 2 && !jobs->siteCloudBuilding(); }, 10000));
    // Leaves time for an unwanted third build to start before the count is checked.
    QTest::qWait(200);
    EXPECT_EQ(idle_before_second, 0);
    EXPECT_EQ(held.started, 2);
    EXPECT_EQ(held.most_at_once, 1);
    EXPECT_EQ(jobs->siteCloudStatus(), "Site cloud: 42 points to /p/exports/site-cloud.laz");
}

TEST_F(AutoJobs, SiteCloudOutcomesListStitchedScansThenExcludedFolders) {
    HeldBuilder held;
    // Released in advance: this test is about the rows, so the build returns its result without
    // being held.
    held.release = true;
    ScanAlignmentReport east;
    east.path = "/p/exports/east/map-approximate.laz";
    east.ok = false;
    east.residual = 0.4;
    east.failure_reason = "too little overlap";
    east.overlap = 0.02;
    ScanAlignmentReport north;
    north.path = "/p/exports/north/map.laz";
    north.ok = north.refined = true;
    north.residual = 0.03;
    north.overlap = 0.61;
    held.result.scans = {east, north};
    held.result.excluded = {"west: no georeferenced deliverable (map.laz or map-approximate.laz) yet"};
    // The result is not marked ok and carries a message, so the status reports a failure; the
    // outcomes of the scans must be listed all the same.
    held.result.message = "could not write /p/exports/site-cloud.laz";
    auto jobs = make_jobs(project.get());
    jobs->setSiteCloudBuilderForTest(held.builder());
    jobs->rebuildSiteCloud();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !jobs->siteCloudBuilding(); }, 10000));
    EXPECT_EQ(jobs->siteCloudStatus(), "Site cloud build failed: could not write /p/exports/site-cloud.laz");
    const QVariantList rows = jobs->siteCloudOutcomes();
    ASSERT_EQ(rows.size(), 3);
    // The name of a stitched scan is the folder holding its file, so
    // /p/exports/east/map-approximate.laz becomes "east". A scan that is not ok gets its failure
    // reason behind "placed by GNSS only: ". An excluded entry has no path or alignment: its whole
    // sentence serves as the name and both numbers are -1.
    const QVariantMap expected[] = {{{"name", "east"},
                                     {"refined", false},
                                     {"ok", false},
                                     {"residualM", 0.4},
                                     {"reason", "placed by GNSS only: too little overlap"},
                                     {"overlapShare", 0.02}},
                                    {{"name", "north"},
                                     {"refined", true},
                                     {"ok", true},
                                     {"residualM", 0.03},
                                     {"reason", "refined"},
                                     {"overlapShare", 0.61}},
                                    {{"name", held.result.excluded[0].c_str()},
                                     {"refined", false},
                                     {"ok", false},
                                     {"residualM", -1.0},
                                     {"reason", "excluded"},
                                     {"overlapShare", -1.0}}};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i].toMap(), expected[i]) << i;
}

// An exception that left the worker thread would end the process. It has to be caught there, with
// its text becoming the end of the status sentence, and the building state has to be cleared as
// well.
TEST_F(AutoJobs, ABuildThatThrowsEndsInAFailureSentence) {
    auto jobs = make_jobs(project.get());
    jobs->setSiteCloudBuilderForTest([](const fs::path&, const StitchProgressCallback&) -> SiteCloudResult {
        throw std::runtime_error("exports folder cannot be listed");
    });
    jobs->rebuildSiteCloud();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !jobs->siteCloudBuilding(); }, 10000));
    EXPECT_EQ(jobs->siteCloudStatus(), "Site cloud build failed: exports folder cannot be listed");
}

TEST_F(AutoJobs, DestroyedMidJobItWaitsForNoBuildAndTellsItToStop) {
    const QString session = record_synthetic(sessions, "site.mcap", 200);
    // Declared before the jobs and kept to the end of the test, because the build goes on using it
    // after the jobs are gone.
    auto held = std::make_shared<HeldBuilder>();
    auto jobs = make_jobs(project.get());
    jobs->setSiteCloudBuilderForTest(held->builder());
    jobs->rebuildSiteCloud();
    jobs->onRecordingStopped(session, true);
    // Waits for both activities, so that the destruction below meets a held build and an active
    // remap together.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held->started == 1 && jobs->replayBridge().remapActive(); },
                                kJobTimeoutMs));
    jobs.reset();                 // returns although the held build has not been released
    EXPECT_EQ(held->running, 1);  // not waited for
    // The loop in the builder keeps asking the progress callback, so this also shows that the
    // callback can still be called once the jobs object no longer exists.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held->stop_asked.load(); }, 5000));
    held->release = true;
    // The holder may not leave scope before the build has let go of it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held->running == 0; }, 5000));
    QTest::qWait(100);  // its finish reaches nobody
}

TEST_F(AutoJobs, TheStopReportListsTheQueueAndTheSiteCloudOnceNothingRuns) {
    const auto closed = closed_project();
    ASSERT_FALSE(closed->isOpen());
    auto jobs = make_jobs(closed.get());
    QList<QByteArray> printed;
    std::vector<int> exits;
    // Without a project nothing starts: the report comes once the event loop runs.
    arm_stop_driver(
        *jobs, {sessions + "/a.mcap", sessions + "/b.mcap"},
        [&](const QByteArray& line) { printed.push_back(line); }, [&](int code) { exits.push_back(code); });
    // Arming prints nothing by itself, even when nothing is running; the report is left to the
    // event loop.
    EXPECT_TRUE(printed.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !exits.empty(); }, 2000));
    EXPECT_EQ(exits, std::vector<int>{0});
    // Both recordings remain queued because no project is open, and the site cloud text is empty
    // because no build has taken place.
    EXPECT_EQ(printed, (QList<QByteArray>{"[AUTO_STOP] queueLength=2", "[AUTO_STOP] site_cloud="}));
    // A later signal that again shows the jobs idle must not print the report or ask for the exit
    // a second time.
    emit jobs->changed();
    EXPECT_EQ(exits.size(), 1U);  // once per run
}

}  // namespace
}  // namespace zavrin::desktop
