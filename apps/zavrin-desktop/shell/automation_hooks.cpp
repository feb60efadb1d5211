/*
 * Lets environment variables and command-line words drive the program without a user. The readers
 * turn text into plain values, in which an absent optional means "not asked for";
 * arm_automation_hooks then hands them to the drivers that load, process, export, calibrate or
 * take a picture. It runs before the event loop, so most work waits on timers or signals, and what
 * outlives the call is held by value or through a QPointer. Items of the window are found by
 * object name or class name and called through Qt's meta-object system, so a renamed item or
 * method is missed at run time, not at compile time.
 */
#include "shell/automation_hooks.hpp"

#include "bridges/auto_deliverable_jobs.hpp"
#include "bridges/capture_session_bridge.hpp"
#include "bridges/project_bridge.hpp"
#include "bridges/replay_session_bridge.hpp"
#include "platform/environment.hpp"
#include "shell/app_log.hpp"
#include "shell/capture_words_driver.hpp"
#include "shell/load_driver.hpp"
#include "shell/process_driver.hpp"
#include "shell/stop_driver.hpp"

#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

namespace zavrin::desktop {

namespace {

constexpr int kScreenshotDefaultDelayMs = 1200;
// Long enough for the grab that ends a twenty-minute soak after its capture, stop and exports.
constexpr int kScreenshotMaxDelayMs = 3 * 60 * 60 * 1000;
constexpr int kViewAdjustLeadMs = 2000;
// Kept above the lead, so the view change is never due in the past: a requested delay of 1200 ms
// becomes 2200, with the view moved at 200 ms and the picture taken at 2200. A delay of 5000
// stays, with the view moved at 3000.
constexpr int kViewAdjustMinDelayMs = 2200;
constexpr int kMaxWindowSide = 16384;

// Unset and empty are different answers: an unset variable gives no value, an empty one an empty
// string. The capture export relies on this, as an empty name there still asks for the click on
// the export button.
std::optional<QString> environment_path(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) {
        return std::nullopt;
    }
    return QString::fromLocal8Bit(qgetenv(name));
}

// Empty parts are dropped, so "a;;b" gives two entries. A variable that is set but holds no entry
// gives an empty list, which still counts as a request to the drivers that only test for presence.
std::optional<QStringList> environment_list(const char* name) {
    const auto text = environment_path(name);
    if (!text) {
        return std::nullopt;
    }
    return text->split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

// A result line of the "[AUTO_" drivers: straight to standard error, flushed.
void print_result_line(const QByteArray& line) {
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

// A real with a default: used only when the whole text is a finite number.
double environment_real_or(const char* name, double fallback) {
    if (!qEnvironmentVariableIsSet(name)) {
        return fallback;
    }
    return zavrin::platform::parse_number_in_range(qgetenv(name).toStdString(), -1e12, 1e12)
        .value_or(fallback);
}

// Walks the whole item tree and applies the request to each point view in it, going on below a
// match. Zero means "leave alone" for orbit and zoom, so those methods are not called for it. The
// calls go by name, hence the argument types in Q_ARG must match the view's own signatures.
void visit_point_cloud_views(QQuickItem* item, const ScreenshotRequest& request) {
    if (item == nullptr) {
        return;
    }
    if (item->inherits("zavrin::desktop::PointCloudGpuView")) {
        if (request.orbit_dx != 0.0 || request.orbit_dy != 0.0) {
            QMetaObject::invokeMethod(item, "orbit", Q_ARG(double, request.orbit_dx),
                                      Q_ARG(double, request.orbit_dy));
        }
        if (request.zoom != 0.0) {
            QMetaObject::invokeMethod(item, "zoom", Q_ARG(double, request.zoom));
        }
        if (request.top) {
            QMetaObject::invokeMethod(item, "viewTop");
        }
        if (request.color_mode) {
            item->setProperty("colorMode", *request.color_mode);
        }
    }
    const auto children = item->childItems();
    for (QQuickItem* child : children) {
        visit_point_cloud_views(child, request);
    }
}

// The object of that name under `root`, along object children and, for items, along the items
// they hold: a screen made by a loader is a child item of the loader, not always its child object.
QObject* find_named(QObject* root, const QString& name) {
    // Depth first, and the first match wins: with two objects of one name the result depends on
    // their order in the tree, so names looked up here should be unique.
    if (root == nullptr) {
        return nullptr;
    }
    if (root->objectName() == name) {
        return root;
    }
    for (QObject* child : root->children()) {
        if (QObject* found = find_named(child, name)) {
            return found;
        }
    }
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (QQuickItem* child : item->childItems()) {
            if (child->parent() == root) {
                continue;  // already searched as a child object
            }
            if (QObject* found = find_named(child, name)) {
                return found;
            }
        }
    }
    return nullptr;
}

// Ends the run in either case: exit code 0 once the picture is saved, 2 when the window is gone,
// the grab is empty or the file cannot be written. A script can therefore tell from the exit code
// whether there is a picture.
void grab_and_quit(const QPointer<QQuickWindow>& target, const QString& path) {
    const QImage image = target ? target->grabWindow() : QImage();
    if (image.isNull() || !image.save(path)) {
        qWarning().noquote() << "screenshot could not be saved:" << path;
        QCoreApplication::exit(2);
        return;
    }
    QCoreApplication::quit();
}

void update_point_cloud_views(QQuickItem* item) {
    if (item == nullptr) {
        return;
    }
    if (item->inherits("zavrin::desktop::PointCloudGpuView")) {
        item->update();
    }
    const auto children = item->childItems();
    for (QQuickItem* child : children) {
        update_point_cloud_views(child);
    }
}

// The point views are asked for a frame; the window may be drawing one already, begun before the
// ask, so the picture waits for the second frame it shows after it.
void grab_after_fresh_frames(const QPointer<QQuickWindow>& target, const QString& path) {
    if (!target) {
        grab_and_quit(target, path);
        return;
    }
    update_point_cloud_views(target->contentItem());
    target->update();
    auto shown = std::make_shared<int>(0);
    // Shared, because the slot needs the handle to disconnect itself, and connect returns it only
    // after the lambda has been made.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        target, &QQuickWindow::frameSwapped, QCoreApplication::instance(),
        [target, path, shown, connection] {
            ++*shown;
            // The first frame may have been begun before the request, so it only asks for another;
            // the second is the one to grab. The tests are for equality, so a third signal already
            // queued at the disconnect matches neither branch and cannot grab twice.
            if (*shown == 1 && target) {
                target->update();
            } else if (*shown == 2) {
                QObject::disconnect(*connection);
                grab_and_quit(target, path);
            }
        },
        Qt::QueuedConnection);
}

// Calls `seen` once, when a line of the application log has matched `pattern`: one of the lines
// already published or one published later.
void when_logged(const QRegularExpression& pattern, const std::function<void()>& seen) {
    AppLog* log = AppLog::instance();
    // Without a log there is nothing to wait for, so the condition counts as met and the caller is
    // not left hanging.
    if (log == nullptr) {
        seen();
        return;
    }
    struct Watch {
        std::uint64_t scanned = 0;  // lines published so far that were looked at
        bool matched = false;
    };
    // Receiver of the connection and child of the log: deleting it ends the watch, and it cannot
    // outlive the log it reads. The deletion below is deferred, since it is asked for from within
    // a slot of this very connection; until it happens, `matched` turns further calls away.
    auto* context = new QObject(log);
    auto watch = std::make_shared<Watch>();
    const auto look = [log, context, pattern, seen, watch] {
        if (watch->matched) {
            return;
        }
        const QStringList& lines = log->lines();
        const std::uint64_t total = log->publishedTotal();
        // Only the tail not yet looked at is scanned. With 1500 lines scanned, 1620 published and
        // 1000 kept, fresh is 120 and the loop starts at index 880. If more were published than
        // the list keeps, the count is capped at its size, and the lines trimmed off meanwhile are
        // not seen.
        const auto fresh = static_cast<qsizetype>(
            std::min<std::uint64_t>(total - watch->scanned, static_cast<std::uint64_t>(lines.size())));
        watch->scanned = total;
        for (qsizetype i = lines.size() - fresh; i < lines.size(); ++i) {
            if (pattern.match(lines[i]).hasMatch()) {
                watch->matched = true;
                context->deleteLater();
                seen();
                return;
            }
        }
    };
    QObject::connect(log, &AppLog::changed, context, look);
    // Looks at once for lines published earlier; on this first pass `scanned` is 0, so the entire
    // list is searched. `seen` can therefore run before when_logged returns.
    look();
}

}  // namespace

// Reads the number at the start of the text and ignores what follows: " 12abc" gives 12. Spaces
// and one '+' are skipped by hand because from_chars accepts neither. Empty text, "0", "-5" and
// "3000000000" (above INT_MAX) give the fallback, so a caller gets a positive number whenever its
// fallback is one.
int leading_positive_integer_or(const QByteArray& text, int fallback) {
    const char* begin = text.constData();
    const char* end = begin + text.size();
    while (begin != end && (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\r')) {
        ++begin;
    }
    if (begin != end && *begin == '+') {
        ++begin;
    }
    long long value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop == begin || value < 1 || value > INT_MAX) {
        return fallback;
    }
    return static_cast<int>(value);
}

AutocaptureValues read_autocapture_values() {
    AutocaptureValues values;
    values.start_ms = leading_positive_integer_or(qgetenv("ZAVRIN_AUTOCAPTURE_START_MS"), 4000);
    values.seconds = leading_positive_integer_or(qgetenv("ZAVRIN_AUTOCAPTURE_SECONDS"), 5);
    values.source = QString::fromLocal8Bit(qgetenv("ZAVRIN_AUTOCAPTURE_SOURCE"));
    return values;
}

int ScreenshotRequest::effective_delay_ms() const {
    // Only a request that moves the view is held back to the minimum; a plain picture may be taken
    // as early as it was asked for.
    return adjusts_view ? std::max(delay_ms, kViewAdjustMinDelayMs) : delay_ms;
}

// Takes a snapshot of the variables. A number that does not parse or lies outside its range is
// dropped without a message, as if the variable were unset or, for the picture's values, replaced
// by the default; only a bad pattern for the log line is reported.
AutomationEnvironment read_automation_environment() {
    using zavrin::platform::parse_integer_in_range;
    using zavrin::platform::parse_number_in_range;
    AutomationEnvironment environment;
    if (qEnvironmentVariableIsSet("ZAVRIN_AUTO_FIXED_FRAME")) {
        if (const auto frame =
                parse_integer_in_range(qgetenv("ZAVRIN_AUTO_FIXED_FRAME").toStdString(), INT_MIN, INT_MAX)) {
            environment.fixed_frame = static_cast<int>(*frame);
        }
    }
    if (qEnvironmentVariableIsSet("ZAVRIN_AUTO_PLAYBACK_SPEED")) {
        environment.playback_speed =
            parse_number_in_range(qgetenv("ZAVRIN_AUTO_PLAYBACK_SPEED").toStdString(), -1e9, 1e9);
    }
    environment.import_path = environment_path("ZAVRIN_AUTO_IMPORT_PATH");
    environment.load_path = environment_path("ZAVRIN_AUTO_LOAD_PATH");
    environment.export_ply_path = environment_path("ZAVRIN_AUTO_EXPORT_PLY_PATH");
    environment.stop_sessions = environment_list("ZAVRIN_AUTO_STOP_SESSIONS");
    environment.editor = read_editor_driver_settings();
    if (qEnvironmentVariableIsSet("ZAVRIN_AUTO_CALIBRATION_FLOW")) {
        if (const auto flow =
                parse_integer_in_range(qgetenv("ZAVRIN_AUTO_CALIBRATION_FLOW").toStdString(), 0, 4)) {
            environment.calibration_flow = static_cast<int>(*flow);
        }
    }
    environment.calibration_solve = environment_list("ZAVRIN_AUTO_CALIBRATION_SOLVE");
    environment.calibration_time_offset = environment_path("ZAVRIN_AUTO_CALIBRATION_TIME_OFFSET");
    environment.capture_export = environment_path("ZAVRIN_AUTO_CAPTURE_EXPORT");
    environment.autocapture = read_autocapture_values();

    // The picture's path is the switch for the whole group: without it the delay, view, size and
    // log-line variables are not even read.
    if (const auto png = environment_path("ZAVRIN_CAPTURE_PNG")) {
        ScreenshotRequest request;
        request.path = *png;
        if (qEnvironmentVariableIsSet("ZAVRIN_CAPTURE_PNG_DELAY_MS")) {
            request.delay_ms =
                static_cast<int>(parse_integer_in_range(qgetenv("ZAVRIN_CAPTURE_PNG_DELAY_MS").toStdString(),
                                                        0, kScreenshotMaxDelayMs)
                                     .value_or(kScreenshotDefaultDelayMs));
        }
        request.orbit_dx = environment_real_or("ZAVRIN_CAPTURE_ORBIT_DX", 0.0);
        request.orbit_dy = environment_real_or("ZAVRIN_CAPTURE_ORBIT_DY", 0.0);
        request.zoom = environment_real_or("ZAVRIN_CAPTURE_ZOOM", 0.0);
        request.top = qEnvironmentVariableIntValue("ZAVRIN_CAPTURE_TOP") == 1;
        if (qEnvironmentVariableIsSet("ZAVRIN_CAPTURE_COLOR_MODE")) {
            if (const auto mode =
                    parse_integer_in_range(qgetenv("ZAVRIN_CAPTURE_COLOR_MODE").toStdString(), 0, 7)) {
                request.color_mode = static_cast<int>(*mode);
            }
        }
        if (const auto size = environment_path("ZAVRIN_WINDOW_SIZE")) {
            request.window_size = parse_window_size(*size);
        }
        // An empty pattern counts as unset, since it would match the first line of the log. After
        // an invalid one the picture is still taken, on the delay alone.
        if (const auto after = environment_path("ZAVRIN_CAPTURE_PNG_AFTER"); after && !after->isEmpty()) {
            const QRegularExpression pattern(*after);
            if (pattern.isValid()) {
                request.after_line = pattern;
            } else {
                qWarning().noquote() << "ZAVRIN_CAPTURE_PNG_AFTER is no regular expression:"
                                     << pattern.errorString();
            }
        }
        // For orbit and zoom it is enough that the variable is set, even to 0, whereas the top
        // view must be 1 and the colour mode must have parsed. Setting the zoom to 0 thus moves
        // nothing but still raises the delay to at least 2200 ms.
        request.adjusts_view = qEnvironmentVariableIsSet("ZAVRIN_CAPTURE_ORBIT_DX") ||
                               qEnvironmentVariableIsSet("ZAVRIN_CAPTURE_ORBIT_DY") ||
                               qEnvironmentVariableIsSet("ZAVRIN_CAPTURE_ZOOM") || request.top ||
                               request.color_mode.has_value();
        environment.screenshot = request;
    }
    return environment;
}

CommandLineWords read_command_line_words(const QStringList& arguments) {
    CommandLineWords words;
    // The session file is recognised only as the first argument after the program's name, its
    // suffix in either case. The words below may stand anywhere, but must match a complete
    // argument in lower case.
    if (arguments.size() >= 2 && arguments[1].endsWith(QStringLiteral(".mcap"), Qt::CaseInsensitive)) {
        words.session_path = arguments[1];
    }
    words.process = arguments.contains(QStringLiteral("process"));
    words.crash_test = arguments.contains(QStringLiteral("crashtest"));
    words.live = arguments.contains(QStringLiteral("live"));
    words.gnss = arguments.contains(QStringLiteral("gnss"));
    words.camera = arguments.contains(QStringLiteral("camera"));
    words.autocapture = arguments.contains(QStringLiteral("autocapture"));
    words.live_trace = arguments.contains(QStringLiteral("livetrace"));
    return words;
}

// "1280x720" gives 1280 by 720. The separator is a lower-case 'x', so "1280X720" stays in one
// piece and is refused, as is a third part or a side outside 1 to 16384; one bad side rejects the
// size as a whole.
std::optional<QSize> parse_window_size(const QString& text) {
    const QStringList sides = text.split(QLatin1Char('x'));
    if (sides.size() != 2) {
        return std::nullopt;
    }
    const auto width = zavrin::platform::parse_integer_in_range(sides[0].toStdString(), 1, kMaxWindowSide);
    const auto height = zavrin::platform::parse_integer_in_range(sides[1].toStdString(), 1, kMaxWindowSide);
    if (!width || !height) {
        return std::nullopt;
    }
    return QSize(static_cast<int>(*width), static_cast<int>(*height));
}

void arm_replay_settings(ReplaySessionBridge& replay, const AutomationEnvironment& environment) {
    if (environment.fixed_frame) {
        replay.setFixedFrame(*environment.fixed_frame);
    }
    if (environment.playback_speed) {
        replay.setPlaybackSpeed(*environment.playback_speed);
    }
}
// Declared ahead of its definition because arm_automation_hooks calls it first.
void arm_calibration_drivers(const AutomationEnvironment& environment, QQuickWindow* window,
                             CaptureSessionBridge* capture);

// Presets the device shown in the capture workspace. "gnss" rules the choice out, and "live" wins
// over "camera" when both are given. Returns true only when the workspace was found and its
// property set.
bool select_start_device(QObject* root, const CommandLineWords& words) {
    if (root == nullptr || words.gnss || (!words.live && !words.camera)) {
        return false;
    }
    QObject* workspace = find_named(root, QStringLiteral("captureWorkspace"));
    if (workspace == nullptr) {
        return false;
    }
    workspace->setProperty("selectedNode", words.live ? QStringLiteral("live") : QStringLiteral("camera"));
    return true;
}

void arm_automation_hooks(const AutomationEnvironment& environment, const CommandLineWords& words,
                          QQuickWindow* window, const AutomationBridges& bridges) {
    if (window != nullptr) {
        select_start_device(window->contentItem(), words);
    }
    if (bridges.capture != nullptr) {
        arm_capture_words(*bridges.capture, words, environment.autocapture);
    }
    // Before the load or import below, so that the fixed frame and the speed are already in place
    // when it starts.
    if (bridges.replay != nullptr) {
        arm_replay_settings(*bridges.replay, environment);
    }
    // At most one source is opened, in this order: the import path, the session file of the
    // command line, the load path. The conditions of the three blocks exclude each other and must
    // be changed together.
    if (bridges.replay != nullptr && environment.import_path) {
        arm_load_driver(*bridges.replay);
        bridges.replay->importRos2Bag(*environment.import_path);
    }
    if (bridges.replay != nullptr && !environment.import_path && words.session_path.isEmpty() &&
        environment.load_path) {
        arm_load_driver(*bridges.replay);
        bridges.replay->load(*environment.load_path);
    }
    if (bridges.replay != nullptr && !environment.import_path && !words.session_path.isEmpty()) {
        // The driver is armed first: a file that is not there is refused inside `load`, and its
        // one `changed` must end the run rather than leave it waiting for ever.
        if (words.process) {
            // The destination is worked out when the driver asks for it, not now, so it names the
            // exports folder and coordinate system the project has by then. If the project bridge
            // is gone by that time, the driver gets an empty destination.
            QPointer<ProjectBridge> project(bridges.project);
            arm_process_driver(
                *bridges.replay,
                [project] {
                    if (!project) return ProcessDestination{};
                    return ProcessDestination{project->exportsFolder().toString(), project->crs()};
                },
                // Queued: a refusal inside `load` comes before the event loop runs, and an exit
                // asked for then would be forgotten.
                [](int code) {
                    QTimer::singleShot(0, QCoreApplication::instance(),
                                       [code] { QCoreApplication::exit(code); });
                });
        }
        bridges.replay->load(words.session_path);
    }
    const EditorDriverOutput editor_output{print_result_line, window};
    if (bridges.static_cloud != nullptr) {
        arm_editor_drivers(*bridges.static_cloud, environment.editor, editor_output);
    }
    if (bridges.jobs != nullptr && environment.stop_sessions) {
        arm_stop_driver(
            *bridges.jobs, *environment.stop_sessions,
            [](const QByteArray& line) {
                std::fprintf(stderr, "%s\n", line.constData());
                std::fflush(stderr);
            },
            [](int code) { QCoreApplication::exit(code); });
    }
    if (bridges.static_cloud != nullptr) {
        arm_stitch_drivers(*bridges.static_cloud, environment.editor, editor_output);
    }
    arm_calibration_drivers(environment, window, bridges.capture);
    if (window != nullptr && bridges.capture != nullptr && environment.capture_export) {
        arm_capture_export_driver(window, *bridges.capture, *environment.capture_export);
    }
    if (environment.screenshot) {
        arm_screenshot_driver(window, *environment.screenshot);
    }
}

// Once the event loop runs: the window shows the flow as its Calibration menu would, and the
// capture bridge starts the runs asked for.
void arm_calibration_drivers(const AutomationEnvironment& environment, QQuickWindow* window,
                             CaptureSessionBridge* capture) {
    QPointer<QQuickWindow> target(window);
    QPointer<CaptureSessionBridge> bridge(capture);
    // The environment is captured by value: run_application passes a temporary, which no longer
    // exists when the event loop fires this timer. The two pointers turn null if the window or the
    // bridge goes first.
    QTimer::singleShot(0, QCoreApplication::instance(), [target, bridge, environment] {
        if (target && environment.calibration_flow) {
            QMetaObject::invokeMethod(target, "calibrationFlowRequested",
                                      Q_ARG(int, *environment.calibration_flow));
        }
        if (bridge && environment.calibration_solve) {
            bridge->solveCalibration(*environment.calibration_solve);
        }
        if (bridge && environment.calibration_time_offset) {
            bridge->measureCameraTimeOffset(*environment.calibration_time_offset);
        }
    });
}

void arm_capture_export_driver(QQuickWindow* window, CaptureSessionBridge& capture, const QString& name) {
    QPointer<QQuickWindow> target(window);
    // A child of the capture bridge, so the timer dies with it and the plain bridge pointer in the
    // lambda stays valid. The window has another owner and is therefore held through a QPointer.
    auto* poll = new QTimer(&capture);
    poll->setInterval(200);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, target, bridge = &capture, name] {
        // Each timeout tries afresh until no capture or export is running and the export button
        // exists and is available; there is no time limit.
        if (!target || bridge->isCapturing() || bridge->exportRunning()) return;
        QObject* button = find_named(target->contentItem(), QStringLiteral("exportButton"));
        if (button == nullptr || !button->property("available").toBool()) return;
        // Stopped before the click, so a later timeout cannot click a second time. The timer is
        // deleted later because its own slot is still running.
        poll->stop();
        poll->deleteLater();
        QMetaObject::invokeMethod(button, "clicked");
        if (name.isEmpty()) return;
        QObject* ask = find_named(target->contentItem(), QStringLiteral("exportDialog"));
        // A missing link at either step leaves `chooser` null, so the single test below covers the
        // whole chain.
        auto* dialog = ask != nullptr ? ask->property("ownDialog").value<QObject*>() : nullptr;
        auto* chooser = dialog != nullptr ? dialog->property("chooser").value<QObject*>() : nullptr;
        if (chooser == nullptr) return;          // the platform's own dialog answers for itself
        chooser->setProperty("fileName", name);  // what the name field hands on as it is typed
        QMetaObject::invokeMethod(dialog, "acceptTyped");
    });
    poll->start();
}

void arm_screenshot_driver(QQuickWindow* window, const ScreenshotRequest& request) {
    if (window == nullptr) {
        return;
    }
    QPointer<QQuickWindow> target(window);
    if (request.window_size) {
        // Below the window's minimum size the window keeps its minimum.
        window->resize(request.window_size->expandedTo(window->minimumSize()));
    }
    const int delay = request.effective_delay_ms();
    if (request.adjusts_view) {
        // The subtraction stays positive, as effective_delay_ms returns at least 2200 for such a
        // request: the view is moved 200 ms after arming at the earliest, and always 2 s before
        // the delay ends.
        QTimer::singleShot(delay - kViewAdjustLeadMs, QCoreApplication::instance(), [target, request] {
            if (target) {
                visit_point_cloud_views(target->contentItem(), request);
            }
        });
    }
    if (!request.after_line) {
        QTimer::singleShot(delay, QCoreApplication::instance(),
                           [target, path = request.path] { grab_and_quit(target, path); });
        return;
    }
    // The picture needs both the end of the delay and the log line, which may come in either
    // order. `begun` keeps a further call from starting a second grab while the first still waits
    // for its frames.
    struct Pending {
        bool due = false;
        bool logged = false;
        bool begun = false;
    };
    auto pending = std::make_shared<Pending>();
    const auto grab_when_ready = [pending, target, path = request.path] {
        if (!pending->due || !pending->logged || pending->begun) {
            return;
        }
        pending->begun = true;
        grab_after_fresh_frames(target, path);
    };
    // This may call back at once if the line is already in the log; `due` is still false then, so
    // the delay remains the earliest moment for the picture. If the line never comes, no picture
    // is taken and this driver does not end the run.
    when_logged(*request.after_line, [pending, grab_when_ready] {
        pending->logged = true;
        grab_when_ready();
    });
    QTimer::singleShot(delay, QCoreApplication::instance(), [pending, grab_when_ready] {
        pending->due = true;
        grab_when_ready();
    });
}

}  // namespace zavrin::desktop
