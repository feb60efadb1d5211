import QtQuick
import Zavrin.Controls

// One gate: its name and identifier, the status chip and whether it blocks, its four facts and,
// when something must be done, the required action. Drawn from the record alone.
Rectangle {
    id: card

    // The gate record: name, id, blocking, pass, status, action and checks ({k, v} each).
    required property var gate
    readonly property color gateColor: card.gate.pass ? Theme.ok
                                                           : (card.gate.blocking ? Theme.error : Theme.warn)

    objectName: "gateCard_" + card.gate.id
    height: header.height + checksGrid.height + actionRow.height
    color: Theme.bgPanel
    border.width: 1
    border.color: Theme.border

    Rectangle {
        objectName: "colourBar"
        width: 3
        height: card.height
        color: card.gateColor
    }

    Column {
        id: content
        x: 3
        width: card.width - 3
        spacing: 0

        Item {
            id: header
            objectName: "header"
            width: content.width
            height: 34

            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.borderPanel
            }
            Row {
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10

                BodyText {
                    objectName: "gateName"
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.gate.name
                    color: Theme.textBright
                    font.pixelSize: Theme.fontSizeHeading
                    font.weight: Font.DemiBold
                }
                MonoValue {
                    objectName: "gateId"
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.gate.id
                    color: Theme.textDim
                    font.pixelSize: Theme.fontSizeM
                }
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10

                Rectangle {
                    objectName: "statusChip"
                    anchors.verticalCenter: parent.verticalCenter
                    width: statusText.implicitWidth + 14
                    height: 16
                    color: Qt.darker(card.gateColor, 3.2)

                    MonoValue {
                        id: statusText
                        objectName: "statusText"
                        anchors.centerIn: parent
                        text: card.gate.status
                        color: card.gateColor
                        font.pixelSize: Theme.fontSizeM
                        font.weight: Font.DemiBold
                    }
                }
                BodyText {
                    objectName: "blockingLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.gate.blocking ? "blocking" : "non-blocking"
                    color: Theme.textDim
                    font.pixelSize: Theme.fontSizeM
                }
            }
        }

        Row {
            id: checksGrid
            objectName: "checksGrid"
            width: content.width

            CheckCell {
                objectName: "check_0"
                width: checksGrid.width / 4
                check: card.gate.checks[0]
            }
            CheckCell {
                objectName: "check_1"
                width: checksGrid.width / 4
                check: card.gate.checks[1]
            }
            CheckCell {
                objectName: "check_2"
                width: checksGrid.width / 4
                check: card.gate.checks[2]
            }
            CheckCell {
                objectName: "check_3"
                width: checksGrid.width / 4
                check: card.gate.checks[3]
            }
        }

        Rectangle {
            id: actionRow
            objectName: "actionRow"
            visible: card.gate.action.length > 0
            width: content.width
            height: visible ? actionText.implicitHeight + 14 : 0
            color: Theme.bgNote

            BodyText {
                id: actionText
                objectName: "actionText"
                x: 7
                y: 7
                width: actionRow.width - 14
                text: "Required action  \u00b7  " + card.gate.action
                color: Theme.textSecondary
                font.pixelSize: Theme.fontSizeL
                wrapMode: Text.WordWrap
            }
        }
    }

    // One fact: its key at its natural width over its value on one line, cut with an ellipsis
    // when it is wider than the cell. Every gate has four.
    component CheckCell: Column {
        id: cell

        property var check: ({k: "", v: ""})

        padding: 10
        spacing: 2

        BodyText {
            objectName: "checkKey"
            text: cell.check.k
            color: Theme.textDim
            font.pixelSize: Theme.fontSizeM
        }
        MonoValue {
            objectName: "checkValue"
            width: cell.width - 20
            text: cell.check.v
            color: Theme.textPrimary
            font.pixelSize: Theme.fontSizeL
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
