import QtQuick
import Zavrin.Controls

// A small flat button of the editor that acts, or shows a choice in force as selected.
Rectangle {
    id: chip
    property string label: ""
    property bool selected: false
    property bool available: true
    readonly property alias hovered: chipArea.containsMouse
    signal clicked()

    width: chipLabel.implicitWidth + 18
    height: 22
    border.width: 1
    color: selected ? Theme.accentSelectedBg : (chipArea.containsMouse && available ? Theme.bgHover
                                                                                      : Theme.bgInput)
    border.color: selected ? Theme.accentSelectedBorder : Theme.borderLight
    opacity: available ? 1.0 : 0.4
    BodyText {
        id: chipLabel
        anchors.centerIn: parent
        text: chip.label
        color: chip.selected ? Theme.accent : Theme.textSecondary
    }
    MouseArea {
        id: chipArea
        anchors.fill: parent
        hoverEnabled: true
        enabled: chip.available
        cursorShape: Qt.PointingHandCursor
        onClicked: chip.clicked()
    }
}
