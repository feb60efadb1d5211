pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls
import "EditorTexts.js" as EditorTexts

// The editor's left panel: the cloud that is open (with Open, Stop and Frame), the view's display
// settings, and the TOOL section, scrolling when taller than the window.
Rectangle {
    id: panel

    required property StaticCloudBridge staticCloud
    required property EditorState editor
    required property PointCloudView cloudView
    readonly property alias toolSectionSlot: toolSectionSlot
    readonly property alias flick: leftFlick
    readonly property alias column: leftColumn

    signal openRequested()

    width: 284
    color: Theme.bgPanel

    Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: Theme.border }

    Flickable {
        id: leftFlick
        anchors.fill: parent
        anchors.rightMargin: 1
        contentWidth: width
        contentHeight: leftColumn.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: leftColumn
            width: leftFlick.width
            spacing: 0

            PanelTitle {
                objectName: "editorCloudTitle"
                text: "CLOUD"
                trailing: panel.staticCloud.loaded ? panel.editor.compactCount(panel.staticCloud.sourcePoints) + " pts" : ""
            }

            Rectangle {
                id: cloudCard
                objectName: "editorCloudCard"
                width: parent.width
                height: cloudColumn.implicitHeight + 14
                color: panel.staticCloud.loaded ? Theme.bgRowHover : "transparent"

                Rectangle {
                    objectName: "editorCloudBar"
                    width: 2
                    height: parent.height
                    color: Theme.accent
                    visible: panel.staticCloud.loaded
                }

                Column {
                    id: cloudColumn
                    x: 10
                    y: 7
                    width: parent.width - 20
                    spacing: 3

                    BodyText {
                        objectName: "editorCloudStatus"
                        width: parent.width
                        font.pixelSize: Theme.fontSizeXl
                        elide: Text.ElideMiddle
                        text: EditorTexts.cloudStatus(panel.staticCloud.loading, panel.staticCloud.stage,
                                                      panel.staticCloud.sceneLoading, panel.staticCloud.loadError,
                                                      panel.staticCloud.filePath)
                        color: panel.staticCloud.loadError.length > 0 ? Theme.warn
                             : panel.staticCloud.loaded ? Theme.textPrimary : Theme.textMuted
                    }
                    MonoValue {
                        objectName: "editorCloudFormat"
                        width: parent.width
                        visible: panel.staticCloud.loaded
                        font.pixelSize: Theme.fontSizeS
                        // Wrapped, not cut: the point count at its end is the line's point.
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        color: Theme.textMuted
                        text: (panel.staticCloud.sourceFormat.length > 0 ? panel.staticCloud.sourceFormat : "—")
                              + " · " + panel.editor.groupDigits(panel.staticCloud.sourcePoints) + " pts"
                    }
                    MonoValue {
                        objectName: "editorCloudIndexing"
                        visible: panel.staticCloud.indexing
                        font.pixelSize: Theme.fontSizeS
                        color: Theme.accent
                        text: "indexing " + EditorTexts.percent(panel.staticCloud.stageProgress) + "% (one-off, cached)"
                    }
                    MonoValue {
                        objectName: "editorCloudViewportLine"
                        visible: panel.staticCloud.sceneLoading
                        font.pixelSize: Theme.fontSizeS
                        color: Theme.accent
                        text: "viewport " + EditorTexts.percent(panel.staticCloud.sceneProgress) + "%"
                    }
                    Row {
                        spacing: 6
                        topPadding: 3
                        ActionButton {
                            objectName: "editorOpenButton"
                            text: "Open…"
                            onClicked: panel.openRequested()
                        }
                        ActionButton {
                            objectName: "editorStopButton"
                            text: "Stop"
                            visible: panel.staticCloud.loading
                            onClicked: panel.staticCloud.cancel()
                        }
                        ActionButton {
                            objectName: "editorFrameButton"
                            text: "Frame"
                            visible: panel.staticCloud.loaded
                            onClicked: panel.cloudView.resetView()
                        }
                    }
                }
            }

            PanelTitle {
                objectName: "editorDisplayTitle"
                text: "DISPLAY"
                trailing: panel.editor.displayOpen ? "hide" : "show"
                trailingColor: Theme.accent
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: panel.editor.displayOpen = !panel.editor.displayOpen
                }
            }

            Column {
                objectName: "editorDisplayBody"
                visible: panel.editor.displayOpen
                x: 8
                width: parent.width - 16
                topPadding: 6
                bottomPadding: 8
                DisplaySection {
                    objectName: "editorDisplaySection"
                    width: parent.width
                    view: panel.cloudView
                    cloudProvider: panel.staticCloud
                }
            }

            // The TOOL title, its hint and the tool panels go here.
            EditorToolSection {
                id: toolSectionSlot
                objectName: "editorToolSectionSlot"
                width: parent.width
                staticCloud: panel.staticCloud
                editor: panel.editor
                cloudView: panel.cloudView
            }
        }
    }
}
