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
    required property PointCloudView cloudView
    // The workspace's shared state: read here, changed through the signals below.
    property string node: "cloud"
    property bool deviceSelected: false
    property var tel: ({})
    property string colorMapName: ""
    property bool buildHasGnss: false
    property bool buildHasRealSense: false
    property bool buildHasSequoia: false

    signal nodeSelected(string key)

    // The bridge's values the rows show, each held here so that a row follows only a change of
    // its own value, not every notification of the bridge's pump.
    readonly property bool usingLiveSource: session.usingLiveSource
    readonly property bool liveReady: session.liveReady
    readonly property string livePhaseLabel: session.livePhaseLabel
    readonly property string deviceReturnModeLabel: session.deviceReturnModeLabel
    readonly property bool usingGnssOnlySource: session.usingGnssOnlySource
    readonly property bool gnssGeoreferenced: session.gnssGeoreferenced
    readonly property bool gnssDegraded: session.gnssDegraded
    readonly property bool gnssStreaming: session.gnssStreaming
    readonly property bool gnssEnabled: session.gnssEnabled
    readonly property string gnssFixLabel: session.gnssFixLabel
    readonly property string gnssPhaseLabel: session.gnssPhaseLabel
    readonly property int gnssRateHz: session.gnssRateHz
    readonly property real gnssFixesAccepted: session.gnssFixesAccepted
    readonly property real gnssFixesSeen: session.gnssFixesSeen
    readonly property bool cameraAttached: session.cameraAttached
    readonly property bool cameraStreaming: session.cameraStreaming
    readonly property bool cameraEnabled: session.cameraEnabled
    readonly property bool cameraSteeringPose: session.cameraSteeringPose
    readonly property bool cameraColouringMap: session.cameraColouringMap
    readonly property int fixedFrame: session.fixedFrame
    readonly property bool synthActive: !usingLiveSource && !usingGnssOnlySource
    // The dock's height cap: a device's settings get more of the panel than a layer's.
    readonly property real propsCap: height * (deviceSelected ? 0.62 : 0.42)
    readonly property real propsContentHeight: propsColumn.implicitHeight + 16
    // A refusal sentence under a field scrolls the dock rather than growing it upward: what the
    // operator aims at keeps its place.
    readonly property real propsSentenceRoom: deviceConfigPanel.visible ? deviceConfigPanel.sentenceRoom : 0
    readonly property real propsHeight: Math.min(propsContentHeight - propsSentenceRoom, propsCap)
    // The content is taller than the dock exactly while a sentence takes room or the content
    // passes the cap. Said so rather than by comparing with `propsHeight`: the scroll bar narrows
    // the column, which rewraps the sentences and so changes their room, which `propsHeight` reads.
    readonly property bool propsScrolls: (deviceConfigPanel.visible && deviceConfigPanel.sentenceShown)
                                         || propsContentHeight > propsCap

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
        // Drawn whenever rows lie out of view, not only while scrolling: the layer rows below
        // the fold must be seen to be there. The rows then narrow by its width, so that it never
        // lies over their meta texts.
        ScrollBar.vertical: ScrollBar {
            id: treeScroll
            objectName: "treeScroll"
            policy: treeFlick.contentHeight > treeFlick.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        Column {
            id: tree
            objectName: "tree"
            y: 3
            width: treeFlick.width - (treeScroll.visible ? treeScroll.width : 0)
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
                chipColor: panel.usingLiveSource
                           ? (panel.liveReady ? Theme.ok : Theme.warn) : Theme.textDim
                meta: !panel.usingLiveSource ? "inactive"
                      : panel.tel.pointRate > 0 ? CaptureTexts.treePointRateText(panel.tel.pointRate)
                      : panel.livePhaseLabel
                metaColor: panel.liveReady ? Theme.ok : Theme.textDim
                onClicked: {
                    panel.select("live")
                    // The source in use is not rebuilt: that would drop its device link and
                    // end a paused recording.
                    if (!panel.usingLiveSource)
                        panel.session.useLiveAviaSource()
                }
            }
            TreeRow {
                objectName: "row_livePoints"
                kind: "stream"
                depth: 2
                visible: panel.usingLiveSource
                label: "points \u00b7 " + panel.deviceReturnModeLabel.toLowerCase()
                chipColor: panel.tel.pointRate > 0 ? Theme.accent : Theme.textDisabled
                meta: panel.tel.pointRate > 0 ? "OK" : "\u2014"
                metaColor: panel.tel.pointRate > 0 ? Theme.ok : Theme.textDim
                onClicked: panel.select("live")
            }
            TreeRow {
                objectName: "row_liveImu"
                kind: "stream"
                depth: 2
                visible: panel.usingLiveSource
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
                chipColor: panel.usingGnssOnlySource ? Theme.warn : Theme.textDim
                meta: panel.usingGnssOnlySource ? "ACTIVE" : ""
                metaColor: Theme.warn
                onClicked: {
                    panel.select("gnss")
                    if (!panel.usingGnssOnlySource)
                        panel.session.useGnssOnlySource()
                }
            }
            TreeRow {
                objectName: "row_gnss"
                visible: panel.buildHasGnss
                label: "u-blox GNSS receiver"
                selected: panel.node === "gnss"
                chipColor: panel.gnssGeoreferenced ? Theme.ok
                           : panel.gnssDegraded ? Theme.warn
                           : panel.gnssStreaming ? Theme.accent
                           : panel.gnssEnabled ? Theme.warn : Theme.textDisabled
                meta: !panel.gnssEnabled ? "OFF"
                      : panel.gnssStreaming ? panel.gnssFixLabel
                      : panel.gnssPhaseLabel.toUpperCase()
                metaColor: panel.gnssGeoreferenced ? Theme.ok
                           : panel.gnssDegraded ? Theme.warn : Theme.textDim
                onClicked: panel.select("gnss")
            }
            TreeRow {
                objectName: "row_gnssStream"
                kind: "stream"
                depth: 2
                visible: panel.buildHasGnss && panel.gnssEnabled
                label: "ubx + nmea \u00b7 " + panel.gnssRateHz + " Hz"
                chipColor: panel.gnssStreaming ? Theme.accent : Theme.textDisabled
                meta: panel.gnssFixesAccepted + " / " + panel.gnssFixesSeen
                onClicked: panel.select("gnss")
            }
            TreeRow {
                objectName: "row_camera"
                visible: panel.buildHasRealSense
                label: "RealSense camera"
                selected: panel.node === "camera"
                dimmed: !panel.cameraAttached
                chipColor: panel.cameraStreaming ? Theme.ok
                           : panel.cameraAttached ? Theme.textMuted : Theme.textDisabled
                meta: !panel.cameraAttached ? "NOT ATTACHED"
                      : panel.cameraStreaming ? "STREAMING"
                      : panel.cameraEnabled ? "REFUSED" : "OFF"
                metaColor: panel.cameraStreaming ? Theme.ok
                           : panel.cameraEnabled && panel.cameraAttached ? Theme.warn : Theme.textOff
                onClicked: panel.select("camera")
            }
            TreeRow {
                objectName: "row_cameraStream"
                kind: "stream"
                depth: 2
                visible: panel.buildHasRealSense && panel.cameraAttached
                label: panel.cameraSteeringPose ? "colouring + steering"
                       : panel.cameraColouringMap ? "colouring the map" : "recorded only"
                chipColor: panel.cameraSteeringPose ? Theme.ok
                           : panel.cameraColouringMap ? Theme.accent : Theme.textDisabled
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
        height: panel.propsHeight
        contentHeight: panel.propsContentHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            id: propsScroll
            objectName: "propsScroll"
            policy: panel.propsScrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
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
                    if (panel.cloudView.rgbColorAvailable)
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
                display: panel.fixedFrame === 1 ? "sensor" : "map"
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
                checked: panel.cloudView.measuring
                caption: checked ? "click two surfaces" : "off"
                onToggled: on => {
                    panel.cloudView.measuring = on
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
            // The device settings panels take this place, each shown while its node is selected.
            Column {
                id: devicePanels
                objectName: "devicePanelSlot"
                width: parent.width
                spacing: 0

                DeviceConfigPanel {
                    id: deviceConfigPanel
                    objectName: "deviceConfigPanel"
                    visible: panel.node === "live"
                    width: devicePanels.width
                    captureSession: panel.session
                }
                GnssConfigPanel {
                    objectName: "gnssConfigPanel"
                    visible: panel.buildHasGnss && panel.node === "gnss"
                    width: devicePanels.width
                    captureSession: panel.session
                    editable: true
                }
                CameraConfigPanel {
                    objectName: "cameraConfigPanel"
                    visible: panel.buildHasRealSense && panel.node === "camera"
                    width: devicePanels.width
                    captureSession: panel.session
                }
                SequoiaConfigPanel {
                    objectName: "sequoiaConfigPanel"
                    visible: panel.buildHasSequoia && panel.node === "sequoia"
                    width: devicePanels.width
                    sequoia: panel.sequoia
                    captureSession: panel.session
                }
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
