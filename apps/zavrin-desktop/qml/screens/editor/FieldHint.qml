import QtQuick
import Zavrin.Controls

// One hint under a row of narrow parameter fields: the first refused field's.
BodyText {
    property var fields: []
    readonly property var refused: fields.filter(f => !f.acceptable)
    visible: refused.length > 0
    width: parent ? parent.width : 0
    wrapMode: Text.Wrap
    font.pixelSize: Theme.fontSizeM
    color: Theme.warn
    text: refused.length > 0 ? refused[0].hint.text : ""
}
