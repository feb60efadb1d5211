import QtQuick
import Zavrin.Controls

// A section heading of the home screen.
BodyText {
    color: Theme.textDim
    font.pixelSize: Theme.fontSizeM
    font.letterSpacing: 1.5
}
