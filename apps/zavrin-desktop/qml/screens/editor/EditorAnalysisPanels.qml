pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls
import "EditorTexts.js" as EditorTexts

// The TOOL section's analysis panels: outlier removal, the forest inventory, the plane fit and the
// clustering, each with its parameters, its run buttons and its last result.
Column {
    id: panels

    required property StaticCloudBridge staticCloud
    required property EditorState editor
    required property PointCloudView cloudView

    width: parent ? parent.width : 0
    spacing: 8
    visible: panels.editor.tool === "outliers" || panels.editor.tool === "forest" || panels.editor.tool === "plane"
             || panels.editor.tool === "cluster"

    // --- outliers ---
    Column {
        objectName: "editorOutlierPanel"
        visible: panels.editor.tool === "outliers"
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
                value: panels.editor.sorK
                onEdited: text => panels.editor.sorK = text
            }
            FieldLabel { text: "n σ" }
            ParamField {
                id: sorSigmaField
                objectName: "editorSorSigma"
                width: 40
                showHint: false
                value: panels.editor.sorNSigma
                onEdited: text => panels.editor.sorNSigma = text
            }
        }
        FieldHint { objectName: "editorSorHint"; fields: [sorKField, sorSigmaField] }
        Row {
            spacing: 6
            ActionButton {
                objectName: "editorSorClassify"
                text: "Classify as noise"
                enabled: !panels.staticCloud.toolBusy
                onClicked: panels.editor.runOutliers([sorKField, sorSigmaField], false)
            }
            ActionButton {
                objectName: "editorSorDelete"
                text: "Delete"
                accent: true
                enabled: !panels.staticCloud.toolBusy
                onClicked: panels.editor.runOutliers([sorKField, sorSigmaField], true)
            }
        }
        MonoValue {
            objectName: "editorSorResult"
            visible: panels.editor.sorResult !== null
            width: parent.width
            wrapMode: Text.Wrap
            color: panels.editor.sorResult !== null && panels.editor.sorResult.ok === true ? Theme.textPrimary : Theme.warn
            text: panels.editor.sorResult !== null ? EditorTexts.outlierLine(panels.editor.sorResult) : ""
        }
    }

    // --- forest inventory ---
    Column {
        objectName: "editorForestPanel"
        visible: panels.editor.tool === "forest"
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
                // A minimum taller than any tree counts none of them: the run would say nothing.
                minimum: 0
                maximum: 100
                value: panels.editor.forestMinHeight
                onEdited: text => panels.editor.forestMinHeight = text
            }
        }
        FieldHint { objectName: "editorForestHint"; fields: [forestHeightField] }
        ActionButton {
            objectName: "editorForestRun"
            text: "Run forest analysis"
            accent: true
            enabled: !panels.staticCloud.toolBusy
            onClicked: {
                if (!panels.editor.commitFields([forestHeightField]))
                    return
                panels.editor.forestExportStatus = ""
                panels.staticCloud.analyzeForest(EditorTexts.parseNumber(panels.editor.forestMinHeight))
            }
        }
        MonoValue {
            objectName: "editorForestStage"
            visible: panels.staticCloud.toolBusy && panels.staticCloud.toolName === "forest"
            color: Theme.accent
            text: panels.staticCloud.toolStage
        }
        BodyText {
            objectName: "editorForestFailure"
            // Read as a plain map: the result's keys differ from tool to tool.
            readonly property var result: panels.staticCloud.toolResult
            visible: panels.staticCloud.toolName === "forest" && !panels.staticCloud.toolBusy
                     && result.ok === false
            width: parent.width
            wrapMode: Text.Wrap
            color: Theme.warn
            text: result.message === undefined ? "" : String(result.message)
        }
        Column {
            id: forestSummary
            objectName: "editorForestSummary"
            visible: panels.staticCloud.forestTrees.length > 0
            width: parent.width
            spacing: 3
            readonly property var summary: panels.staticCloud.forestSummary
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
                objectName: "editorForestNoise"
                visible: forestSummary.summary.noiseLeftOut > 0
                k: "Noise left out"
                v: String(forestSummary.summary.noiseLeftOut) + " points"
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
                    onClicked: panels.editor.bottomTab = "trees"
                }
                ActionButton {
                    objectName: "editorForestColour"
                    text: "Colour by tree"
                    onClicked: {
                        panels.editor.shadeTouched = true
                        panels.cloudView.colorMode = 6
                    }
                }
            }
            ActionButton {
                objectName: "editorForestExport"
                text: "Export tables + terrain…"
                onClicked: panels.editor.forestExportRequested()
            }
            MonoValue {
                objectName: "editorForestExportStatus"
                visible: panels.editor.forestExportStatus.length > 0
                width: parent.width
                wrapMode: Text.WrapAnywhere
                font.pixelSize: Theme.fontSizeS
                color: Theme.textMuted
                text: panels.editor.forestExportStatus
            }
        }
    }

    // --- plane fit ---
    Column {
        objectName: "editorPlanePanel"
        visible: panels.editor.tool === "plane"
        width: parent.width
        spacing: 6
        readonly property var result: panels.editor.planeResult
        Row {
            spacing: 6
            FieldLabel { text: "Threshold (m)" }
            ParamField {
                id: planeThresholdField
                objectName: "editorPlaneThreshold"
                width: 60
                showHint: false
                value: panels.editor.planeThreshold
                onEdited: text => panels.editor.planeThreshold = text
            }
            ActionButton {
                objectName: "editorPlaneFit"
                text: "Fit plane"
                accent: true
                enabled: !panels.staticCloud.toolBusy
                onClicked: {
                    if (panels.editor.commitFields([planeThresholdField]))
                        panels.staticCloud.fitSelectionPlane(EditorTexts.parseNumber(panels.editor.planeThreshold))
                }
            }
        }
        FieldHint { objectName: "editorPlaneHint"; fields: [planeThresholdField] }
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
                v: planeRows.r === null ? "" : panels.editor.compactCount(planeRows.r.inlierCount) + " / "
                    + panels.editor.compactCount(planeRows.r.pointCount)
            }
            ActionButton {
                objectName: "editorPlaneGround"
                text: "Classify inliers as ground"
                onClicked: {
                    panels.staticCloud.classifyPlaneInliersAsGround()
                    panels.editor.planeResult = null
                }
            }
        }
    }

    // --- clustering ---
    Column {
        id: clusterPanel
        objectName: "editorClusterPanel"
        visible: panels.editor.tool === "cluster"
        width: parent.width
        spacing: 6
        readonly property var result: panels.editor.clusterResult
        readonly property bool ran: result !== null && result.ok === true
        Row {
            spacing: 4
            FieldLabel { text: "Tol (m)"; font.pixelSize: Theme.fontSizeM }
            ParamField {
                id: clusterTolField
                objectName: "editorClusterTol"
                width: 44
                showHint: false
                value: panels.editor.clusterTolerance
                onEdited: text => panels.editor.clusterTolerance = text
            }
            FieldLabel { text: "Min"; font.pixelSize: Theme.fontSizeM }
            ParamField {
                id: clusterMinField
                objectName: "editorClusterMin"
                width: 50
                integer: true
                showHint: false
                value: panels.editor.clusterMin
                onEdited: text => panels.editor.clusterMin = text
            }
            FieldLabel { text: "Max"; font.pixelSize: Theme.fontSizeM }
            ParamField {
                id: clusterMaxField
                objectName: "editorClusterMax"
                width: 60
                integer: true
                showHint: false
                value: panels.editor.clusterMax
                onEdited: text => panels.editor.clusterMax = text
            }
        }
        FieldHint { objectName: "editorClusterHint"; fields: [clusterTolField, clusterMinField, clusterMaxField] }
        ActionButton {
            objectName: "editorClusterRun"
            text: "Run clustering"
            accent: true
            enabled: !panels.staticCloud.toolBusy
            onClicked: {
                if (panels.editor.commitFields([clusterTolField, clusterMinField, clusterMaxField]))
                    panels.staticCloud.clusterSelection(EditorTexts.parseNumber(panels.editor.clusterTolerance),
                                                      EditorTexts.parseCount(panels.editor.clusterMin),
                                                      EditorTexts.parseCount(panels.editor.clusterMax))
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

}
