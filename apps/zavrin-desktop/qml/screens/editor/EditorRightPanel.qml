pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Controls
import "EditorTexts.js" as EditorTexts

// The editor's right panel: the selection and what can be done with it, the cloud's statistics,
// writing the edited cloud and the viewport image with undo and redo and the units declaration,
// and stitching scans, scrolling when taller than the window.
Rectangle {
    id: panel

    required property StaticCloudBridge staticCloud
    required property EditorState editor
    readonly property alias flick: rightFlick
    readonly property alias column: rightColumn
    readonly property alias writeExportSlot: writeExportSlot
    readonly property alias stitchSlot: stitchSlot

    signal exportRequested()
    signal imageRequested()
    signal stitchRequested()

    // A selection counted to hold a point: an edit of one that holds none would change nothing
    // (and keeping only it would empty the cloud), so the edits are offered only for this.
    readonly property bool selectionHoldsPoints: staticCloud.hasSelection && staticCloud.selectedPoints > 0

    // Set from news of a stitch until the operator scrolls the panel or goes on editing.
    property bool stitchNewsPending: false

    // The stitch section is the column's last: its progress and outcome are at the end of a panel
    // that, with a cloud open at the smallest window, is taller than the screen. News of a stitch
    // scrolls the end into view, and keeps it there while the column grows (the stitched cloud
    // opening above it) until the operator scrolls or edits, so the sentence is read without a
    // hunt for it.
    function revealStitchNews() {
        stitchNewsPending = true
        showColumnEnd()
    }

    function showColumnEnd() {
        rightFlick.contentY = Math.max(0, rightFlick.contentHeight - rightFlick.height)
    }

    width: 280
    color: Theme.bgPanel

    // A selection drawn or a crop set is the operator at work again: the panel stays where it
    // is. The stitched cloud opening clears both, which is no such work.
    Connections {
        target: panel.staticCloud
        function onSelectionChanged() {
            if (panel.staticCloud.hasSelection)
                panel.stitchNewsPending = false
        }
        function onCropChanged() {
            if (panel.staticCloud.cropEnabled)
                panel.stitchNewsPending = false
        }
    }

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
        onContentHeightChanged: {
            if (panel.stitchNewsPending)
                panel.showColumnEnd()
        }
        onMovementStarted: panel.stitchNewsPending = false

        Column {
            id: rightColumn
            width: rightFlick.width
            spacing: 0

            PanelTitle {
                objectName: "editorSelectionTitle"
                text: "SELECTION"
                trailing: panel.staticCloud.hasSelection
                          ? panel.editor.compactCount(panel.staticCloud.selectedPoints) + " pts"
                            + (panel.staticCloud.selectionInverted ? " · inverted" : "")
                          : "none"
                trailingColor: panel.staticCloud.hasSelection ? Theme.accent : Theme.textDim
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
                        available: panel.selectionHoldsPoints
                        onClicked: panel.staticCloud.deleteSelection()
                    }
                    Chip {
                        objectName: "editorKeepOnly"
                        label: "Keep only"
                        available: panel.selectionHoldsPoints
                        onClicked: panel.staticCloud.keepSelection()
                    }
                    Chip {
                        objectName: "editorInvert"
                        label: "Invert"
                        available: panel.staticCloud.hasSelection
                        selected: panel.staticCloud.selectionInverted
                        onClicked: panel.staticCloud.invertSelection()
                    }
                    Chip {
                        objectName: "editorClear"
                        label: "Clear"
                        available: panel.staticCloud.hasSelection
                        onClicked: panel.staticCloud.clearSelection()
                    }
                }

                Row {
                    objectName: "editorClassifyRow"
                    spacing: 6
                    opacity: panel.selectionHoldsPoints ? 1.0 : 0.4
                    BodyText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Classify as"
                        color: Theme.textSecondary
                    }
                    SelectBox {
                        objectName: "editorClassifyBox"
                        width: 170
                        editable: panel.selectionHoldsPoints
                        display: "choose a class…"
                        options: panel.editor.classOptions
                        onPicked: key => panel.staticCloud.classifySelection(parseInt(key))
                    }
                }

                MonoValue {
                    objectName: "editorSelectionLocation"
                    visible: panel.staticCloud.selectionLocationText.length > 0
                    width: parent.width
                    wrapMode: Text.WrapAnywhere
                    color: Theme.textSecondary
                    text: panel.staticCloud.selectionLocationText
                }
                ActionButton {
                    objectName: "editorCopyLocation"
                    text: "Copy location"
                    visible: panel.staticCloud.selectionLocationText.length > 0
                    onClicked: panel.staticCloud.copyToClipboard(panel.staticCloud.selectionLocationText)
                }
                BodyText {
                    objectName: "editorSelectionHint"
                    visible: !panel.staticCloud.hasSelection && panel.staticCloud.loaded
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

                readonly property bool streamed: panel.staticCloud.residency === "streamed"

                StatRow {
                    objectName: "editorStatSource"
                    k: "Source points"
                    v: panel.staticCloud.loaded ? panel.editor.groupDigits(panel.staticCloud.sourcePoints) : "—"
                }
                StatRow {
                    objectName: "editorStatIndexed"
                    visible: parent.streamed
                    k: "Indexed"
                    v: panel.editor.groupDigits(panel.staticCloud.storedPoints)
                       + (panel.staticCloud.droppedPoints > 0
                          ? " (" + panel.editor.groupDigits(panel.staticCloud.droppedPoints) + " beyond finest)" : "")
                    c: panel.staticCloud.droppedPoints > 0 ? Theme.warn : Theme.textPrimary
                }
                StatRow {
                    objectName: "editorStatOnScreen"
                    visible: parent.streamed
                    k: "On screen"
                    v: panel.editor.groupDigits(panel.staticCloud.onScreenPoints)
                       + (panel.staticCloud.detailLimited ? " · budget-limited" : "")
                }
                StatRow {
                    objectName: "editorStatKept"
                    k: panel.staticCloud.countsAreResident ? "After edits" : "After edits (on screen)"
                    v: !panel.staticCloud.loaded ? "—"
                       : (panel.staticCloud.countsPending ? EditorTexts.countingText()
                                                          : panel.editor.groupDigits(panel.staticCloud.keptPoints))
                    c: panel.staticCloud.editCount > 0 ? Theme.accent : Theme.textPrimary
                }
                StatRow {
                    objectName: "editorStatEdits"
                    k: "Edits"
                    v: String(panel.staticCloud.editCount)
                }
                StatRow {
                    objectName: "editorStatUnits"
                    k: "Units"
                    v: panel.staticCloud.sourceUnits.length > 0 ? panel.staticCloud.sourceUnits : "native"
                }
                StatRow {
                    objectName: "editorStatBounds"
                    k: "Bounds"
                    v: panel.staticCloud.boundsText.length > 0 ? panel.staticCloud.boundsText : "—"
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
                        enabled: panel.staticCloud.loaded && !panel.staticCloud.exporting
                        text: panel.staticCloud.exporting
                              ? "Writing " + EditorTexts.percent(panel.staticCloud.exportProgress) + "%"
                              : "Export cloud…"
                        onClicked: panel.exportRequested()
                    }
                    Row {
                        spacing: 6
                        Chip {
                            objectName: "editorSaveImage"
                            label: "Save image…"
                            available: panel.staticCloud.loaded
                            onClicked: panel.imageRequested()
                        }
                        Chip {
                            objectName: "editorStopExport"
                            label: "Stop"
                            visible: panel.staticCloud.exporting
                            onClicked: panel.staticCloud.cancelExport()
                        }
                    }
                    MonoValue {
                        objectName: "editorImageStatus"
                        visible: panel.editor.imageStatus.length > 0
                        width: parent.width
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        font.pixelSize: Theme.fontSizeS
                        color: Theme.textMuted
                        text: panel.editor.imageStatus
                    }
                    Row {
                        spacing: 6
                        Chip {
                            objectName: "editorUndo"
                            label: panel.staticCloud.canUndo ? "Undo " + panel.staticCloud.undoLabel.toLowerCase() : "Undo"
                            available: panel.staticCloud.canUndo
                            onClicked: panel.staticCloud.undoEdit()
                        }
                        Chip {
                            objectName: "editorRedo"
                            label: "Redo"
                            available: panel.staticCloud.canRedo
                            onClicked: panel.staticCloud.redoEdit()
                        }
                    }
                    MonoValue {
                        objectName: "editorExportStatus"
                        visible: panel.staticCloud.exportStatus.length > 0 && !panel.staticCloud.exporting
                        width: parent.width
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        font.pixelSize: Theme.fontSizeS
                        // A refusal or an export that wrote nothing reads as one, not as a hint.
                        color: panel.staticCloud.exportFailed ? Theme.warn : Theme.textMuted
                        text: panel.staticCloud.exportStatus
                    }
                    BodyText {
                        objectName: "editorDeclareTitle"
                        visible: panel.staticCloud.loaded
                        color: Theme.textSecondary
                        text: "Declare units / coordinate system"
                    }
                    MonoValue {
                        objectName: "editorFileCrs"
                        visible: panel.staticCloud.loaded && panel.staticCloud.fileCrsName.length > 0
                        width: parent.width
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        font.pixelSize: Theme.fontSizeS
                        color: Theme.textMuted
                        text: "File declares: " + panel.staticCloud.fileCrsName
                    }
                    Row {
                        objectName: "editorDeclareRow"
                        visible: panel.staticCloud.loaded
                        spacing: 5
                        DeclareBox {
                            id: unitBox
                            objectName: "editorUnitBox"
                            width: 70
                            value: panel.staticCloud.declaredUnits
                            placeholder: "units"
                            onFinished: panel.staticCloud.declareUnits(unitBox.text, crsBox.text)
                        }
                        DeclareBox {
                            id: crsBox
                            objectName: "editorCrsBox"
                            width: 189
                            value: panel.staticCloud.declaredCoordinateSystem
                            placeholder: "coordinate system"
                            onFinished: panel.staticCloud.declareUnits(unitBox.text, crsBox.text)
                        }
                    }
                    Rectangle {
                        objectName: "editorCrsWarning"
                        visible: panel.staticCloud.loaded && panel.staticCloud.declaredCoordinateSystem.length === 0
                                 && panel.staticCloud.fileCrsName.length === 0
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
                            text: panel.staticCloud.fileCrsProblem.length > 0
                                  ? "This cloud's coordinate system could not be read: " + panel.staticCloud.fileCrsProblem
                                    + ". An export records its coordinates as they are, with no CRS."
                                  : panel.staticCloud.fileCrsKeys.length > 0
                                  ? "This cloud gives its coordinate system only as GeoTIFF keys ("
                                    + panel.staticCloud.fileCrsKeys + "), which this version does not read. An export records its coordinates as they are and does not carry the keys."
                                  : "This cloud declares no coordinate system. An export records its coordinates as they are, with no CRS."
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
                    staticCloud: panel.staticCloud
                    refine: panel.editor.stitchRefine
                    onRefineToggled: panel.editor.stitchRefine = !panel.editor.stitchRefine
                    onChooseScans: panel.stitchRequested()
                    // The summary list is made anew on every notice of the bridge, so it is no
                    // news by itself; a stitch's start, its end and its sentence are.
                    onStitchingChanged: panel.revealStitchNews()
                    onStatusChanged: panel.revealStitchNews()
                    onOfferChanged: panel.revealStitchNews()
                }
            }
        }
    }
}
