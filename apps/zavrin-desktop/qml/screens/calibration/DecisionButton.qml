import QtQuick
import Zavrin.Controls

// The flat buttons of the time-offset and photometric pages: a fixed-size box with a centred
// mono label. `primary` draws the accent look of "Accept and save"; `active` false dims the
// button to half opacity and leaves it deaf to the mouse.
Rectangle {
    id: button

    property string text: ""
    property bool primary: false
    property bool active: true
    readonly property alias area: area

    signal clicked()

    height: 26
    opacity: active ? 1.0 : 0.5
    color: primary ? (area.containsMouse ? Theme.accent : Theme.accentBtnBg)
                   : (area.containsMouse && active ? Theme.bgHover : Theme.bgInput)
    border.width: 1
    border.color: Theme.border

    MonoValue {
        objectName: "buttonLabel"
        anchors.centerIn: parent
        text: button.text
        color: button.primary ? Theme.accentBtnFg : Theme.textPrimary
        font.pixelSize: Theme.fontSizeL
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.active
        onClicked: button.clicked()
    }
}
