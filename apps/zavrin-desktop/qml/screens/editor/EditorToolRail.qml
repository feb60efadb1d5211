pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Shapes
import Zavrin.Bridges
import Zavrin.Controls

// The editor's tool rail: one icon button per tool, the current one marked, each named in a tool
// tip; a click chooses the tool. Without a cloud only Navigate is offered.
Rectangle {
    id: rail

    required property StaticCloudBridge staticCloud
    required property EditorState editor

    width: 46
    color: Theme.bgRail

    Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: Theme.border }

    Column {
        y: 4
        width: 45
        spacing: 0

        Repeater {
            model: rail.editor.tools

            Rectangle {
                id: toolItem
                required property var modelData
                readonly property bool active: rail.editor.tool === modelData.key
                readonly property bool usable: rail.staticCloud.loaded || modelData.key === "orbit"
                readonly property alias tip: tip
                readonly property alias hairline: hairline
                readonly property alias marker: marker
                readonly property alias icon: toolIcon
                readonly property alias area: toolArea

                objectName: "editorTool_" + modelData.key
                width: 45
                height: 38
                color: active ? Theme.accentSelectedBg : (toolArea.containsMouse ? Theme.bgHover : "transparent")
                opacity: usable ? 1.0 : 0.35

                ToolTip {
                    id: tip
                    visible: toolArea.containsMouse
                    delay: 350
                    text: toolItem.modelData.name
                    x: toolItem.width + 6
                    y: (toolItem.height - height) / 2
                }
                Rectangle {
                    id: hairline
                    visible: ["brush", "crop", "forest"].indexOf(toolItem.modelData.key) >= 0
                    anchors.bottom: parent.bottom
                    x: 9
                    width: parent.width - 18
                    height: 1
                    color: Theme.border
                }
                Rectangle {
                    id: marker
                    visible: toolItem.active
                    width: 2
                    height: parent.height
                    color: Theme.accent
                }
                Shape {
                    id: toolIcon
                    readonly property color glyph: toolItem.active ? Theme.textBright : Theme.textMuted
                    width: 16
                    height: 16
                    anchors.centerIn: parent
                    ShapePath {
                        strokeWidth: 1.25
                        strokeColor: toolIcon.glyph
                        fillColor: "transparent"
                        joinStyle: ShapePath.RoundJoin
                        capStyle: ShapePath.RoundCap
                        PathSvg { path: toolItem.modelData.path }
                    }
                }
                MouseArea {
                    id: toolArea
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: toolItem.usable
                    cursorShape: Qt.PointingHandCursor
                    onClicked: rail.editor.setTool(toolItem.modelData.key)
                }
            }
        }
    }
}
