import QtQuick
import Zavrin.Controls

// One button of the replay's transport: a glyph on a small plate; dimmed and deaf while disabled.
Rectangle {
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
