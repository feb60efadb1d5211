import QtQuick

// A property row for an on/off setting: key, check box and a caption of what the value means.
// The whole row is one click target; it asks the owner for the opposite value through `toggled`.
// A caption longer than the room beside the box wraps, and the row grows with it.
Item {
    id: row

    property string label: ""
    property bool checked: false
    property string caption: checked ? "enabled" : "disabled"
    property bool editable: true
    readonly property alias box: box

    signal toggled(bool checked)

    width: parent ? parent.width : 258
    height: Math.max(24, captionText.implicitHeight + 8)

    BodyText {
        id: key
        x: 0
        width: 96
        anchors.verticalCenter: parent.verticalCenter
        text: row.label
        color: Theme.textMuted
        elide: Text.ElideRight
    }
    Rectangle {
        id: box
        anchors.left: key.right
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 11
        height: 11
        color: row.checked ? Theme.accent : Theme.bgInput
        border.width: 1
        border.color: row.checked ? Theme.accent : Theme.textDisabled
        opacity: row.editable ? 1 : 0.5

        Text {
            anchors.centerIn: parent
            text: "✓"
            visible: row.checked
            color: Theme.bgApp
            font.pixelSize: Theme.fontSizeS
            font.weight: 700
        }
    }
    MonoValue {
        id: captionText
        objectName: "caption"
        anchors.left: box.right
        anchors.leftMargin: 6
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: row.caption
        color: Theme.textSecondary
        wrapMode: Text.WordWrap
    }
    MouseArea {
        anchors.fill: parent
        enabled: row.editable
        cursorShape: Qt.PointingHandCursor
        onClicked: row.toggled(!row.checked)
    }
}
