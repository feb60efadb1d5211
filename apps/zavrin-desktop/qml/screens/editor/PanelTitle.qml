import QtQuick
import Zavrin.Controls

// The bar that opens every section of the editor's side panels.
Rectangle {
    property string text: ""
    property string trailing: ""
    property color trailingColor: Theme.textMuted
    readonly property alias titleText: titleText
    readonly property alias trailingText: trailingText

    width: parent ? parent.width : 0
    height: 26
    color: Theme.bgPanelHeader
    Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: Theme.border }
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.border }
    BodyText {
        id: titleText
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        text: parent.text
        color: Theme.textMuted
        font.pixelSize: Theme.fontSizeM
        font.weight: Font.DemiBold
        font.letterSpacing: 0.9
    }
    MonoValue {
        id: trailingText
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: parent.trailing
        color: parent.trailingColor
        font.pixelSize: Theme.fontSizeS
    }
}
