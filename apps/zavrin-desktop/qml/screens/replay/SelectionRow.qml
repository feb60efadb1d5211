import QtQuick
import Zavrin.Controls

// A label and its value side by side, the rows of the replay's SELECTION section; a value that
// wraps makes the row taller.
Row {
    id: selectionRow
    property string k: ""
    property string v: ""
    property color vColor: Theme.textPrimary
    width: parent ? parent.width : 278
    height: Math.max(22, valueText.implicitHeight - valueText.topPadding + 6)
    spacing: 8

    BodyText {
        objectName: "selectionLabel"
        width: 104
        topPadding: 4
        text: selectionRow.k
        color: Theme.textMuted
        wrapMode: Text.NoWrap
        elide: Text.ElideNone
    }
    MonoValue {
        id: valueText
        objectName: "selectionValue"
        width: selectionRow.width - 112
        topPadding: 5
        text: selectionRow.v
        color: selectionRow.vColor
        wrapMode: Text.Wrap
    }
}
