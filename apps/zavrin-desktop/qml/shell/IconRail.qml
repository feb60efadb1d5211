pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes
import Zavrin.Controls

// The strip of screen entries along the window's left edge. It marks the screen on view and
// reports clicks; the window switches screens.
Rectangle {
    id: root

    required property ScreenTable screens
    property string currentScreen: "capture"
    property bool buildHasGnss: false
    property bool buildHasRealSense: false
    property bool buildHasSequoia: false
    property string buildCommit: ""
    readonly property alias entries: entryColumn

    signal screenSelected(string screen)

    width: Theme.railWidth
    color: Theme.bgRail

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Theme.border
    }

    Column {
        id: entryColumn
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: 3
        spacing: 0

        Repeater {
            model: root.screens.entries

            Rectangle {
                id: railItem

                required property ScreenEntry modelData
                readonly property string key: modelData.key
                readonly property bool active: root.currentScreen === key

                objectName: "rail_" + key
                // Without any of the optional hardware the entry would lead to an empty screen.
                visible: !modelData.needsOptionalHardware || root.buildHasGnss || root.buildHasRealSense
                         || root.buildHasSequoia
                width: root.width
                height: visible ? 46 : 0
                color: hoverArea.containsMouse ? Theme.bgHover : "transparent"

                Rectangle {
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    width: 2
                    color: railItem.active ? Theme.accent : "transparent"
                }

                Column {
                    anchors.centerIn: parent
                    spacing: 4

                    Shape {
                        id: iconShape
                        property color glyphColor: railItem.active ? Theme.textBright : Theme.textDim
                        width: 17
                        height: 17
                        anchors.horizontalCenter: parent.horizontalCenter
                        ShapePath {
                            strokeColor: iconShape.glyphColor
                            strokeWidth: 1.3
                            fillColor: "transparent"
                            capStyle: ShapePath.RoundCap
                            joinStyle: ShapePath.RoundJoin
                            PathSvg { path: railItem.modelData.icon }
                        }
                    }
                    BodyText {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: railItem.modelData.railLabel
                        font.pixelSize: Theme.fontSizeS
                        color: railItem.active ? Theme.textBright : Theme.textDim
                    }
                }

                MouseArea {
                    id: hoverArea
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.LeftButton
                    onClicked: root.screenSelected(railItem.key)
                }
            }
        }
    }

    Column {
        objectName: "footer"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 1

        Repeater {
            model: ["build", Qt.application.version, root.buildCommit]

            MonoValue {
                required property string modelData
                anchors.horizontalCenter: parent.horizontalCenter
                text: modelData
                font.pixelSize: Theme.fontSizeXs
                color: Theme.textDisabled
            }
        }
    }
}
