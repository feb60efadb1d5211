/*
 * Turns start-up words into calls on the capture bridge and reports progress as log lines. The
 * device words act during arming, while the trace and the timed capture run from timers on the
 * application's event loop. A timed capture is a chain: select the source, start, stop, wait until
 * mapping has caught up, export. Each later step holds the bridge through a QPointer and does
 * nothing once the bridge is destroyed.
 */
#include "shell/capture_words_driver.hpp"

#include "bridges/capture_session_bridge.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtDebug>

namespace zavrin::desktop {

namespace {

// Has to stay below start_ms for the source to be selected before the capture starts, because the
// two timers run independently. The default start of 4000 ms leaves 3500 ms between them.
constexpr int kSourceSelectDelayMs = 500;
constexpr int kLiveTraceIntervalMs = 500;
// Bounds how late the export can notice that mapping is done: about 50 ms on an idle event loop.
constexpr int kMappingCatchUpPollMs = 50;

QString yes_no(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Without noquote, qInfo would wrap the QString in quotes and escape characters in it.
void log_line(const QString& line) {
    qInfo().noquote() << line;
}

// The match is exact and case-sensitive; any other text leaves the current source in place.
void select_autocapture_source(CaptureSessionBridge& capture, const QString& source) {
    if (source == QStringLiteral("live")) {
        log_line(QStringLiteral("AUTOCAPTURE: selecting the live Avia source"));
        capture.useLiveAviaSource();
    } else if (source == QStringLiteral("synthetic")) {
        capture.useSyntheticSource();
    } else if (source == QStringLiteral("gnss")) {
        log_line(QStringLiteral("AUTOCAPTURE: selecting the GNSS-only (stationary) source"));
        capture.useGnssOnlySource();
    }
}

void log_live_trace(const CaptureSessionBridge& c) {
    log_line(QStringLiteral("LIVETRACE: phase=") + c.livePhaseLabel() + QStringLiteral(" ready=") +
             yes_no(c.liveReady()) + QStringLiteral(" broadcastCode=") + c.liveBroadcastCode() +
             QStringLiteral(" usingLive=") + yes_no(c.usingLiveSource()) +
             QStringLiteral(" packetsRecorded=") + QString::number(c.packetsRecorded()) +
             QStringLiteral(" pointsRecorded=") + QString::number(c.pointsRecorded()) +
             QStringLiteral(" imuSamplesRecorded=") + QString::number(c.imuSamplesRecorded()) +
             QStringLiteral(" packetsDropped=") + QString::number(c.packetsDropped()) +
             QStringLiteral(" pointsPerSecond=") + QString::number(c.pointsPerSecond()) +
             QStringLiteral(" isCapturing=") + yes_no(c.isCapturing()) +
             QStringLiteral(" mappingInitialized=") + yes_no(c.mappingInitialized()) +
             QStringLiteral(" mappingPointCount=") + QString::number(c.mappingPointCount()) +
             QStringLiteral(" mappingScansOk=") + QString::number(c.mappingScansOk()) +
             QStringLiteral(" mappingScansRejected=") + QString::number(c.mappingScansRejected()) +
             QStringLiteral(" mappingPosition=") + c.mappingPositionText());
}

void start_autocapture(CaptureSessionBridge& c) {
    log_line(QStringLiteral("AUTOCAPTURE: liveReady=") + yes_no(c.liveReady()) +
             QStringLiteral(" cameraStreaming=") + yes_no(c.cameraStreaming()) +
             QStringLiteral(" cameraStatus=") + c.cameraStatusText() + QStringLiteral(" gnssPhase=") +
             c.gnssPhaseLabel() + QStringLiteral(" gnssFix=") + c.gnssFixLabel() +
             QStringLiteral(" -- calling startCapture()"));
    // Comes after the log line, so that the line shows the device states the start met.
    c.startCapture();
}

void stop_autocapture(CaptureSessionBridge& c) {
    log_line(QStringLiteral("AUTOCAPTURE: gnss raw: ") + c.gnssRawObservationsText() +
             QStringLiteral(" -- usingGnssOnly=") + yes_no(c.usingGnssOnlySource()));
    // Until the Stop has closed the file, the recorded counts hold only what the writer has put
    // on disk; what still waits for it goes into the file all the same.
    log_line(
        QStringLiteral("AUTOCAPTURE: stopping. packetsRecorded=") + QString::number(c.packetsRecorded()) +
        QStringLiteral(" pointsRecorded=") + QString::number(c.pointsRecorded()) +
        QStringLiteral(" (both written so far; more may still be waiting for the disk)") +
        QStringLiteral(" imuSamplesRecorded=") + QString::number(c.imuSamplesRecorded()) +
        QStringLiteral(" packetsDropped=") + QString::number(c.packetsDropped()) +
        QStringLiteral(" mappingStatus=") + c.mappingStatusText() + QStringLiteral(" mappingPosition=") +
        c.mappingPositionText() + QStringLiteral(" mapPoints=") + QString::number(c.mappingPointCount()) +
        QStringLiteral(" scansOk=") + QString::number(c.mappingScansOk()) +
        QStringLiteral(" scansRejected=") + QString::number(c.mappingScansRejected()) +
        QStringLiteral(" loops=") + c.loopStatusText() + QStringLiteral(" degenerate=") +
        yes_no(c.geometryDegenerate()) + QStringLiteral(" cameraStreaming=") + yes_no(c.cameraStreaming()) +
        QStringLiteral(" cameraFramesRecorded=") + QString::number(c.cameraFramesRecorded()) +
        QStringLiteral(" cameraFramesDropped=") + QString::number(c.cameraFramesDropped()) +
        QStringLiteral(" cameraFramesUndecodable=") + QString::number(c.cameraFramesUndecodable()) +
        QStringLiteral(" cameraDeviceDrops=") + QString::number(c.cameraDeviceDrops()) +
        QStringLiteral(" cameraIntrinsics=") + c.cameraIntrinsicsText() +
        QStringLiteral(" cameraTimestamps=") + c.cameraTimestampText() + QStringLiteral(" session=") +
        c.sessionPath());
    // Times stopCapture alone. The counts in the next log line are read after it returns, and the
    // status text is inserted last because a chained arg would replace a marker such as %4 inside
    // text inserted earlier.
    QElapsedTimer stopping;
    stopping.start();
    c.stopCapture();
    // The state last, whole, as the toolbar shows it: a script reads it to the line's end.
    log_line(QStringLiteral("AUTOCAPTURE: stopped in %1 ms. packetsRecorded=%2 pointsRecorded=%3 "
                            "(what the session file holds) state=%4")
                 .arg(stopping.elapsed())
                 .arg(c.packetsRecorded())
                 .arg(c.pointsRecorded())
                 .arg(c.statusText()));
}

void export_autocapture(CaptureSessionBridge& c) {
    log_line(QStringLiteral("AUTOCAPTURE: mapped. mapPoints=") + QString::number(c.mappingPointCount()) +
             QStringLiteral(" scansOk=") + QString::number(c.mappingScansOk()) +
             QStringLiteral(" scansRejected=") + QString::number(c.mappingScansRejected()));
    const QString map = c.exportMap(QString());
    const QString trajectory = c.exportTrajectory(QString());
    log_line(QStringLiteral("AUTOCAPTURE: exported map=") + map + QStringLiteral(" trajectory=") +
             trajectory);
}

// The exports hold the whole recording: when the capture stops, the mapping thread may still be
// working through its last packets, far behind on a busy machine.
void export_once_mapped(QPointer<CaptureSessionBridge> bridge) {
    // The bridge may have been destroyed since the last poll; the wait then ends without an
    // export.
    if (!bridge) return;
    // A failed mapping ends the wait whatever the lag, since the backlog might then never drain,
    // and the export is still attempted. For example, a lag of 120 polls again, 40 at the next
    // poll does too, and 0 exports.
    if (bridge->mappingLagCount() > 0 && !bridge->mappingFailed()) {
        // Waits through the event loop instead of blocking in it, so the window keeps responding
        // while the mapping works.
        QTimer::singleShot(kMappingCatchUpPollMs, QCoreApplication::instance(),
                           [bridge] { export_once_mapped(bridge); });
        return;
    }
    export_autocapture(*bridge);
}

}  // namespace

void arm_capture_words(CaptureSessionBridge& capture, const CommandLineWords& words,
                       const AutocaptureValues& values) {
    QPointer<CaptureSessionBridge> bridge(&capture);
    // As context of the timers, the application object keeps their callbacks from running after it
    // is destroyed, so it must exist before arming.
    QObject* context = QCoreApplication::instance();
    if (words.live_trace) {
        // Owned by the application and not stopped here; it keeps ticking without output once the
        // bridge is gone.
        auto* trace = new QTimer(context);
        QObject::connect(trace, &QTimer::timeout, context, [bridge] {
            if (bridge) log_live_trace(*bridge);
        });
        trace->start(kLiveTraceIntervalMs);
    }
    if (words.live) capture.useLiveAviaSource();
    if (words.gnss) capture.connectGnss();
    if (words.camera) capture.setCameraEnabled(true);
    // The trace and the device words above work without "autocapture"; only the timed capture
    // depends on it.
    if (!words.autocapture) return;
    // With no source given, the one in force stays, such as the live source chosen by the "live"
    // word above.
    if (!values.source.isEmpty()) {
        // The source is copied into the callback because `values` is a reference that may be gone
        // when the timer fires.
        QTimer::singleShot(kSourceSelectDelayMs, context, [bridge, source = values.source] {
            if (bridge) select_autocapture_source(*bridge, source);
        });
    }
    // The stop is timed from the start, whenever the start ran.
    QTimer::singleShot(values.start_ms, context, [bridge, context, seconds = values.seconds] {
        if (bridge) start_autocapture(*bridge);
        // Armed only after startCapture has returned, so a slow start does not shorten the
        // recording. With the defaults, the start comes at 4000 ms and the stop 5000 ms after it,
        // at about 9000 ms.
        QTimer::singleShot(seconds * 1000, context, [bridge] {
            if (!bridge) return;
            // The stop must come first: the lag that export_once_mapped waits on can then only
            // drain, as no new packets are being recorded.
            stop_autocapture(*bridge);
            export_once_mapped(bridge);
        });
    });
}

}  // namespace zavrin::desktop
