pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Controls

// The screen's one length unit: a box per unit the bridge offers. Every toggle on the screen
// writes the same bridge value, so the camera offset, the antenna lever arm and the Sequoia lens
// are always shown and typed in one unit; switching moves no measurement.
Row {
    id: toggle

    required property CaptureSessionBridge session
    property bool busy: false

    spacing: 4

    Repeater {
        model: toggle.session.calibrationOffsetUnits

        Rectangle {
            id: unitBox

            required property string modelData
            readonly property bool selected: unitBox.modelData === toggle.session.calibrationOffsetUnit

            objectName: "unit_" + modelData
            width: 34
            height: 24
            color: selected ? Theme.accentSelectedBg : Theme.bgInput
            border.width: 1
            border.color: selected ? Theme.accentSelectedBorder : Theme.border

            MonoValue {
                anchors.centerIn: parent
                text: unitBox.modelData
                color: unitBox.selected ? Theme.accent : Theme.textPrimary
                font.pixelSize: Theme.fontSizeL
            }
            MouseArea {
                anchors.fill: parent
                enabled: !toggle.busy
                onClicked: toggle.session.calibrationOffsetUnit = unitBox.modelData
            }
        }
    }
}
