import QtQuick
import QtQuick.Controls.Basic

// One read-out line of a health section: a label, an optional sparkline and a value. A value
// wider than its room is cut with an ellipsis and reads whole in the row's tool tip; a row that
// shows sentences (`valueWraps`) wraps its value instead and grows by its lines.
Item {
    id: row

    property string label: ""
    property string value: ""
    property color valueColor: Theme.textPrimary
    property var spark: undefined
    property color sparkColor: Theme.accent
    property int valueElide: Text.ElideRight
    property bool valueWraps: false
    readonly property bool hasSpark: {
        if (spark === undefined || spark === null)
            return false
        for (let i = 0; i < spark.length; ++i) {
            if (spark[i] > 0)
                return true
        }
        return false
    }
    readonly property alias labelItem: labelText
    readonly property alias valueItem: valueText
    readonly property alias sparkline: sparkline

    width: parent ? parent.width : 280
    implicitHeight: valueWraps ? Math.max(21, valueText.implicitHeight + 6) : 21
    height: visible ? implicitHeight : 0

    BodyText {
        id: labelText
        anchors.left: parent.left
        anchors.right: sparkline.visible ? sparkline.left : valueText.left
        anchors.rightMargin: 7
        // Beside a wrapped value the label stays on its first line.
        y: row.valueWraps ? valueText.y + (valueText.lineHeightFirst - height) / 2 : (row.height - height) / 2
        text: row.label
        color: Theme.textSecondary
        elide: Text.ElideRight
    }
    Sparkline {
        id: sparkline
        visible: row.hasSpark
        values: visible ? row.spark : []
        barColor: row.sparkColor
        anchors.right: valueText.left
        anchors.rightMargin: 7
        anchors.verticalCenter: parent.verticalCenter
    }
    MonoValue {
        id: valueText
        // The height of one line, to set the label beside the first.
        readonly property real lineHeightFirst: lineCount > 0 ? contentHeight / lineCount : height
        anchors.right: parent.right
        y: (row.valueWraps ? 3 : (row.height - height) / 2)
        width: Math.min(implicitWidth, row.width * (sparkline.visible ? 0.4 : 0.62))
        horizontalAlignment: Text.AlignRight
        text: row.value
        color: row.valueColor
        wrapMode: row.valueWraps ? Text.Wrap : Text.NoWrap
        elide: row.valueWraps ? Text.ElideNone : row.valueElide
    }
    HoverHandler {
        id: rowHover
    }
    ToolTip.visible: rowHover.hovered && (valueText.truncated || labelText.truncated)
    ToolTip.delay: 400
    ToolTip.text: row.label + ": " + row.value
}
