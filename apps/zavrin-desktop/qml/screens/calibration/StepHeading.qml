import QtQuick
import Zavrin.Controls

// The caption that opens a numbered step of a flow ("1 — RECORD A STILL CAPTURE").
BodyText {
    color: Theme.textDim
    font.pixelSize: Theme.fontSizeM
    font.letterSpacing: 1
}
