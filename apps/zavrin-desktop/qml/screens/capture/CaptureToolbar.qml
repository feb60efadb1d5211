import QtQuick
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls
import "CaptureTexts.js" as CaptureTexts

// The capture screen's action bar: the project, the scan name, the capture state with the
// elapsed time, Start Capture / Stop & finalize, Pause / Resume and Export, then the last
// export's outcome and the clock, point-rate, write-rate and loss read-outs. Everything but the
// export outcome is a binding on the bridges; actions call the capture bridge. An outcome the
// operator must read that the bar has no room for (why a start was refused or waits, an export's
// outcome longer than the room beside the read-outs) stands whole, wrapped, in a band under the
// bar that is part of the toolbar's height, so the window lays the screen out below it and the
// sentence covers no control.
Rectangle {
    id: bar

    required property CaptureSessionBridge captureSession
    required property ProjectBridge project

    property string exportStatusText: ""
    property bool exportFailed: false

    // The bridge's values the bar shows, each held here so that what reads it follows only a
    // change of its own value, not every notification of the bridge's pump.
    readonly property string statusText: captureSession.statusText
    readonly property bool isCapturing: captureSession.isCapturing
    readonly property bool isPaused: captureSession.isPaused
    readonly property string elapsedText: captureSession.elapsedText
    readonly property bool hasMap: captureSession.mappingPointCount > 0
    readonly property real lossPercent: captureSession.lossPercent
    readonly property string sessionName: captureSession.sessionName
    // That a start waits for the LiDAR, or why the last one was refused.
    readonly property string startNotice: captureSession.startNotice
    readonly property bool startWaiting: captureSession.startWaiting
    // A refusal shows for a while; a waiting start shows until it starts or gives up.
    property string hiddenNotice: ""
    readonly property bool showsNotice: startNotice.length > 0 && startNotice !== hiddenNotice
    // The export's outcome has no room beside the read-outs and stands under the bar.
    readonly property bool showsExportBanner: exportStatusText.length > 0 && !statusRow.fits

    readonly property var stateInfo: {
        // Complete, and the file lacks datagrams the device sent: the bridge's text says how many.
        if (statusText.startsWith("Capture complete with losses"))
            return {bg: Theme.warnBg, border: Theme.warnBorder, dot: Theme.warn, label: "COMPLETE \u00b7 LOSS", anim: false}
        // Complete, and part of its time holds no LiDAR data: the bridge's text says how much.
        if (statusText.startsWith("Capture complete with gaps"))
            return {bg: Theme.warnBg, border: Theme.warnBorder, dot: Theme.warn, label: "COMPLETE \u00b7 GAPS", anim: false}
        // Stopped with no file kept: the LiDAR's data never reached the computer, or nothing came.
        if (statusText.startsWith("Nothing recorded: the Livox Avia accepted the connection"))
            return {bg: Theme.warnBg, border: Theme.warnBorder, dot: Theme.warn, label: "NO DATA", anim: false}
        if (statusText.startsWith("Nothing recorded"))
            return {bg: Theme.warnBg, border: Theme.warnBorder, dot: Theme.warn, label: "NOTHING RECORDED", anim: false}
        switch (statusText) {
        case "Capturing":
            return {bg: "#301718", border: "#8a3336", dot: Theme.errorBright, label: "CAPTURING", anim: true}
        case "Paused":
            return {bg: Theme.warnBg, border: Theme.warnBorder, dot: Theme.warn, label: "PAUSED", anim: false}
        case "Finalising recording":
            return {bg: Theme.warnBg, border: Theme.warnBorder, dot: Theme.warn, label: "FINALISING", anim: false}
        case "Capture complete":
            return {bg: "#16241d", border: "#2a4a3a", dot: Theme.ok, label: "COMPLETE", anim: false}
        case "Capture failed":
            return {bg: Theme.errorBg, border: Theme.errorBorder, dot: Theme.errorBright, label: "FAILED", anim: false}
        case "Capture stopped: disk full, recording safe":
            return {bg: Theme.warnBg, border: Theme.warnBorder, dot: Theme.warn, label: "DISK FULL \u00b7 SAVED", anim: false}
        default:
            return {bg: Theme.bgInput, border: Theme.borderLight, dot: Theme.textDim, label: "READY", anim: false}
        }
    }

    // The filters of the plain family and of the georeferenced one, in the dialog's order.
    readonly property list<string> plainFilters: [
        "LAZ 1.4, compressed LAS (*.laz)",
        "LAS 1.4, point format 7 (*.las)",
        "E57 (*.e57)",
        "Polygon file, binary (*.ply)",
        "Point Cloud Data, binary (*.pcd)",
        "Trajectory, TUM format (*.tum)"
    ]
    readonly property list<string> geoFilters: [
        "Georeferenced LAZ, project coordinate system (*.laz)",
        "Georeferenced LAS, project coordinate system (*.las)",
        "Georeferenced E57, project coordinate system (*.e57)",
        "Georeferenced map, local ENU PLY (*.ply)",
        "Georeferenced trajectory, lat/lon/height CSV (*.csv)"
    ]
    // The capture is georeferenced: read when Export is clicked (the name proposed), by the
    // dialog's filters at every moment, and at acceptance, where it decides the family with the
    // filter chosen. Held here so that a test can stand in for a georeferenced capture.
    property bool georeferenced: captureSession.gnssGeoreferenced
    readonly property var exportFilters: georeferenced ? geoFilters.concat(plainFilters) : plainFilters
    // The telemetry map, replaced about once a second.
    readonly property var telemetry: captureSession.telemetry
    // The bridge's suggestion for the export; the dialog proposes its file name in the project's
    // exports folder (or, without a project, in the session's folder).
    property string suggestedPath: ""

    readonly property alias projectChip: projectChip
    readonly property alias nameInput: nameInput
    readonly property alias stateChip: stateChip
    readonly property alias stateDot: stateDot
    readonly property alias captureButton: captureButton
    readonly property alias pauseButton: pauseButton
    readonly property alias exportButton: exportButton
    readonly property alias exportStatus: exportStatus
    readonly property alias noticeStrip: noticeStrip
    readonly property alias exportBanner: exportBanner
    readonly property alias pointRateText: pointRateText
    readonly property alias writeRateText: writeRateText
    readonly property alias lossText: lossText
    readonly property alias exportDialog: exportDialog
    readonly property alias exportStatusResetTimer: exportStatusResetTimer

    signal projectRequested

    // The name the dialog proposes for one export: the bridge's suggestion, as LAZ when
    // georeferenced and as PLY otherwise; the dialog comes up under the filter that matches it.
    function prepareExport() {
        suggestedPath = captureSession.suggestedExportPath(georeferenced ? "laz" : "ply")
    }

    // Runs the export the accepted name asks for and shows its outcome. The filter decides only
    // the family, georeferenced or plain; within it the name's extension chooses the format, and
    // a name whose extension no export of the family writes is refused before any file is
    // touched.
    function acceptExport(file: url, filterIndex: int) {
        const path = captureSession.toLocalPath(file)
        const geo = georeferenced && filterIndex >= 0 && filterIndex < geoFilters.length
        const refusal = captureSession.exportNameRefusal(path, geo)
        let written = ""
        if (refusal.length === 0) {
            switch (CaptureTexts.exportCall(geo, path.toLowerCase())) {
            case "geoTrajectory":
                written = captureSession.exportGeoreferencedTrajectory(path)
                break
            case "geoMap":
                written = captureSession.exportGeoreferencedMap(path, project.crs)
                break
            case "trajectory":
                written = captureSession.exportTrajectory(path)
                break
            default:
                written = captureSession.exportMap(path)
            }
        }
        exportFailed = written.length === 0
        if (refusal.length > 0)
            exportStatusText = refusal
        else if (written.length > 0)
            exportStatusText = "Exported to " + written
        else
            exportStatusText = captureSession.recentEvents.length > 0 ? captureSession.recentEvents[0] : "Export failed"
        exportStatusResetTimer.restart()
    }

    height: Theme.toolbarHeight + (notices.visible ? notices.height : 0)
    color: Theme.bgToolbar

    component Chip: Rectangle {
        id: chip
        default property alias content: chipRow.children
        property color chipColor: Theme.bgInput
        property color chipBorder: Theme.borderLight
        property bool clickable: false
        signal clicked

        width: chipRow.implicitWidth + 16
        height: 22
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        color: chipColor
        border.width: 1
        border.color: chipBorder

        Row {
            id: chipRow
            anchors.centerIn: parent
            spacing: 6
        }
        MouseArea {
            anchors.fill: parent
            enabled: chip.clickable
            cursorShape: Qt.PointingHandCursor
            onClicked: chip.clicked()
        }
    }

    component Mono: MonoValue {
        color: Theme.textDim
    }

    component Bar: MonoValue {
        text: "\u2502"
        color: Theme.statusSeparator
    }

    component BarButton: Rectangle {
        id: bb
        property string label: ""
        property bool available: true
        property color fill: Theme.bgInput
        property color edge: Theme.borderLight
        property color ink: "#b6bec8"
        property string glyph: ""
        readonly property alias area: bbArea
        signal clicked

        width: bbRow.implicitWidth + 22
        height: 24
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        color: bbArea.containsMouse && available ? Qt.lighter(fill, 1.18) : fill
        border.width: 1
        border.color: edge
        opacity: available ? 1 : 0.45

        Row {
            id: bbRow
            anchors.centerIn: parent
            spacing: 6

            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: bb.glyph.length > 0
                text: bb.glyph
                color: bb.ink
                font.pixelSize: Theme.fontSizeM
            }
            BodyText {
                text: bb.label
                color: bb.ink
                font.pixelSize: Theme.fontSizeXl
                font.weight: Font.DemiBold
            }
        }
        MouseArea {
            id: bbArea
            anchors.fill: parent
            hoverEnabled: true
            enabled: bb.available
            cursorShape: Qt.PointingHandCursor
            onClicked: bb.clicked()
        }
    }

    // The bar itself; the notice band lies below it.
    Item {
        id: barBand
        width: parent.width
        height: Theme.toolbarHeight
    }

    Rectangle {
        anchors.bottom: barBand.bottom
        width: parent.width
        height: 1
        color: Theme.border
    }

    Row {
        id: leftRow
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: barBand.verticalCenter
        height: barBand.height
        spacing: 9

        Chip {
            id: projectChip
            objectName: "projectChip"
            clickable: !bar.isCapturing
            onClicked: bar.projectRequested()

            Canvas {
                width: 12
                height: 12
                anchors.verticalCenter: parent.verticalCenter
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.strokeStyle = "#e0b03c"
                    ctx.lineWidth = 1.1
                    ctx.beginPath()
                    ctx.moveTo(1.5, 3.4)
                    ctx.lineTo(5.3, 3.4)
                    ctx.lineTo(6.3, 4.6)
                    ctx.lineTo(10.5, 4.6)
                    ctx.lineTo(10.5, 9.4)
                    ctx.lineTo(1.5, 9.4)
                    ctx.closePath()
                    ctx.stroke()
                }
            }
            BodyText {
                objectName: "projectText"
                anchors.verticalCenter: parent.verticalCenter
                text: bar.project.isOpen ? bar.project.name : "No project"
                color: Theme.textPrimary
                font.pixelSize: Theme.fontSizeXl
                font.weight: Font.Medium
            }
        }

        Rectangle {
            objectName: "nameField"
            width: 160
            height: 22
            anchors.verticalCenter: parent.verticalCenter
            color: Theme.bgInput
            border.width: 1
            border.color: nameInput.activeFocus ? Theme.accent : Theme.borderLight

            FieldInput {
                id: nameInput
                objectName: "nameInput"
                anchors.fill: parent
                anchors.leftMargin: 7
                anchors.rightMargin: 7
                verticalAlignment: TextInput.AlignVCenter
                color: Theme.textPrimary
                font.family: Theme.sansFont
                font.pixelSize: Theme.fontSizeXl
                selectByMouse: true
                clip: true
                text: bar.sessionName
                onEditingFinished: bar.captureSession.sessionName = text
            }
            BodyText {
                objectName: "namePlaceholder"
                x: 7
                anchors.verticalCenter: parent.verticalCenter
                text: "Name this scan\u2026"
                color: Theme.textDim
                font.pixelSize: Theme.fontSizeXl
                visible: nameInput.text.length === 0 && !nameInput.activeFocus
            }
        }

        Chip {
            id: stateChip
            objectName: "stateChip"
            chipColor: bar.stateInfo.bg
            chipBorder: bar.stateInfo.border

            Rectangle {
                id: stateDot
                width: 7
                height: 7
                radius: 3.5
                anchors.verticalCenter: parent.verticalCenter
                color: bar.stateInfo.dot
                // 1.0 at step 0, 0.25 at step 4, back up by the same 0.1875 a step.
                opacity: bar.stateInfo.anim ? 1 - 0.1875 * Math.min(stateDot.blinkStep, 8 - stateDot.blinkStep) : 1

                // The blink goes down and up in eight steps of a 1.3 s cycle rather than frame by
                // frame: every step is a frame of the whole window, which a software rasteriser
                // takes tens of milliseconds to draw, and a smooth blink would keep the render
                // thread drawing for as long as the capture runs.
                property int blinkStep: 0

                Timer {
                    interval: 162
                    repeat: true
                    running: bar.stateInfo.anim
                    onTriggered: stateDot.blinkStep = (stateDot.blinkStep + 1) % 8
                    onRunningChanged: stateDot.blinkStep = 0
                }
            }
            MonoValue {
                objectName: "stateLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: bar.stateInfo.label
                color: bar.stateInfo.dot
                font.weight: Font.DemiBold
                font.letterSpacing: 0.8
            }
            MonoValue {
                objectName: "elapsedText"
                anchors.verticalCenter: parent.verticalCenter
                text: bar.elapsedText
                color: Theme.textSecondary
            }
        }

        Rectangle {
            width: 1
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            color: Theme.border
        }

        BarButton {
            id: captureButton
            objectName: "captureButton"
            glyph: "\u25a0"
            label: bar.isCapturing ? "Stop & finalize" : "Start Capture"
            fill: bar.isCapturing ? "#301718" : Theme.accentBtnBg
            edge: bar.isCapturing ? "#8a3336" : Theme.accent
            ink: bar.isCapturing ? "#ff8a8a" : Theme.accentBtnFg
            onClicked: {
                if (bar.isCapturing) {
                    bar.captureSession.stopCapture()
                } else {
                    // A refusal said again shows again.
                    bar.hiddenNotice = ""
                    bar.captureSession.startCapture()
                }
            }
        }
        BarButton {
            id: pauseButton
            objectName: "pauseButton"
            glyph: "\u275a\u275a"
            label: bar.isPaused ? "Resume" : "Pause"
            available: bar.isCapturing
            onClicked: {
                if (bar.isPaused)
                    bar.captureSession.resumeCapture()
                else
                    bar.captureSession.pauseCapture()
            }
        }
        BarButton {
            id: exportButton
            objectName: "exportButton"
            glyph: "\u2913"
            label: "Export"
            available: bar.hasMap
            onClicked: {
                bar.prepareExport()
                exportDialog.open(bar.suggestedPath)
            }
        }
    }

    FileAsk {
        id: exportDialog
        objectName: "exportDialog"
        title: "Export"
        fileMode: FileChooser.SaveFile
        nameFilters: bar.exportFilters
        startFolders: [bar.project.exportsFolder, LocalFileUrls.folderOf(bar.captureSession.sessionPath),
                       LocalFileUrls.fromLocalFile(bar.captureSession.captureDirectory)]
        onAccepted: bar.acceptExport(selectedFile, selectedFilterIndex)
    }
    Timer {
        id: exportStatusResetTimer
        interval: 6000
        repeat: false
        onTriggered: bar.exportStatusText = ""
    }

    // The last export's outcome, left of the read-outs, when it fits whole there: at most
    // 420 px and within the room between the actions and the read-outs. One that does not fit is
    // never cut: it stands in the notice band instead.
    Row {
        id: statusRow
        anchors.right: rightRow.left
        anchors.rightMargin: rightRow.spacing
        anchors.verticalCenter: barBand.verticalCenter
        spacing: rightRow.spacing
        visible: bar.exportStatusText.length > 0 && statusRow.fits

        readonly property real room: rightRow.x - rightRow.spacing - (leftRow.x + leftRow.width) - 16
                                     - statusBar.implicitWidth - spacing
        readonly property bool fits: exportStatus.implicitWidth <= Math.min(420, room)

        Mono {
            id: exportStatus
            objectName: "exportStatus"
            text: bar.exportStatusText
            color: bar.exportFailed ? Theme.error : Theme.ok
        }
        Bar {
            id: statusBar
        }
    }

    // The notice band under the bar, as wide as the bar: what became of the last Start Capture
    // (a refusal for 10 s, a start that waits for the LiDAR until it starts or gives up), then an
    // export's outcome the bar has no room for, for as long as the outcome is shown. Each is
    // wrapped, so the sentence is read whole however narrow the window.
    Column {
        id: notices
        objectName: "noticeBand"
        y: barBand.height
        width: parent.width
        visible: bar.showsNotice || bar.showsExportBanner

        Rectangle {
            id: noticeStrip
            objectName: "startNoticeStrip"
            width: parent.width
            height: startNoticeText.implicitHeight + 10
            visible: bar.showsNotice
            color: Theme.warnBg
            border.width: 1
            border.color: Theme.warnBorder

            BodyText {
                id: startNoticeText
                objectName: "startNoticeText"
                x: 10
                y: 5
                width: parent.width - 20
                text: bar.startNotice
                color: Theme.warn
                font.pixelSize: Theme.fontSizeXl
                wrapMode: Text.WordWrap
            }
        }
        Rectangle {
            id: exportBanner
            objectName: "exportBanner"
            width: parent.width
            height: exportBannerText.implicitHeight + 12
            visible: bar.showsExportBanner
            color: bar.exportFailed ? Theme.errorBg : Theme.bgPanelHeader
            border.width: 1
            border.color: bar.exportFailed ? Theme.errorBorder : Theme.borderLight

            MonoValue {
                id: exportBannerText
                objectName: "exportBannerText"
                x: 10
                y: 6
                width: parent.width - 20
                text: bar.exportStatusText
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                color: bar.exportFailed ? Theme.error : Theme.ok
            }
        }
    }
    Timer {
        id: noticeHideTimer
        interval: 10000
        repeat: false
        running: bar.showsNotice && !bar.startWaiting
        onTriggered: bar.hiddenNotice = bar.startNotice
    }
    onStartNoticeChanged: hiddenNotice = ""

    Row {
        id: rightRow
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: barBand.verticalCenter
        spacing: 7

        Mono {
            text: "\u25a0"
            color: Theme.ok
        }
        Mono {
            text: "clock host-receive"
        }
        Bar {}
        Mono {
            id: pointRateText
            objectName: "pointRateText"
            text: CaptureTexts.toolbarPointRate(bar.telemetry.pointRate)
        }
        Bar {}
        Mono {
            id: writeRateText
            objectName: "writeRateText"
            text: CaptureTexts.toolbarWriteRate(bar.telemetry.writeRate)
        }
        Bar {}
        Mono {
            id: lossText
            objectName: "lossText"
            text: CaptureTexts.lossText(bar.lossPercent)
            color: bar.lossPercent > 0 ? Theme.error : Theme.textDim
        }
    }
}
