pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Controls
import "CalibrationTexts.js" as Texts

// The GNSS antenna lever arm: where the antenna's phase centre sits relative to the LiDAR, off a
// tape measure, and which point the tape was laid from. Every choice and committed number goes
// straight to the bridge, which answers with how the arm is used, whether it matters against the
// current fix and a warning while it is still zero.
Column {
    id: page

    required property CaptureSessionBridge session
    property bool busy: false

    spacing: 14

    Rectangle {
        objectName: "leverArmBox"
        width: page.width
        height: antennaColumn.height + 22
        color: Theme.bgNote
        border.width: 1
        border.color: Theme.border

        Column {
            id: antennaColumn
            x: 12
            y: 11
            width: parent.width - 24
            spacing: 7

            MonoValue {
                text: "GNSS ANTENNA LEVER ARM"
                color: Theme.textDim
                font.letterSpacing: 1.5
            }
            BodyText {
                width: antennaColumn.width
                wrapMode: Text.Wrap
                text: "Where the antenna's phase centre sits relative to the LiDAR. Measured with a tape, not solved: "
                      + "three numbers off the rig beat anything this app could estimate from a metre-class fix. Get it "
                      + "wrong and every georeferenced coordinate carries that error, constant and invisible \u2014 the "
                      + "residual stays small either way."
                color: Theme.textPrimary
                font.pixelSize: Theme.fontSizeXl
            }
            Row {
                spacing: 6

                MonoValue {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Measured from"
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeL
                }
                Repeater {
                    model: [{ key: "lidar", label: "LiDAR front window" }, { key: "imu", label: "Sensor origin (IMU)" }]

                    Rectangle {
                        id: referenceBox
                        required property var modelData
                        readonly property bool active: page.session.gnssLeverArmReference === referenceBox.modelData.key
                        objectName: "reference_" + modelData.key
                        width: referenceLabel.implicitWidth + 18
                        height: 24
                        color: active || referenceArea.containsMouse ? Theme.bgHover : Theme.bgInput
                        border.width: 1
                        border.color: active ? Theme.accent : Theme.border

                        MonoValue {
                            id: referenceLabel
                            anchors.centerIn: parent
                            text: referenceBox.modelData.label
                            color: referenceBox.active ? Theme.accent : Theme.textPrimary
                            font.pixelSize: Theme.fontSizeL
                        }
                        MouseArea {
                            id: referenceArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: page.session.gnssLeverArmReference = referenceBox.modelData.key
                        }
                    }
                }
            }
            BodyText {
                objectName: "leverArmAxes"
                width: antennaColumn.width
                wrapMode: Text.Wrap
                visible: page.session.gnssLeverArmReference === "lidar"
                text: "x forward (out of the window), y to its left, z up \u2014 the same axes and unit as the camera "
                      + "offset. The app puts it through this rig's LiDAR-to-IMU transform, the same one the camera "
                      + "extrinsic goes through."
                color: Theme.textDim
            }
            Row {
                id: armRow

                readonly property real toMetres: Texts.metresPerUnit(page.session.calibrationOffsetUnit)

                spacing: 8

                NumberField {
                    id: leverArmX
                    objectName: "leverArmX"
                    label: "x"
                    value: page.session.gnssLeverArmX / armRow.toMetres
                    unit: page.session.calibrationOffsetUnit
                    busy: page.busy
                    onCommitted: number => page.session.gnssLeverArmX = number * armRow.toMetres
                }
                NumberField {
                    id: leverArmY
                    objectName: "leverArmY"
                    label: "y"
                    value: page.session.gnssLeverArmY / armRow.toMetres
                    unit: page.session.calibrationOffsetUnit
                    busy: page.busy
                    onCommitted: number => page.session.gnssLeverArmY = number * armRow.toMetres
                }
                NumberField {
                    id: leverArmZ
                    objectName: "leverArmZ"
                    label: "z"
                    value: page.session.gnssLeverArmZ / armRow.toMetres
                    unit: page.session.calibrationOffsetUnit
                    busy: page.busy
                    onCommitted: number => page.session.gnssLeverArmZ = number * armRow.toMetres
                }
                UnitToggle {
                    objectName: "leverArmUnit"
                    anchors.verticalCenter: parent.verticalCenter
                    session: page.session
                    busy: page.busy
                }
            }
            RefusalLine {
                objectName: "leverArmRefusal"
                width: antennaColumn.width
                fields: [leverArmX, leverArmY, leverArmZ]
            }
            MonoValue {
                objectName: "leverArmResolved"
                width: antennaColumn.width
                wrapMode: Text.Wrap
                text: page.session.gnssLeverArmResolvedText
                color: Theme.textSecondary
            }
            BodyText {
                objectName: "leverArmSignificance"
                width: antennaColumn.width
                wrapMode: Text.Wrap
                visible: text.length > 0
                text: page.session.gnssLeverArmSignificance
                color: Theme.textDim
            }
            BodyText {
                objectName: "leverArmWarning"
                width: antennaColumn.width
                wrapMode: Text.Wrap
                visible: text.length > 0
                text: page.session.gnssLeverArmWarning
                color: Theme.warn
            }
        }
    }
}
