import QtQuick
import Zavrin.Controls

// The screen for a feature that does not exist yet: a title, "NOT YET IMPLEMENTED" and the
// reason, and no mock-up data.
Item {
    id: root

    property string screenTitle: ""
    property string reason: ""

    Column {
        width: 460
        anchors.centerIn: parent
        spacing: 10

        BodyText {
            width: parent.width
            text: root.screenTitle
            color: Theme.textBright
            font.pixelSize: Theme.fontSizeTitle
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
        }
        Rectangle {
            width: 90
            height: 1
            color: Theme.border
            anchors.horizontalCenter: parent.horizontalCenter
        }
        MonoValue {
            width: parent.width
            text: "NOT YET IMPLEMENTED"
            color: Theme.warn
            font.letterSpacing: 1.5
            horizontalAlignment: Text.AlignHCenter
        }
        BodyText {
            width: parent.width
            text: root.reason
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeXl
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
    }
}
