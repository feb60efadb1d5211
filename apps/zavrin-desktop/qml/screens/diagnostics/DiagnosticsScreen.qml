pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Zavrin.Bridges
import Zavrin.Controls
import "DiagnosticsTexts.js" as DiagnosticsTexts

// The diagnostics page: a severity filter strip with the way to the log folder, the six capture
// counters, and one table of the capture's operator events and the application's log lines,
// newest first. The screen's own state is the chosen severity; the table is a model that takes
// new rows in as they come, so a reader scrolled down into the table keeps their place while a
// capture runs.
Item {
    id: root

    required property CaptureSessionBridge captureSession
    required property AppLog appLog
    required property ProjectBridge project

    property string severity: "ALL"
    readonly property bool hasRecording: captureSession.isCapturing || captureSession.captureComplete
    readonly property var counts: table.counts
    readonly property alias table: table
    readonly property alias list: logList
    // The figures of the counter cards. The capture bridge notifies every pump tick; each figure
    // passes a change on only when its value changed, so a card is made again only then.
    readonly property double packetsRecorded: captureSession.packetsRecorded
    readonly property string elapsedText: captureSession.elapsedText
    readonly property double packetsDropped: captureSession.packetsDropped
    readonly property double lossPercent: captureSession.lossPercent
    readonly property double liveQueueDroppedPackets: captureSession.liveQueueDroppedPackets
    readonly property double mappingDroppedCount: captureSession.mappingDroppedCount
    readonly property double mappingScansRejected: captureSession.mappingScansRejected
    readonly property double mappingScansOk: captureSession.mappingScansOk
    readonly property double loopsClosed: captureSession.loopsClosed
    readonly property double keyframeCount: captureSession.keyframeCount

    function counterCard(index: int): var {
        switch (index) {
        case 0:
            return DiagnosticsTexts.counterCard(0, {hasRecording: root.hasRecording,
                                                    packetsRecorded: root.packetsRecorded,
                                                    elapsedText: root.elapsedText})
        case 1:
            return DiagnosticsTexts.counterCard(1, {packetsDropped: root.packetsDropped,
                                                    lossPercent: root.lossPercent})
        case 2:
            return DiagnosticsTexts.counterCard(2, {liveQueueDroppedPackets: root.liveQueueDroppedPackets})
        case 3:
            return DiagnosticsTexts.counterCard(3, {mappingDroppedCount: root.mappingDroppedCount})
        case 4:
            return DiagnosticsTexts.counterCard(4, {mappingScansRejected: root.mappingScansRejected,
                                                    mappingScansOk: root.mappingScansOk})
        default:
            return DiagnosticsTexts.counterCard(5, {loopsClosed: root.loopsClosed,
                                                    keyframeCount: root.keyframeCount})
        }
    }

    function themeColour(role: string): color {
        switch (role) {
        case "error": return Theme.error
        case "warn": return Theme.warn
        case "ok": return Theme.ok
        case "accent": return Theme.accent
        case "textDim": return Theme.textDim
        case "textSecondary": return Theme.textSecondary
        default: return Theme.textPrimary
        }
    }

    function levelColour(level: string): color {
        return themeColour(DiagnosticsTexts.levelRole(level))
    }

    DiagnosticsTable {
        id: table
        captureSession: root.captureSession
        appLog: root.appLog
        severity: root.severity
    }

    Column {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            id: severityStrip
            objectName: "severityStrip"
            width: root.width
            height: 33
            color: Theme.bgToolbar

            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.border
            }

            Row {
                id: chips
                objectName: "chips"
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 7

                Repeater {
                    model: [
                        {label: "ALL", dot: "textSecondary"},
                        {label: "ERROR", dot: "error"},
                        {label: "WARN", dot: "warn"},
                        {label: "INFO", dot: "accent"},
                        {label: "DEBUG", dot: "textDim"}
                    ]

                    Rectangle {
                        id: chip

                        required property var modelData
                        readonly property bool active: root.severity === chip.modelData.label

                        objectName: "chip_" + chip.modelData.label
                        anchors.verticalCenter: parent.verticalCenter
                        width: chipRow.implicitWidth + 16
                        height: 20
                        color: chip.active ? Theme.bgSelected : Theme.bgInput
                        border.width: 1
                        border.color: chip.active ? Theme.accent : Theme.borderLight

                        Row {
                            id: chipRow
                            anchors.centerIn: parent
                            spacing: 5

                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 6
                                height: 6
                                color: root.themeColour(chip.modelData.dot)
                            }
                            MonoValue {
                                objectName: "chipLabel"
                                text: chip.modelData.label
                                color: chip.active ? Theme.accentBtnFg : Theme.textSecondary
                            }
                            MonoValue {
                                objectName: "chipCount"
                                text: DiagnosticsTexts.chipCount(root.counts, chip.modelData.label)
                                color: Theme.textDim
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.severity = chip.modelData.label
                        }
                    }
                }
            }

            // When no file manager took the log folder, the caption says so and names the
            // folder; between the chips and the link, cut in the middle with the whole sentence
            // in its tool tip.
            MonoValue {
                id: caption
                readonly property string problem: root.project.fileManagerProblem
                objectName: "caption"
                anchors.right: logLink.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, logLink.x - 12 - (chips.x + chips.width + 12))
                elide: Text.ElideMiddle
                text: problem !== "" ? problem : "session events + application log \u00b7 last 200 / 1000"
                color: problem !== "" ? Theme.warn : Theme.textDim

                HoverHandler {
                    id: captionHover
                }
                ToolTip.visible: captionHover.hovered && caption.truncated
                ToolTip.text: caption.text
            }

            MonoValue {
                id: logLink
                objectName: "logLink"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: "open log folder"
                color: logLinkArea.containsMouse ? Theme.accent : Theme.textMuted
                font.underline: logLinkArea.containsMouse

                MouseArea {
                    id: logLinkArea
                    objectName: "logLinkArea"
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.project.showInExplorer(root.appLog.logFilePath)
                }
            }
        }

        Rectangle {
            objectName: "counterBand"
            width: root.width
            height: 64
            color: Theme.border

            Row {
                spacing: 1

                Repeater {
                    model: 6

                    Rectangle {
                        id: card

                        required property int index
                        readonly property var record: root.counterCard(card.index)

                        objectName: "card" + card.index
                        width: (root.width - 5) / 6
                        height: 64
                        color: Theme.bgPanel

                        Column {
                            x: 11
                            y: 9
                            spacing: 2

                            BodyText {
                                objectName: "cardTitle"
                                text: card.record.k
                                font.pixelSize: Theme.fontSizeM
                                font.letterSpacing: 0.6
                                color: Theme.textDim
                            }
                            MonoValue {
                                objectName: "cardValue"
                                text: card.record.v
                                font.pixelSize: Theme.fontSizeCounter
                                font.weight: Font.Medium
                                color: root.themeColour(card.record.c)
                            }
                            BodyText {
                                objectName: "cardSub"
                                text: card.record.sub
                                font.pixelSize: Theme.fontSizeM
                                color: Theme.textOff
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            objectName: "tableHeader"
            width: root.width
            height: 24
            color: Theme.bgPanelHeader

            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.border
            }

            Row {
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10

                Repeater {
                    model: [{label: "HOST TIME", w: 92}, {label: "LEVEL", w: 62}, {label: "MODULE", w: 104},
                        {label: "EVENT", w: -1}]

                    MonoValue {
                        required property var modelData

                        objectName: "header_" + modelData.label
                        width: modelData.w > 0 ? modelData.w : implicitWidth
                        text: modelData.label
                        font.pixelSize: Theme.fontSizeS
                        font.letterSpacing: 0.6
                        color: Theme.textMuted
                    }
                }
            }
        }

        ListView {
            id: logList
            objectName: "logList"
            width: root.width
            height: root.height - 33 - 64 - 24
            clip: true
            model: table
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AsNeeded
            }

            delegate: Rectangle {
                id: logRow

                required property string t
                required property string level
                required property string module
                required property string text

                objectName: "logRow"
                width: ListView.view.width
                height: Math.max(21, eventText.implicitHeight + 6)
                color: rowArea.containsMouse ? Theme.bgInput : "transparent"

                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: Theme.borderLogRow
                }
                MouseArea {
                    id: rowArea
                    objectName: "rowArea"
                    anchors.fill: parent
                    hoverEnabled: true
                }
                Row {
                    x: 12
                    y: 3
                    spacing: 10

                    MonoValue {
                        objectName: "timeText"
                        width: 92
                        text: logRow.t
                        color: Theme.textOff
                    }
                    MonoValue {
                        objectName: "levelText"
                        width: 62
                        text: logRow.level
                        font.weight: Font.DemiBold
                        color: root.levelColour(logRow.level)
                    }
                    MonoValue {
                        objectName: "moduleText"
                        width: 104
                        text: logRow.module
                        color: Theme.textMuted
                    }
                    MonoValue {
                        id: eventText
                        objectName: "eventText"
                        width: root.width - 310
                        text: logRow.text
                        wrapMode: Text.Wrap
                        color: Theme.textLogMessage
                    }
                }
            }

            MonoValue {
                objectName: "emptyText"
                x: 12
                y: 10
                visible: logList.count === 0
                text: DiagnosticsTexts.emptyText(root.severity)
                color: Theme.textDim
            }
        }
    }
}
