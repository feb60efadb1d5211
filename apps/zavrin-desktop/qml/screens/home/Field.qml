import QtQuick
import Zavrin.Controls

// A one-line entry box. Every Return or Enter is passed on as accepted(), also for empty text:
// the owner decides what an empty entry means. finished() follows every end of an edit, Enter or
// leaving the box by Tab or a click, for an owner that keeps what was typed either way.
Rectangle {
    id: field

    property alias text: input.text
    property string placeholder: ""
    readonly property alias input: input

    signal accepted()
    signal finished()

    // Focus with the whole text selected, so the first key typed replaces it.
    function focusInput() {
        input.forceActiveFocus()
        input.selectAll()
    }

    implicitWidth: 260
    implicitHeight: 26
    color: Theme.bgInput
    border.width: 1
    border.color: input.activeFocus ? Theme.accent : Theme.border

    FieldInput {
        id: input
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        verticalAlignment: TextInput.AlignVCenter
        color: Theme.textPrimary
        font.family: Theme.sansFont
        font.pixelSize: Theme.fontSizeXl
        clip: true
        selectByMouse: true
        onAccepted: field.accepted()
        onEditingFinished: field.finished()
    }
    BodyText {
        objectName: "placeholder"
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        text: field.placeholder
        color: Theme.textOff
        font.pixelSize: Theme.fontSizeXl
        visible: input.text.length === 0 && !input.activeFocus
    }
}
