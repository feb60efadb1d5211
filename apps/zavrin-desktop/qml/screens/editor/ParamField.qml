import QtQuick
import Zavrin.Controls
import "EditorTexts.js" as EditorTexts

// A typed tool parameter: a 22 px field box holding the screen's string for it. What is typed is
// handed back on Return, Enter or loss of focus, and an action that uses the parameter calls
// `commit()` first, so a value typed without Enter is never silently ignored. Text that is not one
// whole number (an integer when `integer`) is refused: the field keeps it for correcting, shows
// the hint and hands nothing back.
Column {
    id: field

    // The screen's committed string.
    property string value: ""
    property bool integer: false
    // A narrow field in a row of fields leaves the hint to one line under the row.
    property bool showHint: true
    readonly property alias input: input
    readonly property alias hint: hint
    readonly property bool acceptable: !isNaN(integer ? EditorTexts.parseCount(input.text)
                                                      : EditorTexts.parseNumber(input.text))

    // The typed text, once it is acceptable and differs from `value`.
    signal edited(string text)

    // Hands back what is typed now; false when it is refused.
    function commit(): bool {
        if (!acceptable)
            return false
        if (input.text !== value)
            edited(input.text)
        return true
    }

    spacing: 2

    Rectangle {
        width: field.width
        height: 22
        color: Theme.bgInput
        border.width: 1
        border.color: field.acceptable ? Theme.borderLight : Theme.warn

        FieldInput {
            id: input
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            clip: true
            color: Theme.textPrimary
            font.family: Theme.monoFont
            font.pixelSize: Theme.fontSizeM
            selectByMouse: true
            text: field.value
            // Also emitted when the input loses the focus.
            onEditingFinished: field.commit()
        }
    }

    BodyText {
        id: hint
        visible: field.showHint && !field.acceptable
        width: field.width
        wrapMode: Text.Wrap
        font.pixelSize: Theme.fontSizeM
        color: Theme.warn
        text: field.integer ? "Type a whole number, for example 20 or 1e3." : "Type a number, for example 0.5 or 1e6."
    }
}
