import QtQuick
import Zavrin.Controls
import "CalibrationTexts.js" as Texts

// One number of a tape measurement or a threshold: a short label and a box. It reports a number
// only when editing finishes (Enter, or leaving the box) with text the validator accepts, and
// only when the operator changed the text: a half-typed number is not a measurement, and a box
// that was merely visited must not write its rounded display back over the stored value. Text is
// shown and read with a point as the decimal separator whatever the locale.
Row {
    id: numberRow

    property string label: ""
    property real value: 0
    property real minimum: -500
    property real maximum: 500
    // A length follows the screen's unit: two decimals in inches, one otherwise. A number that is
    // no length (an edge threshold) sets its decimals itself.
    property string unit: "cm"
    property int decimals: Texts.decimalsFor(unit)
    // An extrinsic solve runs: the box takes no input.
    property bool busy: false
    readonly property alias input: numberInput
    readonly property alias box: box

    signal committed(real number)

    spacing: 6

    function show() {
        numberInput.text = Texts.formatNumber(value, decimals)
        numberInput.edited = false
    }

    onValueChanged: show()
    onDecimalsChanged: show()
    Component.onCompleted: show()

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
        border.color: numberInput.activeFocus ? Theme.accent : Theme.border

        FieldInput {
            id: numberInput

            // The operator typed since the value was last shown.
            property bool edited: false

            objectName: "numberInput"
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            verticalAlignment: TextInput.AlignVCenter
            clip: true
            selectByMouse: true
            font.family: Theme.monoFont
            font.pixelSize: Theme.fontSizeL
            color: numberRow.busy ? Theme.textDim : Theme.textPrimary
            selectionColor: Theme.accentSelectedBorder
            enabled: !numberRow.busy
            // A sign, digits and at most `decimals` after a point, in every locale: a locale's
            // number validator would take a comma for a decimal point in one and drop it as a
            // group separator in another. The range is checked on commit.
            validator: RegularExpressionValidator {
                regularExpression: new RegExp("^[-+]?[0-9]*(\\.[0-9]{0," + numberRow.decimals + "})?$")
            }
            onTextEdited: edited = true
            onEditingFinished: {
                if (!edited)
                    return
                edited = false
                const number = Texts.parseNumber(text)
                if (isFinite(number) && number >= numberRow.minimum && number <= numberRow.maximum)
                    numberRow.committed(number)
            }
        }
    }
}
