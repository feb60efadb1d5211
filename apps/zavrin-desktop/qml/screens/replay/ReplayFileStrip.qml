import QtQuick
import QtQuick.Controls.Basic
import Zavrin.Bridges
import Zavrin.Controls

// The replay screen's top strip: which session is open and how it was read, and the ways to open
// or import another. The dialogs are the screen's; the strip only asks for them.
Rectangle {
    id: strip

    required property ReplaySessionBridge replaySession
    required property CaptureSessionBridge captureSession
    // The whole screen's width: a long path takes at most 30 % of it, and the profile line shows
    // only on a wide screen.
    required property real screenWidth

    signal openRequested()
    signal importBagRequested()
    signal importFolderRequested()

    height: 32
    color: Theme.bgToolbar

    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.border }

    Row {
        id: leftGroup
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        MonoValue {
            objectName: "sessionPath"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, strip.screenWidth * 0.3)
            text: strip.replaySession.filePath.length > 0 ? strip.replaySession.filePath : "No session open"
            color: Theme.textSecondary
            elide: Text.ElideMiddle
        }
        Rectangle {
            objectName: "indexedPill"
            anchors.verticalCenter: parent.verticalCenter
            visible: strip.replaySession.loaded && !strip.replaySession.recovered
                     && !strip.replaySession.readInPart
            width: indexedText.implicitWidth + 12
            height: 16
            color: "#22303c"
            MonoValue {
                id: indexedText
                anchors.centerIn: parent
                text: "INDEXED"
                color: Theme.accent
                font.pixelSize: Theme.fontSizeS
            }
        }
        Rectangle {
            objectName: "recoveredPill"
            anchors.verticalCenter: parent.verticalCenter
            visible: strip.replaySession.loaded && strip.replaySession.recovered
            width: recoveredText.implicitWidth + 12
            height: 16
            color: Theme.warnBg
            MonoValue {
                id: recoveredText
                anchors.centerIn: parent
                text: "RECOVERED — READ TO THE LAST CHUNK"
                color: Theme.warn
                font.pixelSize: Theme.fontSizeS
            }
        }
        // A closed file with damage inside it: how much of it could be read. The track below marks
        // where the rest was.
        Rectangle {
            objectName: "readInPartPill"
            anchors.verticalCenter: parent.verticalCenter
            visible: strip.replaySession.loaded && !strip.replaySession.recovered
                     && strip.replaySession.readInPart
            width: readInPartText.implicitWidth + 12
            height: 16
            color: Theme.warnBg
            MonoValue {
                id: readInPartText
                anchors.centerIn: parent
                text: strip.replaySession.readInPartText
                color: Theme.warn
                font.pixelSize: Theme.fontSizeS
            }
        }
        BodyText {
            objectName: "profileLine"
            anchors.verticalCenter: parent.verticalCenter
            visible: strip.replaySession.loaded && strip.screenWidth > 1250
            text: strip.replaySession.captureProfileName + " profile · same stream contract as live capture"
            color: Theme.textDim
        }
        // An import that failed while a session stayed loaded: the viewport shows that session,
        // so the sentence is said here, last in the row, cut to the room left before the buttons
        // and whole under the pointer.
        MonoValue {
            objectName: "importFailure"
            anchors.verticalCenter: parent.verticalCenter
            visible: strip.replaySession.loaded && strip.replaySession.importFailure.length > 0
            width: Math.max(0, Math.min(implicitWidth, rightGroup.x - 12 - leftGroup.x - x))
            text: strip.replaySession.importFailure
            color: Theme.warn
            elide: Text.ElideRight

            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                ToolTip.visible: containsMouse
                ToolTip.text: strip.replaySession.importFailure
                ToolTip.delay: 300
            }
        }
    }

    Row {
        id: rightGroup
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        Rectangle {
            objectName: "calibrationChip"
            anchors.verticalCenter: parent.verticalCenter
            width: calibrationText.implicitWidth + 14
            height: 20
            color: Theme.bgInput
            border.width: 1
            border.color: Theme.borderLight
            MonoValue {
                id: calibrationText
                anchors.centerIn: parent
                text: strip.captureSession.cameraCalibrated ? "cal rig validated" : "cal none"
                color: Theme.textPrimary
            }
        }
        ActionButton {
            objectName: "openButton"
            anchors.verticalCenter: parent.verticalCenter
            implicitHeight: 22
            text: "Open…"
            enabled: !strip.replaySession.remapActive
            onClicked: strip.openRequested()
        }
        ActionButton {
            objectName: "lastCaptureButton"
            anchors.verticalCenter: parent.verticalCenter
            implicitHeight: 22
            text: "Last capture"
            visible: strip.captureSession.captureComplete
            enabled: !strip.replaySession.remapActive
            onClicked: strip.replaySession.load(strip.captureSession.sessionPath)
        }
        ActionButton {
            objectName: "importBagButton"
            anchors.verticalCenter: parent.verticalCenter
            implicitHeight: 22
            text: strip.replaySession.importing ? "Importing…" : "Import bag…"
            enabled: !strip.replaySession.importing && !strip.replaySession.remapActive
            onClicked: strip.importBagRequested()
        }
        ActionButton {
            objectName: "importFolderButton"
            anchors.verticalCenter: parent.verticalCenter
            implicitHeight: 22
            text: "Import folder…"
            enabled: !strip.replaySession.importing && !strip.replaySession.remapActive
            onClicked: strip.importFolderRequested()
        }
    }
}
