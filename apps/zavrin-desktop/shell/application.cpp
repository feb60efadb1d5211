#include "shell/application.hpp"

#include "bridges/auto_deliverable_jobs.hpp"
#include "bridges/capture_session_bridge.hpp"
#include "bridges/project_bridge.hpp"
#include "bridges/replay_session_bridge.hpp"
#include "bridges/scan_renames.hpp"
#include "bridges/sequoia_bridge.hpp"
#include "bridges/settings_bridge.hpp"
#include "bridges/static_cloud_bridge.hpp"
#include "georef/coordinate_systems.hpp"
#include "shell/app_log.hpp"
#include "shell/automation_hooks.hpp"
#include "shell/build_info.hpp"
#include "shell/camera_frame_image_provider.hpp"
#include "shell/crash_reports.hpp"
#include "shell/message_handler.hpp"
#include "stores/capture_config_store.hpp"
#include "stores/settings_store.hpp"

#include "platform/crash_handler.hpp"
#include "platform/memory_info.hpp"
#include "platform/perf_trace.hpp"
#include "platform/stall_watchdog.hpp"
#include "platform/thread_priority.hpp"
#include "platform/usable_cpus.hpp"
#include "platform/warnings.hpp"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScopeGuard>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <QVariantMap>
#include <QtDebug>

#include <algorithm>
#include <clocale>
#include <filesystem>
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
                    record_perf_sample(kPerfFrameIntervalMs,
                                       static_cast<double>(frame_clock->nsecsElapsed()) / 1e6);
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

// Organisation, version and name: together they select the settings store and the standard
// folders used from here on.
void set_application_identity() {
    QCoreApplication::setOrganizationName(QStringLiteral("Obrelle Capture"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.2.2"));
    QCoreApplication::setApplicationName(QStringLiteral("Obrelle Capture"));
}

// A bridge is a root-context property under its name and, by the same name, a typed required
// property of the root window, which hands it on to the screens that use it.
void publish_bridge(QQmlContext& context, QVariantMap& root_properties, const QString& name,
                    QObject* bridge) {
    context.setContextProperty(name, bridge);
    root_properties.insert(name, QVariant::fromValue(bridge));
}

// The build values are root-context values; those the window uses are also properties of it.
// The timed capture's values are published for the record; the automation hooks run it.
void publish_build_values(QQmlContext& context, QVariantMap& root_properties,
                          const QString& last_crash_report) {
    const QVariantMap window_values = {
        {QStringLiteral("buildCommit"), QStringLiteral(ZAVRIN_BUILD_COMMIT)},
        {QStringLiteral("buildHasRealSense"), ZAVRIN_SHOW_OPTIONAL_HARDWARE},
        {QStringLiteral("buildHasSequoia"), ZAVRIN_SHOW_OPTIONAL_HARDWARE},
        {QStringLiteral("buildHasGnss"), ZAVRIN_SHOW_OPTIONAL_HARDWARE},
    };
    for (auto value = window_values.cbegin(); value != window_values.cend(); ++value) {
        context.setContextProperty(value.key(), value.value());
        root_properties.insert(value.key(), value.value());
    }
    context.setContextProperty(QStringLiteral("buildEdition"), QStringLiteral("lidar"));
    context.setContextProperty(QStringLiteral("lastCrashReport"), last_crash_report);
    root_properties.insert(QStringLiteral("lastCrashReport"), last_crash_report);
    const AutocaptureValues autocapture = read_autocapture_values();
    context.setContextProperty(QStringLiteral("autocaptureStartMs"), autocapture.start_ms);
    context.setContextProperty(QStringLiteral("autocaptureSeconds"), autocapture.seconds);
    context.setContextProperty(QStringLiteral("autocaptureSource"), autocapture.source);
}

// The GUI thread now, the render thread once its scene graph exists.
void raise_gui_and_render_priorities(QQuickWindow* window) {
    raise_current_thread_priority();
    if (window != nullptr) {
        QObject::connect(window, &QQuickWindow::sceneGraphInitialized, window, raise_current_thread_priority,
                         Qt::DirectConnection);
    }
}

}  // namespace

int run_application(int& argc, char** argv, const QUrl& root_component) {
    // Message routing first, so messages reach the console (and the log once it exists) from the
    // very start; then the graphics interface, which must be chosen before the application object.
    // Before anything large is made: an editor that opens one cloud after another holds what the
    // cloud in hand needs, not what the largest before it did.
    platform::keep_little_freed_memory();
    qInstallMessageHandler(log_message_handler);
    // The lower layers' warnings take the same way as Qt's own: standard error and the log.
    platform::set_warning_sink(forward_platform_warning);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    // Qt sets the locale from the environment; numbers in printf-style output stay in C form.
    std::setlocale(LC_NUMERIC, "C");

    // Both thread pools from the processors this process may use (its affinity mask and CPU
    // quota), not the machine's core count: a pinned or quota-limited run must not oversubscribe.
    const platform::SharedPoolLimit shared_pool_limit;
    QThreadPool::globalInstance()->setMaxThreadCount(static_cast<int>(shared_pool_limit.threads()));

    set_application_identity();

    // Migrations of an earlier installation, once.
    migrate_legacy_settings();
    migrate_rig_calibration();

    // Log and crash reporting, and the report of the last crash.
    AppLog log;
    if (!install_crash_handler(log.logFilePath())) {
        qWarning().noquote() << "crash reports are not available in this run";
    }
    const QString last_crash_report = find_unreported_crash_dump();

    // Start line, fonts and window icon.
    qInfo().noquote() << "Obrelle Capture"
                      << "starting, build" << QStringLiteral(ZAVRIN_BUILD_COMMIT)
                      << "log file:" << log.logFilePath();
    load_application_fonts();
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icon/resources/obrelle-capture-256.png")));

    // PROJ data folder, before any coordinate work: a "proj" folder shipped beside the executable
    // wins over the system's own.
    const QString shipped_proj = QCoreApplication::applicationDirPath() + QStringLiteral("/proj");
    gnss::set_proj_data_dir(QFileInfo::exists(shipped_proj + QStringLiteral("/proj.db"))
                                ? std::filesystem::path(shipped_proj.toStdString())
                                : std::filesystem::path(ZAVRIN_PROJ_DATA_DIR));

    // Capture session bridge: reads its settings and the rig calibration, starts its mapping
    // worker and its pump and status timers.
    CaptureSessionBridge capture_session;

    // Project bridge. Opening, creating or restoring a project makes its folder the capture
    // directory, so new sessions go to its "sessions" folder.
    auto project_folder_changed = [&capture_session](const QString& folder) {
        capture_session.setCaptureDirectory(folder);
    };
    // The stored project folder or, on a first start, the capture session's default folder.
    ProjectBridge project(capture_session.captureDirectory(), project_folder_changed);
    project.set_capture_running_probe([&capture_session] { return capture_session.isCapturing(); });

    // Settings bridge.
    SettingsBridge settings;

    // Replay session bridge, with a mapping worker of its own; it outlives the engine.
    ReplaySessionBridge replay_session;

    // Static-cloud editor bridge; like the session bridges it outlives the engine, and its
    // destructor waits for its open, count, tool and export jobs.
    StaticCloudBridge static_cloud;

    // Made later but destroyed before the bridges and the log they point to: the engine goes
    // first, then these, then the bridges.
    std::unique_ptr<SequoiaBridge> sequoia;
    // The background jobs are a child of the application object, yet go with the bridges above:
    // they tell their site-cloud build and deliverables writer to stop before the application
    // waits for the thread pool.
    QPointer<AutoDeliverableJobs> auto_jobs;
    const auto delete_auto_jobs = qScopeGuard([&auto_jobs] { delete auto_jobs.data(); });

    // QML engine and camera image providers. The engine owns the providers: "camera" shows
    // replayed frames and "livecamera" live ones.
    QQmlApplicationEngine engine;
    // The QML modules lie at the root of the resources (":/Zavrin/Controls/qmldir"), which is not
    // among the engine's default import paths.
    engine.addImportPath(QStringLiteral("qrc:/"));
    auto* replay_camera = new CameraFrameImageProvider();
    engine.addImageProvider(QStringLiteral("camera"), replay_camera);
    auto* live_camera = new CameraFrameImageProvider();
    engine.addImageProvider(QStringLiteral("livecamera"), live_camera);
    capture_session.set_live_camera_provider(live_camera);

    // Bridges published to QML.
    QQmlContext& context = *engine.rootContext();
    QVariantMap root_properties;
    publish_bridge(context, root_properties, QStringLiteral("captureSession"), &capture_session);
    publish_bridge(context, root_properties, QStringLiteral("project"), &project);
    publish_bridge(context, root_properties, QStringLiteral("appSettings"), &settings);
    publish_bridge(context, root_properties, QStringLiteral("appLog"), &log);
    replay_session.setCameraImageProvider(replay_camera);
    // The replay's events (an import that failed) join the capture's, which reach the log.
    QObject::connect(&replay_session, &ReplaySessionBridge::operatorEvent, &capture_session,
                     &CaptureSessionBridge::noteError);
    publish_bridge(context, root_properties, QStringLiteral("replaySession"), &replay_session);
    publish_bridge(context, root_properties, QStringLiteral("staticCloud"), &static_cloud);

    // Multispectral camera bridge: it hears of every recording and its events join the capture's.
    sequoia = std::make_unique<SequoiaBridge>();
    QObject::connect(&capture_session, &CaptureSessionBridge::recordingStarted, sequoia.get(),
                     &SequoiaBridge::onRecordingStarted);
    QObject::connect(&capture_session, &CaptureSessionBridge::recordingStopped, sequoia.get(),
                     &SequoiaBridge::onRecordingStopped);
    QObject::connect(sequoia.get(), &SequoiaBridge::event, &capture_session,
                     &CaptureSessionBridge::noteEvent);
    publish_bridge(context, root_properties, QStringLiteral("sequoia"), sequoia.get());

    // Background deliverable jobs, with a replay bridge and mapping worker of their own: every
    // saved recording is processed into the project's exports folder, its remap held while a
    // capture runs.
    auto_jobs = new AutoDeliverableJobs(&project, &app);
    QObject::connect(&capture_session, &CaptureSessionBridge::recordingStopped, auto_jobs.data(),
                     &AutoDeliverableJobs::onRecordingStopped);
    QObject::connect(&capture_session, &CaptureSessionBridge::captureStateChanged, auto_jobs.data(),
                     [&capture_session, jobs = auto_jobs.data()] {
                         jobs->setCapturingActive(capture_session.isCapturing());
                     });
    publish_bridge(context, root_properties, QStringLiteral("autoJobs"), auto_jobs.data());

    // A scan renamed on Home is followed by whatever holds it.
    follow_scan_renames(project, [&capture_session, &replay_session, &auto_jobs] {
        return ScanHolders{&capture_session, &replay_session, {auto_jobs}};
    });

    // Build values published to QML.
    publish_build_values(context, root_properties, last_crash_report);

    // Root component.
    engine.setInitialProperties(root_properties);
    engine.load(root_component);

    // Without a root object, straight to the ordered shut-down: no crash test, priorities,
    // trace, automation or event loop.
    const CommandLineWords words = read_command_line_words(QCoreApplication::arguments());
    int exit_code = 1;
    if (!engine.rootObjects().isEmpty()) {
        // Crash test: the word "crashtest" leaves a crash report 1.5 s after start.
        if (words.crash_test) {
            QTimer::singleShot(kCrashTestDelayMs, [] { zavrin::platform::raise_crash_test(); });
        }
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        raise_gui_and_render_priorities(window);
        if (zavrin::platform::perf_trace_enabled()) {
            arm_performance_trace(app, window);
        }
        arm_automation_hooks(read_automation_environment(), words, window,
                             {&capture_session, &replay_session, &project, auto_jobs.data(), &static_cloud});
        exit_code = QGuiApplication::exec();
    }
    // Idempotent; the watchdog thread must be joined before the process ends.
    zavrin::platform::stop_stall_watchdog();
    return exit_code;
}

}  // namespace zavrin::desktop
