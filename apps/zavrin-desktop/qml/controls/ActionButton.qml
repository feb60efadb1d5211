import QtQuick

// The plain push button of the screens; `accent` marks the one primary action of a group and
// `danger` a destructive one. A disabled button stays in place, dimmed, and ignores the mouse.
// A button of a form the operator fills in by keyboard (`tabStop`) is in the window's Tab chain:
// it shows that it has the keyboard by its accent border, and Space, Return or Enter press it.
Rectangle {
    id: button

    property string text: ""
    property bool accent: false
    property bool danger: false
    property bool tabStop: false
    readonly property alias hovered: area.containsMouse

    signal clicked()

    implicitWidth: Math.max(72, label.implicitWidth + 24)
    implicitHeight: 26
    color: accent ? Theme.accentBtnBg : Theme.bgInput
    border.width: 1
    border.color: activeFocus ? (accent ? Theme.textBright : Theme.accent)
                              : accent ? Theme.accentBtnBg
                                       : (area.containsMouse && enabled ? Theme.borderLight : Theme.border)
    opacity: enabled ? 1.0 : 0.45
    activeFocusOnTab: tabStop

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            event.accepted = true
            button.clicked()
        }
    }

    BodyText {
        id: label
        anchors.centerIn: parent
        text: button.text
        font.pixelSize: Theme.fontSizeXl
        color: button.accent ? Theme.accentBtnFg : (button.danger ? Theme.error : Theme.textPrimary)
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
