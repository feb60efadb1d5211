pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls

// The left panel's TOOL section: the current tool's name and hint, its options or analysis
// panel, and a line while a tool job works.
Column {
    id: section

    required property StaticCloudBridge staticCloud
    required property EditorState editor
    required property PointCloudView cloudView

    PanelTitle {
        objectName: "editorToolTitle"
        text: "TOOL"
        trailing: section.editor.currentTool.name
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
            text: section.editor.currentTool.hint
        }

        EditorShapeOptions {
            staticCloud: section.staticCloud
            editor: section.editor
            cloudView: section.cloudView
        }

        MonoValue {
            objectName: "editorToolBusy"
            visible: section.staticCloud.toolBusy
            width: parent.width
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            color: Theme.accent
            text: "Working… reading the selection/crop from the source and running " + section.staticCloud.toolName
        }

        EditorAnalysisPanels {
            staticCloud: section.staticCloud
            editor: section.editor
            cloudView: section.cloudView
        }

        EditorPickPanels {
            staticCloud: section.staticCloud
            editor: section.editor
            cloudView: section.cloudView
        }
    }
}
