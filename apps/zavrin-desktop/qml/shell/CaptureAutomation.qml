import QtQuick
import Zavrin.Bridges

// The start-up words that drive the capture bridge without an operator: "live" selects the
// LiDAR, "gnss" and "camera" switch those on, "autocapture" runs one timed capture with its
// exports, and "livetrace" prints the bridge's live figures twice a second.
Item {
    id: automation

    required property CaptureSessionBridge session
    required property int startMs
    required property int seconds
    required property string source

    readonly property var words: Qt.application.arguments
    readonly property bool liveTrace: words.indexOf("livetrace") >= 0

    function hasWord(word) {
        return words.indexOf(word) >= 0
    }

    // The linter has no QML type for the bridge's 64-bit counts (qlonglong); QML reads them as
    // numbers all the same.
    // qmllint disable type
    function liveTraceLine() {
        const s = automation.session
        return "LIVETRACE: phase=" + s.livePhaseLabel + " ready=" + s.liveReady + " broadcastCode="
                + s.liveBroadcastCode + " usingLive=" + s.usingLiveSource + " packetsRecorded=" + s.packetsRecorded
                + " pointsRecorded=" + s.pointsRecorded + " imuSamplesRecorded=" + s.imuSamplesRecorded
                + " packetsDropped=" + s.packetsDropped + " pointsPerSecond=" + s.pointsPerSecond
                + " isCapturing=" + s.isCapturing + " mappingInitialized=" + s.mappingInitialized
                + " mappingPointCount=" + s.mappingPointCount + " mappingScansOk=" + s.mappingScansOk
                + " mappingScansRejected=" + s.mappingScansRejected + " mappingPosition=" + s.mappingPositionText
    }

    function stopLine() {
        const s = automation.session
        return "AUTOCAPTURE: stopping. packetsRecorded=" + s.packetsRecorded + " pointsRecorded=" + s.pointsRecorded
                + " imuSamplesRecorded=" + s.imuSamplesRecorded + " packetsDropped=" + s.packetsDropped
                + " mappingStatus=" + s.mappingStatusText + " mappingPosition=" + s.mappingPositionText
                + " mapPoints=" + s.mappingPointCount + " scansOk=" + s.mappingScansOk + " scansRejected="
                + s.mappingScansRejected + " loops=" + s.loopStatusText + " degenerate=" + s.geometryDegenerate
                + " cameraStreaming=" + s.cameraStreaming + " cameraFramesRecorded=" + s.cameraFramesRecorded
                + " cameraFramesDropped=" + s.cameraFramesDropped + " cameraFramesUndecodable="
                + s.cameraFramesUndecodable + " cameraDeviceDrops=" + s.cameraDeviceDrops + " cameraIntrinsics="
                + s.cameraIntrinsicsText + " cameraTimestamps=" + s.cameraTimestampText + " session=" + s.sessionPath
    }
    // qmllint enable type

    Component.onCompleted: {
        if (hasWord("live"))
            session.useLiveAviaSource()
        if (hasWord("gnss"))
            session.connectGnss()
        if (hasWord("camera"))
            session.setCameraEnabled(true)
        if (hasWord("autocapture")) {
            if (source !== "")
                autocaptureSourceTimer.start()
            autocaptureTimer.start()
        }
    }

    // Only the repeating trace timer has its running flag bound: a bound single-shot timer
    // would re-arm itself at once and starve the others.
    Timer {
        interval: 500
        repeat: true
        running: automation.liveTrace
        onTriggered: console.log(automation.liveTraceLine())
    }

    Timer {
        id: autocaptureSourceTimer
        interval: 500
        onTriggered: {
            if (automation.source === "live") {
                console.log("AUTOCAPTURE: selecting the live Avia source")
                automation.session.useLiveAviaSource()
            } else if (automation.source === "synthetic") {
                automation.session.useSyntheticSource()
            } else if (automation.source === "gnss") {
                console.log("AUTOCAPTURE: selecting the GNSS-only (stationary) source")
                automation.session.useGnssOnlySource()
            }
        }
    }

    Timer {
        id: autocaptureTimer
        interval: automation.startMs
        onTriggered: {
            const s = automation.session
            console.log("AUTOCAPTURE: liveReady=" + s.liveReady + " cameraStreaming=" + s.cameraStreaming
                        + " cameraStatus=" + s.cameraStatusText + " gnssPhase=" + s.gnssPhaseLabel + " gnssFix="
                        + s.gnssFixLabel + " -- calling startCapture()")
            s.startCapture()
            stopCaptureTimer.start()
        }
    }

    Timer {
        id: stopCaptureTimer
        interval: automation.seconds * 1000
        onTriggered: {
            const s = automation.session
            console.log("AUTOCAPTURE: gnss raw: " + s.gnssRawObservationsText + " -- usingGnssOnly="
                        + s.usingGnssOnlySource)
            console.log(automation.stopLine())
            s.stopCapture()
            const map = s.exportMap("")
            const trajectory = s.exportTrajectory("")
            console.log("AUTOCAPTURE: exported map=" + map + " trajectory=" + trajectory)
        }
    }
}
