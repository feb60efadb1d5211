import QtQuick

// The titled strip that opens a side panel: an upper-case title at the left and, where the caller
// has one, a monospaced read-out at the right.
Rectangle {
    property alias text: label.text
    property string trailingText: ""
    property color trailingColor: Theme.textMuted

    height: Theme.panelHeaderHeight
    color: Theme.bgPanelHeader

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.border
    }
    Rectangle {
        objectName: "topLine"
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: Theme.border
        visible: false
    }
    BodyText {
        id: label
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        font.pixelSize: Theme.fontSizeM
        font.weight: Font.DemiBold
        font.letterSpacing: 1
        color: Theme.textMuted
    }
    MonoValue {
        id: trailing
        objectName: "trailing"
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: parent.trailingText
        color: parent.trailingColor
        visible: parent.trailingText.length > 0
    }
}
