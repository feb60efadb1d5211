import QtQuick

// Text in the interface's monospaced family: values, paths and read-outs, at the read-out size
// unless told.
Text {
    font.family: Theme.monoFont
    font.pixelSize: Theme.fontSizeM
}
