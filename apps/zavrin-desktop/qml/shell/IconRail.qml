pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes
import Zavrin.Controls

// The strip of screen entries along the window's left edge. It marks the screen on view and
// reports clicks; the window switches screens.
Rectangle {
    id: root

    property string currentScreen: "capture"
    property bool buildHasGnss: false
    property bool buildHasRealSense: false
    property bool buildHasSequoia: false
    property string buildCommit: ""
    readonly property alias entries: entryColumn

    signal screenSelected(string screen)

    width: Theme.railWidth
    color: Theme.bgRail

    ListModel {
        id: railModel
        ListElement { key: "home"; label: "Home"; path: "M3 8.6 10 3l7 5.6V17H3z" }
        ListElement {
            key: "readiness"; label: "Readiness"
            path: "M10 2.6 16.5 5v5.4c0 3.3-2.6 5.8-6.5 7-3.9-1.2-6.5-3.7-6.5-7V5z"
        }
        ListElement {
            key: "capture"; label: "Capture"
            path: "M10 2.5 17.4 6v8L10 17.5 2.6 14V6zM10 10 17.4 6M10 10v7.5M10 10 2.6 6"
        }
        ListElement {
            key: "replay"; label: "Replay"
            path: "M10 2.8a7.2 7.2 0 1 1-6.8 4.8M3.2 3.2v4.4h4.4M8.6 7.2l4.4 2.8-4.4 2.8z"
        }
        ListElement {
            key: "calib"; label: "Calibrate"
            path: "M3 15.5 8.5 10M11 4.5l4.5 4.5-3 3-4.5-4.5zM2.5 17.5l1.2-3 2 2z"
        }
        ListElement { key: "ai"; label: "SAM 2"; path: "M4 4h5v5H4zM11 11h5v5h-5zM9 6.5h2v6h-2z" }
        ListElement {
            key: "editor"; label: "Editor"
            path: "M3 14.5 8 9.5M10.5 3.5h6v6h-6zM2.5 12l3.5-1.5L4.5 14zM12 12.5l4.5 4.5"
        }
        ListElement { key: "diag"; label: "Diagnostics"; path: "M2.5 11h3l2-5 3 8 2.2-5h4.8" }
        ListElement {
            key: "settings"; label: "Adapters"
            path: "M10 7a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM10 2v2.6M10 15.4V18M2 10h2.6M15.4 10H18M4.3 4.3l1.9 1.9M13.8 13.8l1.9 1.9M15.7 4.3l-1.9 1.9M6.2 13.8l-1.9 1.9"
        }
        ListElement {
            key: "onboard"; label: "First run"
            path: "M10 3v9m0 0 3.2-3.2M10 12 6.8 8.8M3.5 14.5v2h13v-2"
        }
    }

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
            model: railModel

            Rectangle {
                id: railItem

                required property string key
                required property string label
                required property string path
                readonly property bool active: root.currentScreen === key

                objectName: "rail_" + key
                // Every calibration this screen offers needs optional hardware; without any, the
                // entry would lead to an empty screen.
                visible: key !== "calib" || root.buildHasGnss || root.buildHasRealSense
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
                            PathSvg { path: railItem.path }
                        }
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: railItem.label
                        font.family: Theme.sansFont
                        font.pixelSize: 9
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

            Text {
                required property string modelData
                anchors.horizontalCenter: parent.horizontalCenter
                text: modelData
                font.family: Theme.monoFont
                font.pixelSize: 8
                color: Theme.textDisabled
            }
        }
    }
}
