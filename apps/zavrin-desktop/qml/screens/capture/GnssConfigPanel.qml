pragma ComponentBehavior: Bound
import QtQuick
import Zavrin.Bridges
import Zavrin.Controls
import "DeviceTexts.js" as DeviceTexts

// The GNSS receiver's settings: the receiver and its port, where corrections come from (with the
// caster's own list of mountpoints), the quality policy, the occupation, the lever arm read-out,
// the status lines and the connect buttons. Everything shown is the capture bridge's; every edit
// writes one of its settings.
Column {
    id: root

    required property CaptureSessionBridge captureSession
    property bool editable: true

    readonly property string correctionSource: captureSession.gnssCorrectionSource
    readonly property bool serialLink: correctionSource === "serial"
    readonly property bool ntripLink: correctionSource === "ntrip"
    readonly property bool linkLines: correctionSource !== "standalone"

    component RowLabel: BodyText {
        width: 96
        anchors.verticalCenter: parent.verticalCenter
        color: Theme.textMuted
        elide: Text.ElideRight
    }

    // One labelled field; it reports what was typed when editing finishes (never per keystroke: a
    // half-typed lever arm or port is not a setting), and then shows what the bridge holds. A
    // number field (`numeric`) takes only a number within its range, with at most `decimals`
    // after the point; one it refuses is said under the row, and the box shows the stored value
    // again. A secret field never shows what is stored: it starts empty, and only text the
    // operator typed into it is committed.
    component FieldRow: Column {
        id: fieldRow

        property string label: ""
        property string value: ""
        property string placeholder: ""
        property bool numeric: false
        property int decimals: 0
        property real minimum: -Infinity
        property real maximum: Infinity
        property string unit: ""
        property bool secret: false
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

            RowLabel {
                id: labelItem
                text: fieldRow.label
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
                    integer: fieldRow.decimals === 0
                    decimals: fieldRow.decimals
                    minimum: fieldRow.minimum
                    maximum: fieldRow.maximum
                    unit: fieldRow.unit
                    enabled: fieldRow.panelEditable
                    color: fieldRow.panelEditable ? Theme.textPrimary : Theme.textDim
                    font.family: Theme.monoFont
                    font.pixelSize: Theme.fontSizeL
                    echoMode: fieldRow.secret ? TextInput.Password : TextInput.Normal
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

    // A whole-row click target: an 11 px box alone is too small to hit. The row never changes
    // its own state; the owner writes the setting and the binding brings it back.
    component FlagRow: Item {
        id: flagRow

        property string label: ""
        property bool checked: false
        property string caption: ""
        property bool panelEditable: true
        readonly property alias box: box
        readonly property alias captionItem: captionItem
        readonly property alias area: area

        signal toggled(bool value)

        // A caption longer than the narrow sidebar's room wraps, and the row grows with it.
        height: Math.max(24, captionItem.implicitHeight + 8)

        Row {
            anchors.fill: parent
            spacing: 8

            RowLabel {
                text: flagRow.label
            }
            Row {
                width: flagRow.width - 104
                height: flagRow.height
                spacing: 6

                Rectangle {
                    id: box
                    width: 11
                    height: 11
                    anchors.verticalCenter: parent.verticalCenter
                    color: flagRow.checked ? Theme.accent : Theme.bgInput
                    border.width: 1
                    border.color: flagRow.checked ? Theme.accent : Theme.borderLight

                    Canvas {
                        width: 7
                        height: 7
                        anchors.centerIn: parent
                        visible: flagRow.checked
                        onPaint: {
                            const ctx = getContext("2d")
                            ctx.reset()
                            ctx.strokeStyle = Theme.bgApp
                            ctx.lineWidth = 1.6
                            ctx.beginPath()
                            ctx.moveTo(1, 3.5)
                            ctx.lineTo(2.8, 5.3)
                            ctx.lineTo(6, 1.8)
                            ctx.stroke()
                        }
                    }
                }
                MonoValue {
                    id: captionItem
                    anchors.verticalCenter: parent.verticalCenter
                    width: flagRow.width - 104 - 17
                    wrapMode: Text.WordWrap
                    text: flagRow.caption
                    color: Theme.textSecondary
                }
            }
        }
        MouseArea {
            id: area
            anchors.fill: parent
            enabled: flagRow.panelEditable
            cursorShape: Qt.PointingHandCursor
            onClicked: flagRow.toggled(!flagRow.checked)
        }
    }

    // A status line: as wide as the panel, wrapped, at the small body size.
    component StatusLine: BodyText {
        width: parent ? parent.width : 0
        wrapMode: Text.WordWrap
        font.pixelSize: Theme.fontSizeM
    }

    component PlainButton: Rectangle {
        id: plainButton

        property string text: ""
        property bool active: true
        readonly property alias caption: caption

        signal clicked

        height: 24
        color: Theme.bgInput
        border.width: 1
        border.color: Theme.borderLight

        BodyText {
            id: caption
            anchors.centerIn: parent
            text: plainButton.text
            color: Theme.textPrimary
        }
        MouseArea {
            anchors.fill: parent
            enabled: plainButton.active
            cursorShape: Qt.PointingHandCursor
            onClicked: plainButton.clicked()
        }
    }

    spacing: 5

    SelectRow {
        objectName: "gnssPortRow"
        width: root.width
        label: "Serial port"
        display: root.captureSession.gnssPort !== "" ? root.captureSession.gnssPort : "auto-detect u-blox"
        options: DeviceTexts.serialPortOptions(root.captureSession.gnssAvailablePorts)
        panelEditable: root.editable
        onPicked: key => root.captureSession.gnssPort = key
    }
    FieldRow {
        objectName: "gnssBaudRow"
        width: root.width
        label: "Baud (UART)"
        value: String(root.captureSession.gnssBaudRate)
        numeric: true
        minimum: 4800
        maximum: 921600
        panelEditable: root.editable
        onNumberCommitted: number => root.captureSession.gnssBaudRate = number
    }
    FieldRow {
        objectName: "gnssRateRow"
        width: root.width
        label: "Rate (Hz)"
        value: String(root.captureSession.gnssRateHz)
        numeric: true
        minimum: 1
        maximum: 20
        panelEditable: root.editable
        onNumberCommitted: number => root.captureSession.gnssRateHz = number
    }
    FlagRow {
        objectName: "gnssConfigureRow"
        width: root.width
        label: "Configure"
        checked: root.captureSession.gnssConfigureReceiver
        caption: checked ? "set message rates (RAM only)" : "use existing output"
        panelEditable: root.editable
        onToggled: value => root.captureSession.gnssConfigureReceiver = value
    }
    SelectRow {
        objectName: "gnssCorrectionsRow"
        width: root.width
        label: "Corrections"
        display: root.captureSession.gnssCorrectionSourceLabel
        options: root.captureSession.gnssCorrectionSourceOptions
        panelEditable: root.editable
        onPicked: key => root.captureSession.gnssCorrectionSource = key
    }
    FieldRow {
        objectName: "gnssBasePortRow"
        width: root.width
        visible: root.serialLink
        label: "Base port"
        value: root.captureSession.gnssCorrectionPort
        panelEditable: root.editable
        onCommitted: text => root.captureSession.gnssCorrectionPort = text
    }
    FieldRow {
        objectName: "gnssBaseBaudRow"
        width: root.width
        visible: root.serialLink
        label: "Base baud"
        value: String(root.captureSession.gnssCorrectionBaudRate)
        numeric: true
        minimum: 4800
        maximum: 921600
        panelEditable: root.editable
        onNumberCommitted: number => root.captureSession.gnssCorrectionBaudRate = number
    }
    FieldRow {
        objectName: "gnssCasterRow"
        width: root.width
        visible: root.ntripLink
        label: "Caster"
        value: root.captureSession.gnssNtripCaster
        placeholder: DeviceTexts.exampleCaster
        panelEditable: root.editable
        onCommitted: text => root.captureSession.gnssNtripCaster = text
    }
    FieldRow {
        objectName: "gnssMountpointRow"
        width: root.width
        visible: root.ntripLink
        label: "Mountpoint"
        value: root.captureSession.gnssNtripMountpoint
        placeholder: "pick one below, or type it"
        panelEditable: root.editable
        onCommitted: text => root.captureSession.gnssNtripMountpoint = text
    }
    FieldRow {
        objectName: "gnssUserRow"
        width: root.width
        visible: root.ntripLink
        label: "User"
        value: root.captureSession.gnssNtripUser
        panelEditable: root.editable
        onCommitted: text => root.captureSession.gnssNtripUser = text
    }
    // The stored password never comes back from the bridge: a stored one is drawn as a fixed
    // mask that gives away neither its text nor its length.
    FieldRow {
        objectName: "gnssPasswordRow"
        width: root.width
        visible: root.ntripLink
        label: "Password"
        secret: true
        placeholder: root.captureSession.gnssNtripPasswordStored ? DeviceTexts.storedSecretMask : ""
        panelEditable: root.editable
        onCommitted: text => root.captureSession.gnssNtripPassword = text
    }
    Row {
        objectName: "gnssBrowseRow"
        visible: root.ntripLink
        spacing: 8

        Item {
            width: 92
            height: 1
        }
        Rectangle {
            id: browseButton
            objectName: "gnssBrowseButton"
            width: 150
            height: 24
            color: browseArea.containsMouse ? Theme.bgHover : Theme.bgInput
            border.width: 1
            border.color: Theme.border
            opacity: root.captureSession.gnssCasterBrowsing ? 0.5 : 1.0

            MonoValue {
                objectName: "gnssBrowseCaption"
                anchors.centerIn: parent
                text: root.captureSession.gnssCasterBrowsing ? "Asking..." : "See what it offers"
                font.pixelSize: Theme.fontSizeL
                color: Theme.textPrimary
            }
            MouseArea {
                id: browseArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                enabled: !root.captureSession.gnssCasterBrowsing
                onClicked: root.captureSession.browseNtripCaster()
            }
        }
    }
    StatusLine {
        objectName: "gnssBrowseStatus"
        visible: root.ntripLink && text !== ""
        text: root.captureSession.gnssCasterBrowseStatus
        color: Theme.textDim
    }
    Column {
        objectName: "gnssMountpointList"
        width: root.width
        visible: root.ntripLink && root.captureSession.gnssCasterMountpoints.length > 0
        spacing: 2

        Repeater {
            model: root.captureSession.gnssCasterMountpoints

            Rectangle {
                id: entry

                required property string modelData
                required property int index
                readonly property var parts: DeviceTexts.mountpointParts(modelData)

                objectName: "gnssMountpoint_" + index
                width: root.width
                height: 30
                color: entryArea.containsMouse ? Theme.bgHover : "transparent"

                Column {
                    x: 6
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1

                    MonoValue {
                        objectName: "mountpointFirstLine"
                        text: entry.parts.mountpoint + "   " + entry.parts.format
                        font.pixelSize: Theme.fontSizeL
                        color: Theme.textPrimary
                    }
                    BodyText {
                        objectName: "mountpointSecondLine"
                        text: DeviceTexts.mountpointSecondLine(entry.parts)
                        font.pixelSize: Theme.fontSizeS
                        color: entry.parts.flags !== "" ? Theme.warn : Theme.textDim
                    }
                }
                MouseArea {
                    id: entryArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.captureSession.useNtripMountpoint(entry.parts.mountpoint)
                }
            }
        }
    }
    FlagRow {
        objectName: "gnssSendPositionRow"
        width: root.width
        visible: root.ntripLink
        label: "Send position"
        checked: root.captureSession.gnssNtripSendPosition
        caption: checked ? "required by VRS / network-RTK mountpoints"
                         : "off - a network-RTK mountpoint will send nothing"
        panelEditable: root.editable
        onToggled: value => root.captureSession.gnssNtripSendPosition = value
    }
    StatusLine {
        objectName: "gnssCorrectionAge"
        // "-": no receiver runs, so there is no link whose age could be told.
        visible: root.linkLines && text !== "-"
        text: root.captureSession.gnssCorrectionAgeText
        font.family: Theme.monoFont
        // Amber only when corrections were expected and the link is down or useless.
        color: root.captureSession.gnssCorrectionsConfigured
               && (!root.captureSession.gnssCorrectionsConnected || root.captureSession.gnssCorrectionsUnusable)
               ? Theme.warn : Theme.textDim
    }
    StatusLine {
        objectName: "gnssCorrectionMessages"
        visible: root.linkLines && text !== "-"
        text: root.captureSession.gnssCorrectionMessagesText
        font.family: Theme.monoFont
        color: Theme.textDim
    }
    StatusLine {
        objectName: "gnssCorrectionDetail"
        visible: text !== ""
        text: root.captureSession.gnssCorrectionsDetail
        color: root.captureSession.gnssCorrectionsUnusable ? Theme.warn : Theme.textDim
    }
    StatusLine {
        objectName: "gnssBaseline"
        visible: root.linkLines && text !== "-"
        text: root.captureSession.gnssBaselineText
        font.family: Theme.monoFont
        color: Theme.textBright
    }
    StatusLine {
        objectName: "gnssRawObservations"
        visible: text !== "-"
        text: root.captureSession.gnssRawObservationsText
        font.family: Theme.monoFont
        color: Theme.textDim
    }
    SelectRow {
        objectName: "gnssFixFilterRow"
        width: root.width
        label: "Fix filter"
        display: root.captureSession.gnssFixFilterLabel
        options: root.captureSession.gnssFixFilterOptions
        panelEditable: root.editable
        onPicked: key => root.captureSession.gnssFixFilter = key
    }
    FieldRow {
        objectName: "gnssAccuracyRow"
        width: root.width
        label: "Max accuracy"
        value: root.captureSession.gnssMaxHorizontalAccuracy.toFixed(3)
        numeric: true
        decimals: 3
        minimum: 0.001
        maximum: 100
        unit: "m"
        panelEditable: root.editable
        onNumberCommitted: number => root.captureSession.gnssMaxHorizontalAccuracy = number
    }
    FieldRow {
        objectName: "gnssAntennaHeightRow"
        width: root.width
        label: "Antenna height"
        value: root.captureSession.gnssAntennaHeight.toFixed(4)
        numeric: true
        decimals: 4
        minimum: 0
        maximum: 10
        unit: "m"
        panelEditable: root.editable
        onNumberCommitted: number => root.captureSession.gnssAntennaHeight = number
    }
    FieldRow {
        objectName: "gnssAntennaTypeRow"
        width: root.width
        label: "Antenna type"
        value: root.captureSession.gnssAntennaType
        placeholder: "IGS name, blank = unknown"
        panelEditable: root.editable
        onCommitted: text => root.captureSession.gnssAntennaType = text
    }
    StatusLine {
        objectName: "gnssLeverArmLine"
        text: "Antenna lever arm: " + root.captureSession.gnssLeverArmText
        font.family: Theme.monoFont
        color: Theme.textDim
    }
    StatusLine {
        objectName: "gnssLeverArmNote"
        text: "Set it on the Calibrate screen, with the camera extrinsic."
        color: Theme.textMuted
    }
    FlagRow {
        objectName: "gnssAnchorRow"
        width: root.width
        label: "Anchor map"
        checked: root.captureSession.gnssAnchorPoseGraph
        caption: checked ? "accepted fixes constrain the graph" : "georeference only, map unaltered"
        panelEditable: root.editable
        onToggled: value => root.captureSession.gnssAnchorPoseGraph = value
    }
    FlagRow {
        objectName: "gnssTightRow"
        width: root.width
        label: "Tight coupling"
        checked: root.captureSession.gnssTightCoupling
        caption: checked ? "raw satellites fused with LiDAR at final solve" : "receiver fixes only"
        panelEditable: root.editable
        onToggled: value => root.captureSession.gnssTightCoupling = value
    }
    StatusLine {
        objectName: "gnssTightStatus"
        visible: root.captureSession.gnssTightCoupling
        text: root.captureSession.gnssTightStatusText
        font.family: Theme.monoFont
        color: text.indexOf("refused") >= 0 ? Theme.warn : Theme.textDim
    }
    StatusLine {
        objectName: "gnssLeverArmWarning"
        visible: text !== ""
        text: root.captureSession.gnssLeverArmWarning
        color: Theme.warn
    }
    StatusLine {
        objectName: "gnssSettingsError"
        visible: text !== ""
        text: root.captureSession.gnssSettingsError
        color: Theme.warn
    }
    Row {
        objectName: "gnssButtonRow"
        spacing: 8

        // Invalid settings do not connect; a receiver that is on can always be switched off,
        // whatever the settings say, so the operator can undo a Connect.
        PlainButton {
            objectName: "gnssConnectButton"
            width: 96
            text: root.captureSession.gnssEnabled ? "Disconnect" : "Connect"
            active: root.captureSession.gnssEnabled || root.captureSession.gnssSettingsError === ""
            opacity: active ? 1.0 : 0.4
            onClicked: {
                if (root.captureSession.gnssEnabled)
                    root.captureSession.disconnectGnss()
                else
                    root.captureSession.connectGnss()
            }
        }
        PlainButton {
            objectName: "gnssRescanButton"
            width: 74
            text: "Rescan"
            onClicked: root.captureSession.refreshGnssPorts()
        }
    }
    StatusLine {
        objectName: "gnssStatusLine"
        text: root.captureSession.gnssStatusText
        color: root.captureSession.gnssGeoreferenced ? Theme.ok
               : root.captureSession.gnssDegraded ? Theme.warn : Theme.textMuted
    }
}
