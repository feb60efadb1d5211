import QtQuick
import Zavrin.Controls

// A typed tool parameter: a 22 px field box holding the screen's string for it. What is typed is
// handed back on Return, Enter or loss of focus, and an action that uses the parameter calls
// `commit()` first, so a value typed without Enter is never silently ignored. Text that is not one
// number (a whole one when `integer`, within `minimum` to `maximum`) is refused: the box shows
// the screen's value again, the field says why in `refusal` (under the field, or in the row's
// line when `showHint` is off) and nothing is handed back, so an action that commits first does
// not run.
Column {
    id: field

    // The screen's committed string.
    property string value: ""
    property bool integer: false
    // The range a parameter makes sense in; unbounded unless the tool has one.
    property real minimum: -Infinity
    property real maximum: Infinity
    // A narrow field in a row of fields leaves the hint to one line under the row.
    property bool showHint: true
    readonly property alias input: input
    readonly property alias hint: hint
    readonly property string refusal: input.refusal
    // What is typed now reads as a number (the box's border warns while it does not).
    readonly property bool acceptable: !input.typed || input.refusalFor(input.text).length === 0

    // The typed text, once it is acceptable and differs from `value`.
    signal edited(string text)

    // Hands back what is typed now; false when it is refused.
    function commit(): bool {
        return input.commit()
    }

    spacing: 2

    Rectangle {
        width: field.width
        height: 22
        color: Theme.bgInput
        border.width: 1
        border.color: field.acceptable && field.refusal.length === 0 ? Theme.borderLight : Theme.warn

        StoredInput {
            id: input
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            color: Theme.textPrimary
            font.family: Theme.monoFont
            font.pixelSize: Theme.fontSizeM
            stored: field.value
            number: true
            integer: field.integer
            minimum: field.minimum
            maximum: field.maximum
            onTextCommitted: typedText => {
                if (typedText !== field.value)
                    field.edited(typedText)
            }
        }
    }

    RefusalLine {
        id: hint
        visible: field.showHint && field.refusal.length > 0
        width: field.width
        fields: [input]
    }
}
