pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls

// The workbench for one static point cloud: the tool rail, the left panel (cloud, display, tool),
// the centre (shading strip, viewport with the outline layer, bottom tabs) and the right panel
// (selection, statistics, write/export, stitch). The screen keeps only what the operator is doing
// now (tool, outline, typed parameters, last tool results, in its EditorState); the cloud and
// every edit of it live in the static-cloud bridge. This file composes the regions, holds the
// file dialogs they ask for and follows the bridge's signals.
Item {
    id: root
    objectName: "editorScreenRoot"

    required property StaticCloudBridge staticCloud
    required property ProjectBridge project
    required property CaptureSessionBridge captureSession

    // The operator's work, kept by the state object; written by name by the start-up automation.
    property alias tool: editorState.tool
    property alias displayOpen: editorState.displayOpen
    property alias forestMinHeight: editorState.forestMinHeight
    property alias forestExportStatus: editorState.forestExportStatus
    property alias bandFrom: editorState.bandFrom
    property alias bandTo: editorState.bandTo
    property alias bottomTab: editorState.bottomTab
    property alias shadeTouched: editorState.shadeTouched
    property alias imageStatus: editorState.imageStatus
    property alias stitchRefine: editorState.stitchRefine
    property alias outline: editorState.outline
    property alias brushRadiusPx: editorState.brushRadiusPx
    property alias sorK: editorState.sorK
    property alias sorNSigma: editorState.sorNSigma
    property alias sorResult: editorState.sorResult
    property alias planeThreshold: editorState.planeThreshold
    property alias planeResult: editorState.planeResult
    property alias clusterTolerance: editorState.clusterTolerance
    property alias clusterMin: editorState.clusterMin
    property alias clusterMax: editorState.clusterMax
    property alias clusterResult: editorState.clusterResult
    property alias markerName: editorState.markerName
    property alias markerNote: editorState.markerNote
    readonly property alias drawing: editorState.drawing
    readonly property alias tools: editorState.tools
    readonly property alias currentTool: editorState.currentTool
    readonly property alias classOptions: editorState.classOptions

    readonly property alias cloudView: centre.cloudView
    readonly property alias toolRail: toolRail
    readonly property alias leftPanel: leftPanel
    readonly property alias rightPanel: rightPanel
    readonly property alias centre: centre
    readonly property alias outlineArea: centre.outlineArea
    readonly property alias openDialog: openDialog
    readonly property alias saveDialog: saveDialog
    readonly property alias imageDialog: imageDialog
    readonly property alias stitchDialog: stitchDialog
    readonly property alias forestDialog: forestDialog
    // Where the tool options and analysis panels, the write/export and stitch sections and the
    // bottom tabs are placed.
    readonly property alias toolSectionSlot: leftPanel.toolSectionSlot
    readonly property alias writeExportSlot: rightPanel.writeExportSlot
    readonly property alias stitchSlot: rightPanel.stitchSlot
    readonly property alias bottomPanel: centre.bottomPanel

    function setTool(key: string) {
        editorState.setTool(key)
    }

    function ndcOf(px: real, py: real): var {
        return editorState.ndcOf(px, py)
    }

    function stampBrush(px: real, py: real, subtract: bool) {
        editorState.stampBrush(px, py, subtract)
    }

    function finishOutline(points: var) {
        editorState.finishOutline(points)
    }

    function applyDefaultShade() {
        editorState.applyDefaultShade()
    }

    function groupDigits(value: real): string {
        return editorState.groupDigits(value)
    }

    function compactCount(value: real): string {
        return editorState.compactCount(value)
    }

    EditorState {
        id: editorState
        staticCloud: root.staticCloud
        view: centre.cloudView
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

    // The folder the forest tables and the terrain go into, proposed by the cloud's name; a new
    // name typed there makes it.
    FileAsk {
        id: forestDialog
        objectName: "forestDialog"
        title: "Write the forest tables and terrain into"
        fileMode: FileChooser.Folder
        createsFolders: true
        startFolders: root.dialogFolders
        onAccepted: editorState.forestExportStatus = root.staticCloud.exportForestTo(
                        root.staticCloud.toLocalPath(selectedFile))
    }

    Connections {
        target: editorState
        function onForestExportRequested() {
            forestDialog.open(root.staticCloud.forestExportFolderName())
        }
    }

    // The viewport's picture to a PNG file; the status names the file the view wrote (a name
    // without a suffix gets ".png"), and a grab that cannot even start is reported like a failed
    // write rather than left unanswered.
    function saveImageTo(chosenPath: string) {
        centre.cloudView.saveImage(chosenPath, (ok, reason, written) => imageStatus = (ok ? "Wrote " : "Could not write ")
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
            centre.cloudView.measuring = false
            centre.cloudView.inspecting = false
            centre.cloudView.clearMeasurement()
            centre.cloudView.clearInspection()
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
            centre.cloudView.setClipBox(root.staticCloud.renderCropMin, root.staticCloud.renderCropMax,
                                 root.staticCloud.cropEnabled)
        }
        function onCloudFramed() {
            if (root.staticCloud.cropEnabled)
                centre.cloudView.frameBounds(root.staticCloud.renderCropMin, root.staticCloud.renderCropMax)
            else
                centre.cloudView.frameBounds(root.staticCloud.renderBoundsMin, root.staticCloud.renderBoundsMax)
        }
    }

    // --- regions --------------------------------------------------------------------------

    EditorToolRail {
        id: toolRail
        objectName: "editorToolRail"
        height: root.height
        staticCloud: root.staticCloud
        editor: editorState
    }

    EditorLeftPanel {
        id: leftPanel
        objectName: "editorLeftPanel"
        anchors.left: toolRail.right
        height: root.height
        staticCloud: root.staticCloud
        editor: editorState
        cloudView: centre.cloudView
        onOpenRequested: openDialog.open()
    }

    EditorRightPanel {
        id: rightPanel
        objectName: "editorRightPanel"
        anchors.right: root.right
        height: root.height
        staticCloud: root.staticCloud
        editor: editorState
        onExportRequested: saveDialog.open()
        onImageRequested: imageDialog.open()
        onStitchRequested: stitchDialog.open()
    }

    EditorCentre {
        id: centre
        objectName: "editorCentre"
        anchors.left: leftPanel.right
        anchors.right: rightPanel.left
        height: root.height
        staticCloud: root.staticCloud
        captureSession: root.captureSession
        editor: editorState
    }
}
