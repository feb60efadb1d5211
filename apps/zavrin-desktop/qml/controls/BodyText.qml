import QtQuick

// Text in the interface's sans family: labels, menu texts and notes, at the body size of the
// theme's type scale unless told. (Named apart from the Label of Qt Quick Controls, which files
// that import both modules would otherwise find twice.)
Text {
    font.family: Theme.sansFont
    font.pixelSize: Theme.fontSizeL
}
