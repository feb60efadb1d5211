#include "shell/application.hpp"

#include "bridges/project_bridge.hpp"
#include "bridges/sequoia_bridge.hpp"
#include "bridges/settings_bridge.hpp"
#include "shell/app_log.hpp"
#include "shell/automation_hooks.hpp"
#include "shell/build_info.hpp"
#include "shell/camera_frame_image_provider.hpp"
#include "shell/crash_reports.hpp"
#include "shell/message_handler.hpp"
#include "stores/capture_config_store.hpp"
#include "stores/settings_store.hpp"

#include "platform/crash_handler.hpp"
#include "platform/perf_trace.hpp"
#include "platform/stall_watchdog.hpp"
#include "platform/thread_priority.hpp"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSettings>
#include <QTimer>
#include <QVariantMap>
#include <QtDebug>

#include <algorithm>
#include <clocale>
#include <memory>

namespace zavrin::desktop {

namespace {

constexpr int kCrashTestDelayMs = 1500;
constexpr int kHeartbeatIntervalMs = 4;
constexpr int kStallThresholdMs = 150;

void raise_current_thread_priority() {
    // Best effort: raising may need privileges the process does not have.
    zavrin::platform::set_current_thread_priority(zavrin::platform::ThreadPriority::AboveNormal);
}

// Frame intervals (render thread) and GUI lateness (4 ms heartbeat), the stall watchdog, and the
// summary at quit.
void arm_performance_trace(QGuiApplication& app, QQuickWindow* window) {
    using namespace zavrin::platform;
    if (window != nullptr) {
        auto frame_clock = std::make_shared<QElapsedTimer>();
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [frame_clock] {
                if (frame_clock->isValid()) {
                    record_perf_sample(kPerfFrameIntervalMs, static_cast<double>(frame_clock->nsecsElapsed()) / 1e6);
                }
                frame_clock->start();
            },
            Qt::DirectConnection);
    }
    auto* heartbeat = new QTimer(&app);
    auto lateness_clock = std::make_shared<QElapsedTimer>();
    lateness_clock->start();
    heartbeat->setTimerType(Qt::PreciseTimer);
    QObject::connect(heartbeat, &QTimer::timeout, heartbeat, [lateness_clock] {
        const double lateness = static_cast<double>(lateness_clock->elapsed() - kHeartbeatIntervalMs);
        record_perf_sample(kPerfGuiLatenessMs, std::max(0.0, lateness));
        lateness_clock->restart();
        gui_heartbeat();
    });
    heartbeat->start(kHeartbeatIntervalMs);
    arm_stall_watchdog(kStallThresholdMs);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] { stop_stall_watchdog(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] { print_perf_summary(); });
}

// A bridge is a root-context property under its name and, by the same name, a typed required
// property of the root window, which hands it on to the screens that use it.
void publish_bridge(QQmlContext& context, QVariantMap& root_properties, const QString& name,
                    QObject* bridge) {
    context.setContextProperty(name, bridge);
    root_properties.insert(name, QVariant::fromValue(bridge));
}

}  // namespace

int run_application(int& argc, char** argv, const QUrl& root_component) {
    // 1-3: messages go to the console (and the log once it exists) from the very start.
    qInstallMessageHandler(log_message_handler);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    // Qt sets the locale from the environment; numbers in printf-style output stay in C form.
    std::setlocale(LC_NUMERIC, "C");

    // 4: these select the settings store and the standard folders used from here on.
    QCoreApplication::setOrganizationName(QStringLiteral("Obrelle Capture"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.2.2"));
    QCoreApplication::setApplicationName(QStringLiteral("Obrelle Capture"));

    // 5: one-time migrations of an earlier installation.
    migrate_legacy_settings();
    migrate_rig_calibration();

    // 6: the log, crash reporting and the report of the last crash.
    AppLog log;
    if (!install_crash_handler(log.logFilePath())) {
        qWarning().noquote() << "crash reports are not available in this run";
    }
    const QString last_crash_report = find_unreported_crash_dump();

    // 7-8
    qInfo().noquote() << "Obrelle Capture" << "starting, build" << QStringLiteral(ZAVRIN_BUILD_COMMIT)
                      << "log file:" << log.logFilePath();
    load_application_fonts();
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icon/resources/obrelle-capture-256.png")));

    // 9: the PROJ data folder ("proj" beside the executable when it holds "proj.db") is set here
    // once the coordinate-system services are part of the build.

    // 10: CaptureSessionBridge, ReplaySessionBridge and StaticCloudBridge are constructed here,
    // in this order, each with no parent.

    // 11: opening, creating or restoring a project makes its folder the capture directory. The
    // project bridge stores it in "capture/directory" itself; the capture bridge's
    // setCaptureDirectory is called here once that bridge exists.
    auto project_folder_changed = [](const QString& /*folder*/) {};
    ProjectBridge project(QSettings().value(QStringLiteral("capture/directory")).toString(),
                          project_folder_changed);

    // 12
    SettingsBridge settings;

    // Made later but destroyed before the bridges and the log they point to: the engine goes
    // first, then these, then the bridges.
    std::unique_ptr<SequoiaBridge> sequoia;
    // The AutoDeliverableJobs holder (it keeps a pointer to the project bridge) belongs here.

    // 13: PointCloudGpuView is registered as QML type "PointCloudGpuView" in "Zavrin" 1.0 here.

    // 14-15: the engine owns the providers. The replay bridge keeps "camera" and the capture
    // bridge "livecamera" (set on them here once they exist).
    QQmlApplicationEngine engine;
    // The QML modules lie at the root of the resources (":/Zavrin/Controls/qmldir"), which is not
    // among the engine's default import paths.
    engine.addImportPath(QStringLiteral("qrc:/"));
    auto* replay_camera = new CameraFrameImageProvider();
    engine.addImageProvider(QStringLiteral("camera"), replay_camera);
    auto* live_camera = new CameraFrameImageProvider();
    engine.addImageProvider(QStringLiteral("livecamera"), live_camera);

    // 16: captureSession, replaySession and staticCloud are set first, with their bridges.
    QQmlContext* context = engine.rootContext();
    QVariantMap root_properties;
    publish_bridge(*context, root_properties, QStringLiteral("project"), &project);
    publish_bridge(*context, root_properties, QStringLiteral("appSettings"), &settings);
    publish_bridge(*context, root_properties, QStringLiteral("appLog"), &log);

    // 17: the capture bridge's recordingStarted/recordingStopped go to the Sequoia bridge and its
    // event to the capture bridge's noteEvent, connected here once the capture bridge exists.
    sequoia = std::make_unique<SequoiaBridge>();
    publish_bridge(*context, root_properties, QStringLiteral("sequoia"), sequoia.get());

    // 18: AutoDeliverableJobs (with the project bridge) is made here, connected to the capture
    // bridge's recordingStopped and changed, and published as autoJobs.

    // 19
    const AutocaptureValues autocapture = read_autocapture_values();
    context->setContextProperty(QStringLiteral("buildCommit"), QStringLiteral(ZAVRIN_BUILD_COMMIT));
    context->setContextProperty(QStringLiteral("buildEdition"), QStringLiteral("lidar"));
    context->setContextProperty(QStringLiteral("buildHasRealSense"), false);
    context->setContextProperty(QStringLiteral("buildHasSequoia"), false);
    context->setContextProperty(QStringLiteral("buildHasGnss"), false);
    context->setContextProperty(QStringLiteral("lastCrashReport"), last_crash_report);
    context->setContextProperty(QStringLiteral("autocaptureStartMs"), autocapture.start_ms);
    context->setContextProperty(QStringLiteral("autocaptureSeconds"), autocapture.seconds);
    context->setContextProperty(QStringLiteral("autocaptureSource"), autocapture.source);

    // 20
    engine.setInitialProperties(root_properties);
    engine.load(root_component);

    // 21-22
    const CommandLineWords words = read_command_line_words(QCoreApplication::arguments());
    int exit_code = 1;
    if (!engine.rootObjects().isEmpty()) {
        if (words.crash_test) {
            QTimer::singleShot(kCrashTestDelayMs, [] { zavrin::platform::raise_crash_test(); });
        }
        // 23-24
        raise_current_thread_priority();
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        if (window != nullptr) {
            QObject::connect(window, &QQuickWindow::sceneGraphInitialized, window, raise_current_thread_priority,
                             Qt::DirectConnection);
        }
        // 25
        if (zavrin::platform::perf_trace_enabled()) {
            arm_performance_trace(app, window);
        }
        // 26-27
        arm_automation_hooks(read_automation_environment(), words, window);
        exit_code = QGuiApplication::exec();
    }
    // Idempotent; the watchdog thread must be joined before the process ends.
    zavrin::platform::stop_stall_watchdog();
    return exit_code;
}

}  // namespace zavrin::desktop
