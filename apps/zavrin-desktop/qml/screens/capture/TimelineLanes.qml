pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zavrin.Controls
import "CaptureTexts.js" as CaptureTexts

// The multi-lane timeline: a name column, a time ruler, one lane per stream drawn from its
// per-second segments (1 flowing, 2 warning, 3 gap), the event marks on the diagnostics lane and
// the playhead.
Item {
    id: lanes

    property var model: []
    property var marks: []
    property real durationSeconds: 1
    property real playhead: 1
    property int diagnosticsIndex: model.length - 1
    property bool scrubbable: false
    // The rows follow the number of lanes, so a new list of the same lanes (the telemetry's, once
    // a second) updates the rows in place instead of making them anew.
    readonly property int laneCount: model.length

    readonly property alias area: area
    readonly property alias names: names

    signal scrubbed(real fraction)

    function markColour(kind: var): color {
        const role = CaptureTexts.markRole(kind)
        return role === "ok" ? Theme.ok : role === "warn" ? Theme.warn : role === "error" ? Theme.error : Theme.accent
    }
    function timeText(seconds: real): string {
        return CaptureTexts.timeText(seconds)
    }

    Rectangle {
        x: 131
        width: 1
        height: lanes.height
        color: Theme.border
    }

    Column {
        id: names
        objectName: "laneNames"
        width: 132
        height: lanes.height
        topPadding: 18

        Repeater {
            model: lanes.laneCount
            delegate: Row {
                id: nameRow
                required property int index
                readonly property var modelData: lanes.model[index] ?? ({})
                width: 132
                height: 24
                leftPadding: 8
                spacing: 6

                Rectangle {
                    width: 6
                    height: 6
                    anchors.verticalCenter: parent.verticalCenter
                    color: nameRow.modelData.color
                }
                Text {
                    width: 70
                    anchors.verticalCenter: parent.verticalCenter
                    text: nameRow.modelData.name
                    color: Theme.textSecondary
                    font.family: Theme.sansFont
                    font.pixelSize: 11
                    elide: Text.ElideRight
                }
                Text {
                    width: 36
                    anchors.verticalCenter: parent.verticalCenter
                    horizontalAlignment: Text.AlignRight
                    text: nameRow.modelData.rate
                    color: Theme.textDisabled
                    font.family: Theme.monoFont
                    font.pixelSize: 9
                }
            }
        }
    }

    Item {
        id: area
        objectName: "laneArea"
        x: 132
        width: lanes.width - 132
        height: lanes.height

        Row {
            id: ruler
            width: area.width
            height: 18

            Repeater {
                model: 9
                delegate: Item {
                    id: cell
                    required property int index
                    width: area.width / 9
                    height: 18

                    Rectangle {
                        width: 1
                        height: 18
                        color: Theme.border
                    }
                    Text {
                        objectName: "rulerLabel" + cell.index
                        x: 4
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 2
                        text: lanes.timeText(lanes.durationSeconds * cell.index / 9)
                        // On a span of a few seconds neighbouring cells round to one second; it
                        // is read once, at the first of them.
                        visible: cell.index === 0
                                 || text !== lanes.timeText(lanes.durationSeconds * (cell.index - 1) / 9)
                        color: Theme.textOff
                        font.family: Theme.monoFont
                        font.pixelSize: 9
                    }
                }
            }
        }
        Rectangle {
            y: 17
            width: area.width
            height: 1
            color: Theme.border
        }

        Column {
            y: 18
            width: area.width

            Repeater {
                model: lanes.laneCount
                delegate: Item {
                    id: laneRow
                    required property int index
                    readonly property var modelData: lanes.model[index] ?? ({segments: []})
                    readonly property bool isDiagnostics: index === lanes.diagnosticsIndex
                    width: area.width
                    height: 24

                    Rectangle {
                        id: track
                        x: 1
                        width: laneRow.width - 2
                        height: 11
                        anchors.verticalCenter: parent.verticalCenter
                        color: Theme.borderPanel

                        Repeater {
                            model: laneRow.modelData.segments
                            delegate: Rectangle {
                                required property var modelData
                                readonly property bool tick: laneRow.isDiagnostics
                                readonly property int level: modelData.l
                                visible: level > 0
                                x: track.width * modelData.x
                                width: Math.max(1, track.width * modelData.w)
                                y: tick ? track.height - 3 : (level >= 2 ? -2 : 0)
                                height: tick ? 3 : (level >= 2 ? track.height + 4 : track.height)
                                color: level === 3 ? Theme.error
                                                   : level === 2 ? (tick ? Theme.textDim : Theme.warn)
                                                                 : Qt.darker(laneRow.modelData.color, 1.6)
                            }
                        }

                        Repeater {
                            model: laneRow.isDiagnostics ? lanes.marks : []
                            delegate: Rectangle {
                                id: mark
                                required property string modelData
                                readonly property var parts: modelData.split("|")
                                readonly property real t: parseFloat(parts[0])
                                objectName: "mark"
                                x: track.width * Math.max(0, Math.min(1, t / Math.max(1, lanes.durationSeconds))) - 1
                                y: -2
                                width: 3
                                height: track.height + 4
                                color: lanes.markColour(parts[1])
                                ToolTip.visible: markArea.containsMouse
                                ToolTip.text: lanes.timeText(t) + "  " + (parts[2] !== undefined ? parts[2] : "")

                                MouseArea {
                                    id: markArea
                                    anchors.fill: parent
                                    anchors.margins: -3
                                    hoverEnabled: true
                                    acceptedButtons: Qt.NoButton
                                }
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            objectName: "playhead"
            x: area.width * Math.max(0, Math.min(1, lanes.playhead))
            width: 1
            height: area.height
            color: Theme.errorBright

            Rectangle {
                x: -4
                width: 9
                height: 7
                color: Theme.errorBright
            }
        }

        MouseArea {
            anchors.fill: parent
            enabled: lanes.scrubbable
            cursorShape: lanes.scrubbable ? Qt.CrossCursor : Qt.ArrowCursor
            onClicked: mouse => lanes.scrubbed(mouse.x / area.width)
        }
    }
}
