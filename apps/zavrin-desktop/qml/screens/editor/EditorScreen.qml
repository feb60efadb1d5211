pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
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

    // Hands back what every field holds now; false, running nothing, when one refuses its text.
    function commitFields(fields: var): bool {
        let ok = true
        for (let i = 0; i < fields.length; ++i)
            ok = fields[i].commit() && ok
        return ok
    }

    function runOutliers(fields: var, deleteThem: bool) {
        if (commitFields(fields))
            staticCloud.removeOutliers(EditorTexts.parseCount(sorK), EditorTexts.parseNumber(sorNSigma), deleteThem)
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

    // Every dialog opens in the project's exports folder; without a project, in the folder of the
    // cloud on view, else in the user's home.
    readonly property list<url> dialogFolders: [root.project.exportsFolder,
                                                 LocalFileUrls.folderOf(root.staticCloud.filePath)]

    FileAsk {
        id: openDialog
        objectName: "openDialog"
        title: "Open a point cloud"
        fileMode: FileChooser.OpenFile
        startFolders: root.dialogFolders
        nameFilters: root.staticCloud.dialogFilters()
        onAccepted: root.staticCloud.load(root.staticCloud.toLocalPath(selectedFile))
    }

    FileAsk {
        id: saveDialog
        objectName: "saveDialog"
        title: "Write the edited cloud to"
        fileMode: FileChooser.SaveFile
        startFolders: root.dialogFolders
        nameFilters: root.staticCloud.exportFilters()
        onAccepted: root.staticCloud.exportCloud(root.staticCloud.toLocalPath(selectedFile))
    }

    FileAsk {
        id: imageDialog
        objectName: "imageDialog"
        title: "Save the viewport as an image"
        fileMode: FileChooser.SaveFile
        startFolders: root.dialogFolders
        nameFilters: ["PNG image (*.png)"]
        onAccepted: root.saveImageTo(root.staticCloud.toLocalPath(selectedFile))
    }

    FileAsk {
        id: stitchDialog
        objectName: "stitchDialog"
        title: "Choose two or more georeferenced scans to stitch"
        fileMode: FileChooser.OpenFiles
        startFolders: root.dialogFolders
        nameFilters: root.staticCloud.stitchDialogFilters()
        onAccepted: root.stitchChosen(selectedFiles)
    }

    // The viewport's picture to a PNG file; the status names the file the view wrote (a name
    // without a suffix gets ".png"), and a grab that cannot even start is reported like a failed
    // write rather than left unanswered.
    function saveImageTo(chosenPath: string) {
        cloudView.saveImage(chosenPath, (ok, reason, written) => imageStatus = (ok ? "Wrote " : "Could not write ")
                                                                              + written)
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

    // A free-text box of the declaration: shows the bridge's value and hands back what is typed
    // when editing finishes (Return, Enter or leaving the box).
    component DeclareBox: Rectangle {
        id: box
        property string value: ""
        property string placeholder: ""
        // Hands every keystroke back and keeps showing `value`, so clearing it empties the box.
        property bool live: false
        readonly property alias text: boxInput.text
        readonly property alias input: boxInput
        readonly property alias placeholderText: boxPlaceholder
        signal finished()
        signal typed(string text)

        height: 22
        color: Theme.bgInput
        border.width: 1
        border.color: boxInput.activeFocus ? Theme.accent : Theme.borderLight
        TextInput {
            id: boxInput
            anchors.fill: parent
            anchors.leftMargin: 6
            verticalAlignment: TextInput.AlignVCenter
            clip: true
            color: Theme.textPrimary
            font.family: Theme.monoFont
            font.pixelSize: Theme.fontSizeM
            selectByMouse: true
            text: box.value
            onTextEdited: {
                if (!box.live)
                    return
                box.typed(text)
                text = Qt.binding(() => box.value)
            }
            onEditingFinished: {
                box.finished()
                // The bridge stores the trimmed text; show what it holds, also when unchanged.
                text = Qt.binding(() => box.value)
            }
            MonoValue {
                id: boxPlaceholder
                anchors.verticalCenter: parent.verticalCenter
                visible: boxInput.text.length === 0 && !boxInput.activeFocus
                font.pixelSize: Theme.fontSizeM
                color: Theme.textDim
                text: box.placeholder
            }
        }
    }

    // The label before a typed parameter, centred on its row.
    component FieldLabel: BodyText {
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        color: Theme.textSecondary
    }

    // One hint under a row of narrow parameter fields: the first refused field's.
    component FieldHint: BodyText {
        property var fields: []
        readonly property var refused: fields.filter(f => !f.acceptable)
        visible: refused.length > 0
        width: parent ? parent.width : 0
        wrapMode: Text.Wrap
        font.pixelSize: Theme.fontSizeM
        color: Theme.warn
        text: refused.length > 0 ? refused[0].hint.text : ""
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

                    PanelTitle {
                        objectName: "editorToolTitle"
                        text: "TOOL"
                        trailing: root.currentTool.name
                        trailingColor: Theme.accent
                    }

                    Column {
                        id: toolColumn
                        objectName: "editorToolColumn"
                        x: 8
                        width: parent.width - 16
                        topPadding: 8
                        spacing: 8

                        BodyText {
                            objectName: "editorToolHint"
                            width: parent.width
                            wrapMode: Text.WordWrap
                            color: Theme.textMuted
                            text: root.currentTool.hint
                        }

                        Column {
                            objectName: "editorOutlineOptions"
                            visible: root.drawing
                            width: parent.width
                            spacing: 6
                            StatRow { k: "Depth"; v: "every point under the outline" }
                            StatRow { k: "Mode"; v: "replaces the selection" }
                            Row {
                                objectName: "editorPolygonRow"
                                visible: root.tool === "poly" && root.outline.length > 0
                                spacing: 6
                                ActionButton {
                                    objectName: "editorClosePolygon"
                                    text: "Close polygon"
                                    accent: true
                                    onClicked: root.finishOutline(root.outline)
                                }
                                ActionButton {
                                    objectName: "editorCancelPolygon"
                                    text: "Cancel"
                                    onClicked: root.outline = []
                                }
                            }
                        }

                        Column {
                            objectName: "editorCropOptions"
                            visible: root.tool === "crop"
                            width: parent.width
                            spacing: 6
                            Flow {
                                width: parent.width
                                spacing: 4
                                Chip {
                                    objectName: "editorCropToSelection"
                                    label: "To selection"
                                    available: root.staticCloud.hasSelection
                                    onClicked: root.staticCloud.cropToSelection()
                                }
                                Chip {
                                    objectName: "editorCropMiddle"
                                    label: "Middle half"
                                    onClicked: root.staticCloud.setCropFractions(0.25, 0.25, 0.0, 0.75, 0.75, 1.0)
                                }
                                Chip {
                                    objectName: "editorCropClear"
                                    label: "Clear"
                                    available: root.staticCloud.cropEnabled
                                    onClicked: root.staticCloud.clearCrop()
                                }
                            }
                            Row {
                                objectName: "editorBandRow"
                                spacing: 4
                                BodyText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    color: Theme.textSecondary
                                    text: "Band (m)"
                                }
                                ParamField {
                                    id: bandFromField
                                    objectName: "editorBandFrom"
                                    width: 46
                                    showHint: false
                                    value: root.bandFrom
                                    onEdited: text => root.bandFrom = text
                                }
                                BodyText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    color: Theme.textSecondary
                                    text: "to"
                                }
                                ParamField {
                                    id: bandToField
                                    objectName: "editorBandTo"
                                    width: 46
                                    showHint: false
                                    value: root.bandTo
                                    onEdited: text => root.bandTo = text
                                }
                                ActionButton {
                                    objectName: "editorBandApply"
                                    text: "Apply"
                                    onClicked: {
                                        if (root.commitFields([bandFromField, bandToField]))
                                            root.staticCloud.cropHeightBand(EditorTexts.parseNumber(root.bandFrom),
                                                                            EditorTexts.parseNumber(root.bandTo))
                                    }
                                }
                            }
                            FieldHint { fields: [bandFromField, bandToField] }
                            MonoValue {
                                objectName: "editorCropText"
                                width: parent.width
                                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                                font.pixelSize: Theme.fontSizeS
                                color: Theme.textMuted
                                text: root.staticCloud.cropText
                            }
                        }

                        Column {
                            objectName: "editorBrushOptions"
                            visible: root.tool === "brush"
                            width: parent.width
                            spacing: 6
                            SliderRow {
                                objectName: "editorBrushRadius"
                                width: parent.width
                                label: "Radius"
                                from: 6
                                to: 120
                                value: root.brushRadiusPx
                                valueText: Math.floor(value + 0.5) + " px"
                                onMoved: v => root.brushRadiusPx = v
                            }
                        }

                        MonoValue {
                            objectName: "editorToolBusy"
                            visible: root.staticCloud.toolBusy
                            width: parent.width
                            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                            color: Theme.accent
                            text: "Working… reading the selection/crop from the source and running " + root.staticCloud.toolName
                        }

                        // --- outliers ---
                        Column {
                            objectName: "editorOutlierPanel"
                            visible: root.tool === "outliers"
                            width: parent.width
                            spacing: 6
                            Row {
                                spacing: 4
                                FieldLabel { text: "k" }
                                ParamField {
                                    id: sorKField
                                    objectName: "editorSorK"
                                    width: 40
                                    integer: true
                                    showHint: false
                                    value: root.sorK
                                    onEdited: text => root.sorK = text
                                }
                                FieldLabel { text: "n σ" }
                                ParamField {
                                    id: sorSigmaField
                                    objectName: "editorSorSigma"
                                    width: 40
                                    showHint: false
                                    value: root.sorNSigma
                                    onEdited: text => root.sorNSigma = text
                                }
                            }
                            FieldHint { fields: [sorKField, sorSigmaField] }
                            Row {
                                spacing: 6
                                ActionButton {
                                    objectName: "editorSorClassify"
                                    text: "Classify as noise"
                                    enabled: !root.staticCloud.toolBusy
                                    onClicked: root.runOutliers([sorKField, sorSigmaField], false)
                                }
                                ActionButton {
                                    objectName: "editorSorDelete"
                                    text: "Delete"
                                    accent: true
                                    enabled: !root.staticCloud.toolBusy
                                    onClicked: root.runOutliers([sorKField, sorSigmaField], true)
                                }
                            }
                            MonoValue {
                                objectName: "editorSorResult"
                                visible: root.sorResult !== null
                                width: parent.width
                                wrapMode: Text.Wrap
                                color: root.sorResult !== null && root.sorResult.ok === true ? Theme.textPrimary : Theme.warn
                                text: root.sorResult !== null ? EditorTexts.outlierLine(root.sorResult) : ""
                            }
                        }

                        // --- forest inventory ---
                        Column {
                            objectName: "editorForestPanel"
                            visible: root.tool === "forest"
                            width: parent.width
                            spacing: 6
                            Row {
                                spacing: 6
                                FieldLabel { text: "Min tree height (m)" }
                                ParamField {
                                    id: forestHeightField
                                    objectName: "editorForestMinHeight"
                                    width: 44
                                    showHint: false
                                    value: root.forestMinHeight
                                    onEdited: text => root.forestMinHeight = text
                                }
                            }
                            FieldHint { fields: [forestHeightField] }
                            ActionButton {
                                objectName: "editorForestRun"
                                text: "Run forest analysis"
                                accent: true
                                enabled: !root.staticCloud.toolBusy
                                onClicked: {
                                    if (!root.commitFields([forestHeightField]))
                                        return
                                    root.forestExportStatus = ""
                                    root.staticCloud.analyzeForest(EditorTexts.parseNumber(root.forestMinHeight))
                                }
                            }
                            MonoValue {
                                objectName: "editorForestStage"
                                visible: root.staticCloud.toolBusy && root.staticCloud.toolName === "forest"
                                color: Theme.accent
                                text: root.staticCloud.toolStage
                            }
                            BodyText {
                                objectName: "editorForestFailure"
                                // Read as a plain map: the result's keys differ from tool to tool.
                                readonly property var result: root.staticCloud.toolResult
                                visible: root.staticCloud.toolName === "forest" && !root.staticCloud.toolBusy
                                         && result.ok === false
                                width: parent.width
                                wrapMode: Text.Wrap
                                color: Theme.warn
                                text: result.message === undefined ? "" : String(result.message)
                            }
                            Column {
                                id: forestSummary
                                objectName: "editorForestSummary"
                                visible: root.staticCloud.forestTrees.length > 0
                                width: parent.width
                                spacing: 3
                                readonly property var summary: root.staticCloud.forestSummary
                                StatRow {
                                    objectName: "editorForestTrees"
                                    k: "Trees"
                                    v: forestSummary.summary.trees + " (" + forestSummary.summary.counted + " above min height)"
                                }
                                StatRow {
                                    k: "Trunk measured"
                                    v: String(forestSummary.summary.withTrunk)
                                }
                                StatRow {
                                    k: "Canopy only"
                                    v: String(forestSummary.summary.canopyOnly)
                                    c: Theme.textSecondary
                                }
                                StatRow {
                                    objectName: "editorForestArea"
                                    k: "Plot area"
                                    v: EditorTexts.fixed(forestSummary.summary.areaHa, 3) + " ha"
                                }
                                StatRow {
                                    k: "Stems / ha"
                                    v: EditorTexts.fixed(forestSummary.summary.stemsPerHa, 0)
                                }
                                StatRow {
                                    k: "Basal area"
                                    v: EditorTexts.fixed(forestSummary.summary.basalAreaM2PerHa, 1) + " m²/ha"
                                }
                                StatRow {
                                    k: "Mean DBH (trunks)"
                                    v: EditorTexts.fixed(forestSummary.summary.meanDbhCm, 1) + " cm"
                                }
                                Row {
                                    spacing: 6
                                    topPadding: 4
                                    ActionButton {
                                        objectName: "editorForestTable"
                                        text: "Trees table"
                                        onClicked: root.bottomTab = "trees"
                                    }
                                    ActionButton {
                                        objectName: "editorForestColour"
                                        text: "Colour by tree"
                                        onClicked: {
                                            root.shadeTouched = true
                                            cloudView.colorMode = 6
                                        }
                                    }
                                }
                                ActionButton {
                                    objectName: "editorForestExport"
                                    text: "Export tables + terrain…"
                                    onClicked: root.forestExportStatus = root.staticCloud.exportForest()
                                }
                                MonoValue {
                                    objectName: "editorForestExportStatus"
                                    visible: root.forestExportStatus.length > 0
                                    width: parent.width
                                    wrapMode: Text.WrapAnywhere
                                    font.pixelSize: Theme.fontSizeS
                                    color: Theme.textMuted
                                    text: root.forestExportStatus
                                }
                            }
                        }

                        // --- plane fit ---
                        Column {
                            objectName: "editorPlanePanel"
                            visible: root.tool === "plane"
                            width: parent.width
                            spacing: 6
                            readonly property var result: root.planeResult
                            Row {
                                spacing: 6
                                FieldLabel { text: "Threshold (m)" }
                                ParamField {
                                    id: planeThresholdField
                                    objectName: "editorPlaneThreshold"
                                    width: 60
                                    showHint: false
                                    value: root.planeThreshold
                                    onEdited: text => root.planeThreshold = text
                                }
                                ActionButton {
                                    objectName: "editorPlaneFit"
                                    text: "Fit plane"
                                    accent: true
                                    enabled: !root.staticCloud.toolBusy
                                    onClicked: {
                                        if (root.commitFields([planeThresholdField]))
                                            root.staticCloud.fitSelectionPlane(EditorTexts.parseNumber(root.planeThreshold))
                                    }
                                }
                            }
                            FieldHint { fields: [planeThresholdField] }
                            BodyText {
                                objectName: "editorPlaneFailure"
                                visible: parent.result !== null && parent.result.ok !== true
                                width: parent.width
                                wrapMode: Text.Wrap
                                color: Theme.warn
                                text: parent.result !== null && parent.result.message !== undefined ? parent.result.message : ""
                            }
                            Column {
                                id: planeRows
                                objectName: "editorPlaneRows"
                                readonly property var r: parent.result !== null && parent.result.ok === true ? parent.result : null
                                visible: r !== null
                                width: parent.width
                                spacing: 3
                                StatRow {
                                    objectName: "editorPlaneNormal"
                                    k: "Normal"
                                    v: planeRows.r === null ? "" : EditorTexts.fixed(planeRows.r.normal.x, 3) + ", "
                                        + EditorTexts.fixed(planeRows.r.normal.y, 3) + ", " + EditorTexts.fixed(planeRows.r.normal.z, 3)
                                }
                                StatRow {
                                    objectName: "editorPlaneOffset"
                                    k: "Offset"
                                    v: planeRows.r === null ? "" : EditorTexts.fixed(planeRows.r.offset, 3) + " m"
                                }
                                StatRow {
                                    objectName: "editorPlaneRms"
                                    k: "RMS"
                                    v: planeRows.r === null ? "" : EditorTexts.fixed(planeRows.r.rmsM, 4) + " m"
                                }
                                StatRow {
                                    objectName: "editorPlaneDip"
                                    k: "Dip / dip dir."
                                    v: planeRows.r === null ? "" : EditorTexts.fixed(planeRows.r.dipDeg, 1) + "° / "
                                        + EditorTexts.fixed(planeRows.r.dipDirectionDeg, 1) + "°"
                                }
                                StatRow {
                                    objectName: "editorPlaneInliers"
                                    k: "Inliers"
                                    v: planeRows.r === null ? "" : root.compactCount(planeRows.r.inlierCount) + " / "
                                        + root.compactCount(planeRows.r.pointCount)
                                }
                                ActionButton {
                                    objectName: "editorPlaneGround"
                                    text: "Classify inliers as ground"
                                    onClicked: {
                                        root.staticCloud.classifyPlaneInliersAsGround()
                                        root.planeResult = null
                                    }
                                }
                            }
                        }

                        // --- clustering ---
                        Column {
                            id: clusterPanel
                            objectName: "editorClusterPanel"
                            visible: root.tool === "cluster"
                            width: parent.width
                            spacing: 6
                            readonly property var result: root.clusterResult
                            readonly property bool ran: result !== null && result.ok === true
                            Row {
                                spacing: 4
                                FieldLabel { text: "Tol (m)"; font.pixelSize: Theme.fontSizeM }
                                ParamField {
                                    id: clusterTolField
                                    objectName: "editorClusterTol"
                                    width: 44
                                    showHint: false
                                    value: root.clusterTolerance
                                    onEdited: text => root.clusterTolerance = text
                                }
                                FieldLabel { text: "Min"; font.pixelSize: Theme.fontSizeM }
                                ParamField {
                                    id: clusterMinField
                                    objectName: "editorClusterMin"
                                    width: 50
                                    integer: true
                                    showHint: false
                                    value: root.clusterMin
                                    onEdited: text => root.clusterMin = text
                                }
                                FieldLabel { text: "Max"; font.pixelSize: Theme.fontSizeM }
                                ParamField {
                                    id: clusterMaxField
                                    objectName: "editorClusterMax"
                                    width: 60
                                    integer: true
                                    showHint: false
                                    value: root.clusterMax
                                    onEdited: text => root.clusterMax = text
                                }
                            }
                            FieldHint { fields: [clusterTolField, clusterMinField, clusterMaxField] }
                            ActionButton {
                                objectName: "editorClusterRun"
                                text: "Run clustering"
                                accent: true
                                enabled: !root.staticCloud.toolBusy
                                onClicked: {
                                    if (root.commitFields([clusterTolField, clusterMinField, clusterMaxField]))
                                        root.staticCloud.clusterSelection(EditorTexts.parseNumber(root.clusterTolerance),
                                                                          EditorTexts.parseCount(root.clusterMin),
                                                                          EditorTexts.parseCount(root.clusterMax))
                                }
                            }
                            BodyText {
                                objectName: "editorClusterMessage"
                                readonly property string message: clusterPanel.result !== null && clusterPanel.result.message !== undefined
                                                                  ? String(clusterPanel.result.message) : ""
                                visible: clusterPanel.result !== null && (clusterPanel.result.ok !== true || message.length > 0)
                                width: parent.width
                                wrapMode: Text.Wrap
                                color: Theme.warn
                                text: message
                            }
                            StatRow {
                                objectName: "editorClusterCount"
                                visible: clusterPanel.ran
                                k: "Clusters found"
                                v: clusterPanel.ran ? String(clusterPanel.result.clusters.length) : "0"
                            }
                            Repeater {
                                objectName: "editorClusterLines"
                                model: clusterPanel.ran ? clusterPanel.result.clusters : []
                                MonoValue {
                                    required property var modelData
                                    width: parent ? parent.width : 0
                                    wrapMode: Text.Wrap
                                    font.pixelSize: Theme.fontSizeS
                                    color: Theme.textMuted
                                    text: EditorTexts.clusterLine(modelData)
                                }
                            }
                        }

                        // --- annotate ---
                        Column {
                            objectName: "editorAnnotatePanel"
                            visible: root.tool === "annotate"
                            width: parent.width
                            spacing: 6
                            MonoValue {
                                objectName: "editorPickedLine"
                                width: parent.width
                                wrapMode: Text.WordWrap
                                font.pixelSize: Theme.fontSizeS
                                color: cloudView.hasInspection ? Theme.textPrimary : Theme.textMuted
                                text: cloudView.hasInspection ? "Picked: " + cloudView.inspectionText : "Click a point to pick it"
                            }
                            DeclareBox {
                                id: markerNameBox
                                objectName: "editorMarkerName"
                                width: parent.width
                                value: root.markerName
                                placeholder: "name"
                                live: true
                                onTyped: text => root.markerName = text
                            }
                            DeclareBox {
                                id: markerNoteBox
                                objectName: "editorMarkerNote"
                                width: parent.width
                                value: root.markerNote
                                placeholder: "note (optional)"
                                live: true
                                onTyped: text => root.markerNote = text
                            }
                            ActionButton {
                                objectName: "editorAddMarker"
                                text: "Add marker"
                                accent: true
                                enabled: cloudView.hasInspection && root.markerName.length > 0
                                onClicked: {
                                    const p = cloudView.inspectionPoint
                                    if (!root.staticCloud.addMarker(p.x, p.y, p.z, root.markerName, root.markerNote))
                                        return
                                    root.markerName = ""
                                    root.markerNote = ""
                                    cloudView.clearInspection()
                                }
                            }
                            Repeater {
                                objectName: "editorMarkerRows"
                                model: root.staticCloud.markers
                                Row {
                                    id: markerRow
                                    required property var modelData
                                    required property int index
                                    objectName: "editorMarkerRow" + index
                                    width: parent ? parent.width : 0
                                    spacing: 5
                                    BodyText {
                                        objectName: "text"
                                        width: markerRow.width - 20
                                        wrapMode: Text.WordWrap
                                        font.pixelSize: Theme.fontSizeM
                                        color: Theme.textMuted
                                        text: markerRow.modelData.name
                                              + (String(markerRow.modelData.note || "").length > 0 ? " — " + markerRow.modelData.note : "")
                                    }
                                    Text {
                                        objectName: "remove"
                                        font.pixelSize: 12
                                        color: Theme.warn
                                        text: "×"
                                        MouseArea {
                                            anchors.fill: parent
                                            cursorShape: Qt.PointingHandCursor
                                            onClicked: root.staticCloud.removeMarker(markerRow.index)
                                        }
                                    }
                                }
                            }
                        }

                        // --- measure / inspect ---
                        Column {
                            objectName: "editorMeasurePanel"
                            visible: root.tool === "measure" || root.tool === "inspect"
                            width: parent.width
                            spacing: 6
                            BodyText {
                                objectName: "editorMeasureAvailability"
                                visible: !root.staticCloud.measurementAvailable
                                width: parent.width
                                wrapMode: Text.WordWrap
                                color: Theme.warn
                                text: root.staticCloud.measurementStatus
                            }
                            MonoValue {
                                objectName: "editorMeasureLine"
                                visible: root.tool === "measure" && cloudView.measurementCount > 0
                                width: parent.width
                                wrapMode: Text.WordWrap
                                color: cloudView.measurementCount === 2 ? Theme.ok : Theme.textPrimary
                                text: cloudView.measurementText
                            }
                            MonoValue {
                                objectName: "editorInspectLine"
                                visible: root.tool === "inspect" && cloudView.hasInspection
                                width: parent.width
                                wrapMode: Text.WordWrap
                                color: Theme.textPrimary
                                text: cloudView.inspectionText
                            }
                            ActionButton {
                                objectName: "editorInspectCopy"
                                visible: root.tool === "inspect" && cloudView.hasInspection
                                text: "Copy"
                                onClicked: root.staticCloud.copyToClipboard(cloudView.inspectionText)
                            }
                            ActionButton {
                                objectName: "editorMeasureClear"
                                visible: cloudView.measurementCount > 0 || cloudView.hasInspection
                                text: "Clear"
                                onClicked: {
                                    cloudView.clearMeasurement()
                                    cloudView.clearInspection()
                                }
                            }
                        }
                    }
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

                    PanelTitle {
                        objectName: "editorWriteTitle"
                        text: "WRITE / EXPORT"
                    }

                    Column {
                        id: writeBody
                        objectName: "editorWriteBody"
                        x: 8
                        width: parent.width - 16
                        topPadding: 8
                        bottomPadding: 12
                        spacing: 7

                        BodyText {
                            objectName: "editorWriteExplainer"
                            width: parent.width
                            wrapMode: Text.Wrap
                            font.pixelSize: Theme.fontSizeM
                            color: Theme.textSecondary
                            text: "Export streams the source through the crop and every edit into a new file, with a provenance record listing each step."
                        }
                        ActionButton {
                            objectName: "editorExportButton"
                            width: parent.width
                            accent: true
                            enabled: root.staticCloud.loaded && !root.staticCloud.exporting
                            text: root.staticCloud.exporting
                                  ? "Writing " + EditorTexts.percent(root.staticCloud.exportProgress) + "%"
                                  : "Export cloud…"
                            onClicked: saveDialog.open()
                        }
                        Row {
                            spacing: 6
                            Chip {
                                objectName: "editorSaveImage"
                                label: "Save image…"
                                available: root.staticCloud.loaded
                                onClicked: imageDialog.open()
                            }
                            Chip {
                                objectName: "editorStopExport"
                                label: "Stop"
                                visible: root.staticCloud.exporting
                                onClicked: root.staticCloud.cancelExport()
                            }
                        }
                        MonoValue {
                            objectName: "editorImageStatus"
                            visible: root.imageStatus.length > 0
                            width: parent.width
                            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                            font.pixelSize: Theme.fontSizeS
                            color: Theme.textMuted
                            text: root.imageStatus
                        }
                        Row {
                            spacing: 6
                            Chip {
                                objectName: "editorUndo"
                                label: root.staticCloud.canUndo ? "Undo " + root.staticCloud.undoLabel.toLowerCase() : "Undo"
                                available: root.staticCloud.canUndo
                                onClicked: root.staticCloud.undoEdit()
                            }
                            Chip {
                                objectName: "editorRedo"
                                label: "Redo"
                                available: root.staticCloud.canRedo
                                onClicked: root.staticCloud.redoEdit()
                            }
                        }
                        MonoValue {
                            objectName: "editorExportStatus"
                            visible: root.staticCloud.exportStatus.length > 0 && !root.staticCloud.exporting
                            width: parent.width
                            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                            font.pixelSize: Theme.fontSizeS
                            color: Theme.textMuted
                            text: root.staticCloud.exportStatus
                        }
                        BodyText {
                            objectName: "editorDeclareTitle"
                            visible: root.staticCloud.loaded
                            color: Theme.textSecondary
                            text: "Declare units / coordinate system"
                        }
                        MonoValue {
                            objectName: "editorFileCrs"
                            visible: root.staticCloud.loaded && root.staticCloud.fileCrsName.length > 0
                            width: parent.width
                            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                            font.pixelSize: Theme.fontSizeS
                            color: Theme.textMuted
                            text: "File declares: " + root.staticCloud.fileCrsName
                        }
                        Row {
                            objectName: "editorDeclareRow"
                            visible: root.staticCloud.loaded
                            spacing: 5
                            DeclareBox {
                                id: unitBox
                                objectName: "editorUnitBox"
                                width: 70
                                value: root.staticCloud.declaredUnits
                                placeholder: "units"
                                onFinished: root.staticCloud.declareUnits(unitBox.text, crsBox.text)
                            }
                            DeclareBox {
                                id: crsBox
                                objectName: "editorCrsBox"
                                width: 189
                                value: root.staticCloud.declaredCoordinateSystem
                                placeholder: "coordinate system"
                                onFinished: root.staticCloud.declareUnits(unitBox.text, crsBox.text)
                            }
                        }
                        Rectangle {
                            objectName: "editorCrsWarning"
                            visible: root.staticCloud.loaded && root.staticCloud.declaredCoordinateSystem.length === 0
                                     && root.staticCloud.fileCrsName.length === 0
                            width: parent.width
                            height: crsNote.implicitHeight + 12
                            color: Theme.warnBg
                            Rectangle { width: 2; height: parent.height; color: Theme.warn }
                            BodyText {
                                id: crsNote
                                objectName: "editorCrsNote"
                                x: 9
                                y: 6
                                width: parent.width - 16
                                wrapMode: Text.Wrap
                                font.pixelSize: Theme.fontSizeM
                                color: Theme.warnText
                                text: "This cloud declares no coordinate system. An export records its coordinates as they are, with no CRS."
                            }
                        }
                    }
                }
                // The STITCH SCANS title and body go here.
                Column {
                    id: stitchSlot
                    objectName: "editorStitchSlot"
                    width: parent.width

                    StitchScansSection {
                        objectName: "editorStitchSection"
                        width: parent.width
                        staticCloud: root.staticCloud
                        refine: root.stitchRefine
                        onRefineToggled: root.stitchRefine = !root.stitchRefine
                        onChooseScans: stitchDialog.open()
                    }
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

            readonly property alias tabs: bottomTabs
            readonly property alias body: bottomBody

            TabStrip {
                id: bottomTabs
                objectName: "editorBottomTabs"
                y: 1
                width: parent.width
                current: root.bottomTab
                rightText: "non-destructive · " + root.staticCloud.history.length + " steps"
                tabs: [
                    {key: "history", label: "History", badge: String(root.staticCloud.history.length)},
                    {key: "classes", label: "Classes", badge: String(root.staticCloud.classCounts.length)},
                    {key: "measures", label: "Measures", badge: String(cloudView.measurementCount)},
                    {key: "stats", label: "Statistics"},
                    {key: "trees", label: "Trees", badge: String(root.staticCloud.forestTrees.length)}
                ]
                onSelected: key => root.bottomTab = key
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
                        model: root.bottomTab === "history" ? root.staticCloud.history : []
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
                        visible: root.bottomTab === "history" && root.staticCloud.history.length === 0
                        x: 12
                        topPadding: 10
                        color: Theme.textDim
                        text: "No edits yet. Crops, selections acted on and declarations appear here, each one undoable."
                    }

                    Repeater {
                        objectName: "editorClassRows"
                        model: root.bottomTab === "classes" ? root.staticCloud.classCounts : []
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
                                text: root.groupDigits(classRow.modelData.count) + " points"
                            }
                        }
                    }
                    BodyText {
                        objectName: "editorClassesNote"
                        visible: root.bottomTab === "classes"
                        x: 12
                        topPadding: 8
                        font.pixelSize: Theme.fontSizeM
                        color: Theme.textDim
                        text: root.staticCloud.countsAreResident
                              ? "Counts over the whole cloud, after edits."
                              : "Counts over the level of detail on screen, after edits; the export applies the same edits to every point in the file."
                    }

                    Column {
                        objectName: "editorMeasuresColumn"
                        visible: root.bottomTab === "measures"
                        x: 12
                        width: tabBody.width - 24
                        topPadding: 8
                        spacing: 6
                        MonoValue {
                            objectName: "editorMeasuresMeasurement"
                            width: parent.width
                            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                            font.pixelSize: Theme.fontSizeL
                            color: cloudView.measurementCount === 2 ? Theme.ok : Theme.textDim
                            text: cloudView.measurementCount > 0
                                  ? cloudView.measurementText
                                  : "No measurement. Choose Measure in the tool rail and click two surfaces."
                        }
                        MonoValue {
                            objectName: "editorMeasuresInspection"
                            visible: cloudView.hasInspection
                            width: parent.width
                            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                            color: Theme.textPrimary
                            text: cloudView.inspectionText
                        }
                    }

                    Column {
                        objectName: "editorTreesColumn"
                        visible: root.bottomTab === "trees"
                        x: 12
                        width: tabBody.width - 24
                        topPadding: 6
                        spacing: 0

                        BodyText {
                            objectName: "editorTreesEmpty"
                            visible: root.staticCloud.forestTrees.length === 0
                            color: Theme.textDim
                            text: "No forest analysis yet. Crop to a plot, choose Forest inventory in the tool rail and run it."
                        }
                        // The table is wider than the centre column at the smallest window, so it
                        // scrolls sideways on its own rather than losing its right-hand columns.
                        Flickable {
                            id: treeFlick
                            objectName: "editorTreesFlick"
                            visible: root.staticCloud.forestTrees.length > 0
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
                                    model: root.bottomTab === "trees" ? root.staticCloud.forestTrees : []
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
                                                const box = root.staticCloud.treeRenderBox(treeRow.index)
                                                if (box.length === 2)
                                                    cloudView.frameBounds(box[0], box[1])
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
                        visible: root.bottomTab === "stats"
                        x: 12
                        topPadding: 6
                        columns: 3
                        columnSpacing: 22
                        rowSpacing: 0

                        readonly property real cell: (tabBody.width - 24 - 44) / 3
                        readonly property bool streamed: root.staticCloud.residency === "streamed"
                        readonly property bool loaded: root.staticCloud.loaded

                        StatRow {
                            objectName: "editorStatsFormat"
                            width: statsGrid.cell
                            k: "Format"
                            v: root.staticCloud.sourceFormat.length > 0 ? root.staticCloud.sourceFormat : "—"
                        }
                        StatRow {
                            objectName: "editorStatsSource"
                            width: statsGrid.cell
                            k: "Source points"
                            v: statsGrid.loaded ? root.groupDigits(root.staticCloud.sourcePoints) : "—"
                        }
                        StatRow {
                            objectName: "editorStatsResidency"
                            width: statsGrid.cell
                            k: "Residency"
                            v: root.staticCloud.residency.length > 0 ? root.staticCloud.residency : "—"
                        }
                        StatRow {
                            objectName: "editorStatsIndexed"
                            width: statsGrid.cell
                            k: "Indexed"
                            v: statsGrid.streamed ? root.groupDigits(root.staticCloud.storedPoints) : "—"
                        }
                        StatRow {
                            objectName: "editorStatsDropped"
                            width: statsGrid.cell
                            k: "Beyond finest level"
                            v: statsGrid.streamed ? root.groupDigits(root.staticCloud.droppedPoints) : "—"
                            c: root.staticCloud.droppedPoints > 0 ? Theme.warn : Theme.textPrimary
                        }
                        StatRow {
                            objectName: "editorStatsOnScreen"
                            width: statsGrid.cell
                            k: "On screen"
                            v: statsGrid.streamed ? root.groupDigits(root.staticCloud.drawnPoints) : "all"
                        }
                        StatRow {
                            objectName: "editorStatsKept"
                            width: statsGrid.cell
                            k: "After edits"
                            v: statsGrid.loaded ? root.groupDigits(root.staticCloud.keptPoints) : "—"
                        }
                        StatRow {
                            objectName: "editorStatsClasses"
                            width: statsGrid.cell
                            k: "Classes present"
                            v: String(root.staticCloud.classCounts.length)
                        }
                        StatRow {
                            objectName: "editorStatsCache"
                            width: statsGrid.cell
                            k: "Node cache"
                            v: statsGrid.streamed ? EditorTexts.mebibytes(root.staticCloud.cacheBytes) : "—"
                        }
                        StatRow {
                            objectName: "editorStatsAttributes"
                            width: statsGrid.cell
                            k: "Intensity / RGB"
                            v: (root.staticCloud.hasIntensity ? "yes" : "no") + " / " + (root.staticCloud.hasRgb ? "yes" : "no")
                        }
                        StatRow {
                            objectName: "editorStatsUnits"
                            width: statsGrid.cell
                            k: "Units"
                            v: root.staticCloud.sourceUnits
                        }
                        StatRow {
                            objectName: "editorStatsBudget"
                            width: statsGrid.cell
                            k: "Budget"
                            v: root.staticCloud.budgetBasis
                        }
                    }
                }
            }
        }
    }
}
