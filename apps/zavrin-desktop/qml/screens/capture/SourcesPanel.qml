import QtQuick
import QtQuick.Controls.Basic
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls
import "CaptureTexts.js" as CaptureTexts

// The capture workspace's left panel: the sources and layers tree, and the properties of the
// selected node docked beneath it. A click selects a node; a click on a source that is not the
// one in use also switches the capture bridge to it. Every row exists all the time; the
// selection and the bridges decide which are shown.
Rectangle {
    id: panel

    required property CaptureSessionBridge session
    required property SequoiaBridge sequoia
    required property PointCloudGpuView cloudView
    // The workspace's shared state: read here, changed through the signals below.
    property string node: "cloud"
    property bool deviceSelected: false
    property var tel: ({})
    property string colorMapName: ""
    property bool measuring: false
    property bool rgbColorAvailable: false
    property bool buildHasGnss: false
    property bool buildHasRealSense: false
    property bool buildHasSequoia: false

    signal nodeSelected(string key)
    signal measuringRequested(bool on)

    readonly property bool synthActive: !session.usingLiveSource && !session.usingGnssOnlySource
    // The dock's height cap: a device's settings get more of the panel than a layer's.
    readonly property real propsCap: height * (deviceSelected ? 0.62 : 0.42)
    readonly property real propsContentHeight: propsColumn.implicitHeight + 16
    readonly property bool propsScrolls: propsContentHeight > propsCap

    readonly property alias treeHeader: treeHeader
    readonly property alias treeFlick: treeFlick
    readonly property alias tree: tree
    readonly property alias propsHeader: propsHeader
    readonly property alias propsFlick: propsFlick
    readonly property alias propsScroll: propsScroll
    readonly property alias propsColumn: propsColumn

    color: Theme.bgPanel

    function select(key: string) {
        nodeSelected(key)
    }

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Theme.border
    }

    PanelHeader {
        id: treeHeader
        objectName: "treeHeader"
        x: 0
        y: 0
        width: panel.width - 1
        text: "SOURCES & LAYERS"
    }

    Flickable {
        id: treeFlick
        objectName: "treeFlick"
        anchors.top: treeHeader.bottom
        anchors.bottom: propsHeader.top
        width: panel.width - 1
        contentHeight: tree.implicitHeight + 6
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AsNeeded
        }

        Column {
            id: tree
            objectName: "tree"
            y: 3
            width: treeFlick.width
            spacing: 0

            TreeRow {
                objectName: "row_liveSession"
                kind: "header"
                depth: 0
                label: "LIVE SESSION"
            }
            TreeRow {
                objectName: "row_live"
                label: "Livox Avia"
                selected: panel.node === "live"
                chipColor: panel.session.usingLiveSource
                           ? (panel.session.liveReady ? Theme.ok : Theme.warn) : Theme.textDim
                meta: !panel.session.usingLiveSource ? "inactive"
                      : panel.tel.pointRate > 0 ? CaptureTexts.treePointRateText(panel.tel.pointRate)
                      : panel.session.livePhaseLabel
                metaColor: panel.session.liveReady ? Theme.ok : Theme.textDim
                onClicked: {
                    panel.select("live")
                    // The source in use is not rebuilt: that would drop its device link and
                    // end a paused recording.
                    if (!panel.session.usingLiveSource)
                        panel.session.useLiveAviaSource()
                }
            }
            TreeRow {
                objectName: "row_livePoints"
                kind: "stream"
                depth: 2
                visible: panel.session.usingLiveSource
                label: "points \u00b7 " + panel.session.deviceReturnModeLabel.toLowerCase()
                chipColor: panel.tel.pointRate > 0 ? Theme.accent : Theme.textDisabled
                meta: panel.tel.pointRate > 0 ? "OK" : "\u2014"
                metaColor: panel.tel.pointRate > 0 ? Theme.ok : Theme.textDim
                onClicked: panel.select("live")
            }
            TreeRow {
                objectName: "row_liveImu"
                kind: "stream"
                depth: 2
                visible: panel.session.usingLiveSource
                label: CaptureTexts.imuLabel(panel.tel.imuRate)
                chipColor: panel.tel.imuRate > 0 ? Theme.accent : Theme.textDisabled
                meta: panel.tel.imuRate > 0 ? "OK" : "\u2014"
                metaColor: panel.tel.imuRate > 0 ? Theme.ok : Theme.textDim
                onClicked: panel.select("live")
            }
            TreeRow {
                objectName: "row_synthetic"
                label: "Synthetic fixture"
                selected: panel.node === "synthetic"
                chipColor: panel.synthActive ? Theme.warn : Theme.textDim
                meta: panel.synthActive ? "SIMULATED" : ""
                metaColor: Theme.warn
                onClicked: {
                    panel.select("synthetic")
                    if (!panel.synthActive)
                        panel.session.useSyntheticSource()
                }
            }
            TreeRow {
                objectName: "row_gnssOnly"
                visible: panel.buildHasGnss
                label: "GNSS only (stationary)"
                chipColor: panel.session.usingGnssOnlySource ? Theme.warn : Theme.textDim
                meta: panel.session.usingGnssOnlySource ? "ACTIVE" : ""
                metaColor: Theme.warn
                onClicked: {
                    panel.select("gnss")
                    if (!panel.session.usingGnssOnlySource)
                        panel.session.useGnssOnlySource()
                }
            }
            TreeRow {
                objectName: "row_gnss"
                visible: panel.buildHasGnss
                label: "u-blox GNSS receiver"
                selected: panel.node === "gnss"
                chipColor: panel.session.gnssGeoreferenced ? Theme.ok
                           : panel.session.gnssDegraded ? Theme.warn
                           : panel.session.gnssStreaming ? Theme.accent
                           : panel.session.gnssEnabled ? Theme.warn : Theme.textDisabled
                meta: !panel.session.gnssEnabled ? "OFF"
                      : panel.session.gnssStreaming ? panel.session.gnssFixLabel
                      : panel.session.gnssPhaseLabel.toUpperCase()
                metaColor: panel.session.gnssGeoreferenced ? Theme.ok
                           : panel.session.gnssDegraded ? Theme.warn : Theme.textDim
                onClicked: panel.select("gnss")
            }
            TreeRow {
                objectName: "row_gnssStream"
                kind: "stream"
                depth: 2
                visible: panel.buildHasGnss && panel.session.gnssEnabled
                label: "ubx + nmea \u00b7 " + panel.session.gnssRateHz + " Hz"
                chipColor: panel.session.gnssStreaming ? Theme.accent : Theme.textDisabled
                meta: panel.session.gnssFixesAccepted + " / " + panel.session.gnssFixesSeen
                onClicked: panel.select("gnss")
            }
            TreeRow {
                objectName: "row_camera"
                visible: panel.buildHasRealSense
                label: "RealSense camera"
                selected: panel.node === "camera"
                dimmed: !panel.session.cameraAttached
                chipColor: panel.session.cameraStreaming ? Theme.ok
                           : panel.session.cameraAttached ? Theme.textMuted : Theme.textDisabled
                meta: !panel.session.cameraAttached ? "NOT ATTACHED"
                      : panel.session.cameraStreaming ? "STREAMING"
                      : panel.session.cameraEnabled ? "REFUSED" : "OFF"
                metaColor: panel.session.cameraStreaming ? Theme.ok
                           : panel.session.cameraEnabled && panel.session.cameraAttached ? Theme.warn : Theme.textOff
                onClicked: panel.select("camera")
            }
            TreeRow {
                objectName: "row_cameraStream"
                kind: "stream"
                depth: 2
                visible: panel.buildHasRealSense && panel.session.cameraAttached
                label: panel.session.cameraSteeringPose ? "colouring + steering"
                       : panel.session.cameraColouringMap ? "colouring the map" : "recorded only"
                chipColor: panel.session.cameraSteeringPose ? Theme.ok
                           : panel.session.cameraColouringMap ? Theme.accent : Theme.textDisabled
                onClicked: panel.select("camera")
            }
            TreeRow {
                objectName: "row_sequoia"
                visible: panel.buildHasSequoia
                label: "Parrot Sequoia"
                selected: panel.node === "sequoia"
                dimmed: !panel.sequoia.attached
                chipColor: panel.sequoia.phase === "capturing" ? Theme.ok
                           : panel.sequoia.connected ? Theme.accent
                           : panel.sequoia.attached ? Theme.textMuted : Theme.textDisabled
                meta: !panel.sequoia.attached ? "NOT ATTACHED"
                      : panel.sequoia.phase === "capturing" ? "CAPTURING"
                      : panel.sequoia.phase === "downloading" ? "SAVING"
                      : panel.sequoia.connected ? (panel.sequoia.enabled ? "ARMED" : "CONNECTED") : "IDLE"
                metaColor: panel.sequoia.phase !== "idle" ? Theme.ok
                           : panel.sequoia.connected ? Theme.accent : Theme.textOff
                onClicked: panel.select("sequoia")
            }
            TreeRow {
                objectName: "row_sequoiaStream"
                kind: "stream"
                depth: 2
                visible: panel.buildHasSequoia && panel.sequoia.connected
                label: "4 bands + rgb \u00b7 " + panel.sequoia.intervalSeconds.toFixed(1) + " s"
                chipColor: panel.sequoia.phase === "capturing" ? Theme.ok : Theme.textDisabled
                meta: panel.sequoia.triggers > 0 ? String(panel.sequoia.triggers) : ""
                onClicked: panel.select("sequoia")
            }
            TreeRow {
                objectName: "row_layers"
                kind: "header"
                depth: 0
                label: "LAYERS"
            }
            TreeRow {
                objectName: "row_cloud"
                kind: "layer"
                label: "Live cloud"
                selected: panel.node === "cloud"
                meta: panel.colorMapName
                metaColor: Theme.textSecondary
                onClicked: panel.select("cloud")
            }
            TreeRow {
                objectName: "row_trajectory"
                kind: "layer"
                label: "Trajectory"
                selected: panel.node === "trajectory"
                shown: panel.cloudView.showTrajectory
                meta: panel.cloudView.showTrajectory ? "shown" : "hidden"
                onClicked: panel.select("trajectory")
                onEyeClicked: panel.cloudView.showTrajectory = !panel.cloudView.showTrajectory
            }
            TreeRow {
                objectName: "row_grid"
                kind: "layer"
                label: "Ground grid"
                selected: panel.node === "grid"
                shown: panel.cloudView.showGrid
                meta: panel.cloudView.showGrid ? "shown" : "hidden"
                onClicked: panel.select("grid")
                onEyeClicked: panel.cloudView.showGrid = !panel.cloudView.showGrid
            }
            TreeRow {
                objectName: "row_axes"
                kind: "layer"
                label: "Frame axes"
                selected: panel.node === "axes"
                shown: panel.cloudView.showAxes
                meta: panel.cloudView.showAxes ? "shown" : "hidden"
                onClicked: panel.select("axes")
                onEyeClicked: panel.cloudView.showAxes = !panel.cloudView.showAxes
            }
        }
    }

    PanelHeader {
        id: propsHeader
        objectName: "propsHeader"
        x: 0
        anchors.bottom: propsFlick.top
        width: panel.width - 1
        text: CaptureTexts.propertiesTitle(panel.node)
    }

    Flickable {
        id: propsFlick
        objectName: "propsFlick"
        x: 0
        anchors.bottom: parent.bottom
        width: panel.width - 1
        height: Math.min(panel.propsContentHeight, panel.propsCap)
        contentHeight: panel.propsContentHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            id: propsScroll
            objectName: "propsScroll"
            policy: ScrollBar.AsNeeded
        }

        Column {
            id: propsColumn
            objectName: "propsColumn"
            x: 8
            y: 6
            width: propsFlick.width - 16 - (panel.propsScrolls ? propsScroll.width : 0)
            spacing: 0

            DisplaySection {
                objectName: "displaySection"
                visible: panel.node === "cloud"
                view: panel.cloudView
            }
            SelectRow {
                objectName: "colorMapRow"
                visible: panel.node === "cloud"
                label: "Color map"
                // Rebuilt only when camera colour comes or goes.
                options: {
                    const list = ["0|intensity", "1|height", "2|range", "3|time", "4|flat"]
                    if (panel.rgbColorAvailable)
                        list.push("5|camera RGB")
                    return list
                }
                display: panel.colorMapName
                onPicked: key => panel.cloudView.colorMode = parseInt(key, 10)
            }
            SelectRow {
                objectName: "decayRow"
                visible: panel.node === "cloud"
                label: "Decay"
                options: ["0|off (accumulate)", "1|1 s", "3|3 s", "10|10 s", "30|30 s"]
                display: CaptureTexts.decayText(panel.cloudView.decaySeconds)
                onPicked: key => panel.cloudView.decaySeconds = parseFloat(key)
            }
            SelectRow {
                objectName: "fixedFrameRow"
                visible: panel.node === "cloud"
                label: "Fixed frame"
                options: ["0|map", "1|sensor"]
                display: panel.session.fixedFrame === 1 ? "sensor" : "map"
                onPicked: key => panel.session.fixedFrame = parseInt(key, 10)
            }
            FlagRow {
                objectName: "liveScanRow"
                visible: panel.node === "cloud"
                label: "Live scan"
                checked: panel.cloudView.highlightLiveScan
                caption: checked ? "highlighted" : "not highlighted"
                onToggled: on => panel.cloudView.highlightLiveScan = on
            }
            FlagRow {
                objectName: "measureRow"
                visible: panel.node === "cloud"
                label: "Measure"
                checked: panel.measuring
                caption: checked ? "click two surfaces" : "off"
                onToggled: on => {
                    panel.measuringRequested(on)
                    if (!on)
                        panel.cloudView.clearMeasurement()
                }
            }
            FlagRow {
                objectName: "trajectoryVisibleRow"
                visible: panel.node === "trajectory"
                label: "Visible"
                checked: panel.cloudView.showTrajectory
                onToggled: on => panel.cloudView.showTrajectory = on
            }
            FlagRow {
                objectName: "gridVisibleRow"
                visible: panel.node === "grid"
                label: "Visible"
                checked: panel.cloudView.showGrid
                onToggled: on => panel.cloudView.showGrid = on
            }
            FlagRow {
                objectName: "axesVisibleRow"
                visible: panel.node === "axes"
                label: "Visible"
                checked: panel.cloudView.showAxes
                onToggled: on => panel.cloudView.showAxes = on
            }
            // The device settings panels (LiDAR, GNSS, camera, Sequoia) take this place, each
            // visible while its node is selected; they are not built yet.
            Column {
                id: devicePanels
                objectName: "devicePanelSlot"
                width: parent.width
                spacing: 0
            }
            KeyValueRow {
                objectName: "seedRow"
                visible: panel.node === "synthetic"
                label: "Seed"
                value: "7"
            }
            KeyValueRow {
                objectName: "motionRow"
                visible: panel.node === "synthetic"
                label: "Motion"
                value: "deterministic, seed-derived"
            }
            KeyValueRow {
                objectName: "rateRow"
                visible: panel.node === "synthetic"
                label: "Rate"
                value: "16 packets / 15 ms tick"
            }
        }
    }
}
