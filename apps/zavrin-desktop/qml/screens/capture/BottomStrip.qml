pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zavrin.Bridges
import Zavrin.Controls
import "CaptureTexts.js" as CaptureTexts

// The capture workspace's bottom strip: the running jobs of the whole application, the tab strip
// (Timeline, Diagnostics, Jobs, Console) and the page of the active tab. The workspace owns the
// active tab and the telemetry; the strip derives its lists from the bridges.
Rectangle {
    id: strip

    required property CaptureSessionBridge captureSession
    required property ReplaySessionBridge replaySession
    required property StaticCloudBridge staticCloud
    required property ProjectBridge project
    required property AppLog appLog
    // The background processing of finished recordings; may be absent.
    property AutoDeliverableJobs autoJobs: null
    property bool buildHasGnss: false
    property bool buildHasRealSense: false
    property string activeTab: "timeline"
    property var tel: ({})
    property var laneTelemetry: []

    signal tabSelected(string key)

    // The background job's progress moves with its remap without a signal of its own: it is read
    // again while that job runs.
    property real autoProgress: 0

    // The list handed to the cards and the badge: replaced only when a job's record changes, since
    // the capture bridge announces every pump turn and most turns change no job.
    readonly property var jobs: shownJobs
    readonly property int jobCount: shownJobs.length
    property var shownJobs: []
    onRunningJobsChanged: {
        if (JSON.stringify(runningJobs) !== JSON.stringify(shownJobs))
            shownJobs = runningJobs
    }

    readonly property var runningJobs: {
        const list = []
        const rs = replaySession
        const add = (name, detail, progress, cancel) => list.push({name: name, detail: detail, progress: progress,
                                                                   cancel: cancel})
        if (rs.importing)
            add("Import ROS 2 bag", rs.importStatus, -1, "")
        if (rs.loading)
            add("Read session", rs.loadProgressText, -1, "")
        if (rs.remapActive)
            add(rs.processStatus.startsWith("Processing") ? "Process scan" : "Remap", rs.remapStatus, rs.remapProgress,
                "remap")
        if (rs.mappingCatchingUp)
            add("Mapping catching up", rs.mappingStatusText, rs.mappingProgress, "")
        if (staticCloud.loading)
            add("Open cloud", staticCloud.stage, staticCloud.stageProgress, "")
        if (staticCloud.exporting)
            add("Export cloud", staticCloud.exportStatus, staticCloud.exportProgress, "export")
        if (project.repairingPath.length > 0)
            add("Repair scan", project.repairingPath, -1, "")
        const cs = captureSession
        if (cs.calibrationProgressText.length > 0)
            add("Calibration solve", cs.calibrationProgressText, -1, "")
        if (cs.photometricBusy)
            add("Photometric calibration", cs.photometricStatusText, -1, "")
        if (cs.timeOffsetProgressText.length > 0)
            add("Camera time offset", cs.timeOffsetProgressText, -1, "")
        if (autoJobs !== null && autoJobs.running)
            add("Process " + autoJobs.scanName + " (background)", autoJobs.statusText, autoProgress, "autoprocess")
        if (autoJobs !== null && autoJobs.siteCloudBuilding)
            add("Site cloud", autoJobs.siteCloudStatus, -1, "")
        return list
    }

    // Likewise the lanes: rebuilt when one of their texts or runs changes, not on every pump turn.
    property var laneModel: []
    onCurrentLanesChanged: {
        if (JSON.stringify(currentLanes) !== JSON.stringify(laneModel))
            laneModel = currentLanes
    }
    readonly property var currentLanes: {
        const t = tel
        const cs = captureSession
        const segs = key => CaptureTexts.laneSegments(laneTelemetry, key)
        const list = [{name: "Points (raw)", color: Theme.accent, rate: CaptureTexts.pointLaneRate(t),
                       segments: segs("points")},
                      {name: "IMU", color: Theme.ok, rate: CaptureTexts.imuLaneRate(t), segments: segs("imu")}]
        if (buildHasGnss)
            list.push({name: "GNSS", color: Theme.warn, rate: cs.gnssEnabled ? cs.gnssRateHz + "Hz" : "off",
                       segments: segs("gnss")})
        if (buildHasRealSense)
            list.push({name: "Camera", color: Theme.magenta, rate: cs.cameraStreaming ? cs.cameraFrameRateHz + "fps"
                                                                                      : "off", segments: segs("camera")})
        list.push({name: "Map updates", color: "#c8d24a", rate: "", segments: segs("map")})
        list.push({name: "Diagnostics", color: Theme.textDim, rate: "evt", segments: segs("diagnostics")})
        return list
    }

    readonly property alias tabs: tabs
    readonly property alias timeline: timeline
    readonly property alias transport: transport
    readonly property alias diagnosticsPage: diagnosticsPage
    readonly property alias jobsPage: jobsPage
    readonly property alias jobsColumn: jobsColumn
    readonly property alias consoleList: consoleList

    // Only the three known keys cancel anything; a card without a key has no "Cancel".
    function cancelJob(key: string) {
        const target = CaptureTexts.cancelTarget(key)
        if (target === "remap")
            replaySession.cancelRemap()
        else if (target === "autoprocess" && autoJobs !== null)
            autoJobs.cancel()
        else if (target === "export")
            staticCloud.cancelExport()
    }

    function roleColour(role: string): color {
        return role === "warn" ? Theme.warn : role === "error" ? Theme.error : Theme.textSecondary
    }

    // Brings a list model in line with a list supplied whole, touching only the lines that came
    // and went, so the view keeps its place and its rows.
    function syncLines(target: ListModel, shown: var, lines: var): var {
        const change = CaptureTexts.listChange(shown, lines)
        if (change === null) {
            target.clear()
            for (let i = 0; i < lines.length; ++i)
                target.append({line: lines[i]})
            return lines.slice()
        }
        if (change.removeFront > 0)
            target.remove(0, change.removeFront)
        if (change.removeBack > 0)
            target.remove(target.count - change.removeBack, change.removeBack)
        for (let i = change.prepend.length - 1; i >= 0; --i)
            target.insert(0, {line: change.prepend[i]})
        for (let i = 0; i < change.append.length; ++i)
            target.append({line: change.append[i]})
        return lines.slice()
    }

    property var shownEvents: []
    property var shownLog: []
    readonly property var recentEvents: captureSession.recentEvents
    readonly property var logLines: appLog.lines
    onRecentEventsChanged: shownEvents = syncLines(eventModel, shownEvents, recentEvents)
    onLogLinesChanged: {
        shownLog = syncLines(logModel, shownLog, logLines)
        if (consoleList.visible)
            consoleList.positionViewAtEnd()
    }
    Component.onCompleted: {
        shownJobs = runningJobs
        laneModel = currentLanes
        shownEvents = syncLines(eventModel, shownEvents, recentEvents)
        shownLog = syncLines(logModel, shownLog, logLines)
    }

    ListModel {
        id: eventModel
    }
    ListModel {
        id: logModel
    }

    Timer {
        interval: 250
        repeat: true
        running: strip.autoJobs !== null && strip.autoJobs.running
        triggeredOnStart: true
        onTriggered: strip.autoProgress = strip.autoJobs.progress
    }

    height: 218
    color: Theme.bgPanel

    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: Theme.border
    }

    TabStrip {
        id: tabs
        objectName: "bottomTabs"
        y: 1
        width: parent.width
        current: strip.activeTab
        tabs: [{key: "timeline", label: "Timeline"}, {key: "diagnostics", label: "Diagnostics"},
            {key: "jobs", label: "Jobs", badge: strip.jobCount, badgeColor: Theme.accent},
            {key: "console", label: "Console"}]
        rightText: strip.captureSession.elapsedText
        onSelected: key => strip.tabSelected(key)
    }

    Item {
        id: tabArea
        objectName: "tabArea"
        anchors.top: tabs.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        Item {
            id: timelinePage
            objectName: "timelinePage"
            anchors.fill: parent
            visible: strip.activeTab === "timeline"

            TimelineLanes {
                id: timeline
                objectName: "timelineLanes"
                anchors.top: parent.top
                anchors.bottom: transport.top
                width: parent.width
                durationSeconds: CaptureTexts.durationSeconds(strip.tel, strip.captureSession.sessionSeconds)
                playhead: 1
                marks: strip.captureSession.timelineMarkers
                model: strip.laneModel
            }

            Rectangle {
                id: transport
                objectName: "transport"
                anchors.bottom: parent.bottom
                width: parent.width
                height: 30
                color: Theme.bgToolbar

                Rectangle {
                    width: parent.width
                    height: 1
                    color: Theme.border
                }
                Text {
                    objectName: "transportMode"
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: strip.captureSession.isCapturing ? "live-tail \u00b7 recording" : "live-tail \u00b7 preview"
                    color: Theme.textMuted
                    font.family: Theme.monoFont
                    font.pixelSize: 10
                }
                Text {
                    objectName: "transportCounters"
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: CaptureTexts.transportCounters(strip.captureSession.packetsRecorded,
                                                         strip.tel.sessionBytes !== undefined ? strip.tel.sessionBytes : 0,
                                                         strip.captureSession.packetsDropped)
                    color: strip.captureSession.packetsDropped > 0 ? Theme.warn : Theme.textDim
                    font.family: Theme.monoFont
                    font.pixelSize: 10
                }
            }
        }

        ListView {
            id: diagnosticsPage
            objectName: "diagnosticsPage"
            anchors.fill: parent
            visible: strip.activeTab === "diagnostics"
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: eventModel
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AsNeeded
            }
            delegate: Rectangle {
                id: eventRow
                required property string line
                readonly property var parts: CaptureTexts.eventParts(line)
                objectName: "eventRow"
                width: diagnosticsPage.width
                height: 20
                color: diagArea.containsMouse ? Theme.bgInput : "transparent"

                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: Theme.borderLogRow
                }
                Text {
                    objectName: "eventTime"
                    x: 10
                    width: 78
                    anchors.verticalCenter: parent.verticalCenter
                    text: eventRow.parts.time
                    color: Theme.textOff
                    font.family: Theme.monoFont
                    font.pixelSize: 10
                }
                Text {
                    objectName: "eventMessage"
                    x: 98
                    width: eventRow.width - 108
                    anchors.verticalCenter: parent.verticalCenter
                    text: eventRow.parts.message
                    color: "#b6bec8"
                    font.family: Theme.monoFont
                    font.pixelSize: 10
                    elide: Text.ElideRight
                }
                MouseArea {
                    id: diagArea
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.NoButton
                }
            }

            Text {
                objectName: "noEvents"
                parent: diagnosticsPage.contentItem
                x: 10
                y: 8
                visible: eventModel.count === 0
                text: "No events yet."
                color: Theme.textDim
                font.family: Theme.monoFont
                font.pixelSize: 10
            }
        }

        Flickable {
            id: jobsPage
            objectName: "jobsPage"
            anchors.fill: parent
            visible: strip.activeTab === "jobs"
            clip: true
            flickableDirection: Flickable.VerticalFlick
            contentHeight: jobsColumn.implicitHeight + 16

            Column {
                id: jobsColumn
                objectName: "jobsColumn"
                x: 10
                y: 8
                width: jobsPage.width - 20
                spacing: 8

                Repeater {
                    model: strip.jobs
                    delegate: Rectangle {
                        id: card
                        required property var modelData
                        readonly property bool cancellable: modelData.cancel.length > 0
                        objectName: "jobCard"
                        width: jobsColumn.width
                        height: 36
                        color: Theme.bgInput
                        border.width: 1
                        border.color: Theme.border

                        Row {
                            x: 9
                            y: 7
                            width: card.width - 18
                            spacing: 8

                            Text {
                                objectName: "jobName"
                                text: card.modelData.name
                                color: Theme.textPrimary
                                font.family: Theme.sansFont
                                font.pixelSize: 12
                                font.weight: Font.Medium
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "RUNNING"
                                color: Theme.accent
                                font.family: Theme.monoFont
                                font.pixelSize: 9
                            }
                        }
                        Text {
                            objectName: "jobDetail"
                            anchors.right: parent.right
                            anchors.rightMargin: card.cancellable ? 64 : 9
                            y: 8
                            width: card.width * 0.55
                            horizontalAlignment: Text.AlignRight
                            text: card.modelData.detail
                            color: Theme.textDim
                            font.family: Theme.monoFont
                            font.pixelSize: 10
                            elide: Text.ElideLeft
                        }
                        Text {
                            objectName: "jobCancel"
                            visible: card.cancellable
                            anchors.right: parent.right
                            anchors.rightMargin: 9
                            y: 7
                            text: "Cancel"
                            color: cancelArea.containsMouse ? Theme.errorBright : Theme.textMuted
                            font.family: Theme.sansFont
                            font.pixelSize: 11

                            MouseArea {
                                id: cancelArea
                                objectName: "cancelArea"
                                anchors.fill: parent
                                anchors.margins: -6
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: strip.cancelJob(card.modelData.cancel)
                            }
                        }
                        Rectangle {
                            objectName: "jobTrack"
                            x: 9
                            anchors.bottom: parent.bottom
                            anchors.bottomMargin: 6
                            width: card.width - 18
                            height: 3
                            color: Theme.border

                            Rectangle {
                                objectName: "jobBar"
                                readonly property real fraction: Number(card.modelData.progress)
                                visible: fraction >= 0
                                width: parent.width * Math.max(0, Math.min(1, fraction))
                                height: 3
                                color: Theme.accent
                            }
                        }
                    }
                }

                Text {
                    objectName: "nothingRunning"
                    width: jobsColumn.width
                    visible: strip.jobs.length === 0
                    text: "Nothing running. Imports, session reads, remaps, processing, exports, repairs and calibration solves appear here while they run."
                    color: Theme.textDim
                    font.family: Theme.sansFont
                    font.pixelSize: 11
                    wrapMode: Text.WordWrap
                }
            }
        }

        ListView {
            id: consoleList
            objectName: "consoleList"
            anchors.fill: parent
            anchors.margins: 6
            visible: strip.activeTab === "console"
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: logModel
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AsNeeded
            }
            onCountChanged: if (visible) positionViewAtEnd()
            onVisibleChanged: if (visible) positionViewAtEnd()
            delegate: Text {
                required property string line
                objectName: "consoleLine"
                width: consoleList.width
                text: line
                color: strip.roleColour(CaptureTexts.consoleRole(line))
                font.family: Theme.monoFont
                font.pixelSize: 10
                elide: Text.ElideRight
            }
        }
    }
}
