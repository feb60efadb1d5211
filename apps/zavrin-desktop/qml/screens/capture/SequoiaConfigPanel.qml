import QtQuick
import Zavrin.Bridges
import Zavrin.Controls
import "DeviceTexts.js" as DeviceTexts

// The Sequoia multispectral camera: its identity, how well its clock is tied to this computer's,
// what the last recording left, and the switches for recording stills with the scan.
Column {
    id: panel

    required property SequoiaBridge sequoia
    required property CaptureSessionBridge captureSession
    // Read-only while a capture runs or the camera is busy (stills being saved, for example).
    readonly property bool editable: !captureSession.isCapturing && sequoia.phase === "idle"

    spacing: 2

    KeyValueRow {
        objectName: "sequoiaCameraRow"
        width: panel.width
        label: "Camera"
        value: panel.sequoia.connected ? panel.sequoia.deviceText
               : panel.sequoia.attached ? "attached, not connected" : "not attached"
        valueColor: panel.sequoia.connected ? Theme.textPrimary : Theme.textDim
    }
    KeyValueRow {
        objectName: "sequoiaClockRow"
        width: panel.width
        label: "Clock"
        value: panel.sequoia.clockText
        valueColor: panel.sequoia.clockSynced ? Theme.ok : Theme.warn
    }
    KeyValueRow {
        objectName: "sequoiaStatusRow"
        width: panel.width
        label: "Status"
        value: panel.sequoia.statusText
        valueColor: panel.sequoia.lastError !== "" && panel.sequoia.statusText === panel.sequoia.lastError
                    ? Theme.warn : Theme.textSecondary
    }
    FlagRow {
        objectName: "sequoiaRecordRow"
        width: panel.width
        label: "Record with scan"
        checked: panel.sequoia.enabled
        caption: checked ? "a still every " + DeviceTexts.intervalText(panel.sequoia.intervalSeconds) : "off"
        editable: panel.editable
        onToggled: on => panel.sequoia.enabled = on
    }
    SliderRow {
        objectName: "sequoiaIntervalRow"
        width: panel.width
        label: "Interval"
        from: 1.5
        to: 10
        stepSize: 0.5
        value: panel.sequoia.intervalSeconds
        valueText: DeviceTexts.intervalText(panel.sequoia.intervalSeconds)
        onMoved: value => {
            if (panel.editable)
                panel.sequoia.intervalSeconds = value
        }
    }
    KeyValueRow {
        objectName: "sequoiaRecordingRow"
        width: panel.width
        visible: panel.sequoia.triggers > 0 || panel.sequoia.phase !== "idle"
        label: "This recording"
        value: DeviceTexts.sequoiaRecordingText(panel.sequoia.triggers, panel.sequoia.triggersRefused,
                                                panel.sequoia.phase, panel.sequoia.downloadProgress)
    }
    KeyValueRow {
        objectName: "sequoiaSavedRow"
        width: panel.width
        visible: panel.sequoia.lastSessionFolder !== ""
        label: "Saved"
        value: DeviceTexts.sequoiaSavedText(panel.sequoia.stillsSaved, panel.sequoia.lastSessionFolder)
    }
    Item {
        width: 1
        height: 6
    }
    Row {
        objectName: "sequoiaButtonRow"
        spacing: 6

        ActionButton {
            objectName: "sequoiaConnectButton"
            text: panel.sequoia.connected ? "Disconnect" : "Connect"
            enabled: panel.editable
            onClicked: {
                if (panel.sequoia.connected)
                    panel.sequoia.disconnectCamera()
                else
                    panel.sequoia.connectCamera()
            }
        }
        ActionButton {
            objectName: "sequoiaTestButton"
            text: "Test still"
            enabled: panel.editable && panel.sequoia.attached
            onClicked: panel.sequoia.testCapture()
        }
    }
    Item {
        width: 1
        height: 6
    }
    BodyText {
        objectName: "sequoiaExplanation"
        width: panel.width
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        font.pixelSize: Theme.fontSizeM
        color: Theme.textDim
        text: "Stills are dated by the camera's own exposure time on a clock set from this computer at connect, "
              + "so the trigger's USB latency does not matter. Mount the camera on the rig and describe the mount "
              + "in Calibration before processing, or the bands have nowhere to go."
    }
}
