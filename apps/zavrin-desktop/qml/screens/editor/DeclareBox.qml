import QtQuick
import Zavrin.Controls

// A free-text box of the units declaration: shows the bridge's value and hands back what is
// typed when editing finishes (Return, Enter or leaving the box).
Rectangle {
    id: box
    property string value: ""
    property string placeholder: ""
    // Hands every keystroke back and keeps showing `value`, so clearing it empties the box.
    property bool live: false
    readonly property alias text: boxInput.text
    readonly property alias input: boxInput
    readonly property alias placeholderText: boxPlaceholder
    signal finished()
    signal typed(string text)

    height: 22
    color: Theme.bgInput
    border.width: 1
    border.color: boxInput.activeFocus ? Theme.accent : Theme.borderLight
    FieldInput {
        id: boxInput
        anchors.fill: parent
        anchors.leftMargin: 6
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        color: Theme.textPrimary
        font.family: Theme.monoFont
        font.pixelSize: Theme.fontSizeM
        selectByMouse: true
        text: box.value
        onTextEdited: {
            if (!box.live)
                return
            box.typed(text)
            text = Qt.binding(() => box.value)
        }
        onEditingFinished: {
            box.finished()
            // The bridge stores the trimmed text; show what it holds, also when unchanged.
            text = Qt.binding(() => box.value)
        }
        MonoValue {
            id: boxPlaceholder
            anchors.verticalCenter: parent.verticalCenter
            visible: boxInput.text.length === 0 && !boxInput.activeFocus
            font.pixelSize: Theme.fontSizeM
            color: Theme.textDim
            text: box.placeholder
        }
    }
}
