import QtQuick

// One read-out line of a health section: a label, an optional sparkline and a value.
Item {
    id: row

    property string label: ""
    property string value: ""
    property color valueColor: Theme.textPrimary
    property var spark: undefined
    property color sparkColor: Theme.accent
    property int valueElide: Text.ElideRight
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
    implicitHeight: 21
    height: visible ? implicitHeight : 0

    BodyText {
        id: labelText
        anchors.left: parent.left
        anchors.right: sparkline.visible ? sparkline.left : valueText.left
        anchors.rightMargin: 7
        anchors.verticalCenter: parent.verticalCenter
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
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, row.width * (sparkline.visible ? 0.4 : 0.62))
        horizontalAlignment: Text.AlignRight
        text: row.value
        color: row.valueColor
        elide: row.valueElide
    }
}
