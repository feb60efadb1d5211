pragma ComponentBehavior: Bound
import QtQuick

// The small trend of a read-out row: one bar per element, newest at the right, each scaled to
// the largest value; a second without a measurement still draws a 1 px stub.
Row {
    id: spark

    property var values: []
    property color barColor: Theme.accent
    readonly property real peak: {
        let m = 0
        for (let i = 0; i < values.length; ++i)
            m = Math.max(m, values[i])
        return m
    }

    width: 54
    height: 12
    spacing: 1
    layoutDirection: Qt.RightToLeft

    Repeater {
        model: spark.values.length

        Rectangle {
            required property int index
            readonly property real v: spark.values[spark.values.length - 1 - index]
            width: (spark.width - 13) / 14
            height: spark.peak > 0 ? Math.max(1, spark.height * v / spark.peak) : 1
            anchors.bottom: parent.bottom
            color: spark.barColor
        }
    }
}
