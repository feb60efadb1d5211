import QtQuick
import QtQuick.Controls.Basic
import Zavrin.Bridges
import Zavrin.Controls
import "ShellTexts.js" as ShellTexts
import Zavrin.Screens.Capture
import Zavrin.Screens.Placeholder

// The application's only top-level window, frameless: title bar, a row of the navigation rail and
// the screen on view, and the status bar. main hands it the bridges by name; each screen takes
// the ones it uses from here. The window owns the one piece of navigation state, the key of the
// screen on view.
ApplicationWindow {
    id: window

    required property ProjectBridge project
    required property SettingsBridge appSettings
    required property AppLog appLog
    required property SequoiaBridge sequoia
    // The session bridges; null where this build has none, and every item that needs one is
    // then disabled.
    property var captureSession: null
    property var replaySession: null
    property var staticCloud: null
    // The background deliverable jobs (`autoJobs`); null where this build has none.
    property var autoJobs: null

    property bool buildHasGnss: false
    property bool buildHasRealSense: false
    property bool buildHasSequoia: false
    property string buildCommit: ""
    property int autocaptureStartMs: 4000
    property int autocaptureSeconds: 5
    property string autocaptureSource: ""
    property var startArguments: Qt.application.arguments

    property string currentScreen: ShellTexts.firstScreen(startArguments.length,
                                                          startArguments.length > 1 ? startArguments[1] : "")
    // Keys of the screens this build shows; the others leave the screen area empty.
    readonly property var availableScreens: ["capture", "ai", "onboard"]

    readonly property alias titleBar: titleBar
    readonly property alias rail: rail
    readonly property alias statusBar: statusBar
    readonly property alias screenArea: screenArea
    readonly property alias captureToolbar: captureToolbar

    width: 1360
    height: 860
    minimumWidth: 1200
    minimumHeight: 760
    visible: true
    title: "Obrelle Capture"
    color: Theme.bgApp
    flags: Qt.Window | Qt.FramelessWindowHint

    function hasWord(word: string): bool {
        return startArguments.indexOf(word) >= 0
    }

    readonly property string sessionPathOnScreen: {
        if (currentScreen === "replay")
            return replaySession ? replaySession.filePath : ""
        if (currentScreen === "editor")
            return staticCloud ? staticCloud.filePath : ""
        if (captureSession && (captureSession.isCapturing || captureSession.captureComplete))
            return captureSession.sessionPath
        return ""
    }

    Column {
        anchors.fill: parent
        spacing: 0

        TitleBar {
            id: titleBar
            width: parent.width
            currentScreen: window.currentScreen
            centerText: ShellTexts.centerText(
                window.sessionPathOnScreen,
                window.captureSession ? window.captureSession.captureProfile : "outdoor",
                window.project ? window.project.isOpen : false,
                window.project ? window.project.name : "")
            captureSession: window.captureSession
            replaySession: window.replaySession
            project: window.project
            buildHasGnss: window.buildHasGnss
            buildHasRealSense: window.buildHasRealSense
            buildHasSequoia: window.buildHasSequoia
            availableScreens: window.availableScreens
            startArguments: window.startArguments
            onMinimizeRequested: window.showMinimized()
            onMaximizeRequested: {
                if (window.visibility === Window.Maximized)
                    window.showNormal()
                else
                    window.showMaximized()
            }
            onCloseRequested: window.close()
            onScreenRequested: screen => window.currentScreen = screen
            onCalibrationRequested: () => window.currentScreen = "calib"
        }

        Rectangle {
            id: captureToolbar
            width: parent.width
            height: Theme.toolbarHeight
            color: Theme.bgToolbar
            visible: window.currentScreen === "capture"
        }

        Row {
            width: parent.width
            height: window.height - Theme.titlebarHeight - Theme.statusBarHeight
                    - (window.currentScreen === "capture" ? Theme.toolbarHeight : 0)

            IconRail {
                id: rail
                height: parent.height
                currentScreen: window.currentScreen
                buildHasGnss: window.buildHasGnss
                buildHasRealSense: window.buildHasRealSense
                buildHasSequoia: window.buildHasSequoia
                buildCommit: window.buildCommit
                onScreenSelected: screen => window.currentScreen = screen
            }

            Item {
                id: screenArea
                width: parent.width - Theme.railWidth
                height: parent.height

                // Until the capture screen exists, its key shows the point-cloud view of the
                // capture session's scene.
                Loader {
                    objectName: "screen_capture"
                    anchors.fill: parent
                    active: window.currentScreen === "capture" && window.captureSession !== null
                    visible: active
                    sourceComponent: PointCloudGpuView {}
                    onLoaded: (item as PointCloudGpuView).sessionBridge = window.captureSession
                }
                BackgroundJobs {
                    objectName: "backgroundJobs"
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 12
                    width: 340
                    jobs: window.autoJobs
                    visible: window.currentScreen === "capture" && (hasJob || waiting > 0 || hasSiteCloud)
                }
                PlaceholderScreen {
                    objectName: "screen_ai"
                    anchors.fill: parent
                    visible: window.currentScreen === "ai"
                    screenTitle: "SAM 2 / Detection"
                    reason: "The camera is wired and streaming — what is missing is the SAM 2 segmentation "
                            + "model and the worker that would run it. Nothing here would be real until that "
                            + "exists, so nothing is shown."
                }
                PlaceholderScreen {
                    objectName: "screen_onboard"
                    anchors.fill: parent
                    visible: window.currentScreen === "onboard"
                    screenTitle: "First run"
                    reason: "A guided first-run tour is not implemented yet. Use the left rail to reach "
                            + "Readiness, then Capture."
                }
            }
        }

        StatusBar {
            id: statusBar
            width: parent.width
            mode: window.currentScreen === "replay" ? "replay" : "capture"
            captureSession: window.captureSession
            replaySession: window.replaySession
            project: window.project
            buildHasGnss: window.buildHasGnss
            buildHasRealSense: window.buildHasRealSense
        }
    }

    component ResizeEdge: MouseArea {
        property int edges: 0
        acceptedButtons: Qt.LeftButton
        cursorShape: {
            const topLeft = Qt.TopEdge | Qt.LeftEdge
            const bottomRight = Qt.BottomEdge | Qt.RightEdge
            const topRight = Qt.TopEdge | Qt.RightEdge
            const bottomLeft = Qt.BottomEdge | Qt.LeftEdge
            if (edges === topLeft || edges === bottomRight)
                return Qt.SizeFDiagCursor
            if (edges === topRight || edges === bottomLeft)
                return Qt.SizeBDiagCursor
            if (edges === Qt.LeftEdge || edges === Qt.RightEdge)
                return Qt.SizeHorCursor
            return Qt.SizeVerCursor
        }
        onPressed: Window.window.startSystemResize(edges)
    }

    ResizeEdge { edges: Qt.TopEdge; x: 0; y: 0; width: window.width; height: 4 }
    ResizeEdge { edges: Qt.BottomEdge; x: 0; y: window.height - 4; width: window.width; height: 4 }
    ResizeEdge { edges: Qt.LeftEdge; x: 0; y: 0; width: 4; height: window.height }
    ResizeEdge { edges: Qt.RightEdge; x: window.width - 4; y: 0; width: 4; height: window.height }
    ResizeEdge { edges: Qt.TopEdge | Qt.LeftEdge; x: 0; y: 0; width: 8; height: 8 }
    ResizeEdge { edges: Qt.TopEdge | Qt.RightEdge; x: window.width - 8; y: 0; width: 8; height: 8 }
    ResizeEdge { edges: Qt.BottomEdge | Qt.LeftEdge; x: 0; y: window.height - 8; width: 8; height: 8 }
    ResizeEdge {
        edges: Qt.BottomEdge | Qt.RightEdge
        x: window.width - 8
        y: window.height - 8
        width: 8
        height: 8
    }

    // Start-up words: each acts through the capture bridge, as the screens do.
    Timer {
        interval: 500
        repeat: true
        running: window.hasWord("livetrace")
        onTriggered: {
            const c = window.captureSession
            if (!c)
                return
            console.log("LIVETRACE: phase=" + c.livePhaseLabel + " ready=" + c.liveReady
                          + " broadcastCode=" + c.liveBroadcastCode + " usingLive=" + c.usingLiveSource
                          + " packetsRecorded=" + c.packetsRecorded + " pointsRecorded=" + c.pointsRecorded
                          + " imuSamplesRecorded=" + c.imuSamplesRecorded
                          + " packetsDropped=" + c.packetsDropped
                          + " pointsPerSecond=" + c.pointsPerSecond + " isCapturing=" + c.isCapturing
                          + " mappingInitialized=" + c.mappingInitialized
                          + " mappingPointCount=" + c.mappingPointCount
                          + " mappingScansOk=" + c.mappingScansOk
                          + " mappingScansRejected=" + c.mappingScansRejected
                          + " mappingPosition=" + c.mappingPositionText)
        }
    }

    Timer {
        id: autocaptureSourceTimer
        interval: 500
        repeat: false
        onTriggered: {
            const c = window.captureSession
            if (!c)
                return
            if (window.autocaptureSource === "live") {
                console.log("AUTOCAPTURE: selecting the live Avia source")
                c.useLiveAviaSource()
            } else if (window.autocaptureSource === "synthetic") {
                c.useSyntheticSource()
            } else if (window.autocaptureSource === "gnss") {
                console.log("AUTOCAPTURE: selecting the GNSS-only (stationary) source")
                c.useGnssOnlySource()
            }
        }
    }

    Timer {
        id: autocaptureTimer
        interval: window.autocaptureStartMs
        repeat: false
        onTriggered: {
            const c = window.captureSession
            if (c) {
                console.log("AUTOCAPTURE: liveReady=" + c.liveReady
                              + " cameraStreaming=" + c.cameraStreaming
                              + " cameraStatus=" + c.cameraStatusText + " gnssPhase=" + c.gnssPhaseLabel
                              + " gnssFix=" + c.gnssFixLabel + " -- calling startCapture()")
                c.startCapture()
            }
            stopCaptureTimer.start()
        }
    }

    Timer {
        id: stopCaptureTimer
        interval: window.autocaptureSeconds * 1000
        repeat: false
        onTriggered: {
            const c = window.captureSession
            if (!c)
                return
            console.log("AUTOCAPTURE: gnss raw: " + c.gnssRawObservationsText + " -- usingGnssOnly="
                          + c.usingGnssOnlySource)
            console.log("AUTOCAPTURE: stopping. packetsRecorded=" + c.packetsRecorded
                          + " pointsRecorded=" + c.pointsRecorded
                          + " imuSamplesRecorded=" + c.imuSamplesRecorded
                          + " packetsDropped=" + c.packetsDropped + " mappingStatus=" + c.mappingStatusText
                          + " mappingPosition=" + c.mappingPositionText + " mapPoints=" + c.mappingPointCount
                          + " scansOk=" + c.mappingScansOk + " scansRejected=" + c.mappingScansRejected
                          + " loops=" + c.loopStatusText + " degenerate=" + c.geometryDegenerate
                          + " cameraStreaming=" + c.cameraStreaming
                          + " cameraFramesRecorded=" + c.cameraFramesRecorded
                          + " cameraFramesDropped=" + c.cameraFramesDropped
                          + " cameraFramesUndecodable=" + c.cameraFramesUndecodable
                          + " cameraDeviceDrops=" + c.cameraDeviceDrops
                          + " cameraIntrinsics=" + c.cameraIntrinsicsText
                          + " cameraTimestamps=" + c.cameraTimestampText + " session=" + c.sessionPath)
            c.stopCapture()
            const map = c.exportMap("")
            const trajectory = c.exportTrajectory("")
            console.log("AUTOCAPTURE: exported map=" + map + " trajectory=" + trajectory)
        }
    }

    Component.onCompleted: {
        const c = window.captureSession
        if (c && hasWord("live"))
            c.useLiveAviaSource()
        if (c && hasWord("gnss"))
            c.connectGnss()
        if (c && hasWord("camera"))
            c.setCameraEnabled(true)
        if (hasWord("autocapture")) {
            if (autocaptureSource.length > 0)
                autocaptureSourceTimer.start()
            autocaptureTimer.start()
        }
    }
}
