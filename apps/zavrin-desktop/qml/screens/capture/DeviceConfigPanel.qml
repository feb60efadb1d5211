import QtQuick
import Zavrin.Bridges
import Zavrin.Controls

// The LiDAR's settings: the fields the driver uses on the next connect, the operator's return
// mode and scan pattern, and the button that starts (or restarts) the live source with them.
// Everything shown follows the capture bridge; the panel writes one setting per finished edit.
Column {
    id: panel

    required property CaptureSessionBridge captureSession
    // Everything the driver is told during its connect sequence locks while a capture runs.
    property bool editable: !captureSession.isCapturing

    // The room the refusal sentences under the fields take now. The dock that holds the panel is
    // anchored at the window's bottom and would grow upward by it, moving the field a sentence
    // stands under away from the pointer; it keeps its height and scrolls instead.
    readonly property real sentenceRoom: roomOf(dataPortRow) + roomOf(imuPortRow) + roomOf(discoveryRow)
    // Whether any such sentence is up. It follows what was refused alone, never the sentences'
    // wrapped heights, so the dock can decide on its scroll bar (which narrows every row, and so
    // rewraps the sentences) without reading the room that decision changes.
    readonly property bool sentenceShown: dataPortRow.refusalItem.visible || imuPortRow.refusalItem.visible
                                          || discoveryRow.refusalItem.visible

    function roomOf(row: FieldRow): real {
        return row.refusalItem.visible ? row.refusalItem.height + row.spacing : 0
    }

    readonly property bool connectActive: editable && captureSession.deviceSettingsError === ""
    readonly property string connectionText: !captureSession.usingLiveSource
        ? "not connected"
        : captureSession.livePhaseLabel
          + (captureSession.liveBroadcastCode !== "" ? "  \u00b7  " + captureSession.liveBroadcastCode : "")

    // One labelled single-line field; it reports what was typed when editing finishes, never per
    // keystroke (every changed value persists the whole group), and then shows what the bridge
    // holds. A number field takes only a whole number within its range; one it refuses is said
    // under the row, and the box shows the stored value again.
    component FieldRow: Column {
        id: fieldRow

        property string label: ""
        property string value: ""
        property string placeholder: ""
        property bool numeric: false
        property int minimum: 1
        property int maximum: 65535
        property bool panelEditable: true
        readonly property alias input: input
        readonly property alias box: box
        readonly property alias labelItem: labelItem
        readonly property alias placeholderItem: placeholderItem
        readonly property alias refusalItem: refusalItem

        signal committed(string text)
        // The same edit of a number field, read as the number it means ("5e3" is 5000).
        signal numberCommitted(real number)

        spacing: 2

        Row {
            height: 24
            spacing: 8

            BodyText {
                id: labelItem
                width: 96
                anchors.verticalCenter: parent.verticalCenter
                text: fieldRow.label
                color: Theme.textMuted
            }
            Rectangle {
                id: box
                width: fieldRow.width - 104
                height: 22
                anchors.verticalCenter: parent.verticalCenter
                color: fieldRow.panelEditable ? Theme.bgInput : Theme.bgPanel
                border.width: 1
                border.color: input.activeFocus ? Theme.accent : (input.refusal.length > 0 ? Theme.warn : Theme.border)
                // A long placeholder stays inside its box.
                clip: true

                StoredInput {
                    id: input
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    anchors.rightMargin: 6
                    stored: fieldRow.value
                    number: fieldRow.numeric
                    integer: true
                    decimals: 0
                    minimum: fieldRow.minimum
                    maximum: fieldRow.maximum
                    enabled: fieldRow.panelEditable
                    color: fieldRow.panelEditable ? Theme.textPrimary : Theme.textDim
                    font.family: Theme.monoFont
                    font.pixelSize: Theme.fontSizeL
                    onTextCommitted: text => fieldRow.committed(text)
                    onNumberCommitted: number => fieldRow.numberCommitted(number)
                }
                MonoValue {
                    id: placeholderItem
                    x: 6
                    anchors.verticalCenter: parent.verticalCenter
                    text: fieldRow.placeholder
                    font.pixelSize: Theme.fontSizeL
                    color: Theme.textOff
                    visible: input.text === "" && !input.activeFocus
                }
            }
        }
        RefusalLine {
            id: refusalItem
            objectName: "refusal"
            leftPadding: 104
            fields: [input]
        }
    }

    component RowLabel: BodyText {
        width: 96
        anchors.verticalCenter: parent.verticalCenter
        color: Theme.textMuted
        elide: Text.ElideRight
    }

    // A picker that always follows the panel's lock, laid out in the same fixed columns as the
    // fields above it (the shared row of the same name anchors its parts instead).
    component SelectRow: Row {
        id: selectRow

        property string label: ""
        property string display: ""
        property var options: []
        property bool panelEditable: true
        readonly property alias box: box

        signal picked(string key)

        height: 24
        spacing: 8

        RowLabel {
            text: selectRow.label
        }
        SelectBox {
            id: box
            width: selectRow.width - 104
            anchors.verticalCenter: parent.verticalCenter
            display: selectRow.display
            options: selectRow.options
            editable: selectRow.panelEditable
            onPicked: key => selectRow.picked(key)
        }
    }

    spacing: 6

    FieldRow {
        objectName: "broadcastCodeRow"
        width: panel.width
        label: "Broadcast code"
        value: panel.captureSession.deviceBroadcastCode
        placeholder: "any device"
        panelEditable: panel.editable
        onCommitted: text => panel.captureSession.deviceBroadcastCode = text
    }
    FieldRow {
        objectName: "hostIpRow"
        width: panel.width
        label: "Host IP"
        value: panel.captureSession.deviceHostIp
        placeholder: "auto (OS route)"
        panelEditable: panel.editable
        onCommitted: text => panel.captureSession.deviceHostIp = text
    }
    FieldRow {
        id: dataPortRow
        objectName: "dataPortRow"
        width: panel.width
        label: "Data port"
        numeric: true
        value: String(panel.captureSession.deviceDataPort)
        panelEditable: panel.editable
        onNumberCommitted: number => panel.captureSession.deviceDataPort = number
    }
    FieldRow {
        id: imuPortRow
        objectName: "imuPortRow"
        width: panel.width
        label: "IMU port"
        numeric: true
        value: String(panel.captureSession.deviceImuPort)
        panelEditable: panel.editable
        onNumberCommitted: number => panel.captureSession.deviceImuPort = number
    }
    FieldRow {
        id: discoveryRow
        objectName: "discoveryRow"
        width: panel.width
        label: "Discovery (ms)"
        numeric: true
        value: String(panel.captureSession.deviceDiscoveryTimeoutMs)
        panelEditable: panel.editable
        onNumberCommitted: number => panel.captureSession.deviceDiscoveryTimeoutMs = number
    }
    Rectangle {
        objectName: "deviceSeparator"
        width: panel.width
        height: 1
        color: Theme.border
    }
    SelectRow {
        objectName: "returnModeRow"
        width: panel.width
        label: "Return mode"
        display: panel.captureSession.deviceReturnModeLabel
        options: panel.captureSession.deviceReturnModeOptions
        panelEditable: panel.editable
        onPicked: key => panel.captureSession.deviceReturnMode = key
    }
    SelectRow {
        objectName: "scanPatternRow"
        width: panel.width
        label: "Scan pattern"
        display: panel.captureSession.deviceScanPatternLabel
        options: panel.captureSession.deviceScanPatternOptions
        panelEditable: panel.editable
        onPicked: key => panel.captureSession.deviceScanPattern = key
    }
    BodyText {
        objectName: "scanPatternStatus"
        width: panel.width
        visible: text !== ""
        text: panel.captureSession.liveScanPatternStatus
        wrapMode: Text.WordWrap
        font.pixelSize: Theme.fontSizeM
        // A requested pattern the device did not take must never pass as applied.
        color: text.indexOf("NOT applied") >= 0 ? Theme.warn : Theme.textMuted
    }
    BodyText {
        objectName: "deviceSettingsError"
        width: panel.width
        visible: text !== ""
        text: panel.captureSession.deviceSettingsError
        wrapMode: Text.WordWrap
        font.pixelSize: Theme.fontSizeM
        color: Theme.warn
    }
    Row {
        objectName: "connectRow"
        spacing: 8

        Rectangle {
            id: connectButton
            objectName: "connectButton"
            width: 118
            height: 24
            color: Theme.bgInput
            border.width: 1
            border.color: Theme.borderLight
            opacity: panel.connectActive ? 1.0 : 0.4

            BodyText {
                objectName: "connectCaption"
                anchors.centerIn: parent
                text: panel.captureSession.usingLiveSource ? "Reconnect" : "Connect"
                color: Theme.textPrimary
            }
            MouseArea {
                objectName: "connectArea"
                anchors.fill: parent
                enabled: panel.connectActive
                cursorShape: panel.connectActive ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: {
                    if (panel.captureSession.usingLiveSource)
                        panel.captureSession.reconnectLiveSource()
                    else
                        panel.captureSession.useLiveAviaSource()
                }
            }
        }
        // Beside the button in the narrow sidebar: a long status (the device's broadcast code)
        // goes on to a second line rather than past the panel's edge.
        MonoValue {
            objectName: "connectionStatus"
            anchors.verticalCenter: parent.verticalCenter
            width: panel.width - 118 - 8
            wrapMode: Text.Wrap
            text: panel.connectionText
            color: panel.captureSession.liveReady ? Theme.ok : Theme.textMuted
        }
    }
}
