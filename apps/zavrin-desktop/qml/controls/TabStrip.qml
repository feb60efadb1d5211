pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic

// The row of tabs heading a bottom panel. Which tab is current is the owner's: `current` comes
// in, clicks go out through `selected`. A tab is {key, label, badge?, badgeColor?}.
Rectangle {
    id: strip

    property var tabs: []
    property string current: ""
    property string rightText: ""
    readonly property alias tabRow: tabRow

    signal selected(string key)

    height: 27
    color: Theme.bgPanelHeader

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.border
    }

    Row {
        id: tabRow
        anchors.left: parent.left
        height: parent.height
        spacing: 0

        Repeater {
            model: strip.tabs

            Rectangle {
                id: tab

                required property var modelData
                readonly property bool active: strip.current === modelData.key
                readonly property string badgeString: modelData.badge === undefined ? ""
                                                                                     : String(modelData.badge)
                readonly property bool badgeShown: badgeString.length > 0 && badgeString !== "0"
                readonly property alias labelColor: label.color
                readonly property alias hovered: tabArea.containsMouse

                objectName: "tab_" + modelData.key
                height: strip.height
                width: contentRow.implicitWidth + 24
                color: active ? Theme.bgPanel : "transparent"

                Rectangle {
                    objectName: "underline"
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 2
                    color: tab.active ? Theme.accent : "transparent"
                }
                Row {
                    id: contentRow
                    anchors.centerIn: parent
                    spacing: 6

                    BodyText {
                        id: label
                        anchors.verticalCenter: parent.verticalCenter
                        text: tab.modelData.label
                        font.pixelSize: Theme.fontSizeXl
                        color: tab.active ? Theme.accentBtnFg : (tabArea.containsMouse ? Theme.textPrimary
                                                                                        : Theme.textSecondary)
                    }
                    Rectangle {
                        objectName: "badge"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: tab.badgeShown
                        width: badgeText.implicitWidth + 8
                        height: 13
                        color: tab.modelData.badgeColor !== undefined ? tab.modelData.badgeColor
                                                                      : Theme.accent

                        MonoValue {
                            id: badgeText
                            anchors.centerIn: parent
                            text: tab.badgeString
                            font.pixelSize: Theme.fontSizeS
                            font.weight: 600
                            color: Theme.bgApp
                        }
                    }
                }
                MouseArea {
                    id: tabArea
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.LeftButton
                    cursorShape: Qt.PointingHandCursor
                    onClicked: strip.selected(tab.modelData.key)
                }
            }
        }
    }

    // On a narrow strip the read-out gives way to the tabs, keeping its end (the figure); the
    // whole text shows in a tool tip over it.
    MonoValue {
        id: rightLabel
        objectName: "tabStripRightText"
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, Math.min(implicitWidth, strip.width - tabRow.width - 20))
        elide: Text.ElideLeft
        text: strip.rightText
        color: Theme.textDim
        HoverHandler { id: rightHover }
        ToolTip.visible: rightHover.hovered && rightLabel.truncated
        ToolTip.delay: 400
        ToolTip.text: strip.rightText
    }
}
