import QtQuick
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls
import "CaptureTexts.js" as CaptureTexts

// The capture screen: the sources and layers tree with the selected node's properties beneath
// it, the scan-quality banner over the viewport, the bottom strip and the health column. The
// root holds the state its parts share (the selected node, the active tab, the telemetry map and
// the number formatters); every figure is a binding on a bridge or on the viewport.
Item {
    id: root

    required property CaptureSessionBridge captureSession
    required property SequoiaBridge sequoia
    required property ReplaySessionBridge replaySession
    required property StaticCloudBridge staticCloud
    required property ProjectBridge project
    required property AppLog appLog
    // The background processing of finished recordings; the jobs list does without it.
    property AutoDeliverableJobs autoJobs: null
    property bool buildHasGnss: false
    property bool buildHasRealSense: false
    property bool buildHasSequoia: false
    // The application's command-line arguments, the program's path first.
    property var startArguments: []

    readonly property bool hasRecording: captureSession.isCapturing || captureSession.captureComplete
    // Taken once, when the workspace is made; afterwards only a tree click changes it (and the
    // automation hooks, for the start words "live" and "camera").
    property string selectedNode: CaptureTexts.hasWord(startArguments, "gnss") ? "gnss" : "cloud"
    readonly property bool deviceSelected: CaptureTexts.isDeviceKey(selectedNode)
    // Taken once, like the selected node; afterwards the tabs and the banner change it.
    property string activeTab: CaptureTexts.startTab(startArguments)
    // The telemetry map is replaced about once a second: every text that reads it follows that
    // one change, never the pump's.
    readonly property var tel: captureSession.telemetry
    readonly property var sparks: tel.sparks !== undefined ? tel.sparks : ({})
    readonly property alias cloudView: cloudView
    readonly property string colorMapName: CaptureTexts.colorMapName(cloudView.colorMode)

    readonly property alias leftPanel: leftPanel
    readonly property alias centre: centre
    readonly property alias banner: banner
    readonly property alias viewport: viewport
    readonly property alias bottomStrip: bottomStrip
    readonly property alias healthColumn: healthColumn

    function rateText(v: var, unit: string): string {
        return CaptureTexts.rateText(v, unit)
    }
    function countText(n: real): string {
        return CaptureTexts.countText(n)
    }
    function bytesText(b: real): string {
        return CaptureTexts.bytesText(b)
    }

    Component.onCompleted: {
        // Keep the start values, drop the bindings.
        selectedNode = selectedNode
        activeTab = activeTab
    }

    Row {
        anchors.fill: parent
        spacing: 0

        SourcesPanel {
            id: leftPanel
            objectName: "leftPanel"
            width: 274
            height: parent.height
            session: root.captureSession
            sequoia: root.sequoia
            cloudView: root.cloudView
            node: root.selectedNode
            deviceSelected: root.deviceSelected
            tel: root.tel
            colorMapName: root.colorMapName
            buildHasGnss: root.buildHasGnss
            buildHasRealSense: root.buildHasRealSense
            buildHasSequoia: root.buildHasSequoia
            onNodeSelected: key => root.selectedNode = key
        }

        Column {
            id: centre
            objectName: "centre"
            width: parent.width - 274 - 306
            height: parent.height
            spacing: 0

            ScanQualityBanner {
                id: banner
                objectName: "banner"
                width: parent.width
                calibrationError: root.captureSession.calibrationError
                // Once the capture is complete the operator can no longer go back and rescan: the
                // quality finding ends with it (it stays in the health column and the events).
                scanQualityActionable: root.captureSession.scanQualityActionable && !root.captureSession.captureComplete
                scanQuality: root.captureSession.scanQuality
                scanQualityAdvice: root.captureSession.scanQualityAdvice
                scanQualityEvidence: root.captureSession.scanQualityEvidence
                gnssDegraded: root.captureSession.gnssDegraded
                gnssFixLabel: root.captureSession.gnssFixLabel
                gnssRejectReason: root.captureSession.gnssRejectReason
                onInspectRequested: root.activeTab = "diagnostics"
            }

            // The viewport: the capture session's point-cloud view with its overlays.
            Rectangle {
                id: viewport
                objectName: "captureViewport"
                width: parent.width
                height: parent.height - 218 - banner.height
                color: Theme.bgViewport
                clip: true

                PointCloudView {
                    id: cloudView
                    objectName: "captureCloudView"
                    anchors.fill: parent
                    session: root.captureSession
                }
            }

            BottomStrip {
                id: bottomStrip
                objectName: "bottomStrip"
                width: parent.width
                captureSession: root.captureSession
                replaySession: root.replaySession
                staticCloud: root.staticCloud
                project: root.project
                appLog: root.appLog
                autoJobs: root.autoJobs
                buildHasGnss: root.buildHasGnss
                buildHasRealSense: root.buildHasRealSense
                activeTab: root.activeTab
                tel: root.tel
                laneTelemetry: root.captureSession.telemetryLanes
                onTabSelected: key => root.activeTab = key
            }
        }

        HealthColumn {
            id: healthColumn
            objectName: "healthColumn"
            height: parent.height
            captureSession: root.captureSession
            buildHasGnss: root.buildHasGnss
            buildHasRealSense: root.buildHasRealSense
            hasRecording: root.hasRecording
            tel: root.tel
            sparks: root.sparks
        }
    }
}
