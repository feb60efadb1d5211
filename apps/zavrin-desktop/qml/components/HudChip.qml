import QtQuick
import Zavrin.Controls

// A read-out label of the viewport's heads-up display: a key in a dim colour and a value in the
// bright one, in the monospace face on a translucent plate, so it stays legible over any cloud.
// It sizes itself to its texts and takes no pointer input.
Rectangle {
    id: chip

    property string key: ""
    property string value: ""
    property color keyColor: Theme.textSecondary

    readonly property alias keyText: keyText
    readonly property alias valueText: valueText

    implicitWidth: content.implicitWidth + 14
    implicitHeight: 19
    // The plate is the window background made 82 % opaque, the same for every overlay.
    color: Qt.rgba(20 / 255, 22 / 255, 26 / 255, 0.82)
    border.width: 1
    border.color: Theme.border

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 5

        MonoValue {
            id: keyText
            objectName: "chipKey"
            text: chip.key
            color: chip.keyColor
        }
        MonoValue {
            id: valueText
            objectName: "chipValue"
            text: chip.value
            color: Theme.textPrimary
            visible: chip.value.length > 0
        }
    }
}
