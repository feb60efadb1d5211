import QtQuick
import QtQuick.Controls.Basic
import Zavrin.Controls

// One row of the sources and layers tree: indent, eye (layers), chip, label and a mono meta text
// at the right. It shows what its owner binds and reports clicks; what a click means is the
// owner's decision. Kinds: "header", "device", "layer"; any other kind behaves as a stream.
// Where label and meta do not both fit, the label keeps its whole name and the meta gives way,
// cut with an ellipsis; the row's tool tip then shows both whole.
Rectangle {
    id: row

    property string label: ""
    property string meta: ""
    property color metaColor: Theme.textDim
    property color chipColor: Theme.accent
    property int depth: 1
    property string kind: "device"
    property bool selected: false
    property bool shown: true
    property bool dimmed: false

    readonly property bool isHeader: kind === "header"
    readonly property bool isLayer: kind === "layer"
    readonly property alias eye: eye
    readonly property alias eyeArea: eyeArea
    readonly property alias chip: chip
    readonly property alias labelText: labelText
    readonly property alias metaText: metaText
    readonly property alias area: area
    // The room the meta may take beside the whole label; a short meta beside a long label keeps
    // at least a third of the row.
    readonly property real metaRoom: width - 8 - content.x - (isHeader ? 0 : 28) - labelText.implicitWidth - 6
    readonly property bool cut: labelText.truncated || metaText.truncated

    signal clicked
    signal eyeClicked

    width: parent ? parent.width : 274
    height: 22
    color: selected ? Theme.bgSelected : (area.containsMouse && !isHeader ? Theme.bgTreeHover : "transparent")

    Rectangle {
        objectName: "selectionBar"
        x: 0
        y: 0
        width: 2
        height: row.height
        color: row.selected ? Theme.accent : "transparent"
    }

    Row {
        id: content
        x: 8 + 13 * row.depth
        width: metaText.x - 6 - x
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        Item {
            id: eye
            width: 9
            height: 9
            anchors.verticalCenter: parent.verticalCenter
            visible: !row.isHeader
            opacity: row.isLayer ? (row.shown ? 0.9 : 0.25) : 0

            // The picture is the same in every state; a layer's state shows only through the
            // eye's opacity, so a toggle never repaints it.
            Canvas {
                anchors.fill: parent
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.strokeStyle = "#8b94a0"
                    ctx.lineWidth = 0.8
                    ctx.beginPath()
                    ctx.moveTo(0.5, 4.5)
                    ctx.quadraticCurveTo(4.5, -0.5, 8.5, 4.5)
                    ctx.quadraticCurveTo(4.5, 9.5, 0.5, 4.5)
                    ctx.stroke()
                    ctx.fillStyle = "#8b94a0"
                    ctx.beginPath()
                    ctx.arc(4.5, 4.5, 1.1, 0, 2 * Math.PI)
                    ctx.fill()
                }
            }
            MouseArea {
                id: eyeArea
                x: -4
                y: -4
                width: 17
                height: 17
                enabled: row.isLayer
                acceptedButtons: Qt.LeftButton
                cursorShape: Qt.PointingHandCursor
                onClicked: row.eyeClicked()
            }
        }
        Rectangle {
            id: chip
            width: 7
            height: 7
            anchors.verticalCenter: parent.verticalCenter
            visible: !row.isHeader
            radius: row.kind === "device" ? 3.5 : 0
            color: row.chipColor
        }
        BodyText {
            id: labelText
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, content.width - x)
            text: row.label
            elide: Text.ElideRight
            font.pixelSize: row.isHeader ? Theme.fontSizeM : Theme.fontSizeXl
            font.weight: row.isHeader ? 600 : 400
            font.letterSpacing: row.isHeader ? 0.9 : 0
            color: row.isHeader ? Theme.textMuted : (row.dimmed ? Theme.textOff : Theme.textPrimary)
        }
    }

    MonoValue {
        id: metaText
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, Math.max(row.metaRoom, row.width / 3))
        elide: Text.ElideRight
        text: row.meta
        color: row.metaColor
        font.weight: 400
    }

    MouseArea {
        id: area
        z: -1
        anchors.fill: parent
        hoverEnabled: true
        enabled: !row.isHeader
        acceptedButtons: Qt.LeftButton
        onClicked: row.clicked()
    }

    ToolTip.visible: area.containsMouse && row.cut
    ToolTip.delay: 400
    ToolTip.text: row.meta !== "" ? row.label + "  \u00b7  " + row.meta : row.label
}
