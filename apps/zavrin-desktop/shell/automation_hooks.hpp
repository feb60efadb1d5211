#pragma once

#include "shell/editor_drivers.hpp"

#include <QRegularExpression>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class QQuickWindow;

namespace zavrin::desktop {

// The root component's timed capture on the start-up word "autocapture".
struct AutocaptureValues {
    int start_ms = 4000;
    int seconds = 5;
    QString source;
};

// A decimal integer from the text's leading characters (blanks, an optional sign, digits);
// `fallback` when there is none, when it is below 1 or when it does not fit an int.
int leading_positive_integer_or(const QByteArray& text, int fallback);

AutocaptureValues read_autocapture_values();

// The screenshot driver's request, from ZAVRIN_CAPTURE_PNG and its companions.
struct ScreenshotRequest {
    QString path;
    int delay_ms = 1200;
    double orbit_dx = 0.0;
    double orbit_dy = 0.0;
    double zoom = 0.0;
    bool top = false;
    // The views' colour mode for the grab (ZAVRIN_CAPTURE_COLOR_MODE, 0 to 7); unset keeps theirs.
    std::optional<int> color_mode;
    // Any of the orbit or zoom variables set (whatever its value), the top view or a colour mode
    // requested.
    bool adjusts_view = false;
    // The window's size for the grab (ZAVRIN_WINDOW_SIZE, "<width>x<height>"), set when the driver
    // is armed; unset keeps the window's own.
    std::optional<QSize> window_size;
    // A regular expression (ZAVRIN_CAPTURE_PNG_AFTER): past its delay the grab waits until a log
    // line since start-up has matched it, then until every point view has drawn a frame begun
    // after that, so that the picture shows what the line told. Unset or empty: none.
    std::optional<QRegularExpression> after_line;

    // The delay after which the window is grabbed: at least 2200 ms when the views are adjusted
    // first (2000 ms before the grab).
    int effective_delay_ms() const;
};

// Everything the automation hooks read from the environment. Integers are range-checked
// (an unusable value leaves the field unset or at its default).
struct AutomationEnvironment {
    std::optional<int> fixed_frame;  // as given: the replay bridge clamps it to a mapping FixedFrame
    std::optional<double> playback_speed;
    std::optional<QString> import_path;
    std::optional<QString> load_path;
    std::optional<QString> export_ply_path;
    std::optional<QStringList> stop_sessions;  // split at ";", empty parts skipped
    // The calibration screen: the flow the Calibration menu asks for (0 to 4), the recordings an
    // extrinsic solve starts on (split at ";"; an empty list asks for a solve without any), and
    // the recording a time-offset measurement starts on.
    std::optional<int> calibration_flow;
    std::optional<QStringList> calibration_solve;
    std::optional<QString> calibration_time_offset;
    // The capture toolbar's Export once a stopped capture has a map (ZAVRIN_AUTO_CAPTURE_EXPORT):
    // an empty value leaves its dialog open, a name is typed into the dialog and accepted.
    std::optional<QString> capture_export;
    std::optional<ScreenshotRequest> screenshot;
    // The editor's viewer, crop, forest, edit and stitch drivers.
    EditorDriverSettings editor;
    AutocaptureValues autocapture;
};

AutomationEnvironment read_automation_environment();

// The command-line words main itself reads (the list includes the program path first).
struct CommandLineWords {
    QString session_path;     // a second argument ending in ".mcap", any letter case
    bool process = false;     // "process", exact, anywhere
    bool crash_test = false;  // "crashtest", exact, anywhere
    // Words that act through the capture bridge, each exact and anywhere.
    bool live = false;
    bool gnss = false;
    bool camera = false;
    bool autocapture = false;
    bool live_trace = false;  // "livetrace"
};

CommandLineWords read_command_line_words(const QStringList& arguments);

// A window size written "<width>x<height>" with both in 1..16384; nothing for any other text.
std::optional<QSize> parse_window_size(const QString& text);

class AutoDeliverableJobs;
class CaptureSessionBridge;
class ProjectBridge;
class ReplaySessionBridge;
class StaticCloudBridge;

// The bridges the drivers watch; a null bridge leaves its drivers unarmed.
struct AutomationBridges {
    CaptureSessionBridge* capture = nullptr;
    ReplaySessionBridge* replay = nullptr;
    ProjectBridge* project = nullptr;
    AutoDeliverableJobs* jobs = nullptr;
    StaticCloudBridge* static_cloud = nullptr;
};

// The replay bridge's fixed frame and playback speed from the environment, when given (the bridge
// clamps both).
void arm_replay_settings(ReplaySessionBridge& replay, const AutomationEnvironment& environment);

// Arms the hooks in their fixed order. Drivers of bridges that this build does not have yet are
// skipped; the screenshot driver needs the root window (null: not armed).
void arm_automation_hooks(const AutomationEnvironment& environment, const CommandLineWords& words,
                          QQuickWindow* window, const AutomationBridges& bridges = {});

// The start words "live" and "camera" open the capture screen with that device's settings in its
// dock, "live" before "camera"; "gnss" selects its node in the screen itself. Sets the
// `selectedNode` of the object named "captureWorkspace" under `root`; false when there is none
// or no word asks for it.
bool select_start_device(QObject* root, const CommandLineWords& words);

// Once the capture is over and has a map, clicks the capture toolbar's Export under `window` and,
// for a name that is not empty, types it into the dialog and accepts it as Enter would.
void arm_capture_export_driver(QQuickWindow* window, CaptureSessionBridge& capture, const QString& name);

// Grabs the window after the request's delay, saves it and quits: exit code 0 when the image
// was saved, 2 when it could not be grabbed or saved.
void arm_screenshot_driver(QQuickWindow* window, const ScreenshotRequest& request);

}  // namespace zavrin::desktop
