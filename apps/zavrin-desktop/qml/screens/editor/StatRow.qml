import QtQuick
import Zavrin.Controls

// One line of an editor read-out: key at the left, value at the right. A value too long for the
// room beside its key moves under the key and wraps there, so it is always read whole.
Item {
    id: row
    property string k: ""
    property string v: ""
    property color c: Theme.textPrimary
    readonly property alias keyText: keyText
    readonly property alias valueText: valueText
    readonly property bool stacked: valueMeasure.advanceWidth > width - keyText.implicitWidth - 10

    width: parent ? parent.width : 0
    height: stacked ? keyText.implicitHeight + valueText.implicitHeight + 8 : 22
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.bgPanelHeader }
    TextMetrics {
        id: valueMeasure
        font: valueText.font
        text: row.v
    }
    BodyText {
        id: keyText
        y: row.stacked ? 4 : (row.height - implicitHeight) / 2
        text: row.k
        color: Theme.textSecondary
    }
    MonoValue {
        id: valueText
        anchors.right: parent.right
        y: row.stacked ? keyText.y + keyText.implicitHeight + 1 : (row.height - implicitHeight) / 2
        width: row.stacked ? row.width : Math.ceil(valueMeasure.advanceWidth) + 1
        horizontalAlignment: row.stacked ? Text.AlignLeft : Text.AlignRight
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        text: row.v
        color: row.c
    }
}
