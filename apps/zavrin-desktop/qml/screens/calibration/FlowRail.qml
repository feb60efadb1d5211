pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Controls
import "CalibrationTexts.js" as Texts

// The calibration screen's left column: the five rig calibrations with the state of each, a
// click choosing the flow whose page the body shows, and where the rig calibration file lives.
// It stays usable while a solve runs.
Rectangle {
    id: rail

    required property CaptureSessionBridge session
    property int flow: 0
    // The records as text: the bridge announces `changed` ten times a second, and an equal text
    // notifies nothing, so the entries are rebuilt only when a record really changed.
    readonly property string recordsText: JSON.stringify(Texts.flowRecords(session))
    readonly property var records: JSON.parse(recordsText)

    signal flowChosen(int flow)

    width: 250
    color: Theme.bgPanel

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Theme.border
    }

    Column {
        width: rail.width - 1

        BodyText {
            objectName: "railTitle"
            x: 16
            height: 40
            verticalAlignment: Text.AlignVCenter
            text: "RIG CALIBRATION"
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeM
            font.weight: Font.DemiBold
            font.letterSpacing: 0.8
        }

        // A fixed count of entries, each reading its record: a change of state restyles the
        // entries in place instead of making them anew.
        Repeater {
            model: rail.records.length

            Rectangle {
                id: flowItem

                required property int index
                readonly property var modelData: rail.records[flowItem.index]
                readonly property bool active: flowItem.index === rail.flow
                readonly property color tone: modelData.pending ? Theme.warn
                                                                : (modelData.done ? Theme.ok : Theme.border)

                objectName: "calibrationFlow" + index
                width: parent.width
                height: 52
                color: active ? Theme.bgRowHover : (flowArea.containsMouse ? Theme.bgInput : "transparent")

                Rectangle {
                    objectName: "activeMarker"
                    width: 2
                    height: parent.height
                    color: Theme.accent
                    visible: flowItem.active
                }
                Rectangle {
                    id: badge
                    objectName: "badge"
                    x: 16
                    width: 20
                    height: 20
                    radius: 10
                    anchors.verticalCenter: parent.verticalCenter
                    color: "transparent"
                    border.width: 1
                    border.color: flowItem.tone

                    MonoValue {
                        objectName: "badgeText"
                        anchors.centerIn: parent
                        text: Texts.badgeText(flowItem.modelData, flowItem.index)
                        color: flowItem.modelData.pending || flowItem.modelData.done ? flowItem.tone
                                                                                     : Theme.textMuted
                    }
                }
                Column {
                    anchors.left: badge.right
                    anchors.leftMargin: 10
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2

                    BodyText {
                        objectName: "flowTitle"
                        width: parent.width
                        elide: Text.ElideRight
                        text: flowItem.modelData.name
                        color: flowItem.active ? Theme.textBright : Theme.textPrimary
                        font.pixelSize: Theme.fontSizeXl
                    }
                    MonoValue {
                        objectName: "flowSub"
                        width: parent.width
                        elide: Text.ElideRight
                        text: flowItem.modelData.sub
                        color: flowItem.modelData.pending ? Theme.warn : Theme.textDim
                    }
                }
                MouseArea {
                    id: flowArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: rail.flowChosen(flowItem.index)
                }
            }
        }
    }

    MonoValue {
        objectName: "rigFilePath"
        x: 16
        width: rail.width - 32
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        wrapMode: Text.Wrap
        text: rail.session.calibrationFilePath
        color: Theme.textDim
        font.pixelSize: Theme.fontSizeS
    }
}
