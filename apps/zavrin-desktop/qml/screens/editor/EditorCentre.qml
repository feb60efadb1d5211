pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Shapes
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls

// The editor's centre: the shading strip, the point-cloud view with the layer the selection tools
// draw on, the selection badge, and the bottom tabs.
Item {
    id: centre

    required property StaticCloudBridge staticCloud
    required property CaptureSessionBridge captureSession
    required property EditorState editor
    readonly property alias cloudView: cloudView
    readonly property alias outlineArea: outlineArea
    readonly property alias bottomPanel: bottomPanel

    Rectangle {
        id: shadeStrip
        objectName: "editorShadeStrip"
        width: parent.width
        height: 32
        color: Theme.bgToolbar

        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.border }

        Row {
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            BodyText {
                objectName: "editorShadeLabel"
                anchors.verticalCenter: parent.verticalCenter
                rightPadding: 4
                text: "SHADE BY"
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeM
                font.letterSpacing: 0.8
            }
            Repeater {
                model: [
                    {label: "RGB", mode: 5}, {label: "Intensity", mode: 0}, {label: "Height", mode: 1},
                    {label: "Class", mode: 6}, {label: "Return", mode: 7}
                ]
                Chip {
                    required property var modelData
                    objectName: "editorShade_" + modelData.label
                    label: modelData.label
                    selected: cloudView.colorMode === modelData.mode
                    available: {
                        const cloud = centre.staticCloud
                        switch (modelData.mode) {
                        case 5: return cloud.hasRgb
                        case 0: return cloud.hasIntensity
                        case 6: return cloud.hasClassification || cloud.editCount > 0
                        case 7: return cloud.hasReturns
                        default: return true
                        }
                    }
                    onClicked: {
                        centre.editor.shadeTouched = true
                        cloudView.colorMode = modelData.mode
                    }
                }
            }
            Item { width: 8; height: 1 }
            Chip {
                objectName: "editorPerspective"
                label: "Perspective"
                selected: !cloudView.orthographic
                onClicked: cloudView.orthographic = false
            }
            Chip {
                objectName: "editorParallel"
                label: "Parallel"
                selected: cloudView.orthographic
                onClicked: cloudView.orthographic = true
            }
        }
    }

    PointCloudView {
        id: cloudView
        objectName: "editorCloudView"
        anchors.top: shadeStrip.bottom
        anchors.bottom: bottomPanel.top
        width: parent.width
        staticMode: true
        staticBridge: centre.staticCloud
        highlightIsSelection: true
        session: centre.captureSession
    }

    // Left-button gestures of the selection tools; every other button, and the wheel, reach
    // the viewport beneath.
    MouseArea {
        id: outlineArea
        objectName: "editorOutlineArea"
        property point start: Qt.point(0, 0)
        property point lastBrush: Qt.point(0, 0)

        anchors.fill: cloudView
        enabled: (centre.editor.drawing || centre.editor.tool === "brush") && centre.staticCloud.loaded
        acceptedButtons: Qt.LeftButton
        cursorShape: Qt.CrossCursor

        onPressed: mouse => {
            const shift = (mouse.modifiers & Qt.ShiftModifier) !== 0
            if (centre.editor.tool === "rect" || centre.editor.tool === "lasso") {
                start = Qt.point(mouse.x, mouse.y)
                centre.editor.outline = [start]
            } else if (centre.editor.tool === "brush") {
                lastBrush = Qt.point(mouse.x, mouse.y)
                centre.editor.stampBrush(mouse.x, mouse.y, shift)
            }
        }
        onPositionChanged: mouse => {
            if (!pressed)
                return
            if (centre.editor.tool === "rect") {
                centre.editor.outline = [start, Qt.point(mouse.x, start.y), Qt.point(mouse.x, mouse.y),
                                Qt.point(start.x, mouse.y)]
            } else if (centre.editor.tool === "lasso") {
                const last = centre.editor.outline[centre.editor.outline.length - 1]
                if (last !== undefined && Math.abs(mouse.x - last.x) + Math.abs(mouse.y - last.y) >= 4)
                    centre.editor.outline = centre.editor.outline.concat([Qt.point(mouse.x, mouse.y)])
            } else if (centre.editor.tool === "brush") {
                if (Math.abs(mouse.x - lastBrush.x) + Math.abs(mouse.y - lastBrush.y) >= centre.editor.brushRadiusPx / 3) {
                    lastBrush = Qt.point(mouse.x, mouse.y)
                    centre.editor.stampBrush(mouse.x, mouse.y, (mouse.modifiers & Qt.ShiftModifier) !== 0)
                }
            }
        }
        onReleased: {
            if (centre.editor.tool === "rect" || centre.editor.tool === "lasso")
                centre.editor.finishOutline(centre.editor.outline)
        }
        onClicked: mouse => {
            if (centre.editor.tool === "poly")
                centre.editor.outline = centre.editor.outline.concat([Qt.point(mouse.x, mouse.y)])
        }
        onDoubleClicked: {
            if (centre.editor.tool === "poly")
                centre.editor.finishOutline(centre.editor.outline)
        }
    }

    Shape {
        objectName: "editorOutlineShape"
        anchors.fill: cloudView
        visible: centre.editor.outline.length > 1
        ShapePath {
            strokeColor: Theme.accent
            strokeWidth: 1
            strokeStyle: ShapePath.DashLine
            dashPattern: [4, 3]
            fillColor: "#174da3ff"
            PathPolyline {
                path: centre.editor.outline.length > 1 ? centre.editor.outline.concat([centre.editor.outline[0]]) : []
            }
        }
    }

    Rectangle {
        objectName: "editorSelectionBadge"
        visible: centre.staticCloud.hasSelection
        anchors.left: cloudView.left
        anchors.bottom: cloudView.bottom
        anchors.leftMargin: 9
        anchors.bottomMargin: 9
        width: selectionLabel.implicitWidth + 14
        height: 20
        color: Theme.accent
        MonoValue {
            id: selectionLabel
            objectName: "editorSelectionLabel"
            anchors.centerIn: parent
            color: Theme.bgApp
            font.weight: Font.DemiBold
            text: "selection · " + centre.editor.groupDigits(centre.staticCloud.selectedPoints) + " pts"
                  + (centre.staticCloud.countsAreResident ? "" : " on screen")
        }
    }

    // The History, Classes, Measures, Stats and Trees tabs go here.
    EditorBottomTabs {
        id: bottomPanel
        objectName: "editorBottomPanel"
        anchors.bottom: parent.bottom
        width: parent.width
        staticCloud: centre.staticCloud
        editor: centre.editor
        cloudView: cloudView
    }
}
