import QtQuick

// The line under a row of boxes that says why what was typed into them was refused: the
// `refusal` of each of `fields` that has one, in the row's order. It takes no room while none has.
BodyText {
    property var fields: []
    readonly property var refusals: fields.map(field => field.refusal).filter(text => text.length > 0)

    visible: refusals.length > 0
    width: parent ? parent.width : 0
    wrapMode: Text.Wrap
    font.pixelSize: Theme.fontSizeM
    color: Theme.warn
    text: refusals.join(" ")
}
