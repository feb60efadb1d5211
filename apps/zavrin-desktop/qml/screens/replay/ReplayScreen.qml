pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls
import "ReplayTexts.js" as ReplayTexts

// The replay screen: a recorded session (or an imported ROS 2 bag) played through the mapping
// pipeline, remapped, processed into deliverables and exported. Everything shown is a binding to
// the replay bridge; the screen keeps only the outcome of the last export.
Item {
    id: root

    required property ReplaySessionBridge replaySession
    required property CaptureSessionBridge captureSession
    required property ProjectBridge project
    property bool buildHasGnss: false

    property string exportStatusText: ""
    property bool exportFailed: false
    readonly property bool mapped: replaySession.mappingInitialized && replaySession.mappingPointCount > 0

    readonly property alias cloudView: cloudView
    readonly property alias openDialog: openDialog
    readonly property alias importDialog: importDialog
    readonly property alias importFolderDialog: importFolderDialog
    readonly property alias exportDialog: exportDialog
    readonly property alias forestAnalysisDialog: forestAnalysisDialog
    readonly property alias sideScroll: sideScroll

    // The marks drawn on the scrub track. The bridge's list is read again on every notification;
    // it is taken over only when it differs, so the marks are not rebuilt on every playback tick.
    property var markers: []
    readonly property int loopMarks: ReplayTexts.loopCount(markers)
    readonly property int flagMarks: markers.length - loopMarks

    function clock(seconds: real): string {
        return ReplayTexts.clock(seconds)
    }

    function takeMarkers() {
        const fresh = replaySession.timelineMarkers
        if (ReplayTexts.markersKey(fresh) !== ReplayTexts.markersKey(markers))
            markers = fresh
    }

    Component.onCompleted: takeMarkers()
    Connections {
        target: root.replaySession
        function onChanged() { root.takeMarkers() }
    }

    // The accepted export dialog's one bridge call; its outcome goes to the status line.
    function dispatchExport(selected: url, filterIndex: int) {
        const path = replaySession.toLocalPath(selected)
        const call = ReplayTexts.exportCall(replaySession.georeferenced, filterIndex, exportDialog.geo.length,
                                            path)
        let result = ""
        if (call === "georeferencedTrajectory")
            result = replaySession.exportGeoreferencedTrajectory(path)
        else if (call === "georeferencedMap")
            result = replaySession.exportGeoreferencedMap(path, project.crs)
        else if (call === "trajectory")
            result = replaySession.exportTrajectory(path)
        else if (call === "gnssRaw")
            result = replaySession.exportGnssRaw(path)
        else if (call === "gnssRinex")
            result = replaySession.exportGnssRinex(path, captureSession.gnssAntennaHeight,
                                                   captureSession.gnssAntennaType)
        else
            result = replaySession.exportMap(path)
        exportFailed = result.length === 0
        exportStatusText = ReplayTexts.exportStatus(result, replaySession.lastExportError)
    }

    // A bag chunk or bag folder chosen in either import dialog.
    function importChosen(chosen: url) {
        replaySession.importRos2Bag(replaySession.toLocalPath(chosen))
    }

    // The export and forest dialogs propose the session's name in the project's exports folder
    // (without a project, in the session's own folder).
    function openExportDialog() {
        const suffix = replaySession.georeferenced ? ".laz" : ".ply"
        exportDialog.open(replaySession.suggestedExportBaseName + suffix)
    }

    function openForestAnalysisDialog() {
        forestAnalysisDialog.open(replaySession.suggestedExportBaseName + ".las")
    }

    function runTransport(entry: int) {
        if (entry === 0)
            replaySession.seek(0)
        else if (entry === 1)
            replaySession.stepBackward()
        else if (entry === 2) {
            if (replaySession.playing)
                replaySession.pause()
            else
                replaySession.play()
        } else
            replaySession.stepForward()
    }

    component SelectionRow: Row {
        id: selectionRow
        property string k: ""
        property string v: ""
        property color vColor: Theme.textPrimary
        width: parent ? parent.width : 278
        height: Math.max(22, valueText.implicitHeight - valueText.topPadding + 6)
        spacing: 8

        BodyText {
            objectName: "selectionLabel"
            width: 104
            topPadding: 4
            text: selectionRow.k
            color: Theme.textMuted
            wrapMode: Text.NoWrap
            elide: Text.ElideNone
        }
        MonoValue {
            id: valueText
            objectName: "selectionValue"
            width: selectionRow.width - 112
            topPadding: 5
            text: selectionRow.v
            color: selectionRow.vColor
            wrapMode: Text.Wrap
        }
    }

    component SideHeader: Rectangle {
        id: sideHeader
        property string title: ""
        width: parent ? parent.width : 296
        height: 26
        color: Theme.bgPanelHeader

        Rectangle { width: parent.width; height: 1; color: Theme.border }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.border }
        BodyText {
            objectName: "sideHeaderTitle"
            x: 9
            anchors.verticalCenter: parent.verticalCenter
            text: sideHeader.title
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeM
            font.weight: 600
            font.letterSpacing: 0.9
        }
    }

    component TransportButton: Rectangle {
        id: transportButton
        property string glyph: ""
        signal activated()
        width: 24
        height: 20
        color: glyphArea.containsMouse ? Theme.border : Theme.bgInput
        border.width: 1
        border.color: Theme.borderLight
        opacity: enabled ? 1 : 0.4

        Text {
            objectName: "glyph"
            anchors.centerIn: parent
            text: transportButton.glyph
            color: "#b6bec8"
            font.pixelSize: Theme.fontSizeS
        }
        MouseArea {
            id: glyphArea
            anchors.fill: parent
            enabled: transportButton.enabled
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: transportButton.activated()
        }
    }

    Column {
        anchors.fill: parent
        spacing: 0

        // File strip: what is open, how it was read, and the ways to open another.
        Rectangle {
            id: fileStrip
            objectName: "fileStrip"
            width: parent.width
            height: 32
            color: Theme.bgToolbar

            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.border }

            Row {
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10

                MonoValue {
                    objectName: "sessionPath"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, root.width * 0.3)
                    text: root.replaySession.filePath.length > 0 ? root.replaySession.filePath : "No session open"
                    color: Theme.textSecondary
                    elide: Text.ElideMiddle
                }
                Rectangle {
                    objectName: "indexedPill"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.replaySession.loaded && !root.replaySession.recovered
                    width: indexedText.implicitWidth + 12
                    height: 16
                    color: "#22303c"
                    MonoValue {
                        id: indexedText
                        anchors.centerIn: parent
                        text: "INDEXED"
                        color: Theme.accent
                        font.pixelSize: Theme.fontSizeS
                    }
                }
                Rectangle {
                    objectName: "recoveredPill"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.replaySession.loaded && root.replaySession.recovered
                    width: recoveredText.implicitWidth + 12
                    height: 16
                    color: Theme.warnBg
                    MonoValue {
                        id: recoveredText
                        anchors.centerIn: parent
                        text: "RECOVERED — READ TO THE LAST CHUNK"
                        color: Theme.warn
                        font.pixelSize: Theme.fontSizeS
                    }
                }
                BodyText {
                    objectName: "profileLine"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.replaySession.loaded && root.width > 1250
                    text: root.replaySession.captureProfileName + " profile · same stream contract as live capture"
                    color: Theme.textDim
                }
            }

            Row {
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6

                Rectangle {
                    objectName: "calibrationChip"
                    anchors.verticalCenter: parent.verticalCenter
                    width: calibrationText.implicitWidth + 14
                    height: 20
                    color: Theme.bgInput
                    border.width: 1
                    border.color: Theme.borderLight
                    MonoValue {
                        id: calibrationText
                        anchors.centerIn: parent
                        text: root.captureSession.cameraCalibrated ? "cal rig validated" : "cal none"
                        color: Theme.textPrimary
                    }
                }
                ActionButton {
                    objectName: "openButton"
                    anchors.verticalCenter: parent.verticalCenter
                    implicitHeight: 22
                    text: "Open…"
                    enabled: !root.replaySession.remapActive
                    onClicked: openDialog.open()
                }
                ActionButton {
                    objectName: "lastCaptureButton"
                    anchors.verticalCenter: parent.verticalCenter
                    implicitHeight: 22
                    text: "Last capture"
                    visible: root.captureSession.captureComplete
                    enabled: !root.replaySession.remapActive
                    onClicked: root.replaySession.load(root.captureSession.sessionPath)
                }
                ActionButton {
                    objectName: "importBagButton"
                    anchors.verticalCenter: parent.verticalCenter
                    implicitHeight: 22
                    text: root.replaySession.importing ? "Importing…" : "Import bag…"
                    enabled: !root.replaySession.importing && !root.replaySession.remapActive
                    onClicked: importDialog.open()
                }
                ActionButton {
                    objectName: "importFolderButton"
                    anchors.verticalCenter: parent.verticalCenter
                    implicitHeight: 22
                    text: "Import folder…"
                    enabled: !root.replaySession.importing && !root.replaySession.remapActive
                    onClicked: importFolderDialog.open()
                }
            }
        }

        Row {
            objectName: "viewportRow"
            width: parent.width
            height: root.height - 124

            Rectangle {
                id: viewport
                objectName: "viewport"
                width: parent.width - 296
                height: parent.height
                color: Theme.bgViewport
                clip: true

                PointCloudView {
                    id: cloudView
                    objectName: "replayCloudView"
                    anchors.fill: parent
                    visible: root.replaySession.loaded
                    session: root.replaySession
                    sessionChip: ReplayTexts.sessionChip(root.replaySession.playbackSpeed,
                                                         root.replaySession.playing)
                }
                BodyText {
                    objectName: "emptyState"
                    anchors.centerIn: parent
                    width: 480
                    visible: !root.replaySession.loaded
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    font.pixelSize: Theme.fontSizeXl
                    text: ReplayTexts.emptyStateText(root.replaySession.loading,
                                                     root.replaySession.loadProgressText,
                                                     root.replaySession.importing,
                                                     root.replaySession.importStatus,
                                                     root.replaySession.loadError)
                    color: root.replaySession.loadError.length > 0 ? Theme.warn : Theme.textDim
                }
            }

            // Side column: what the replay covers, processing, mapping health, display and the
            // recorded sensors at the cursor.
            Rectangle {
                objectName: "sidePanel"
                width: 296
                height: parent.height
                color: Theme.bgPanel

                Rectangle { width: 1; height: parent.height; color: Theme.border }

                Flickable {
                    id: sideFlick
                    objectName: "sideFlick"
                    anchors.fill: parent
                    anchors.leftMargin: 1
                    clip: true
                    contentWidth: width
                    contentHeight: side.implicitHeight + 12
                    flickableDirection: Flickable.VerticalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {
                        id: sideScroll
                        objectName: "sideScroll"
                        policy: sideFlick.contentHeight > sideFlick.height ? ScrollBar.AlwaysOn
                                                                           : ScrollBar.AlwaysOff
                    }

                    Column {
                        id: side
                        objectName: "side"
                        width: sideFlick.width - (sideScroll.visible ? sideScroll.width : 0)
                        spacing: 0

                        SideHeader { objectName: "selectionHeader"; title: "SELECTION" }
                        Item {
                            width: side.width
                            height: selectionColumn.implicitHeight
                            Column {
                                id: selectionColumn
                                objectName: "selectionColumn"
                                x: 9
                                width: side.width - 18
                                topPadding: 8
                                bottomPadding: 12
                                spacing: 0

                                SelectionRow {
                                    objectName: "timeRangeRow"
                                    k: "Time range"
                                    v: root.replaySession.loaded
                                       ? "00:00 → " + root.clock(root.replaySession.durationSeconds) : "—"
                                }
                                SelectionRow {
                                    objectName: "mappedToRow"
                                    k: "Mapped to"
                                    v: root.replaySession.loaded
                                       ? root.clock(root.replaySession.durationSeconds
                                                    * root.replaySession.mappedPrefixProgress)
                                       : "—"
                                }
                                SelectionRow {
                                    objectName: "frameRow"
                                    k: "Frame"
                                    v: ["map (local)", "sensor", "recorded odometry"][root.replaySession.fixedFrame]
                                       ?? ""
                                }
                                SelectionRow {
                                    objectName: "calibrationRow"
                                    k: "Calibration"
                                    v: root.captureSession.cameraCalibrated ? "rig calibration (validated)"
                                                                            : "none — LiDAR only"
                                    vColor: root.captureSession.cameraCalibrated ? Theme.accent
                                                                                 : Theme.textSecondary
                                }
                                SelectionRow {
                                    objectName: "geodeticRow"
                                    k: "Geodetic transform"
                                    v: root.replaySession.georeferenced ? root.project.crsLabel : "none — local only"
                                    vColor: root.replaySession.georeferenced ? Theme.ok : Theme.warn
                                }
                                SelectionRow {
                                    objectName: "fileRow"
                                    k: "File"
                                    v: "recovered after an interruption; Repair it on Home for other tools"
                                    vColor: Theme.warn
                                    visible: root.replaySession.recovered
                                }
                                Item { width: 1; height: 10 }
                                ActionButton {
                                    objectName: "exportButton"
                                    width: parent.width
                                    text: "Export…"
                                    accent: true
                                    enabled: root.mapped && !root.replaySession.remapActive
                                    onClicked: root.openExportDialog()
                                }
                                MonoValue {
                                    objectName: "exportStatus"
                                    width: parent.width
                                    visible: root.exportStatusText.length > 0
                                    topPadding: 6
                                    text: root.exportStatusText
                                    color: root.exportFailed ? Theme.warn : Theme.ok
                                    wrapMode: Text.WrapAnywhere
                                }
                            }
                        }

                        SideHeader { objectName: "processingHeader"; title: "PROCESSING" }
                        Item {
                            width: side.width
                            height: processingColumn.implicitHeight
                            Column {
                                id: processingColumn
                                objectName: "processingColumn"
                                x: 9
                                width: side.width - 18
                                topPadding: 8
                                bottomPadding: 12
                                spacing: 6

                                ActionButton {
                                    objectName: "processButton"
                                    width: parent.width
                                    text: "Process → deliverables"
                                    enabled: root.replaySession.loaded && !root.replaySession.remapActive
                                    onClicked: root.replaySession.processToDeliverables(
                                                   String(root.project.exportsFolder), root.project.crs)
                                }
                                Row {
                                    spacing: 6
                                    ActionButton {
                                        objectName: "remapCursorButton"
                                        text: "Remap to cursor"
                                        enabled: root.replaySession.loaded && !root.replaySession.remapActive
                                        onClicked: root.replaySession.remapToCurrentPosition()
                                    }
                                    ActionButton {
                                        objectName: "remapAllButton"
                                        text: "Remap all"
                                        enabled: root.replaySession.loaded && !root.replaySession.remapActive
                                        onClicked: root.replaySession.remapAll()
                                    }
                                    ActionButton {
                                        objectName: "cancelRemapButton"
                                        text: "Cancel"
                                        danger: true
                                        visible: root.replaySession.remapActive
                                        onClicked: root.replaySession.cancelRemap()
                                    }
                                }
                                ActionButton {
                                    objectName: "forestButton"
                                    width: parent.width
                                    text: root.replaySession.analyzingForest ? "Analysing forest…"
                                                                             : "Forest analysis…"
                                    enabled: root.mapped && !root.replaySession.remapActive
                                             && !root.replaySession.analyzingForest
                                    onClicked: root.openForestAnalysisDialog()
                                }
                                MonoValue {
                                    objectName: "processingStatus"
                                    width: parent.width
                                    wrapMode: Text.Wrap
                                    text: ReplayTexts.processingLine(root.replaySession.remapActive,
                                                                     root.replaySession.mappingRecoveryRequired,
                                                                     root.replaySession.remapStatus,
                                                                     root.replaySession.processStatus,
                                                                     root.replaySession.forestAnalysisStatus)
                                    visible: text.length > 0
                                    color: ReplayTexts.processingLineIsGood(root.replaySession.remapActive,
                                                                            root.replaySession.mappingRecoveryRequired,
                                                                            root.replaySession.processStatus)
                                           ? Theme.ok : Theme.textSecondary

                                    MouseArea {
                                        objectName: "processingStatusArea"
                                        anchors.fill: parent
                                        enabled: root.replaySession.processFolder.length > 0
                                                 && !root.replaySession.remapActive
                                        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                                        onClicked: root.project.showInExplorer(root.replaySession.processFolder)
                                    }
                                }
                            }
                        }

                        HealthSection {
                            objectName: "mappingSection"
                            width: side.width
                            title: "MAPPING"
                            state: ReplayTexts.mappingState(root.replaySession.mappingFailed,
                                                            root.replaySession.loaded,
                                                            root.replaySession.tracking,
                                                            root.replaySession.geometryDegenerate)
                            stateColor: {
                                const role = ReplayTexts.mappingStateRole(root.replaySession.mappingFailed,
                                                                          root.replaySession.tracking,
                                                                          root.replaySession.geometryDegenerate)
                                return role === "error" ? Theme.error : (role === "ok" ? Theme.ok : Theme.warn)
                            }
                            note: root.replaySession.mappingFailed ? root.replaySession.mappingFailureReason : ""
                            noteColor: Theme.error

                            KeyValueRow {
                                objectName: "scansRow"
                                label: "Scans ok / rejected"
                                value: root.replaySession.mappingScansOk + " / " + root.replaySession.mappingScansRejected
                                valueColor: root.replaySession.mappingScansRejected > 0 ? Theme.warn : Theme.textPrimary
                            }
                            KeyValueRow {
                                objectName: "mapPointsRow"
                                label: "Map points"
                                value: String(root.replaySession.mappingPointCount)
                            }
                            KeyValueRow {
                                objectName: "loopsRow"
                                label: "Loops"
                                value: root.replaySession.loopsClosed + " closed"
                                valueColor: root.replaySession.loopsClosed > 0 ? Theme.ok : Theme.textSecondary
                            }
                            KeyValueRow {
                                objectName: "geometryRow"
                                label: "Geometry"
                                value: root.replaySession.geometryDegenerate ? "weakly constrained"
                                                                             : "constrains the pose"
                                valueColor: root.replaySession.geometryDegenerate ? Theme.warn : Theme.textSecondary
                            }
                            KeyValueRow {
                                objectName: "insertionRow"
                                label: "Map insertion"
                                value: root.replaySession.degenerateScansText
                                valueColor: root.replaySession.degenerateScans > 0 ? Theme.warn : Theme.textSecondary
                            }
                            KeyValueRow {
                                objectName: "lagRow"
                                label: "Mapping behind"
                                visible: root.replaySession.mappingLagSeconds >= 0.3
                                value: root.replaySession.mappingLagSeconds.toFixed(1) + " s"
                                valueColor: Theme.warn
                            }
                        }

                        SideHeader { objectName: "displayHeader"; title: "DISPLAY" }
                        Item {
                            width: side.width
                            height: displayColumn.implicitHeight
                            Column {
                                id: displayColumn
                                objectName: "displayColumn"
                                x: 8
                                width: side.width - 16
                                topPadding: 6
                                bottomPadding: 10
                                spacing: 0

                                DisplaySection {
                                    objectName: "displaySection"
                                    width: parent.width
                                    view: cloudView
                                }
                                SelectRow {
                                    objectName: "colorMapRow"
                                    label: "Color map"
                                    options: {
                                        const list = ["0|intensity", "1|height", "2|range", "3|time", "4|flat"]
                                        if (cloudView.rgbColorAvailable)
                                            list.push("5|camera RGB")
                                        return list
                                    }
                                    display: ["intensity", "height", "range", "time", "flat", "camera RGB"][cloudView.colorMode]
                                             ?? ""
                                    onPicked: key => cloudView.colorMode = parseInt(key)
                                }
                                SelectRow {
                                    objectName: "decayRow"
                                    label: "Decay"
                                    options: ["0|off (accumulate)", "1|1 s", "3|3 s", "10|10 s", "30|30 s"]
                                    display: ReplayTexts.decayDisplay(cloudView.decaySeconds)
                                    onPicked: key => cloudView.decaySeconds = Number(key)
                                }
                                SelectRow {
                                    objectName: "fixedFrameRow"
                                    label: "Fixed frame"
                                    options: {
                                        const list = ["0|map (local)", "1|sensor"]
                                        if (root.replaySession.hasRecordedOdometry)
                                            list.push("2|recorded odometry")
                                        return list
                                    }
                                    display: ["map (local)", "sensor", "recorded odometry"][root.replaySession.fixedFrame]
                                             ?? ""
                                    onPicked: key => root.replaySession.fixedFrame = parseInt(key)
                                }
                                FlagRow {
                                    objectName: "trajectoryRow"
                                    label: "Trajectory"
                                    checked: cloudView.showTrajectory
                                    caption: checked ? "shown" : "hidden"
                                    onToggled: on => cloudView.showTrajectory = on
                                }
                                FlagRow {
                                    objectName: "gridRow"
                                    label: "Ground grid"
                                    checked: cloudView.showGrid
                                    caption: checked ? "shown" : "hidden"
                                    onToggled: on => cloudView.showGrid = on
                                }
                            }
                        }

                        SideHeader { objectName: "measurementsHeader"; title: "MEASUREMENTS" }
                        Item {
                            width: side.width
                            height: measureColumn.implicitHeight
                            Column {
                                id: measureColumn
                                objectName: "measureColumn"
                                x: 8
                                width: side.width - 16
                                topPadding: 6
                                bottomPadding: 10

                                FlagRow {
                                    objectName: "measureRow"
                                    label: "Measure"
                                    checked: cloudView.measuring
                                    caption: checked ? "click two surfaces" : "off"
                                    onToggled: on => {
                                        cloudView.measuring = on
                                        if (!on)
                                            cloudView.clearMeasurement()
                                    }
                                }
                                MonoValue {
                                    objectName: "measurementLine"
                                    width: parent.width
                                    visible: cloudView.measurementCount > 0
                                    text: cloudView.measurementText
                                    color: cloudView.measurementCount === 2 ? Theme.ok : Theme.textSecondary
                                    wrapMode: Text.Wrap
                                }
                            }
                        }

                        SideHeader {
                            objectName: "cameraHeader"
                            title: "CAMERA"
                            visible: root.replaySession.loaded
                        }
                        Item {
                            width: side.width
                            height: cameraColumn.implicitHeight
                            visible: root.replaySession.loaded
                            Column {
                                id: cameraColumn
                                objectName: "cameraColumn"
                                x: 9
                                width: side.width - 18
                                topPadding: 8
                                bottomPadding: 10
                                spacing: 6

                                Image {
                                    objectName: "cameraImage"
                                    width: parent.width
                                    height: width * 9 / 16
                                    visible: root.replaySession.hasCameraFrames
                                    fillMode: Image.PreserveAspectFit
                                    asynchronous: false
                                    cache: false
                                    source: root.replaySession.hasCameraFrames
                                            ? "image://camera/" + root.replaySession.cameraFrameId : ""
                                }
                                MonoValue {
                                    objectName: "cameraStatus"
                                    width: parent.width
                                    text: root.replaySession.cameraStatusText
                                    color: Theme.textDim
                                    wrapMode: Text.Wrap
                                }
                            }
                        }

                        SideHeader {
                            objectName: "imuHeader"
                            title: "IMU"
                            visible: root.replaySession.loaded
                        }
                        Item {
                            width: side.width
                            height: imuColumn.implicitHeight
                            visible: root.replaySession.loaded
                            Column {
                                id: imuColumn
                                objectName: "imuColumn"
                                x: 9
                                width: side.width - 18
                                topPadding: 8
                                bottomPadding: 10
                                spacing: 4

                                MonoValue {
                                    objectName: "imuStatus"
                                    width: parent.width
                                    text: root.replaySession.hasImuSamples
                                          ? root.replaySession.imuStatusText + " · " + root.replaySession.imuRateText
                                          : root.replaySession.imuStatusText
                                    color: Theme.textDim
                                    wrapMode: Text.Wrap
                                }
                                MonoValue {
                                    objectName: "imuAccel"
                                    visible: root.replaySession.hasImuSamples
                                    text: "accel " + root.replaySession.imuAccelText
                                    color: Theme.textPrimary
                                }
                                MonoValue {
                                    objectName: "imuGyro"
                                    visible: root.replaySession.hasImuSamples
                                    text: "gyro  " + root.replaySession.imuGyroText
                                    color: Theme.textPrimary
                                }
                                Canvas {
                                    id: imuPlot
                                    objectName: "imuPlot"
                                    width: parent.width
                                    height: 40
                                    visible: root.replaySession.hasImuSamples
                                    property var trace: root.replaySession.imuTrace
                                    onTraceChanged: requestPaint()
                                    onPaint: {
                                        const ctx = getContext("2d")
                                        ctx.reset()
                                        // One copy per paint: every read of the bound list converts it anew.
                                        const records = imuPlot.trace
                                        if (!records || records.length < 2)
                                            return
                                        let maxAccel = 1e-6
                                        let maxGyro = 1e-6
                                        for (let i = 0; i < records.length; ++i) {
                                            maxAccel = Math.max(maxAccel, records[i].accel)
                                            maxGyro = Math.max(maxGyro, records[i].gyro)
                                        }
                                        const series = [["accel", maxAccel, Theme.accent], ["gyro", maxGyro, Theme.warn]]
                                        for (let s = 0; s < series.length; ++s) {
                                            const [name, peak, colour] = series[s]
                                            ctx.strokeStyle = colour
                                            ctx.lineWidth = 1.2
                                            ctx.beginPath()
                                            for (let i = 0; i < records.length; ++i) {
                                                const x = records[i].u * width
                                                const y = height - records[i][name] / peak * height
                                                if (i === 0)
                                                    ctx.moveTo(x, y)
                                                else
                                                    ctx.lineTo(x, y)
                                            }
                                            ctx.stroke()
                                        }
                                    }
                                }
                            }
                        }

                        SideHeader {
                            objectName: "gnssHeader"
                            title: "GNSS"
                            visible: root.buildHasGnss && root.replaySession.loaded
                        }
                        Item {
                            width: side.width
                            height: gnssColumn.implicitHeight
                            visible: root.buildHasGnss && root.replaySession.loaded
                            Column {
                                id: gnssColumn
                                objectName: "gnssColumn"
                                x: 9
                                width: side.width - 18
                                topPadding: 8
                                bottomPadding: 10
                                spacing: 4

                                MonoValue {
                                    objectName: "gnssStatus"
                                    width: parent.width
                                    text: root.replaySession.gnssStatusText
                                    color: Theme.textDim
                                    wrapMode: Text.Wrap
                                }
                                MonoValue {
                                    objectName: "gnssFix"
                                    width: parent.width
                                    visible: root.replaySession.hasGnssFixes
                                    text: root.replaySession.gnssFixLabel + " · " + root.replaySession.gnssSatellites
                                          + " sats · fix " + root.replaySession.gnssTimeSinceFixText
                                    color: Theme.textPrimary
                                    wrapMode: Text.Wrap
                                }
                                MonoValue {
                                    objectName: "gnssPosition"
                                    visible: root.replaySession.hasGnssFixes
                                    text: root.replaySession.gnssPositionText
                                    color: Theme.textPrimary
                                }
                                MonoValue {
                                    objectName: "gnssHeight"
                                    visible: root.replaySession.hasGnssFixes
                                    text: root.replaySession.gnssAltitudeText + " · " + root.replaySession.gnssAccuracyText
                                    color: Theme.textSecondary
                                }
                                MonoValue {
                                    objectName: "gnssGeoreference"
                                    width: parent.width
                                    visible: root.replaySession.hasGnssFixes
                                    text: "georeference: " + root.replaySession.georeferenceText
                                    color: root.replaySession.georeferenced ? Theme.ok : Theme.textSecondary
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                    }
                }
            }
        }

        // Scrub band: the whole recording as one track, and the transport below it.
        Rectangle {
            id: band
            objectName: "scrubBand"
            width: parent.width
            height: 92
            color: Theme.bgPanel

            Rectangle { width: parent.width; height: 1; color: Theme.border }

            Item {
                id: scrubArea
                objectName: "scrubArea"
                x: 12
                y: 8
                width: band.width - 24
                height: 50

                Item {
                    objectName: "tickRow"
                    width: parent.width
                    height: 12
                    Repeater {
                        model: 9
                        MonoValue {
                            id: tickLabel
                            required property int index
                            objectName: "tick" + tickLabel.index
                            x: ReplayTexts.tickX(tickLabel.index, root.replaySession.durationSeconds,
                                                 scrubArea.width, implicitWidth)
                            visible: ReplayTexts.tickShown(tickLabel.index, root.replaySession.durationSeconds)
                            text: root.clock(ReplayTexts.tickSeconds(tickLabel.index,
                                                                     root.replaySession.durationSeconds))
                            color: Theme.textOff
                            font.pixelSize: Theme.fontSizeS
                            elide: Text.ElideNone
                            wrapMode: Text.NoWrap
                        }
                    }
                }

                Rectangle {
                    id: track
                    objectName: "track"
                    y: 16
                    width: parent.width
                    height: 34
                    color: Theme.bgInput
                    border.width: 1
                    border.color: Theme.border
                    clip: true

                    Rectangle {
                        objectName: "mappedPrefixBar"
                        x: 1
                        y: 1
                        height: 32
                        width: (track.width - 2) * root.replaySession.mappedPrefixProgress
                        color: "#26557f"
                    }
                    Rectangle {
                        objectName: "remapBar"
                        x: 1
                        y: 1
                        height: 32
                        width: (track.width - 2) * root.replaySession.remapProgress
                        color: Theme.warn
                        opacity: root.replaySession.remapActive ? 0.35 : 0
                    }
                    Repeater {
                        objectName: "marks"
                        model: root.markers
                        Rectangle {
                            id: mark
                            required property var modelData
                            x: track.width * mark.modelData.position - 1
                            y: 0
                            width: 2
                            height: 34
                            color: mark.modelData.kind === "loop" ? Theme.ok : Theme.warn
                            opacity: mark.modelData.kind === "rejected" ? 0.6 : 0.95
                        }
                    }
                    Rectangle {
                        objectName: "playhead"
                        x: ReplayTexts.playheadX(track.width, root.replaySession.currentIndex,
                                                 root.replaySession.packetCount)
                        y: 0
                        width: 1
                        height: 34
                        color: Theme.errorBright
                    }
                    MouseArea {
                        id: seekArea
                        objectName: "seekArea"
                        anchors.fill: parent
                        cursorShape: Qt.CrossCursor
                        enabled: root.replaySession.loaded && root.replaySession.packetCount > 1
                                 && !root.replaySession.remapActive
                        function seekTo(x: real) {
                            root.replaySession.seek(ReplayTexts.seekIndex(x, track.width,
                                                                          root.replaySession.packetCount))
                        }
                        onPressed: mouse => seekTo(mouse.x)
                        onPositionChanged: mouse => {
                            if (pressed)
                                seekTo(mouse.x)
                        }
                    }
                }
            }

            Rectangle {
                objectName: "transportBar"
                anchors.bottom: parent.bottom
                width: parent.width
                height: 30
                color: Theme.bgToolbar

                Rectangle { width: parent.width; height: 1; color: Theme.border }

                Row {
                    objectName: "transportRow"
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8

                    Repeater {
                        // Drawn from the characters the other buttons use: no font here has "⏮".
                        model: [{glyph: "|◀◀", mapping: false}, {glyph: "◀", mapping: false},
                                {glyph: "", mapping: true}, {glyph: "▶|", mapping: false}]
                        TransportButton {
                            id: transportButtonDelegate
                            required property var modelData
                            required property int index
                            objectName: "transport" + transportButtonDelegate.index
                            anchors.verticalCenter: parent.verticalCenter
                            glyph: transportButtonDelegate.index === 2 ? (root.replaySession.playing ? "❚❚" : "▶")
                                                                       : transportButtonDelegate.modelData.glyph
                            enabled: root.replaySession.loaded && !root.replaySession.remapActive
                                     && !(transportButtonDelegate.modelData.mapping
                                          && root.replaySession.mappingRecoveryRequired)
                            onActivated: root.runTransport(transportButtonDelegate.index)
                        }
                    }
                    Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 1; height: 16; color: Theme.border }
                    MonoValue {
                        objectName: "positionReadout"
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.clock(root.replaySession.positionSeconds) + " / "
                              + root.clock(root.replaySession.durationSeconds)
                        color: Theme.textMuted
                    }
                    Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 1; height: 16; color: Theme.border }
                    Repeater {
                        model: [0.25, 0.5, 1.0, 2.0, 5.0, 10.0]
                        Rectangle {
                            id: speedButton
                            required property real modelData
                            required property int index
                            readonly property bool active: root.replaySession.playbackSpeed === speedButton.modelData
                            objectName: "speed" + speedButton.index
                            anchors.verticalCenter: parent.verticalCenter
                            width: speedText.implicitWidth + 10
                            height: 18
                            enabled: root.replaySession.loaded && !root.replaySession.remapActive
                            opacity: enabled ? 1 : 0.4
                            color: active ? Theme.bgSelected : "transparent"
                            border.width: 1
                            border.color: active ? Theme.accent : Theme.border

                            MonoValue {
                                id: speedText
                                anchors.centerIn: parent
                                text: ReplayTexts.shortNumber(speedButton.modelData) + "×"
                                color: speedButton.active ? Theme.accentBtnFg : Theme.textSecondary
                                font.pixelSize: Theme.fontSizeS
                            }
                            MouseArea {
                                anchors.fill: parent
                                enabled: speedButton.enabled
                                cursorShape: Qt.PointingHandCursor
                                onClicked: root.replaySession.playbackSpeed = speedButton.modelData
                            }
                        }
                    }
                }

                Row {
                    objectName: "markRow"
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12

                    MonoValue {
                        objectName: "notice"
                        text: root.replaySession.browsingBeyondMappedPrefix
                              ? "browsing beyond the mapped prefix · map unchanged"
                              : (root.replaySession.mappingLimited ? "waiting for mapping" : "")
                        visible: text.length > 0
                        color: Theme.warn
                    }
                    MonoValue {
                        objectName: "loopCount"
                        text: "■ " + root.loopMarks + " loops closed"
                        color: Theme.ok
                    }
                    MonoValue {
                        objectName: "flagCount"
                        text: "■ " + root.flagMarks + " rejected / weak-geometry marks"
                        color: Theme.warn
                    }
                }
            }
        }
    }

    FileAsk {
        id: openDialog
        objectName: "openDialog"
        title: "Open an Obrelle Capture session"
        fileMode: FileChooser.OpenFile
        startFolders: [root.project.sessionsFolder, LocalFileUrls.folderOf(root.replaySession.filePath)]
        nameFilters: ["Obrelle Capture session (*.mcap)", "All files (*)"]
        onAccepted: root.replaySession.load(root.replaySession.toLocalPath(selectedFile))
    }
    FileAsk {
        id: importDialog
        objectName: "importDialog"
        title: "Import a ROS 2 rosbag2 recording (single .mcap chunk)"
        fileMode: FileChooser.OpenFile
        startFolders: [root.project.exportsFolder, LocalFileUrls.folderOf(root.replaySession.filePath)]
        nameFilters: ["rosbag2 MCAP (*.mcap)", "All files (*)"]
        onAccepted: root.importChosen(selectedFile)
    }
    FileAsk {
        id: importFolderDialog
        objectName: "importFolderDialog"
        title: "Import a ROS 2 rosbag2 recording (folder)"
        fileMode: FileChooser.Folder
        startFolders: [root.project.exportsFolder, LocalFileUrls.folderOf(root.replaySession.filePath)]
        onAccepted: root.importChosen(selectedFile)
    }
    FileAsk {
        id: exportDialog
        objectName: "exportDialog"
        readonly property list<string> geo: [
            "Georeferenced LAZ, project coordinate system (*.laz)",
            "Georeferenced LAS, project coordinate system (*.las)",
            "Georeferenced E57, project coordinate system (*.e57)",
            "Georeferenced map, local ENU PLY (*.ply)",
            "Georeferenced trajectory, lat/lon/height CSV (*.csv)"
        ]
        readonly property list<string> plain: {
            const list = ["LAZ 1.4, compressed LAS (*.laz)", "LAS 1.4, point format 7 (*.las)", "E57 (*.e57)",
                          "Polygon file, binary (*.ply)", "Point Cloud Data, binary (*.pcd)",
                          "Trajectory, TUM format (*.tum)"]
            if (root.buildHasGnss)
                list.push("GNSS raw observables, u-blox (*.ubx)", "GNSS RINEX 3.04 for PPP (*.obs)")
            return list
        }
        title: "Export"
        fileMode: FileChooser.SaveFile
        startFolders: [root.project.exportsFolder, LocalFileUrls.folderOf(root.replaySession.filePath)]
        nameFilters: root.replaySession.georeferenced ? geo.concat(plain) : plain
        onAccepted: root.dispatchExport(selectedFile, selectedFilterIndex)
    }
    FileAsk {
        id: forestAnalysisDialog
        objectName: "forestAnalysisDialog"
        title: "Forest analysis: write the classified cloud (DTM and stems are written beside it)"
        fileMode: FileChooser.SaveFile
        defaultSuffix: "las"
        startFolders: [root.project.exportsFolder, LocalFileUrls.folderOf(root.replaySession.filePath)]
        nameFilters: ["LAS 1.4, point format 7 (*.las)", "Polygon file, binary (*.ply)",
                      "Point Cloud Data, binary (*.pcd)"]
        onAccepted: root.replaySession.analyzeForest(root.replaySession.toLocalPath(selectedFile))
    }
}
