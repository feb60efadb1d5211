import QtQuick

// A property row set with a slider. It shows the owner's value and reports the requested one
// through `moved`; the owner writes its model, which comes back through `value`.
Item {
    id: row

    property string label: ""
    property real value: 0
    property real from: 0
    property real to: 1
    property real stepSize: 0
    property string valueText: value.toFixed(1)
    readonly property real fraction: to > from ? Math.max(0, Math.min(1, (value - from) / (to - from))) : 0
    readonly property alias track: track
    readonly property alias trackArea: trackArea

    signal moved(real value)

    // Turns a pointer position on the track into a requested value.
    // A track with no width yet (a row laid out before its column) has no position to read.
    function set(mx: real) {
        if (!(track.width > 0))
            return
        const t = Math.max(0, Math.min(1, mx / track.width))
        let v = from + t * (to - from)
        if (stepSize > 0)
            v = Math.round(v / stepSize) * stepSize
        moved(v)
    }

    width: parent ? parent.width : 258
    height: 24

    BodyText {
        id: key
        x: 0
        width: 96
        anchors.verticalCenter: parent.verticalCenter
        text: row.label
        color: Theme.textMuted
        elide: Text.ElideRight
    }

    Item {
        id: track
        anchors.left: key.right
        anchors.leftMargin: 8
        anchors.right: valueLabel.left
        anchors.rightMargin: 7
        anchors.verticalCenter: parent.verticalCenter
        height: 13

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: 3
            color: Theme.border
        }
        Rectangle {
            objectName: "fill"
            anchors.verticalCenter: parent.verticalCenter
            width: track.width * row.fraction
            height: 3
            color: Theme.accent
        }
        Rectangle {
            objectName: "thumb"
            x: track.width * row.fraction - 3
            anchors.verticalCenter: parent.verticalCenter
            width: 7
            height: 9
            color: Theme.sliderKnob
        }
        MouseArea {
            id: trackArea
            x: 0
            y: -4
            width: parent.width
            height: parent.height + 8
            acceptedButtons: Qt.LeftButton
            cursorShape: Qt.PointingHandCursor
            onPressed: mouse => row.set(mouse.x)
            onPositionChanged: mouse => row.set(mouse.x)
        }
    }

    MonoValue {
        id: valueLabel
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 48
        horizontalAlignment: Text.AlignRight
        text: row.valueText
        color: Theme.textPrimary
    }
}
