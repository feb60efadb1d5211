import QtQuick
import Zavrin.Controls
import "CalibrationTexts.js" as Texts

// One number of a tape measurement or a threshold: a short label and a box. It reports a number
// only when editing finishes (Enter, or leaving the box) with a number the box takes, and only
// when the operator changed the text: a half-typed number is not a measurement, and a box that
// was merely visited must not write its rounded display back over the stored value. A number it
// refuses (out of range, or not a number) is said in `refusal`, which the page shows under the
// row, and the box shows the stored value again. Text is shown and read with a point as the
// decimal separator whatever the locale.
Row {
    id: numberRow

    property string label: ""
    property real value: 0
    property real minimum: -500
    property real maximum: 500
    // A length follows the screen's unit: two decimals in inches, one otherwise. A number that is
    // no length (an edge threshold) sets its decimals itself.
    property string unit: "cm"
    property bool length: true
    property int decimals: Texts.decimalsFor(unit)
    // An extrinsic solve runs: the box takes no input.
    property bool busy: false
    readonly property alias input: numberInput
    readonly property alias box: box
    readonly property string refusal: numberInput.refusal.length > 0 ? label + ": " + numberInput.refusal : ""

    signal committed(real number)

    spacing: 6

    MonoValue {
        objectName: "numberLabel"
        width: 16
        anchors.verticalCenter: parent.verticalCenter
        text: numberRow.label
        color: Theme.textMuted
        font.pixelSize: Theme.fontSizeL
    }

    Rectangle {
        id: box
        width: 82
        height: 24
        color: Theme.bgInput
        border.width: 1
        border.color: numberInput.activeFocus ? Theme.accent : (numberInput.refusal.length > 0 ? Theme.warn : Theme.border)

        StoredInput {
            id: numberInput

            objectName: "numberInput"
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            font.family: Theme.monoFont
            font.pixelSize: Theme.fontSizeL
            color: numberRow.busy ? Theme.textDim : Theme.textPrimary
            selectionColor: Theme.accentSelectedBorder
            enabled: !numberRow.busy
            stored: Texts.formatNumber(numberRow.value, numberRow.decimals)
            number: true
            decimals: numberRow.decimals
            minimum: numberRow.minimum
            maximum: numberRow.maximum
            unit: numberRow.length ? numberRow.unit : ""
            onNumberCommitted: number => numberRow.committed(number)
        }
    }
}
