pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls
import "EditorTexts.js" as EditorTexts

// The editor's bottom panel: the History, Classes, Measures, Statistics and Trees tabs under one
// tab strip; a row of the trees table frames its tree in the view.
Rectangle {
    id: tabsPanel

    required property StaticCloudBridge staticCloud
    required property EditorState editor
    required property PointCloudView cloudView

    readonly property alias tabs: bottomTabs
    readonly property alias body: bottomBody

    height: 196
    color: Theme.bgPanel
    Rectangle { width: parent.width; height: 1; color: Theme.border }

    TabStrip {
        id: bottomTabs
        objectName: "editorBottomTabs"
        y: 1
        width: parent.width
        current: tabsPanel.editor.bottomTab
        rightText: "non-destructive · " + tabsPanel.staticCloud.history.length
                   + (tabsPanel.staticCloud.history.length === 1 ? " step" : " steps")
        tabs: [
            {key: "history", label: "History", badge: String(tabsPanel.staticCloud.history.length)},
            {key: "classes", label: "Classes", badge: String(tabsPanel.staticCloud.classCounts.length)},
            {key: "measures", label: "Measures", badge: String(tabsPanel.cloudView.measurementCount)},
            {key: "stats", label: "Statistics"},
            {key: "trees", label: "Trees", badge: String(tabsPanel.staticCloud.forestTrees.length)}
        ]
        onSelected: key => tabsPanel.editor.bottomTab = key
    }

    Flickable {
        id: bottomBody
        objectName: "editorBottomBody"
        anchors.top: bottomTabs.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentWidth: width
        contentHeight: tabBody.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: tabBody
            objectName: "editorTabBody"
            width: bottomBody.width
            spacing: 0

            Repeater {
                objectName: "editorHistoryRows"
                model: tabsPanel.editor.bottomTab === "history" ? tabsPanel.staticCloud.history : []
                Rectangle {
                    id: historyRow
                    required property var modelData
                    required property int index
                    readonly property bool applied: modelData.applied === true
                    objectName: "editorHistoryRow" + index
                    width: tabBody.width
                    height: 28
                    color: "transparent"
                    opacity: applied ? 1.0 : 0.45
                    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.bgPanelHeader }
                    Rectangle {
                        objectName: "dot"
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        width: 6
                        height: 6
                        radius: 3
                        color: historyRow.applied ? Theme.ok : Theme.textDim
                    }
                    BodyText {
                        objectName: "label"
                        x: 27
                        anchors.verticalCenter: parent.verticalCenter
                        color: Theme.textPrimary
                        text: (historyRow.index + 1) + ".  " + historyRow.modelData.label
                    }
                    MonoValue {
                        objectName: "state"
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        font.pixelSize: Theme.fontSizeS
                        font.letterSpacing: 0.6
                        color: historyRow.applied ? Theme.ok : Theme.textDim
                        text: historyRow.applied ? "APPLIED" : "UNDONE"
                    }
                }
            }
            BodyText {
                objectName: "editorHistoryEmpty"
                visible: tabsPanel.editor.bottomTab === "history" && tabsPanel.staticCloud.history.length === 0
                x: 12
                topPadding: 10
                color: Theme.textDim
                text: "No edits yet. Crops, selections acted on and declarations appear here, each one undoable."
            }

            Repeater {
                objectName: "editorClassRows"
                model: tabsPanel.editor.bottomTab === "classes" ? tabsPanel.staticCloud.classCounts : []
                Rectangle {
                    id: classRow
                    required property var modelData
                    required property int index
                    objectName: "editorClassRow" + index
                    width: tabBody.width
                    height: 28
                    color: "transparent"
                    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.bgPanelHeader }
                    BodyText {
                        objectName: "name"
                        x: 12
                        width: 220
                        anchors.verticalCenter: parent.verticalCenter
                        elide: Text.ElideRight
                        color: Theme.textPrimary
                        text: classRow.modelData.name
                    }
                    MonoValue {
                        objectName: "code"
                        x: 240
                        anchors.verticalCenter: parent.verticalCenter
                        color: Theme.textMuted
                        text: "class " + classRow.modelData.code
                    }
                    MonoValue {
                        objectName: "count"
                        x: 330
                        anchors.verticalCenter: parent.verticalCenter
                        color: Theme.textSecondary
                        text: tabsPanel.editor.groupDigits(classRow.modelData.count) + " points"
                    }
                }
            }
            BodyText {
                objectName: "editorClassesNote"
                visible: tabsPanel.editor.bottomTab === "classes"
                x: 12
                topPadding: 8
                font.pixelSize: Theme.fontSizeM
                color: Theme.textDim
                text: tabsPanel.staticCloud.countsAreResident
                      ? "Counts over the whole cloud, after edits."
                      : "Counts over the level of detail on screen, after edits; the export applies the same edits to every point in the file."
            }

            Column {
                objectName: "editorMeasuresColumn"
                visible: tabsPanel.editor.bottomTab === "measures"
                x: 12
                width: tabBody.width - 24
                topPadding: 8
                spacing: 6
                MonoValue {
                    objectName: "editorMeasuresMeasurement"
                    width: parent.width
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    font.pixelSize: Theme.fontSizeL
                    color: tabsPanel.cloudView.measurementCount === 2 ? Theme.ok : Theme.textDim
                    text: tabsPanel.cloudView.measurementCount > 0
                          ? tabsPanel.cloudView.measurementText
                          : "No measurement. Choose Measure in the tool rail and click two surfaces."
                }
                MonoValue {
                    objectName: "editorMeasuresInspection"
                    visible: tabsPanel.cloudView.hasInspection
                    width: parent.width
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    color: Theme.textPrimary
                    text: tabsPanel.cloudView.inspectionText
                }
            }

            Column {
                objectName: "editorTreesColumn"
                visible: tabsPanel.editor.bottomTab === "trees"
                x: 12
                width: tabBody.width - 24
                topPadding: 6
                spacing: 0

                BodyText {
                    objectName: "editorTreesEmpty"
                    visible: tabsPanel.staticCloud.forestTrees.length === 0
                    color: Theme.textDim
                    text: "No forest analysis yet. Crop to a plot, choose Forest inventory in the tool rail and run it."
                }
                // The table is wider than the centre column at the smallest window, so it
                // scrolls sideways on its own rather than losing its right-hand columns.
                Flickable {
                    id: treeFlick
                    objectName: "editorTreesFlick"
                    visible: tabsPanel.staticCloud.forestTrees.length > 0
                    width: parent.width
                    height: treeTable.implicitHeight + (treeScroll.visible ? 8 : 0)
                    contentWidth: treeTable.width
                    contentHeight: treeTable.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    flickableDirection: Flickable.HorizontalFlick
                    ScrollBar.horizontal: ScrollBar {
                        id: treeScroll
                        objectName: "editorTreesScroll"
                        policy: treeFlick.contentWidth > treeFlick.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                        visible: treeFlick.contentWidth > treeFlick.width
                    }

                    Column {
                        id: treeTable
                        width: 766
                        Row {
                            objectName: "editorTreesHeader"
                            Repeater {
                                model: ["#", "DBH cm", "Height m", "Crown base m", "Crown Ø m", "Stem vol m³",
                                        "Latitude", "Longitude", "Flags"]
                                BodyText {
                                    required property string modelData
                                    required property int index
                                    width: index === 6 || index === 7 ? 110 : 78
                                    font.pixelSize: Theme.fontSizeM
                                    font.weight: Font.DemiBold
                                    color: Theme.textMuted
                                    text: modelData
                                }
                            }
                        }
                        Repeater {
                            objectName: "editorTreeRows"
                            model: tabsPanel.editor.bottomTab === "trees" ? tabsPanel.staticCloud.forestTrees : []
                            Rectangle {
                                id: treeRow
                                required property var modelData
                                required property int index
                                readonly property var cells: EditorTexts.treeCells(modelData)
                                readonly property alias area: treeArea
                                objectName: "editorTreeRow" + index
                                width: 766
                                height: 18
                                color: treeArea.containsMouse ? Theme.bgHover : "transparent"
                                Row {
                                    anchors.verticalCenter: parent.verticalCenter
                                    Repeater {
                                        model: treeRow.cells
                                        MonoValue {
                                            required property string modelData
                                            required property int index
                                            objectName: "cell" + index
                                            width: index === 6 || index === 7 ? 110 : 78
                                            color: Theme.textPrimary
                                            text: modelData
                                        }
                                    }
                                }
                                MouseArea {
                                    id: treeArea
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: {
                                        const box = tabsPanel.staticCloud.treeRenderBox(treeRow.index)
                                        if (box.length === 2)
                                            tabsPanel.cloudView.frameBounds(box[0], box[1])
                                    }
                                }
                            }
                        }
                    }
                }
            }

            Grid {
                id: statsGrid
                objectName: "editorStatsGrid"
                visible: tabsPanel.editor.bottomTab === "stats"
                x: 12
                topPadding: 6
                columns: 3
                columnSpacing: 22
                rowSpacing: 0

                readonly property real cell: (tabBody.width - 24 - 44) / 3
                readonly property bool streamed: tabsPanel.staticCloud.residency === "streamed"
                readonly property bool loaded: tabsPanel.staticCloud.loaded

                StatRow {
                    objectName: "editorStatsFormat"
                    width: statsGrid.cell
                    k: "Format"
                    v: tabsPanel.staticCloud.sourceFormat.length > 0 ? tabsPanel.staticCloud.sourceFormat : "—"
                }
                StatRow {
                    objectName: "editorStatsSource"
                    width: statsGrid.cell
                    k: "Source points"
                    v: statsGrid.loaded ? tabsPanel.editor.groupDigits(tabsPanel.staticCloud.sourcePoints) : "—"
                }
                StatRow {
                    objectName: "editorStatsResidency"
                    width: statsGrid.cell
                    k: "Residency"
                    v: tabsPanel.staticCloud.residency.length > 0 ? tabsPanel.staticCloud.residency : "—"
                }
                StatRow {
                    objectName: "editorStatsIndexed"
                    width: statsGrid.cell
                    k: "Indexed"
                    v: statsGrid.streamed ? tabsPanel.editor.groupDigits(tabsPanel.staticCloud.storedPoints) : "—"
                }
                StatRow {
                    objectName: "editorStatsDropped"
                    width: statsGrid.cell
                    k: "Beyond finest level"
                    v: statsGrid.streamed ? tabsPanel.editor.groupDigits(tabsPanel.staticCloud.droppedPoints) : "—"
                    c: tabsPanel.staticCloud.droppedPoints > 0 ? Theme.warn : Theme.textPrimary
                }
                StatRow {
                    objectName: "editorStatsOnScreen"
                    width: statsGrid.cell
                    k: "On screen"
                    v: tabsPanel.editor.groupDigits(tabsPanel.staticCloud.onScreenPoints)
                }
                StatRow {
                    objectName: "editorStatsKept"
                    width: statsGrid.cell
                    k: "After edits"
                    v: !statsGrid.loaded ? "—"
                       : (tabsPanel.staticCloud.countsPending ? EditorTexts.countingText()
                                                              : tabsPanel.editor.groupDigits(tabsPanel.staticCloud.keptPoints))
                }
                StatRow {
                    objectName: "editorStatsClasses"
                    width: statsGrid.cell
                    k: "Classes present"
                    v: statsGrid.loaded && tabsPanel.staticCloud.countsPending ? EditorTexts.countingText()
                                                                               : String(tabsPanel.staticCloud.classCounts.length)
                }
                StatRow {
                    objectName: "editorStatsCache"
                    width: statsGrid.cell
                    k: "Node cache"
                    v: statsGrid.streamed ? EditorTexts.mebibytes(tabsPanel.staticCloud.cacheBytes) : "—"
                }
                StatRow {
                    objectName: "editorStatsAttributes"
                    width: statsGrid.cell
                    k: "Intensity / RGB"
                    v: (tabsPanel.staticCloud.hasIntensity ? "yes" : "no") + " / " + (tabsPanel.staticCloud.hasRgb ? "yes" : "no")
                }
                StatRow {
                    objectName: "editorStatsUnits"
                    width: statsGrid.cell
                    k: "Units"
                    v: tabsPanel.staticCloud.sourceUnits.length > 0 ? tabsPanel.staticCloud.sourceUnits : "native"
                }
                StatRow {
                    objectName: "editorStatsBudget"
                    width: statsGrid.cell
                    k: "Budget"
                    v: tabsPanel.staticCloud.budgetBasis
                }
            }
        }
    }
}
