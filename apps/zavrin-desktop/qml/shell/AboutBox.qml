import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Zavrin.Controls

// The About box: brand mark, motto, version and what the program does; closed by its button or
// by Escape.
Popup {
    id: aboutPopup

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 340
    modal: true
    focus: true
    background: Rectangle {
        color: Theme.bgPanelHeader
        border.width: 1
        border.color: Theme.borderLight
    }

    contentItem: Column {
        padding: 16
        spacing: 8

        Image {
            width: 280
            height: 74
            source: "qrc:/icon/resources/obrelle-horizontal-transparent.png"
            sourceSize.width: 500
            sourceSize.height: 133
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
        }
        BodyText {
            text: "CAPTURE  ·  MAP  ·  DELIVER"
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeS
            font.letterSpacing: 1.6
        }
        MonoValue {
            text: "Version " + Qt.application.version
            color: Theme.textDim
        }
        BodyText {
            width: aboutPopup.availableWidth - 32
            text: "LiDAR-inertial mapping: a tightly coupled error-state Kalman filter "
                  + "(the FAST-LIO2 formulation) with keyframe loop closure, pose-graph "
                  + "optimisation, GNSS georeferencing and forest inventory."
            color: Theme.textSecondary
            wrapMode: Text.WordWrap
        }
        Rectangle {
            width: 70
            height: 24
            color: Theme.bgInput
            border.width: 1
            border.color: Theme.borderLight

            BodyText {
                anchors.centerIn: parent
                text: "Close"
                color: Theme.textPrimary
            }
            MouseArea {
                objectName: "aboutCloseArea"
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: aboutPopup.close()
            }
        }
    }
}
