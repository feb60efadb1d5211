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
    property bool buildHasGnss: false
    property bool buildHasRealSense: false
    property bool buildHasSequoia: false
    // The application's command-line arguments, the program's path first.
    property var startArguments: []

    readonly property bool hasRecording: captureSession.isCapturing || captureSession.captureComplete
    // Taken once, when the workspace is made; afterwards only a tree click changes it.
    // A start on the live Avia ("live") or with the camera ("camera") opens with that device's
    // settings in the dock.
    property string selectedNode: CaptureTexts.hasWord(startArguments, "gnss") ? "gnss"
                                  : CaptureTexts.hasWord(startArguments, "live") ? "live"
                                  : CaptureTexts.hasWord(startArguments, "camera") ? "camera" : "cloud"
    readonly property bool deviceSelected: CaptureTexts.isDeviceKey(selectedNode)
    property string activeTab: "timeline"
    // The telemetry map is replaced about once a second: every text that reads it follows that
    // one change, never the pump's.
    readonly property var tel: captureSession.telemetry
    readonly property var sparks: tel.sparks !== undefined ? tel.sparks : ({})
    readonly property PointCloudGpuView cloudView: sessionView.view
    readonly property string colorMapName: CaptureTexts.colorMapName(cloudView.colorMode)
    // The viewport's measuring mode and whether it has camera colour: the plain cloud view has
    // neither, so the workspace holds them until the shared view with its overlays arrives.
    property bool measuring: false
    readonly property bool rgbColorAvailable: false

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

    Component.onCompleted: selectedNode = selectedNode  // keep the start value, drop the binding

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
            measuring: root.measuring
            rgbColorAvailable: root.rgbColorAvailable
            buildHasGnss: root.buildHasGnss
            buildHasRealSense: root.buildHasRealSense
            buildHasSequoia: root.buildHasSequoia
            onNodeSelected: key => root.selectedNode = key
            onMeasuringRequested: on => root.measuring = on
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
                scanQualityActionable: root.captureSession.scanQualityActionable
                scanQuality: root.captureSession.scanQuality
                scanQualityAdvice: root.captureSession.scanQualityAdvice
                scanQualityEvidence: root.captureSession.scanQualityEvidence
                gnssDegraded: root.captureSession.gnssDegraded
                gnssFixLabel: root.captureSession.gnssFixLabel
                gnssRejectReason: root.captureSession.gnssRejectReason
                onInspectRequested: root.activeTab = "diagnostics"
            }

            // The viewport: one wrapper around the session's cloud view, so the shared view with
            // its overlays can take the inner view's place.
            Rectangle {
                id: viewport
                objectName: "captureViewport"
                width: parent.width
                height: parent.height - 218 - banner.height
                color: Theme.bgViewport
                clip: true

                SessionCloudView {
                    id: sessionView
                    anchors.fill: parent
                    session: root.captureSession
                }
            }

            // The bottom strip with the Timeline, Diagnostics, Jobs and Console tabs: not built
            // yet, its place is kept.
            Rectangle {
                id: bottomStrip
                objectName: "bottomStripSlot"
                width: parent.width
                height: 218
                color: Theme.bgPanel

                Rectangle {
                    width: parent.width
                    height: 1
                    color: Theme.border
                }
            }
        }

        // The health column with its sections and sparklines: not built yet, its place is kept.
        Rectangle {
            id: healthColumn
            objectName: "healthColumnSlot"
            width: 306
            height: parent.height
            color: Theme.bgPanel

            Rectangle {
                width: 1
                height: parent.height
                color: Theme.border
            }
        }
    }
}
