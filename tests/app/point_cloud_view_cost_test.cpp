// What the shared QML point-cloud view costs the GUI thread while synthetic points stream in at
// the sensor's rate (240,000 points/s), drawn for real under Xvfb: one view over the capture
// bridge running its synthetic capture, one over the replay bridge playing a synthetic recording
// made at the Avia's rate. Measured: the time one notification of each bridge and of the renderer
// item takes on the GUI thread with the views bound (at most 2 ms), and the longest gap between
// two turns of the event loop (printed).
#include "bridges/capture_session_bridge.hpp"
#include "bridges/replay_session_bridge.hpp"
#include "gl_test_environment.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "recording/mcap_recording_sink.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

namespace zavrin::desktop {
namespace {

const char* const kHost = R"(
import QtQuick
import Zavrin.Components
Row {
    property alias captureView: captureView
    property alias replayView: replayView
    PointCloudView { id: captureView; width: 567; height: 666 }
    PointCloudView { id: replayView; width: 567; height: 666 }
}
)";

// Ten seconds of the synthetic rig at the Avia's rate, as the recorder writes them.
QString record_avia_rate_session(const QString& folder) {
    const std::filesystem::path path = (folder + QStringLiteral("/avia-rate.mcap")).toStdString();
    recording::McapRecordingSink sink(path, 0);
    livox_avia::SyntheticSource source(livox_avia::avia_rate_config());
    source.start();
    while (auto packet = source.take_packet()) {
        if (packet->host_time_ns > 10'000'000'000ull) break;
        if (!sink.write_packet(*packet)) return QString();
    }
    return sink.close() ? QString::fromStdString(path.string()) : QString();
}

// The GUI thread's processor time, which a busy machine's preemptions do not inflate.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The GUI-thread time of one emission of a signal: every receiver, the views' bindings included;
// as processor time of the thread and as time on the wall clock.
struct NotificationCost {
    QObject* sender;
    const char* signal;
    std::vector<double> costs_ms;
    std::vector<double> wall_ms;

    void measure() {
        QElapsedTimer spent;
        spent.start();
        const double cpu = thread_cpu_ms();
        QMetaObject::invokeMethod(sender, signal, Qt::DirectConnection);
        costs_ms.push_back(thread_cpu_ms() - cpu);
        wall_ms.push_back(static_cast<double>(spent.nsecsElapsed()) / 1e6);
    }
    double worst() const {
        return costs_ms.empty() ? 0.0 : *std::max_element(costs_ms.begin(), costs_ms.end());
    }
};

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

auto* const gl_environment = static_cast<test::GlTestEnvironment*>(::testing::AddGlobalTestEnvironment(
    new test::GlTestEnvironment("app_viewport_cost_tests", "Zavrin viewport cost test", false)));

TEST(PointCloudViewCost, StreamingAtTheSensorRateCostsTheGuiThreadLittlePerNotification) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString recording = record_avia_rate_session(folder.path());
    ASSERT_FALSE(recording.isEmpty());

    CaptureSessionBridge capture;
    capture.setCaptureDirectory(folder.path());
    capture.useSyntheticSource();
    ReplaySessionBridge replay;
    replay.load(recording);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(kHost, QUrl::fromLocalFile(QDir::temp().filePath(QStringLiteral("CostHost.qml"))));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QQuickItem> host(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_NE(host, nullptr);
    auto* capture_view = host->property("captureView").value<QQuickItem*>();
    auto* replay_view = host->property("replayView").value<QQuickItem*>();
    capture_view->setProperty("session", QVariant::fromValue<QObject*>(&capture));
    replay_view->setProperty("session", QVariant::fromValue<QObject*>(&replay));
    QQuickWindow window;
    window.resize(1134, 666);
    host->setParentItem(window.contentItem());
    window.show();

    QElapsedTimer run;
    run.start();
    while (!replay.loaded() && run.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(replay.loaded());
    capture.startCapture();
    replay.setPlaybackSpeed(1.0);
    replay.play();

    auto* replay_gpu = replay_view->findChild<QQuickItem*>(QStringLiteral("gpuView"));
    ASSERT_NE(replay_gpu, nullptr);
    // The capture bridge's counters and mapping read-outs are those a running capture moves.
    std::vector<NotificationCost> costs = {{&capture, "countersChanged", {}, {}},
                                           {&capture, "mappingChanged", {}, {}},
                                           {&replay, "changed", {}, {}},
                                           {replay_gpu, "pointCountChanged", {}, {}},
                                           {replay_gpu, "cameraChanged", {}, {}}};
    double longest_gap_ms = 0.0;
    QElapsedTimer since_last_turn;
    QTimer turn;
    turn.setInterval(5);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        longest_gap_ms = std::max(longest_gap_ms, static_cast<double>(since_last_turn.nsecsElapsed()) / 1e6);
        since_last_turn.restart();
    });
    QTimer sample;
    sample.setInterval(100);
    QObject::connect(&sample, &QTimer::timeout, [&] {
        for (auto& cost : costs) cost.measure();
    });
    // The first second (start-up, first frames) is not the steady stream being measured.
    const qint64 start = run.elapsed();
    while (run.elapsed() < start + 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const qlonglong index_at_start = replay.currentIndex();
    const qint64 measured_from = run.elapsed();
    since_last_turn.start();
    turn.start();
    sample.start();
    while (run.elapsed() < measured_from + 8000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    sample.stop();
    turn.stop();
    const double seconds = static_cast<double>(run.elapsed() - measured_from) / 1000.0;
    // The recording holds 2,500 point packets of 96 points and 200 IMU packets a second.
    const double replay_rate =
        static_cast<double>(replay.currentIndex() - index_at_start) / seconds * (2500.0 / 2700.0) * 96.0;
    const qlonglong drawn = replay_view->property("renderedPointCount").toLongLong();
    capture.stopCapture();
    replay.pause();

    std::printf("[perf] point-cloud views, %.1f s: replay streamed %.0f points/s, %lld drawn\n", seconds,
                replay_rate, drawn);
    for (const auto& cost : costs) {
        std::printf(
            "[perf]   %s::%s: %zu notifications, thread time median %.3f ms, p99 %.3f ms, max %.3f ms; "
            "wall clock median %.3f ms, max %.3f ms\n",
            cost.sender->metaObject()->className(), cost.signal, cost.costs_ms.size(),
            percentile(cost.costs_ms, 0.5), percentile(cost.costs_ms, 0.99), cost.worst(),
            percentile(cost.wall_ms, 0.5), percentile(cost.wall_ms, 1.0));
        EXPECT_LE(cost.worst(), 2.0) << cost.signal;
    }
    std::printf("[perf]   longest gap between two turns of the event loop: %.1f ms\n", longest_gap_ms);
    EXPECT_GT(drawn, 0);
    // The gap is printed, not judged: with Mesa's software GL a frame takes the render thread
    // 60 to 100 ms and more under load, and the GUI thread waits for it at each synchronisation,
    // which says nothing of the view's own cost.
}

}  // namespace
}  // namespace zavrin::desktop
