pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Controls
import "CalibrationTexts.js" as Texts

// The Sequoia mount: which way the multispectral camera faces and where its green lens sits,
// off a tape measure, saved into the rig calibration through the bridge. Until the operator
// touches them the facing and the three coordinates follow the stored mount; a value the operator
// set stays the operator's for as long as the screen lives.
Column {
    id: sequoiaPage

    required property CaptureSessionBridge session
    property bool busy: false

    property string facing: session.sequoiaMounted ? session.sequoiaMountFacing : "forward"
    readonly property real toMetres: Texts.metresPerUnit(session.calibrationOffsetUnit)
    property real mountX: session.sequoiaMountOffset.x / toMetres
    property real mountY: session.sequoiaMountOffset.y / toMetres
    property real mountZ: session.sequoiaMountOffset.z / toMetres
    // The bridge's answer to the last save: empty when it was saved.
    property string message: ""

    spacing: 14

    Rectangle {
        objectName: "sequoiaState"
        width: sequoiaPage.width
        height: mountState.implicitHeight + 20
        color: sequoiaPage.session.sequoiaMounted ? Theme.bgNote : Theme.warnBg
        border.width: 1
        border.color: sequoiaPage.session.sequoiaMounted ? Theme.border : Theme.warnBorder

        BodyText {
            id: mountState
            objectName: "mountState"
            x: 12
            y: 10
            width: parent.width - 24
            wrapMode: Text.Wrap
            text: sequoiaPage.session.sequoiaMounted
                  ? "In effect: " + sequoiaPage.session.sequoiaMountText
                  : "Not described. Recordings keep their Sequoia stills, but processing cannot place the bands "
                    + "until this is saved."
            color: sequoiaPage.session.sequoiaMounted ? Theme.textPrimary : Theme.warnText
            font.pixelSize: Theme.fontSizeXl
        }
    }

    StepHeading { text: "1 \u2014 WHICH WAY IT FACES" }

    Row {
        spacing: 5

        Repeater {
            model: sequoiaPage.session.calibrationMountPresets

            Rectangle {
                id: facingBox
                required property string modelData
                readonly property bool active: sequoiaPage.facing === facingBox.modelData
                objectName: "sequoiaFacing_" + modelData
                width: facingLabel.implicitWidth + 18
                height: 24
                color: active ? Theme.accentSelectedBg : Theme.bgInput
                border.width: 1
                border.color: active ? Theme.accentSelectedBorder : Theme.border

                MonoValue {
                    id: facingLabel
                    anchors.centerIn: parent
                    text: facingBox.modelData
                    color: facingBox.active ? Theme.accent : Theme.textPrimary
                    font.pixelSize: Theme.fontSizeL
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: sequoiaPage.facing = facingBox.modelData
                }
            }
        }
    }

    StepHeading { text: "2 \u2014 WHERE ITS LENS IS" }

    Row {
        spacing: 10

        NumberField {
            id: sequoiaX
            objectName: "sequoiaX"
            label: "x"
            value: sequoiaPage.mountX
            unit: sequoiaPage.session.calibrationOffsetUnit
            busy: sequoiaPage.busy
            onCommitted: number => sequoiaPage.mountX = number
        }
        NumberField {
            id: sequoiaY
            objectName: "sequoiaY"
            label: "y"
            value: sequoiaPage.mountY
            unit: sequoiaPage.session.calibrationOffsetUnit
            busy: sequoiaPage.busy
            onCommitted: number => sequoiaPage.mountY = number
        }
        NumberField {
            id: sequoiaZ
            objectName: "sequoiaZ"
            label: "z"
            value: sequoiaPage.mountZ
            unit: sequoiaPage.session.calibrationOffsetUnit
            busy: sequoiaPage.busy
            onCommitted: number => sequoiaPage.mountZ = number
        }
        UnitToggle {
            objectName: "sequoiaUnit"
            anchors.verticalCenter: parent.verticalCenter
            session: sequoiaPage.session
            busy: sequoiaPage.busy
        }
    }

    RefusalLine {
        objectName: "sequoiaRefusal"
        width: sequoiaPage.width
        fields: [sequoiaX, sequoiaY, sequoiaZ]
    }

    BodyText {
        width: sequoiaPage.width
        wrapMode: Text.Wrap
        text: "From the centre of the LiDAR's front window to the centre of the Sequoia's green lens (the reference "
              + "band; the other three follow it through the rotations the camera's factory calibration writes into "
              + "each image), in the LiDAR's axes: x forward, y left, z up."
        color: Theme.textDim
    }

    Row {
        spacing: 8

        ActionButton {
            objectName: "saveSequoiaMount"
            text: "Save mount"
            accent: true
            onClicked: sequoiaPage.message = sequoiaPage.session.setSequoiaMount(
                           sequoiaPage.facing, sequoiaPage.mountX * sequoiaPage.toMetres,
                           sequoiaPage.mountY * sequoiaPage.toMetres, sequoiaPage.mountZ * sequoiaPage.toMetres)
        }
        ActionButton {
            objectName: "clearSequoiaMount"
            text: "Clear"
            enabled: sequoiaPage.session.sequoiaMounted
            onClicked: sequoiaPage.session.clearSequoiaMount()
        }
    }

    BodyText {
        objectName: "sequoiaMessage"
        width: sequoiaPage.width
        wrapMode: Text.Wrap
        visible: sequoiaPage.message.length > 0
        text: sequoiaPage.message
        color: Theme.warnText
    }

    BodyText {
        width: sequoiaPage.width
        wrapMode: Text.Wrap
        text: "A tape measurement puts the bands within a few centimetres on nearby surfaces; the tilt between the "
              + "two sensors is taken from the facing alone. At 10 m, a 0.5 degree tilt error is 9 cm, so mount the "
              + "camera square to the LiDAR."
        color: Theme.textDim
    }
}
