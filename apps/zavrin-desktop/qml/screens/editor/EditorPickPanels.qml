pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls

// The TOOL section's panels of the tools that read off the cloud: markers (annotate), and the
// measuring and inspecting read-outs with their copy and clear buttons.
Column {
    id: panels

    required property StaticCloudBridge staticCloud
    required property EditorState editor
    required property PointCloudView cloudView

    width: parent ? parent.width : 0
    spacing: 8
    visible: panels.editor.tool === "annotate" || panels.editor.tool === "measure"
             || panels.editor.tool === "inspect"

    // --- annotate ---
    Column {
        objectName: "editorAnnotatePanel"
        visible: panels.editor.tool === "annotate"
        width: parent.width
        spacing: 6
        MonoValue {
            objectName: "editorPickedLine"
            width: parent.width
            wrapMode: Text.WordWrap
            font.pixelSize: Theme.fontSizeS
            color: panels.cloudView.hasInspection ? Theme.textPrimary : Theme.textMuted
            text: panels.cloudView.hasInspection ? "Picked: " + panels.cloudView.inspectionText : "Click a point to pick it"
        }
        DeclareBox {
            id: markerNameBox
            objectName: "editorMarkerName"
            width: parent.width
            value: panels.editor.markerName
            placeholder: "name"
            live: true
            onTyped: text => panels.editor.markerName = text
        }
        DeclareBox {
            id: markerNoteBox
            objectName: "editorMarkerNote"
            width: parent.width
            value: panels.editor.markerNote
            placeholder: "note (optional)"
            live: true
            onTyped: text => panels.editor.markerNote = text
        }
        ActionButton {
            objectName: "editorAddMarker"
            text: "Add marker"
            accent: true
            enabled: panels.cloudView.hasInspection && panels.editor.markerName.length > 0
            onClicked: {
                const p = panels.cloudView.inspectionPoint
                if (!panels.staticCloud.addMarker(p.x, p.y, p.z, panels.editor.markerName, panels.editor.markerNote))
                    return
                panels.editor.markerName = ""
                panels.editor.markerNote = ""
                panels.cloudView.clearInspection()
            }
        }
        Repeater {
            objectName: "editorMarkerRows"
            model: panels.staticCloud.markers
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
                        onClicked: panels.staticCloud.removeMarker(markerRow.index)
                    }
                }
            }
        }
    }

    // --- measure / inspect ---
    Column {
        objectName: "editorMeasurePanel"
        visible: panels.editor.tool === "measure" || panels.editor.tool === "inspect"
        width: parent.width
        spacing: 6
        BodyText {
            objectName: "editorMeasureAvailability"
            visible: !panels.staticCloud.measurementAvailable
            width: parent.width
            wrapMode: Text.WordWrap
            color: Theme.warn
            text: panels.staticCloud.measurementStatus
        }
        MonoValue {
            objectName: "editorMeasureLine"
            visible: panels.editor.tool === "measure" && panels.cloudView.measurementCount > 0
            width: parent.width
            wrapMode: Text.WordWrap
            color: panels.cloudView.measurementCount === 2 ? Theme.ok : Theme.textPrimary
            text: panels.cloudView.measurementText
        }
        MonoValue {
            objectName: "editorInspectLine"
            visible: panels.editor.tool === "inspect" && panels.cloudView.hasInspection
            width: parent.width
            wrapMode: Text.WordWrap
            color: Theme.textPrimary
            text: panels.cloudView.inspectionText
        }
        ActionButton {
            objectName: "editorInspectCopy"
            visible: panels.editor.tool === "inspect" && panels.cloudView.hasInspection
            text: "Copy"
            onClicked: panels.staticCloud.copyToClipboard(panels.cloudView.inspectionText)
        }
        ActionButton {
            objectName: "editorMeasureClear"
            visible: panels.cloudView.measurementCount > 0 || panels.cloudView.hasInspection
            text: "Clear"
            onClicked: {
                panels.cloudView.clearMeasurement()
                panels.cloudView.clearInspection()
            }
        }
    }
}
