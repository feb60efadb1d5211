pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Controls

// The four capture-profile cards in one row. The selection is the capture bridge's alone; a
// click asks it to take the card's profile, which it refuses while a capture runs.
Grid {
    id: grid

    required property CaptureSessionBridge captureSession
    required property var profiles
    readonly property alias cards: cards

    columns: 4
    spacing: 12

    Repeater {
        id: cards
        model: grid.profiles

        Rectangle {
            id: card

            required property var modelData
            required property int index
            readonly property bool selected: grid.captureSession.captureProfile === card.modelData.key
            // Asked once: the summary depends on the key alone.
            property string summary: ""

            objectName: "profileCard_" + card.modelData.key
            width: (grid.width - 36) / 4
            height: 176
            color: card.selected ? Theme.accentSelectedBg : Theme.bgPanel
            border.width: 1
            border.color: card.selected ? Theme.accentSelectedBorder
                                        : (cardArea.containsMouse ? Theme.borderLight : Theme.border)
            Component.onCompleted: card.summary = grid.captureSession.profileSummary(card.modelData.key)

            Column {
                anchors.fill: parent
                anchors.margins: 14
                spacing: 9

                Item {
                    width: parent.width
                    height: nameText.implicitHeight

                    BodyText {
                        id: nameText
                        objectName: "nameText"
                        text: card.modelData.name
                        color: Theme.textBright
                        font.pixelSize: Theme.fontSizeCardTitle
                        font.weight: Font.DemiBold
                    }
                    Rectangle {
                        objectName: "selectionDot"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 7
                        height: 7
                        radius: 3.5
                        color: Theme.accent
                        visible: card.selected
                    }
                }
                BodyText {
                    objectName: "descText"
                    width: parent.width
                    text: card.modelData.desc
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeXl
                    wrapMode: Text.WordWrap
                }
                MonoValue {
                    objectName: "summaryText"
                    width: parent.width
                    text: card.summary
                    color: Theme.textDim
                    font.pixelSize: Theme.fontSizeM
                    wrapMode: Text.WordWrap
                }
            }
            MouseArea {
                id: cardArea
                objectName: "cardArea"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: grid.captureSession.captureProfile = card.modelData.key
            }
        }
    }
}
