import QtQuick
import Zavrin.Controls

// The header bar of each section of the replay's side column.
Rectangle {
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
