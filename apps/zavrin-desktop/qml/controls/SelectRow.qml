import QtQuick

// A property row whose value is chosen from a list: a key and a select box. It passes its values
// to the box and re-emits the key the box reports.
Item {
    id: row

    property string label: ""
    property var options: []
    property string display: ""
    property bool editable: true
    readonly property alias box: selectBox

    signal picked(string key)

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
    SelectBox {
        id: selectBox
        anchors.left: key.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        options: row.options
        display: row.display
        editable: row.editable
        onPicked: key => row.picked(key)
    }
}
