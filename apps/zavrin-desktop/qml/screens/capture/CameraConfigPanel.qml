pragma ComponentBehavior: Bound
import QtQuick
import Zavrin.Bridges
import Zavrin.Controls

// The colour camera's settings, advice, viewfinder and read-outs. The camera is an optional second
// stream: nothing here reaches the LiDAR path. Every labelled row wraps its controls, since the
// sidebar is narrow and a chip past its edge would hide a choice.
Column {
    id: root

    required property CaptureSessionBridge captureSession
    property bool editable: !captureSession.isCapturing
    readonly property int labelWidth: 92

    component SectionLabel: MonoValue {
        topPadding: 4
        color: Theme.textDim
        font.pixelSize: Theme.fontSizeS
        font.letterSpacing: 1.2
    }

    component FieldRow: Item {
        id: fieldRow

        property string label: ""
        default property alias content: flow.children
        readonly property alias flow: flow

        width: parent ? parent.width : 0
        height: Math.max(22, flow.implicitHeight, labelText.implicitHeight)

        BodyText {
            id: labelText
            width: 92
            topPadding: 4
            text: fieldRow.label
            color: Theme.textMuted
            wrapMode: Text.WordWrap
        }
        Flow {
            id: flow
            x: 96
            width: fieldRow.width - 96
            spacing: 4
        }
    }

    component Chip: Rectangle {
        id: chip

        property string text: ""
        property bool selected: false
        property bool active: true

        signal picked

        width: captionText.implicitWidth + 14
        height: 22
        color: selected ? Theme.accent : Theme.bgInput
        border.width: 1
        border.color: Theme.border
        opacity: active ? 1.0 : 0.5

        MonoValue {
            id: captionText
            anchors.centerIn: parent
            text: chip.text
            color: chip.selected ? Theme.bgPanel : Theme.textPrimary
        }
        MouseArea {
            anchors.fill: parent
            enabled: chip.active
            cursorShape: Qt.PointingHandCursor
            onClicked: chip.picked()
        }
    }

    // A whole number, committed when editing finishes (a half-typed exposure is not a setting).
    // One out of range, or no number, is said under the box, which shows the stored value again.
    component IntField: Column {
        id: intField

        property string unit: ""
        property int value: 0
        property bool unset: false
        property int minimum: 0
        property int maximum: 1000000
        property bool active: true
        readonly property alias input: input
        readonly property alias box: box
        readonly property alias placeholder: placeholder
        readonly property alias refusalItem: refusalItem

        signal committed(int number)

        spacing: 2

        Row {
            spacing: 3
            height: 22

            Rectangle {
                id: box
                width: 60
                height: 22
                color: Theme.bgInput
                border.width: 1
                border.color: input.activeFocus ? Theme.accent : (input.refusal.length > 0 ? Theme.warn : Theme.border)
                opacity: intField.active ? 1.0 : 0.5

                StoredInput {
                    id: input
                    anchors.fill: parent
                    anchors.leftMargin: 5
                    anchors.rightMargin: 5
                    stored: intField.unset ? "" : String(intField.value)
                    number: true
                    integer: true
                    decimals: 0
                    minimum: intField.minimum
                    maximum: intField.maximum
                    enabled: intField.active
                    color: Theme.textPrimary
                    font.family: Theme.monoFont
                    font.pixelSize: Theme.fontSizeM
                    onNumberCommitted: number => intField.committed(number)
                }
                MonoValue {
                    id: placeholder
                    anchors.fill: parent
                    anchors.leftMargin: 5
                    verticalAlignment: Text.AlignVCenter
                    text: "default"
                    color: Theme.textDim
                    visible: intField.unset && input.text === "" && !input.activeFocus
                }
            }
            MonoValue {
                anchors.verticalCenter: parent.verticalCenter
                text: intField.unit
                color: Theme.textMuted
                visible: intField.unit !== ""
            }
        }
        // As wide as the row of the field it stands in, where it wraps.
        RefusalLine {
            id: refusalItem
            objectName: "refusal"
            width: intField.parent ? intField.parent.width : 160
            fields: [input]
        }
    }

    component ReadRow: Row {
        id: readRow

        property string label: ""
        property string value: ""
        readonly property alias valueItem: valueText

        width: parent ? parent.width : 0
        height: 20
        spacing: 8

        BodyText {
            width: 92
            anchors.verticalCenter: parent.verticalCenter
            text: readRow.label
            color: Theme.textMuted
        }
        MonoValue {
            id: valueText
            width: readRow.width - 92 - 8
            anchors.verticalCenter: parent.verticalCenter
            text: readRow.value
            color: Theme.textPrimary
            elide: Text.ElideRight
        }
    }

    component Note: BodyText {
        width: parent ? parent.width : 0
        wrapMode: Text.WordWrap
        font.pixelSize: Theme.fontSizeM
        color: Theme.textDim
    }

    spacing: 6

    FieldRow {
        objectName: "cameraEnableRow"
        label: "Record camera"

        Chip {
            objectName: "cameraSwitchChip"
            text: root.captureSession.cameraEnabled ? "ON" : "OFF"
            selected: root.captureSession.cameraEnabled
            active: root.editable
            onPicked: root.captureSession.setCameraEnabled(!root.captureSession.cameraEnabled)
        }
        Chip {
            objectName: "cameraRescanChip"
            text: "Rescan"
            onPicked: root.captureSession.refreshCameras()
        }
    }
    // One attached camera needs no picker: offering one would imply devices that are not there.
    FieldRow {
        objectName: "cameraDeviceRow"
        label: "Device"
        visible: root.captureSession.cameraDevices.length > 1

        Repeater {
            model: root.captureSession.cameraDevices

            Chip {
                required property string modelData
                text: modelData
                selected: root.captureSession.cameraSerial === modelData
                active: root.editable
                onPicked: root.captureSession.setCameraSerial(modelData)
            }
        }
    }
    SectionLabel {
        text: "STREAM"
    }
    FieldRow {
        objectName: "cameraResolutionRow"
        label: "Resolution"

        Repeater {
            model: root.captureSession.cameraResolutionOptions

            Chip {
                required property string modelData
                objectName: "resolution_" + modelData
                text: modelData
                selected: root.captureSession.cameraResolution === modelData
                active: root.editable
                onPicked: root.captureSession.cameraResolution = modelData
            }
        }
    }
    FieldRow {
        objectName: "cameraFrameRateRow"
        label: "Frame rate"

        Repeater {
            model: [6, 15, 30, 60]

            Chip {
                required property int modelData
                objectName: "fps_" + modelData
                text: modelData + " fps"
                selected: root.captureSession.cameraFrameRateHz === modelData
                active: root.editable
                onPicked: root.captureSession.cameraFrameRateHz = modelData
            }
        }
    }
    FieldRow {
        objectName: "cameraInfraredRow"
        label: "Infrared"

        Chip {
            objectName: "infraredChip"
            text: root.captureSession.cameraStreamInfrared ? "stream" : "off"
            selected: root.captureSession.cameraStreamInfrared
            active: root.editable
            onPicked: root.captureSession.cameraStreamInfrared = !root.captureSession.cameraStreamInfrared
        }
    }
    FieldRow {
        objectName: "cameraIrExposureRow"
        label: "IR exposure"
        visible: root.captureSession.cameraStreamInfrared

        IntField {
            objectName: "irExposureField"
            unit: "us"
            value: root.captureSession.cameraInfraredExposureUs
            minimum: 100
            maximum: 165000
            active: root.editable
            onCommitted: number => root.captureSession.cameraInfraredExposureUs = number
        }
    }
    FieldRow {
        objectName: "cameraIrGainRow"
        label: "IR gain"
        visible: root.captureSession.cameraStreamInfrared

        IntField {
            objectName: "irGainField"
            unit: "16-248"
            value: root.captureSession.cameraInfraredGain
            minimum: 16
            maximum: 248
            active: root.editable
            onCommitted: number => root.captureSession.cameraInfraredGain = number
        }
    }
    FieldRow {
        objectName: "cameraTriggerRow"
        label: "Ext. trigger"

        Chip {
            objectName: "triggerChip"
            text: root.captureSession.cameraExternalTrigger ? "on" : "off"
            selected: root.captureSession.cameraExternalTrigger
            active: root.editable
            onPicked: root.captureSession.cameraExternalTrigger = !root.captureSession.cameraExternalTrigger
        }
    }
    SectionLabel {
        text: "EXPOSURE"
    }
    FieldRow {
        objectName: "cameraModeRow"
        label: "Mode"

        Chip {
            objectName: "exposureAutoChip"
            text: "auto"
            selected: root.captureSession.cameraAutoExposure
            active: root.editable
            onPicked: root.captureSession.cameraAutoExposure = true
        }
        Chip {
            objectName: "exposureManualChip"
            text: "manual"
            selected: !root.captureSession.cameraAutoExposure
            active: root.editable
            onPicked: root.captureSession.cameraAutoExposure = false
        }
    }
    // Exposure and gain do nothing under auto-exposure: hidden then, not greyed.
    FieldRow {
        objectName: "cameraExposureRow"
        label: "Exposure"
        visible: !root.captureSession.cameraAutoExposure

        IntField {
            objectName: "exposureField"
            unit: "us"
            value: root.captureSession.cameraExposureUs
            minimum: 100
            maximum: 165000
            active: root.editable
            onCommitted: number => root.captureSession.cameraExposureUs = number
        }
    }
    FieldRow {
        objectName: "cameraGainRow"
        label: "Gain"
        visible: !root.captureSession.cameraAutoExposure

        IntField {
            objectName: "gainField"
            unit: "0-128"
            value: root.captureSession.cameraGain
            minimum: 0
            maximum: 128
            active: root.editable
            onCommitted: number => root.captureSession.cameraGain = number
        }
    }
    FieldRow {
        objectName: "cameraMainsRow"
        label: "Mains"

        Repeater {
            model: [0, 50, 60]

            Chip {
                required property int modelData
                objectName: "mains_" + modelData
                text: modelData === 0 ? "off" : modelData + " Hz"
                selected: root.captureSession.cameraPowerlineHz === modelData
                active: root.editable
                onPicked: root.captureSession.cameraPowerlineHz = modelData
            }
        }
    }
    Repeater {
        model: root.captureSession.cameraPictureControls

        FieldRow {
            id: switchRow

            required property var modelData
            readonly property bool unset: modelData.value === undefined || modelData.value === null

            objectName: "pictureSwitch_" + modelData.key
            label: modelData.label
            visible: modelData.max - modelData.min === 1

            Chip {
                objectName: "default"
                text: "default"
                selected: switchRow.unset
                active: root.editable
                onPicked: root.captureSession.setCameraPictureControl(switchRow.modelData.key, null)
            }
            Chip {
                objectName: "off"
                text: "off"
                selected: !switchRow.unset && switchRow.modelData.value === 0
                active: root.editable
                onPicked: root.captureSession.setCameraPictureControl(switchRow.modelData.key, 0)
            }
            Chip {
                objectName: "on"
                text: "on"
                selected: !switchRow.unset && switchRow.modelData.value === 1
                active: root.editable
                onPicked: root.captureSession.setCameraPictureControl(switchRow.modelData.key, 1)
            }
        }
    }
    Note {
        text: "Auto-exposure priority on lets the camera slow its frame rate in low light; off holds the rate you chose."
    }
    SectionLabel {
        text: "COLOUR"
    }
    FieldRow {
        objectName: "cameraWhiteBalanceRow"
        label: "White balance"

        Chip {
            objectName: "whiteAutoChip"
            text: "auto"
            selected: root.captureSession.cameraAutoWhiteBalance
            active: root.editable
            onPicked: root.captureSession.cameraAutoWhiteBalance = true
        }
        Chip {
            objectName: "whiteManualChip"
            text: "manual"
            selected: !root.captureSession.cameraAutoWhiteBalance
            active: root.editable
            onPicked: root.captureSession.cameraAutoWhiteBalance = false
        }
        IntField {
            objectName: "whiteBalanceField"
            visible: !root.captureSession.cameraAutoWhiteBalance
            unit: "K"
            value: root.captureSession.cameraWhiteBalanceK
            minimum: 2800
            maximum: 6500
            active: root.editable
            onCommitted: number => root.captureSession.cameraWhiteBalanceK = number
        }
    }
    Repeater {
        model: root.captureSession.cameraPictureControls

        FieldRow {
            id: numberRow

            required property var modelData
            readonly property bool unset: modelData.value === undefined || modelData.value === null

            objectName: "pictureNumber_" + modelData.key
            label: modelData.label
            visible: modelData.max - modelData.min > 1

            IntField {
                objectName: "field"
                unset: numberRow.unset
                value: numberRow.unset ? 0 : numberRow.modelData.value
                minimum: numberRow.modelData.min
                maximum: numberRow.modelData.max
                unit: numberRow.modelData.min + " to " + numberRow.modelData.max
                active: root.editable
                onCommitted: number => root.captureSession.setCameraPictureControl(numberRow.modelData.key, number)
            }
            Chip {
                objectName: "default"
                text: "default"
                visible: !numberRow.unset
                active: root.editable
                onPicked: root.captureSession.setCameraPictureControl(numberRow.modelData.key, null)
            }
        }
    }
    Chip {
        objectName: "cameraResetChip"
        text: "Reset colour to camera defaults"
        active: root.editable
        onPicked: root.captureSession.resetCameraPictureControls()
    }
    // A refused setting is explained, never clamped: a clamped value is one the operator
    // believes in effect and is not.
    BodyText {
        objectName: "cameraRefusal"
        width: root.width
        visible: text !== ""
        text: root.captureSession.cameraSettingsError
        wrapMode: Text.WordWrap
        font.pixelSize: Theme.fontSizeM
        color: Theme.warnText
    }
    BodyText {
        objectName: "cameraControlsNote"
        width: root.width
        visible: root.captureSession.cameraControlsNote !== ""
        text: "The camera did not take: " + root.captureSession.cameraControlsNote
        wrapMode: Text.WordWrap
        font.pixelSize: Theme.fontSizeM
        color: Theme.warnText
    }
    BodyText {
        objectName: "cameraAdvice"
        width: root.width
        visible: root.captureSession.cameraSettingsError === "" && text !== ""
        text: root.captureSession.cameraSettingsWarning
        wrapMode: Text.WordWrap
        font.pixelSize: Theme.fontSizeM
        color: Theme.textDim
    }
    Note {
        objectName: "cameraApplyNote"
        text: root.editable ? "Exposure and colour apply to the running camera at once; stream changes restart it."
                            : "Settings are locked while recording."
    }
    Rectangle {
        width: root.width
        height: 1
        color: Theme.border
        opacity: 0.5
    }
    // Shown only while frames really arrive: never an empty black box labelled camera.
    Image {
        objectName: "cameraViewfinder"
        width: root.width
        height: root.width * 3 / 4
        visible: root.captureSession.cameraStreaming && root.captureSession.cameraFrameId !== ""
        fillMode: Image.PreserveAspectFit
        cache: false
        asynchronous: true
        source: root.captureSession.cameraFrameId !== ""
                ? "image://livecamera/" + root.captureSession.cameraFrameId : ""
    }
    MonoValue {
        objectName: "cameraStatusLine"
        width: root.width
        wrapMode: Text.WordWrap
        text: root.captureSession.cameraStatusText
        font.pixelSize: Theme.fontSizeS
        color: root.captureSession.cameraError !== "" ? Theme.warn : Theme.textMuted
    }
    ReadRow {
        objectName: "cameraFrameRow"
        visible: root.captureSession.cameraFrameStatus !== ""
        label: "Frame"
        value: root.captureSession.cameraFrameStatus
    }
    ReadRow {
        objectName: "cameraIntrinsicsRow"
        visible: root.captureSession.cameraIntrinsicsText !== ""
        label: "Intrinsics"
        value: root.captureSession.cameraIntrinsicsText
    }
    ReadRow {
        objectName: "cameraMappingRow"
        visible: root.captureSession.cameraMappingSummary !== ""
        label: "Mapping"
        value: root.captureSession.cameraMappingSummary
    }
    ReadRow {
        objectName: "cameraExtrinsicRow"
        label: "Extrinsic"
        value: root.captureSession.cameraCalibrated ? "measured, from rig-calibration.txt"
                                                    : "UNCALIBRATED placeholder \u2014 colouring would be wrong"
    }
    ReadRow {
        objectName: "cameraRecordedRow"
        visible: root.captureSession.cameraEnabled
        label: "Recorded"
        value: root.captureSession.cameraFramesRecorded + " frames"
    }
    // Each place of loss on its own line: one total would not say which part fell behind.
    ReadRow {
        objectName: "cameraDeviceDropsRow"
        visible: root.captureSession.cameraDeviceDrops > 0
        label: "Camera drops"
        value: root.captureSession.cameraDeviceDrops + " \u2014 the device's own queue overflowed"
    }
    ReadRow {
        objectName: "cameraUndecodableRow"
        visible: root.captureSession.cameraFramesUndecodable > 0
        label: "Uncompressed"
        value: root.captureSession.cameraFramesUndecodable + " \u2014 could not be compressed, not recorded"
    }
    ReadRow {
        objectName: "cameraQueueDropsRow"
        visible: root.captureSession.cameraFramesDropped > 0
        label: "Queue drops"
        value: root.captureSession.cameraFramesDropped + " \u2014 the recorder was not collecting fast enough"
    }
    Note {
        objectName: "cameraCalibrationPointer"
        visible: !root.captureSession.cameraCalibrated
        text: "Solve it on the Calibrate screen: record about 15 s without moving the rig, "
              + "pointed at objects at several different distances in front of a wall."
    }
}
