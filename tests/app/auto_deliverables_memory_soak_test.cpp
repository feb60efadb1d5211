// A live capture of the stand-in Avia at the sensor's triple-return rates, stopped and saved in an
// open project, and the automatic deliverables that follow it, with this process's memory read
// every second: what the capture held, the most the deliverables took on top of it, and what was
// still held a few seconds after "Processed", beside the size of the session file. It prints one
// "deliverables memory:" line per rate. A measurement run alone:
//   ZAVRIN_SOAK_SECONDS  length of each capture (default: 600 at 7,500/s and 1200 at 2,500/s)

#include "device_silence_fixture.hpp"

#include "bridges/auto_deliverable_jobs.hpp"
#include "bridges/project_bridge.hpp"
#include "platform/memory_info.hpp"
#include "replay/session_memory.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace zavrin::desktop::test {
namespace {

using namespace std::chrono_literals;

constexpr double kMiB = 1024.0 * 1024.0;

int soak_seconds(int default_seconds) {
    bool ok = false;
    const int seconds = qgetenv("ZAVRIN_SOAK_SECONDS").toInt(&ok);
    return ok && seconds > 0 ? seconds : default_seconds;
}

std::uint64_t resident_bytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const QRegularExpression rss(QStringLiteral(R"(VmRSS:\s+(\d+) kB)"));
    const auto match = rss.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toULongLong() * 1024 : 0;
}

struct SoakCase {
    const char* name;
    int rate;  // triple-return datagrams a second
    int default_seconds;
};

class DeliverablesMemory : public ::testing::TestWithParam<SoakCase> {
protected:
    void SetUp() override {
        // As the application sets its allocator at start-up.
        platform::keep_little_freed_memory();
        const QString name =
            QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name())
                .replace('/', '-');
        folder_ = make_test_folder(QStringLiteral("deliverables-memory-") + name);
        ::setenv("XDG_DATA_HOME", qPrintable(folder_ + "/data"), 1);
        QSettings().setValue(QStringLiteral("device/returnMode"), QStringLiteral("triple"));
        QSettings().remove(QStringLiteral("jobs/autoProcessOnStop"));
        QSettings().remove(QStringLiteral("capture/directory"));
        QDir().mkpath(folder_ + "/project");
        project_ = std::make_unique<ProjectBridge>(folder_ + "/project", [](const QString&) {});
        capture_ = std::make_unique<CaptureSessionBridge>(
            nullptr, std::make_unique<capture::StandardSourceFactory>(
                         std::function<bool()>{}, recording::McapSinkHooks{}, quick_reconnect_timings()));
        capture_->setCaptureDirectory(folder_ + "/project");
        jobs_ = std::make_unique<AutoDeliverableJobs>(project_.get());
        // As the application wires them.
        QObject::connect(capture_.get(), &CaptureSessionBridge::recordingStopped, jobs_.get(),
                         &AutoDeliverableJobs::onRecordingStopped);
        QObject::connect(capture_.get(), &CaptureSessionBridge::captureStateChanged, jobs_.get(),
                         [this] { jobs_->setCapturingActive(capture_->isCapturing()); });
        QObject::connect(&jobs_->replayBridge(), &ReplaySessionBridge::changed, [this] {
            job_map_points_ = std::max(job_map_points_, jobs_->replayBridge().mappingPointCount());
        });
        QObject::connect(jobs_.get(), &AutoDeliverableJobs::changed, [this] {
            if (jobs_->statusText().startsWith(QStringLiteral("Processed")) ||
                jobs_->statusText().startsWith(QStringLiteral("Processing failed"))) {
                final_sentence_ = jobs_->statusText();
            }
        });
    }
    void TearDown() override {
        jobs_.reset();
        capture_.reset();
        project_.reset();
        QSettings().remove(QStringLiteral("device/returnMode"));
    }

    bool run_events_until(const std::function<bool()>& condition, int deadline_ms) {
        return test_support::run_events_until(condition, deadline_ms);
    }
    // Runs the events for that long, reading the memory at least every second on the way.
    void let_time_pass(std::chrono::milliseconds span, std::uint64_t& peak) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            const auto next = std::min(end, std::chrono::steady_clock::now() + 1s);
            run_events_until([&] { return std::chrono::steady_clock::now() >= next; }, 5'000);
            peak = std::max(peak, resident_bytes());
        }
    }

    QString folder_;
    livox_avia::testing_support::FakeAviaProcess fake_;
    std::unique_ptr<ProjectBridge> project_;
    std::unique_ptr<CaptureSessionBridge> capture_;
    std::unique_ptr<AutoDeliverableJobs> jobs_;
    QString final_sentence_;
    qlonglong job_map_points_ = 0;
};

TEST_P(DeliverablesMemory, TheAutomaticDeliverablesTakeAtMostTwiceTheCapturesMemoryAndGiveItBack) {
    const SoakCase& c = GetParam();
    const int seconds = soak_seconds(c.default_seconds);
    ASSERT_TRUE(project_->isOpen());
    ASSERT_EQ(fake_.start({"--scene", "--rate", std::to_string(c.rate), "--imu-rate", "200", "--duration",
                           std::to_string(seconds + 600), "--heartbeat-timeout", "3"}),
              "");
    capture_->useLiveAviaSource();
    ASSERT_TRUE(run_events_until([&] { return capture_->liveReady(); }, 60'000))
        << capture_->livePhaseLabel().toStdString();

    const std::uint64_t before_capture = resident_bytes();
    capture_->startCapture();
    ASSERT_TRUE(capture_->isCapturing());
    std::uint64_t capture_peak = before_capture;
    let_time_pass(std::chrono::seconds(seconds), capture_peak);
    capture_->stopCapture();
    ASSERT_FALSE(capture_->isCapturing());
    // The sensor goes quiet with the stop, so that what grows from here on is the deliverables'.
    fake_.stop();
    const std::uint64_t at_stop = resident_bytes();
    capture_peak = std::max(capture_peak, at_stop);
    const QString session = capture_->sessionPath();
    const double session_mib = static_cast<double>(QFileInfo(session).size()) / kMiB;
    const double recorded = static_cast<double>(capture_->packetsRecorded());
    const qlonglong capture_map_points = capture_->mappingPointCount();

    // The job runs from the stop until its sentence; the memory is read every second of it.
    std::uint64_t job_peak = at_stop;
    const auto job_started = std::chrono::steady_clock::now();
    while (final_sentence_.isEmpty() &&
           std::chrono::steady_clock::now() - job_started < std::chrono::seconds(6 * seconds + 600)) {
        let_time_pass(1s, job_peak);
    }
    const double job_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - job_started).count();
    ASSERT_TRUE(final_sentence_.startsWith(QStringLiteral("Processed"))) << final_sentence_.toStdString();
    std::uint64_t ignored = 0;
    let_time_pass(5s, ignored);
    const std::uint64_t held_after_5s = resident_bytes();
    let_time_pass(25s, ignored);
    const std::uint64_t held_after_30s = resident_bytes();

    // What the capture took, and what the deliverables took on top of what the capture held.
    const double capture_mib = static_cast<double>(capture_peak - before_capture) / kMiB;
    const double job_mib = static_cast<double>(job_peak - std::min(job_peak, at_stop)) / kMiB;
    // What the processing was judged to need before it began, less the floor it keeps free.
    const double judged_mib = static_cast<double>(jobs_->replayBridge().processingEstimateBytes() -
                                                  replay::kSessionLoadMemoryFloor) /
                              kMiB;
    const double held_5s_mib = (static_cast<double>(held_after_5s) - static_cast<double>(at_stop)) / kMiB;
    const double held_30s_mib = (static_cast<double>(held_after_30s) - static_cast<double>(at_stop)) / kMiB;
    std::printf(
        "deliverables memory: %d datagrams/s for %d s, %.0f packets, session %.0f MiB; process %.0f MiB "
        "before the capture, capture peak +%.0f MiB, %.0f MiB at the stop; deliverables peak +%.0f MiB "
        "over the stop (%.2f of the capture's) in %.0f s; held %+.0f MiB 5 s after \"Processed\", %+.0f "
        "MiB 30 s after; map points %lld in the capture, %lld in the deliverables; judged to need %.0f MiB\n",
        c.rate, seconds, recorded, session_mib, static_cast<double>(before_capture) / kMiB, capture_mib,
        static_cast<double>(at_stop) / kMiB, job_mib, capture_mib > 0 ? job_mib / capture_mib : 0.0,
        job_seconds, held_5s_mib, held_30s_mib, capture_map_points, job_map_points_, judged_mib);
    std::fflush(stdout);
    EXPECT_LE(job_mib, 2.0 * capture_mib);
    // A machine with the memory the deliverables took is never refused them.
    EXPECT_LE(judged_mib, job_mib);
    // Given back: within a tenth of the capture's own of where the process stood at the stop.
    EXPECT_LE(held_5s_mib, 0.1 * capture_mib + 32.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, DeliverablesMemory,
                         ::testing::Values(SoakCase{"TripleReturnsAt7500", 7500, 600},
                                           SoakCase{"TripleReturnsAt2500", 2500, 1200}),
                         [](const ::testing::TestParamInfo<SoakCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zavrin::desktop::test
