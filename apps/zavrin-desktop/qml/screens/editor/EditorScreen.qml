pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Shapes
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls
import "EditorTexts.js" as EditorTexts

// The workbench for one static point cloud: the tool rail, the left panel (cloud, display, tool),
// the centre (shading strip, viewport with the outline layer, bottom tabs) and the right panel
// (selection, statistics, write/export, stitch). The screen keeps only what the operator is doing
// now (tool, outline, typed parameters, last tool results); the cloud and every edit of it live
// in the static-cloud bridge.
Item {
    id: root
    objectName: "editorScreenRoot"

    required property StaticCloudBridge staticCloud
    required property ProjectBridge project
    required property CaptureSessionBridge captureSession

    property string tool: "orbit"
    property bool displayOpen: true
    property string forestMinHeight: "5"
    property string forestExportStatus: ""
    property string bandFrom: "0.5"
    property string bandTo: "2.0"
    property string bottomTab: "history"
    // Set once the operator picks a shading; until then every change report of the bridge shows
    // the file in its default shading again.
    property bool shadeTouched: false
    property string imageStatus: ""
    property bool stitchRefine: true
    // The outline being drawn, in viewport pixels; always replaced whole so bindings follow.
    property var outline: []
    readonly property bool drawing: tool === "rect" || tool === "lasso" || tool === "poly"
    property real brushRadiusPx: 28
    property string sorK: "8"
    property string sorNSigma: "1.0"
    property var sorResult: null
    property string planeThreshold: "0.03"
    property var planeResult: null
    property string clusterTolerance: "0.5"
    property string clusterMin: "20"
    property string clusterMax: "1000000"
    property var clusterResult: null
    property string markerName: ""
    property string markerNote: ""

    readonly property alias cloudView: cloudView
    readonly property alias toolRail: toolRail
    readonly property alias leftPanel: leftPanel
    readonly property alias rightPanel: rightPanel
    readonly property alias centre: centre
    readonly property alias outlineArea: outlineArea
    readonly property alias openDialog: openDialog
    readonly property alias saveDialog: saveDialog
    readonly property alias imageDialog: imageDialog
    readonly property alias stitchDialog: stitchDialog
    // Where the tool options and analysis panels, the write/export and stitch sections and the
    // bottom tabs are placed.
    readonly property alias toolSectionSlot: toolSectionSlot
    readonly property alias writeExportSlot: writeExportSlot
    readonly property alias stitchSlot: stitchSlot
    readonly property alias bottomPanel: bottomPanel

    readonly property var tools: [
        {key: "orbit", name: "Navigate", group: 1,
         hint: "Left-drag orbits, right-drag pans, the wheel zooms. Double-click frames the cloud.",
         path: "M8 2.5a5.5 5.5 0 1 1-5.5 5.5M2.5 4.5v3.5H6"},
        {key: "rect", name: "Rectangle", group: 1,
         hint: "Drag a rectangle. Every point under it is selected, at any depth. Right-drag still pans.",
         path: "M3 3h10v10H3z"},
        {key: "lasso", name: "Lasso", group: 1,
         hint: "Draw a freehand outline and release. Every point under it is selected, at any depth.",
         path: "M8 2.2c3.2 0 5.4 1.7 5.4 3.7S11.2 9.6 8 9.6 2.6 7.9 2.6 5.9 4.8 2.2 8 2.2zM6.4 9.4c-.6 1.8.2 3.2 1.4 4.2"},
        {key: "poly", name: "Polygon", group: 1,
         hint: "Click the corners; double-click to close. Every point inside is selected, at any depth.",
         path: "M8 2 14 6.2 11.8 13H4.2L2 6.2z"},
        {key: "brush", name: "Brush", group: 1,
         hint: "Drag to paint a circular selection. Shift+drag erases from it. Adds to the selection rather than replacing it.",
         path: "M3 13c0-4 3-9 7-9s3 5-1 7-6 2-6 2z"},
        {key: "crop", name: "Crop box", group: 2,
         hint: "An axis-aligned box in the cloud's own extent. Changes what is drawn and written, never the file.",
         path: "M3 3h10v10H3zM3 6h10M6 3v10"},
        {key: "outliers", name: "Outliers", group: 3,
         hint: "Statistical outlier removal over the selection or crop: points whose mean distance to their k nearest neighbours is more than n sigma above the average.",
         path: "M3 8h1M12 8h1M8 3v1M8 12v1M6 6h4v4H6z"},
        {key: "plane", name: "Plane fit", group: 3,
         hint: "Fits a plane to the current selection or crop by RANSAC, then a least-squares refinement over the inliers.",
         path: "M2 11 8 5l6 2-6 6z"},
        {key: "cluster", name: "Cluster", group: 3,
         hint: "Groups the current selection or crop into connected clusters by distance -- separates individual trees in a forest scan.",
         path: "M4 4h3v3H4zM9 9h3v3H9zM4 9h3v3H4z"},
        {key: "forest", name: "Forest inventory", group: 3,
         hint: "Crop or select a forest plot, then run: ground and terrain model, stems and diameter at breast height, each tree segmented and measured. Results colour the cloud by tree (Shade by Class) and list in the Trees tab.",
         path: "M8 1.8 12.4 8H10l2.6 4H9v2.2H7V12H3.4L6 8H3.6z"},
        {key: "annotate", name: "Annotate", group: 4,
         hint: "Click a point to name it. Markers are kept with the file and listed below.",
         path: "M8 2c-2.8 0-5 2.1-5 4.8 0 3.4 5 7 5 7s5-3.6 5-7C13 4.1 10.8 2 8 2zm0 6.6a1.8 1.8 0 1 1 0-3.6 1.8 1.8 0 0 1 0 3.6z"},
        {key: "measure", name: "Measure", group: 4,
         hint: "Click two surfaces for the distance between them. Right-drag pans between clicks.",
         path: "M2 11 11 2l3 3-9 9zM5 8l1.5 1.5M7.5 5.5 9 7"},
        {key: "inspect", name: "Inspect", group: 4,
         hint: "Click a point to read the attributes its file carries for it.",
         path: "M3 2l10 4.6-4 1.2-1.2 4z"}
    ]

    readonly property var currentTool: {
        for (let i = 0; i < tools.length; ++i) {
            if (tools[i].key === tool)
                return tools[i]
        }
        return tools[0]
    }

    // The ASPRS classes an operator may assign, "code|name (code)"; built once.
    readonly property var classOptions: {
        const codes = [1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 13, 14, 15, 16, 17, 18]
        return codes.map(code => code + "|" + staticCloud.className(code) + " (" + code + ")")
    }

    function setTool(key: string) {
        outline = []
        tool = key
        cloudView.measuring = key === "measure"
        cloudView.inspecting = key === "inspect" || key === "annotate"
    }

    function ndcOf(px: real, py: real): var {
        return {x: 2 * px / cloudView.width - 1, y: 1 - 2 * py / cloudView.height}
    }

    function stampBrush(px: real, py: real, subtract: bool) {
        const point = ndcOf(px, py)
        staticCloud.addBrushStamp(point.x, point.y, 2 * brushRadiusPx / cloudView.width, !subtract)
    }

    function finishOutline(points: var) {
        outline = []
        if (points.length < 3)
            return
        staticCloud.selectRegion(points.map(p => ndcOf(p.x, p.y)))
    }

    function applyDefaultShade() {
        cloudView.colorMode = EditorTexts.shadeMode(staticCloud.defaultShade)
    }

    function groupDigits(value: real): string {
        return EditorTexts.groupDigits(value, Qt.locale())
    }

    function compactCount(value: real): string {
        return EditorTexts.compactCount(value)
    }

    // --- file dialogs ---------------------------------------------------------------------

    FileDialog {
        id: openDialog
        title: "Open a point cloud"
        currentFolder: root.project.exportsFolder
        nameFilters: root.staticCloud.dialogFilters()
        onAccepted: root.staticCloud.load(root.staticCloud.toLocalPath(selectedFile))
    }

    FileDialog {
        id: saveDialog
        title: "Write the edited cloud to"
        fileMode: FileDialog.SaveFile
        currentFolder: root.project.exportsFolder
        nameFilters: root.staticCloud.exportFilters()
        onAccepted: root.staticCloud.exportCloud(root.staticCloud.toLocalPath(selectedFile))
    }

    FileDialog {
        id: imageDialog
        title: "Save the viewport as an image"
        fileMode: FileDialog.SaveFile
        currentFolder: root.project.exportsFolder
        nameFilters: ["PNG image (*.png)"]
        onAccepted: root.saveImageTo(root.staticCloud.toLocalPath(selectedFile))
    }

    FileDialog {
        id: stitchDialog
        title: "Choose two or more georeferenced scans to stitch"
        fileMode: FileDialog.OpenFiles
        currentFolder: root.project.exportsFolder
        nameFilters: root.staticCloud.stitchDialogFilters()
        onAccepted: root.stitchChosen(selectedFiles)
    }

    // The viewport's picture to a PNG file; a name without a suffix gets ".png", and a grab that
    // cannot even start is reported like a failed write rather than left unanswered.
    function saveImageTo(chosenPath: string) {
        const path = EditorTexts.imagePath(chosenPath)
        cloudView.saveImage(path, ok => imageStatus = (ok ? "Wrote " : "Could not write ") + path)
    }

    function stitchChosen(urls: var) {
        const paths = []
        for (let i = 0; i < urls.length; ++i)
            paths.push(staticCloud.toLocalPath(urls[i]))
        staticCloud.stitchScans(paths, stitchRefine)
    }

    Connections {
        target: root.staticCloud
        function onLoadStarted() {
            cloudView.measuring = false
            cloudView.inspecting = false
            cloudView.clearMeasurement()
            cloudView.clearInspection()
            root.tool = "orbit"
            root.outline = []
        }
        function onChanged() {
            if (root.staticCloud.loading)
                root.shadeTouched = false
            if (root.staticCloud.loaded && !root.shadeTouched)
                root.applyDefaultShade()
        }
        function onToolChanged() {
            if (root.staticCloud.toolBusy)
                return
            const result = root.staticCloud.toolResult
            const name = root.staticCloud.toolName
            if (name === "plane")
                root.planeResult = result
            else if (name === "cluster")
                root.clusterResult = result
            else if (name === "outliers")
                root.sorResult = result
        }
        function onCropChanged() {
            cloudView.setClipBox(root.staticCloud.renderCropMin, root.staticCloud.renderCropMax,
                                 root.staticCloud.cropEnabled)
        }
        function onCloudFramed() {
            if (root.staticCloud.cropEnabled)
                cloudView.frameBounds(root.staticCloud.renderCropMin, root.staticCloud.renderCropMax)
            else
                cloudView.frameBounds(root.staticCloud.renderBoundsMin, root.staticCloud.renderBoundsMax)
        }
    }

    // --- panel components -----------------------------------------------------------------

    // The bar that opens every section of the side panels.
    component PanelTitle: Rectangle {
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

    // A small flat button that acts, or shows a choice in force as selected.
    component Chip: Rectangle {
        id: chip
        property string label: ""
        property bool selected: false
        property bool available: true
        readonly property alias hovered: chipArea.containsMouse
        signal clicked()

        width: chipLabel.implicitWidth + 18
        height: 22
        border.width: 1
        color: selected ? Theme.accentSelectedBg : (chipArea.containsMouse && available ? Theme.bgHover
                                                                                          : Theme.bgInput)
        border.color: selected ? Theme.accentSelectedBorder : Theme.borderLight
        opacity: available ? 1.0 : 0.4
        BodyText {
            id: chipLabel
            anchors.centerIn: parent
            text: chip.label
            color: chip.selected ? Theme.accent : Theme.textSecondary
        }
        MouseArea {
            id: chipArea
            anchors.fill: parent
            hoverEnabled: true
            enabled: chip.available
            cursorShape: Qt.PointingHandCursor
            onClicked: chip.clicked()
        }
    }

    // One line of a read-out: key at the left, value at the right, cut in the middle when long.
    component StatRow: Item {
        id: row
        property string k: ""
        property string v: ""
        property color c: Theme.textPrimary
        readonly property alias keyText: keyText
        readonly property alias valueText: valueText

        width: parent ? parent.width : 0
        height: 22
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.bgPanelHeader }
        BodyText {
            id: keyText
            anchors.verticalCenter: parent.verticalCenter
            text: row.k
            color: Theme.textSecondary
        }
        MonoValue {
            id: valueText
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, row.width * 0.62)
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideMiddle
            text: row.v
            color: row.c
        }
    }

    // --- tool rail ------------------------------------------------------------------------

    Rectangle {
        id: toolRail
        objectName: "editorToolRail"
        width: 46
        height: root.height
        color: Theme.bgRail

        Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: Theme.border }

        Column {
            y: 4
            width: 45
            spacing: 0

            Repeater {
                model: root.tools

                Rectangle {
                    id: toolItem
                    required property var modelData
                    readonly property bool active: root.tool === modelData.key
                    readonly property bool usable: root.staticCloud.loaded || modelData.key === "orbit"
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
                        onClicked: root.setTool(toolItem.modelData.key)
                    }
                }
            }
        }
    }

    // --- left panel: cloud, display, tool ---------------------------------------------------

    Rectangle {
        id: leftPanel
        objectName: "editorLeftPanel"
        anchors.left: toolRail.right
        width: 284
        height: root.height
        color: Theme.bgPanel

        readonly property alias flick: leftFlick
        readonly property alias column: leftColumn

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
                    trailing: root.staticCloud.loaded ? root.compactCount(root.staticCloud.sourcePoints) + " pts" : ""
                }

                Rectangle {
                    id: cloudCard
                    objectName: "editorCloudCard"
                    width: parent.width
                    height: cloudColumn.implicitHeight + 14
                    color: root.staticCloud.loaded ? Theme.bgRowHover : "transparent"

                    Rectangle {
                        objectName: "editorCloudBar"
                        width: 2
                        height: parent.height
                        color: Theme.accent
                        visible: root.staticCloud.loaded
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
                            text: EditorTexts.cloudStatus(root.staticCloud.loading, root.staticCloud.stage,
                                                          root.staticCloud.sceneLoading, root.staticCloud.loadError,
                                                          root.staticCloud.filePath)
                            color: root.staticCloud.loadError.length > 0 ? Theme.warn
                                 : root.staticCloud.loaded ? Theme.textPrimary : Theme.textMuted
                        }
                        MonoValue {
                            objectName: "editorCloudFormat"
                            width: parent.width
                            visible: root.staticCloud.loaded
                            font.pixelSize: Theme.fontSizeS
                            elide: Text.ElideRight
                            color: Theme.textMuted
                            text: (root.staticCloud.sourceFormat.length > 0 ? root.staticCloud.sourceFormat : "—")
                                  + " · " + root.groupDigits(root.staticCloud.sourcePoints) + " pts"
                        }
                        MonoValue {
                            objectName: "editorCloudIndexing"
                            visible: root.staticCloud.indexing
                            font.pixelSize: Theme.fontSizeS
                            color: Theme.accent
                            text: "indexing " + EditorTexts.percent(root.staticCloud.stageProgress) + "% (one-off, cached)"
                        }
                        MonoValue {
                            objectName: "editorCloudViewportLine"
                            visible: root.staticCloud.sceneLoading
                            font.pixelSize: Theme.fontSizeS
                            color: Theme.accent
                            text: "viewport " + EditorTexts.percent(root.staticCloud.sceneProgress) + "%"
                        }
                        Row {
                            spacing: 6
                            topPadding: 3
                            ActionButton {
                                objectName: "editorOpenButton"
                                text: "Open…"
                                onClicked: openDialog.open()
                            }
                            ActionButton {
                                objectName: "editorStopButton"
                                text: "Stop"
                                visible: root.staticCloud.loading
                                onClicked: root.staticCloud.cancel()
                            }
                            ActionButton {
                                objectName: "editorFrameButton"
                                text: "Frame"
                                visible: root.staticCloud.loaded
                                onClicked: cloudView.resetView()
                            }
                        }
                    }
                }

                PanelTitle {
                    objectName: "editorDisplayTitle"
                    text: "DISPLAY"
                    trailing: root.displayOpen ? "hide" : "show"
                    trailingColor: Theme.accent
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.displayOpen = !root.displayOpen
                    }
                }

                Column {
                    objectName: "editorDisplayBody"
                    visible: root.displayOpen
                    x: 8
                    width: parent.width - 16
                    topPadding: 6
                    bottomPadding: 8
                    DisplaySection {
                        objectName: "editorDisplaySection"
                        width: parent.width
                        view: cloudView
                        cloudProvider: root.staticCloud
                    }
                }

                // The TOOL title, its hint and the tool panels go here.
                Column {
                    id: toolSectionSlot
                    objectName: "editorToolSectionSlot"
                    width: parent.width
                }
            }
        }
    }

    // --- right panel: selection, statistics, write/export, stitch ----------------------------

    Rectangle {
        id: rightPanel
        objectName: "editorRightPanel"
        anchors.right: root.right
        width: 280
        height: root.height
        color: Theme.bgPanel

        readonly property alias flick: rightFlick
        readonly property alias column: rightColumn

        Rectangle { width: 1; height: parent.height; color: Theme.border }

        Flickable {
            id: rightFlick
            anchors.fill: parent
            anchors.leftMargin: 1
            contentWidth: width
            contentHeight: rightColumn.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick

            Column {
                id: rightColumn
                width: rightFlick.width
                spacing: 0

                PanelTitle {
                    objectName: "editorSelectionTitle"
                    text: "SELECTION"
                    trailing: root.staticCloud.hasSelection
                              ? root.compactCount(root.staticCloud.selectedPoints) + " pts"
                                + (root.staticCloud.selectionInverted ? " · inverted" : "")
                              : "none"
                    trailingColor: root.staticCloud.hasSelection ? Theme.accent : Theme.textDim
                }

                Column {
                    objectName: "editorSelectionBody"
                    x: 8
                    width: parent.width - 16
                    topPadding: 8
                    bottomPadding: 10
                    spacing: 7

                    Flow {
                        width: parent.width
                        spacing: 5
                        Chip {
                            objectName: "editorDelete"
                            label: "Delete"
                            available: root.staticCloud.hasSelection
                            onClicked: root.staticCloud.deleteSelection()
                        }
                        Chip {
                            objectName: "editorKeepOnly"
                            label: "Keep only"
                            available: root.staticCloud.hasSelection
                            onClicked: root.staticCloud.keepSelection()
                        }
                        Chip {
                            objectName: "editorInvert"
                            label: "Invert"
                            available: root.staticCloud.hasSelection
                            selected: root.staticCloud.selectionInverted
                            onClicked: root.staticCloud.invertSelection()
                        }
                        Chip {
                            objectName: "editorClear"
                            label: "Clear"
                            available: root.staticCloud.hasSelection
                            onClicked: root.staticCloud.clearSelection()
                        }
                    }

                    Row {
                        objectName: "editorClassifyRow"
                        spacing: 6
                        opacity: root.staticCloud.hasSelection ? 1.0 : 0.4
                        BodyText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Classify as"
                            color: Theme.textSecondary
                        }
                        SelectBox {
                            objectName: "editorClassifyBox"
                            width: 170
                            editable: root.staticCloud.hasSelection
                            display: "choose a class…"
                            options: root.classOptions
                            onPicked: key => root.staticCloud.classifySelection(parseInt(key))
                        }
                    }

                    MonoValue {
                        objectName: "editorSelectionLocation"
                        visible: root.staticCloud.selectionLocationText.length > 0
                        width: parent.width
                        wrapMode: Text.WrapAnywhere
                        color: Theme.textSecondary
                        text: root.staticCloud.selectionLocationText
                    }
                    ActionButton {
                        objectName: "editorCopyLocation"
                        text: "Copy location"
                        visible: root.staticCloud.selectionLocationText.length > 0
                        onClicked: root.staticCloud.copyToClipboard(root.staticCloud.selectionLocationText)
                    }
                    BodyText {
                        objectName: "editorSelectionHint"
                        visible: !root.staticCloud.hasSelection && root.staticCloud.loaded
                        width: parent.width
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.fontSizeM
                        color: Theme.textDim
                        text: "Pick Rectangle, Lasso or Polygon in the tool rail and draw on the cloud."
                    }
                }

                PanelTitle {
                    objectName: "editorStatisticsTitle"
                    text: "CLOUD STATISTICS"
                }

                Column {
                    objectName: "editorStatisticsBody"
                    x: 8
                    width: parent.width - 16
                    topPadding: 4
                    bottomPadding: 10
                    spacing: 0

                    readonly property bool streamed: root.staticCloud.residency === "streamed"

                    StatRow {
                        objectName: "editorStatSource"
                        k: "Source points"
                        v: root.staticCloud.loaded ? root.groupDigits(root.staticCloud.sourcePoints) : "—"
                    }
                    StatRow {
                        objectName: "editorStatIndexed"
                        visible: parent.streamed
                        k: "Indexed"
                        v: root.groupDigits(root.staticCloud.storedPoints)
                           + (root.staticCloud.droppedPoints > 0
                              ? " (" + root.groupDigits(root.staticCloud.droppedPoints) + " beyond finest)" : "")
                        c: root.staticCloud.droppedPoints > 0 ? Theme.warn : Theme.textPrimary
                    }
                    StatRow {
                        objectName: "editorStatOnScreen"
                        visible: parent.streamed
                        k: "On screen"
                        v: root.groupDigits(root.staticCloud.drawnPoints)
                           + (root.staticCloud.detailLimited ? " · budget-limited" : "")
                    }
                    StatRow {
                        objectName: "editorStatKept"
                        k: root.staticCloud.countsAreResident ? "After edits" : "After edits (on screen)"
                        v: root.staticCloud.loaded ? root.groupDigits(root.staticCloud.keptPoints) : "—"
                        c: root.staticCloud.editCount > 0 ? Theme.accent : Theme.textPrimary
                    }
                    StatRow {
                        objectName: "editorStatEdits"
                        k: "Edits"
                        v: String(root.staticCloud.editCount)
                    }
                    StatRow {
                        objectName: "editorStatUnits"
                        k: "Units"
                        v: root.staticCloud.sourceUnits
                    }
                    StatRow {
                        objectName: "editorStatBounds"
                        k: "Bounds"
                        v: root.staticCloud.boundsText.length > 0 ? root.staticCloud.boundsText : "—"
                    }
                }

                // The WRITE / EXPORT title and body go here.
                Column {
                    id: writeExportSlot
                    objectName: "editorWriteExportSlot"
                    width: parent.width
                }
                // The STITCH SCANS title and body go here.
                Column {
                    id: stitchSlot
                    objectName: "editorStitchSlot"
                    width: parent.width
                }
            }
        }
    }

    // --- centre: shading strip, viewport, outline, badge, bottom tabs --------------------------

    Item {
        id: centre
        objectName: "editorCentre"
        anchors.left: leftPanel.right
        anchors.right: rightPanel.left
        height: root.height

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
                            const cloud = root.staticCloud
                            switch (modelData.mode) {
                            case 5: return cloud.hasRgb
                            case 0: return cloud.hasIntensity
                            case 6: return cloud.hasClassification || cloud.editCount > 0
                            case 7: return cloud.hasReturns
                            default: return true
                            }
                        }
                        onClicked: {
                            root.shadeTouched = true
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
            staticBridge: root.staticCloud
            highlightIsSelection: true
            session: root.captureSession
        }

        // Left-button gestures of the selection tools; every other button, and the wheel, reach
        // the viewport beneath.
        MouseArea {
            id: outlineArea
            objectName: "editorOutlineArea"
            property point start: Qt.point(0, 0)
            property point lastBrush: Qt.point(0, 0)

            anchors.fill: cloudView
            enabled: (root.drawing || root.tool === "brush") && root.staticCloud.loaded
            acceptedButtons: Qt.LeftButton
            cursorShape: Qt.CrossCursor

            onPressed: mouse => {
                const shift = (mouse.modifiers & Qt.ShiftModifier) !== 0
                if (root.tool === "rect" || root.tool === "lasso") {
                    start = Qt.point(mouse.x, mouse.y)
                    root.outline = [start]
                } else if (root.tool === "brush") {
                    lastBrush = Qt.point(mouse.x, mouse.y)
                    root.stampBrush(mouse.x, mouse.y, shift)
                }
            }
            onPositionChanged: mouse => {
                if (!pressed)
                    return
                if (root.tool === "rect") {
                    root.outline = [start, Qt.point(mouse.x, start.y), Qt.point(mouse.x, mouse.y),
                                    Qt.point(start.x, mouse.y)]
                } else if (root.tool === "lasso") {
                    const last = root.outline[root.outline.length - 1]
                    if (last !== undefined && Math.abs(mouse.x - last.x) + Math.abs(mouse.y - last.y) >= 4)
                        root.outline = root.outline.concat([Qt.point(mouse.x, mouse.y)])
                } else if (root.tool === "brush") {
                    if (Math.abs(mouse.x - lastBrush.x) + Math.abs(mouse.y - lastBrush.y) >= root.brushRadiusPx / 3) {
                        lastBrush = Qt.point(mouse.x, mouse.y)
                        root.stampBrush(mouse.x, mouse.y, (mouse.modifiers & Qt.ShiftModifier) !== 0)
                    }
                }
            }
            onReleased: {
                if (root.tool === "rect" || root.tool === "lasso")
                    root.finishOutline(root.outline)
            }
            onClicked: mouse => {
                if (root.tool === "poly")
                    root.outline = root.outline.concat([Qt.point(mouse.x, mouse.y)])
            }
            onDoubleClicked: {
                if (root.tool === "poly")
                    root.finishOutline(root.outline)
            }
        }

        Shape {
            objectName: "editorOutlineShape"
            anchors.fill: cloudView
            visible: root.outline.length > 1
            ShapePath {
                strokeColor: Theme.accent
                strokeWidth: 1
                strokeStyle: ShapePath.DashLine
                dashPattern: [4, 3]
                fillColor: "#174da3ff"
                PathPolyline {
                    path: root.outline.length > 1 ? root.outline.concat([root.outline[0]]) : []
                }
            }
        }

        Rectangle {
            objectName: "editorSelectionBadge"
            visible: root.staticCloud.hasSelection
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
                text: "selection · " + root.groupDigits(root.staticCloud.selectedPoints) + " pts"
                      + (root.staticCloud.countsAreResident ? "" : " on screen")
            }
        }

        // The History, Classes, Measures, Stats and Trees tabs go here.
        Rectangle {
            id: bottomPanel
            objectName: "editorBottomPanel"
            anchors.bottom: parent.bottom
            width: parent.width
            height: 196
            color: Theme.bgPanel
            Rectangle { width: parent.width; height: 1; color: Theme.border }
        }
    }
}
