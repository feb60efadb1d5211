pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls
import "EditorTexts.js" as EditorTexts

// The TOOL section's options for the tools that shape the selection or the cloud: the outline
// tools (and the polygon's close and cancel), the crop box and its height band, the brush radius.
Column {
    id: shapeOptions

    required property StaticCloudBridge staticCloud
    required property EditorState editor
    required property PointCloudView cloudView

    width: parent ? parent.width : 0
    spacing: 8
    visible: shapeOptions.editor.drawing || shapeOptions.editor.tool === "crop" || shapeOptions.editor.tool === "brush"

    Column {
        objectName: "editorOutlineOptions"
        visible: shapeOptions.editor.drawing
        width: parent.width
        spacing: 6
        StatRow { k: "Depth"; v: "every point under the outline" }
        StatRow { k: "Mode"; v: "replaces the selection" }
        Row {
            objectName: "editorPolygonRow"
            visible: shapeOptions.editor.tool === "poly" && shapeOptions.editor.outline.length > 0
            spacing: 6
            ActionButton {
                objectName: "editorClosePolygon"
                text: "Close polygon"
                accent: true
                onClicked: shapeOptions.editor.finishOutline(shapeOptions.editor.outline)
            }
            ActionButton {
                objectName: "editorCancelPolygon"
                text: "Cancel"
                onClicked: shapeOptions.editor.outline = []
            }
        }
    }

    Column {
        objectName: "editorCropOptions"
        visible: shapeOptions.editor.tool === "crop"
        width: parent.width
        spacing: 6
        Flow {
            width: parent.width
            spacing: 4
            Chip {
                objectName: "editorCropToSelection"
                label: "To selection"
                available: shapeOptions.staticCloud.hasSelection
                onClicked: shapeOptions.staticCloud.cropToSelection()
            }
            Chip {
                objectName: "editorCropMiddle"
                label: "Middle half"
                onClicked: shapeOptions.staticCloud.setCropFractions(0.25, 0.25, 0.0, 0.75, 0.75, 1.0)
            }
            Chip {
                objectName: "editorCropClear"
                label: "Clear"
                available: shapeOptions.staticCloud.cropEnabled
                onClicked: shapeOptions.staticCloud.clearCrop()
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
                value: shapeOptions.editor.bandFrom
                onEdited: text => {
                    bandOrder.refusal = ""
                    shapeOptions.editor.bandFrom = text
                }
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
                value: shapeOptions.editor.bandTo
                onEdited: text => {
                    bandOrder.refusal = ""
                    shapeOptions.editor.bandTo = text
                }
            }
            ActionButton {
                objectName: "editorBandApply"
                text: "Apply"
                onClicked: {
                    if (!shapeOptions.editor.commitFields([bandFromField, bandToField]))
                        return
                    const from = EditorTexts.parseNumber(shapeOptions.editor.bandFrom)
                    const to = EditorTexts.parseNumber(shapeOptions.editor.bandTo)
                    bandOrder.refusal = EditorTexts.bandRefusal(from, to)
                    if (bandOrder.refusal.length === 0 && !shapeOptions.staticCloud.cropHeightBand(from, to))
                        bandOrder.refusal = "No band was cut: the cloud has no extent to cut it from."
                }
            }
        }
        // Why the last Apply cut no band, beside what the two boxes refused.
        QtObject {
            id: bandOrder
            objectName: "editorBandOrder"
            property string refusal: ""
        }
        FieldHint { objectName: "editorBandHint"; fields: [bandFromField, bandToField, bandOrder] }
        MonoValue {
            objectName: "editorCropText"
            width: parent.width
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.pixelSize: Theme.fontSizeS
            color: Theme.textMuted
            text: shapeOptions.staticCloud.cropText
        }
    }

    Column {
        objectName: "editorBrushOptions"
        visible: shapeOptions.editor.tool === "brush"
        width: parent.width
        spacing: 6
        SliderRow {
            objectName: "editorBrushRadius"
            width: parent.width
            label: "Radius"
            from: 6
            to: 120
            value: shapeOptions.editor.brushRadiusPx
            valueText: Math.floor(value + 0.5) + " px"
            onMoved: v => shapeOptions.editor.brushRadiusPx = v
        }
    }
}
