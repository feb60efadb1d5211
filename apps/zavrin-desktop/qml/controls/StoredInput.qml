import QtQuick

// The box of one stored setting or parameter. It shows `stored`, hands back what the operator
// typed when the edit finishes (Enter, or leaving the box by Tab or a click) and then shows
// `stored` again: what the owner took comes back through `stored`, and what it did not take is
// not left standing, so the box never shows a value that is not in effect. A box that was only
// visited hands nothing back, so its rounded display never overwrites the value it stands for.
//
// A number box (`number`) first reads the typed text as a number within `minimum` to `maximum`
// (a whole one when `integer`); text it cannot read, or a number out of range, is refused: it
// hands nothing back and `refusal` holds the sentence that says why, for the owner to show
// beside the box, until the next finished edit. With `decimals` of 0 or more the box takes only
// a sign, digits and at most that many digits after a point as they are typed; with -1 it takes
// any text, and a number may be written with an exponent ("1e3"). A comma where the point belongs
// is let through to be refused with its sentence: dropped as it is typed, "1,5" would read 15.
FieldInput {
    id: input

    // The value in effect, as the box shows it.
    property string stored: ""
    property bool number: false
    property bool integer: false
    property int decimals: -1
    property real minimum: -Infinity
    property real maximum: Infinity
    // Appended to the range in a refusal ("cm").
    property string unit: ""
    // Why the last finished edit was refused; empty after one that was taken.
    property string refusal: ""
    // The operator typed since `stored` was last shown.
    property bool typed: false

    // A finished edit that the box took, as typed.
    signal textCommitted(string text)
    // The same edit of a number box, read as its number.
    signal numberCommitted(real number)

    readonly property var numberPattern: /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/

    // Reads text as a number: digits with an optional sign, point and exponent; NaN otherwise,
    // and for a whole-number box also when it is not whole or beyond the int range. (Qt 6.4's
    // linter fails on this function with a typed signature.)
    function readNumber(written) {
        const trimmed = written.trim()
        if (!numberPattern.test(trimmed))
            return NaN
        const value = Number(trimmed)
        if (!isFinite(value))
            return NaN
        if (integer && (value !== Math.floor(value) || Math.abs(value) > 2147483647))
            return NaN
        return value
    }

    function boundText(value: real): string {
        return decimals >= 0 ? value.toFixed(decimals) : String(value)
    }

    // Why `written` is not taken, or "" when it is.
    function refusalFor(written: string): string {
        const value = readNumber(written)
        const kind = integer ? "a whole number" : "a number"
        const bounded = isFinite(minimum) && isFinite(maximum)
        const range = bounded ? "from " + boundText(minimum) + " to " + boundText(maximum)
                                + (unit.length > 0 ? " " + unit : "") : ""
        if (isNaN(value)) {
            const what = written.trim().length === 0 ? "An empty box" : "\u201c" + written.trim() + "\u201d"
            const example = integer ? "20 or 1e3" : "0.5 or 1e6"
            return what + " is not " + kind + "; type one " + (bounded ? range : "such as " + example) + "."
        }
        if (value < minimum || value > maximum)
            return written.trim() + " is out of range; type " + kind + " " + range + "."
        return ""
    }

    function show() {
        text = stored
        typed = false
    }

    // Hands back what was typed, if anything; false when it was refused. Called on every
    // finished edit, and by an action that uses the value before it runs.
    function commit(): bool {
        if (!typed)
            return true
        const typedText = text
        refusal = number ? refusalFor(typedText) : ""
        const taken = refusal.length === 0
        // The owner's answer arrives through `stored`, which may not change (an equal value, or
        // one the owner ignores): the box shows what is stored either way.
        show()
        if (taken) {
            textCommitted(typedText)
            if (number)
                numberCommitted(readNumber(typedText))
        }
        return taken
    }

    onStoredChanged: show()
    Component.onCompleted: show()
    onTextEdited: typed = true
    onEditingFinished: commit()

    validator: RegularExpressionValidator {
        // A refused shape is refused as it is typed; every text it lets through is acceptable,
        // so that every finished edit reaches `commit` (Qt reports none for a text that is not).
        regularExpression: input.number && input.decimals >= 0
                           ? new RegExp("^[-+]?[0-9]*" + (input.decimals > 0 ? "([.,][0-9]{0," + input.decimals + "})?" : "") + "$")
                           : /.*/
    }
}
