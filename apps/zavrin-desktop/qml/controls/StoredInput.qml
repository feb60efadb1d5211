import QtQuick

// The box of one stored setting or parameter. It shows `stored`, hands back what the operator
// typed when the edit finishes (Enter, or leaving the box by Tab or a click) and then shows
// `stored` again: what the owner took comes back through `stored`, and what it did not take is
// not left standing, so the box never shows a value that is not in effect. A box that was only
// visited hands nothing back, so its rounded display never overwrites the value it stands for.
//
// Every number box (`number`) reads the same texts the same way: digits with an optional sign,
// point and exponent ("1e2" is 100), within `minimum` to `maximum`, a whole number when `integer`
// and with at most `decimals` digits after the point when `decimals` is 0 or more. Nothing is
// dropped as it is typed, so the box never reads a text other than the one on screen ("1e2" as 12,
// "1,5" as 15): a text it cannot read, or a number it does not take, is refused when the edit
// finishes. A refused edit hands nothing back, and `refusal` holds the sentence that says why, for
// the owner to show beside the box, until the box holds a value in effect again (the next
// finished edit, or a new stored value). When the owner stores another
// number than the one typed (it raised it to its lowest, say), `refusal` says what was stored
// instead, so no value is changed without a word.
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
    // Why the last finished edit was refused, or what was stored in place of the number typed;
    // empty after an edit that was taken as typed.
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

    // More digits after the point than the box keeps: the box would store another number.
    function tooPrecise(value: real): bool {
        return decimals >= 0 && Number(value.toFixed(decimals)) !== value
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
        if (!integer && tooPrecise(value)) {
            const places = decimals === 1 ? "1 decimal" : decimals + " decimals"
            return written.trim() + " has more decimals than this box keeps; type a number with at most "
                    + places + (bounded ? " " + range : "") + "."
        }
        return ""
    }

    // What the owner stored in place of `taken`, said; "" when it stored the number typed.
    function changeNote(written: string, taken: real): string {
        const kept = readNumber(stored)
        if (isNaN(kept) || boundText(kept) === boundText(taken))
            return ""
        return written.trim() + " was stored as " + stored.trim() + ", the nearest value this setting takes."
    }

    function show() {
        text = stored
        typed = false
    }

    // Hands back what was typed, if anything; false when it was refused. Called on every
    // finished edit, and by an action that uses the value before it runs.
    function commit(): bool {
        // Left holding the value in effect: whatever was said about an earlier edit is over.
        if (!typed) {
            refusal = ""
            return true
        }
        const typedText = text
        refusal = number ? refusalFor(typedText) : ""
        const taken = refusal.length === 0
        // The owner's answer arrives through `stored`, which may not change (an equal value, or
        // one the owner ignores): the box shows what is stored either way.
        show()
        if (taken) {
            textCommitted(typedText)
            if (number) {
                const value = readNumber(typedText)
                numberCommitted(value)
                refusal = changeNote(typedText, value)
            }
        }
        return taken
    }

    // A new value in effect, from this box or from elsewhere, ends what was said about the last
    // edit; a note on what the owner stored is set after it.
    onStoredChanged: {
        show()
        refusal = ""
    }
    Component.onCompleted: show()
    onTextEdited: typed = true
    onEditingFinished: commit()
}
