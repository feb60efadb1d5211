import QtQuick
import Zavrin.Controls

// One line of an editor read-out: key at the left, value at the right.
Item {
    id: row
    property string k: ""
    property string v: ""
    property color c: Theme.textPrimary
    readonly property alias keyText: keyText
    readonly property alias valueText: valueText

    width: parent ? parent.width : 0
    height: 22
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.bgPanelHeader }
    BodyText {
        id: keyText
        anchors.verticalCenter: parent.verticalCenter
        text: row.k
        color: Theme.textSecondary
    }
    MonoValue {
        id: valueText
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, row.width * 0.62)
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideMiddle
        text: row.v
        color: row.c
    }
}
