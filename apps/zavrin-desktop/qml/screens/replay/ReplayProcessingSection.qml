pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Controls
import "ReplayTexts.js" as ReplayTexts

// The side column's PROCESSING: deliverables, the two remaps and their cancel, the forest analysis
// and the one status line that reports on all of them.
Column {
    id: section

    required property ReplaySessionBridge replaySession
    required property ProjectBridge project
    required property bool mapped

    signal forestAnalysisRequested()

    spacing: 0

    SideHeader { objectName: "processingHeader"; title: "PROCESSING" }
    Item {
        width: section.width
        height: processingColumn.implicitHeight
        Column {
            id: processingColumn
            objectName: "processingColumn"
            x: 9
            width: section.width - 18
            topPadding: 8
            bottomPadding: 12
            spacing: 6

            ActionButton {
                objectName: "processButton"
                width: parent.width
                text: "Process → deliverables"
                enabled: section.replaySession.loaded && !section.replaySession.remapActive
                onClicked: section.replaySession.processToDeliverables(
                               String(section.project.exportsFolder), section.project.crs)
            }
            Row {
                spacing: 6
                ActionButton {
                    objectName: "remapCursorButton"
                    text: "Remap to cursor"
                    enabled: section.replaySession.loaded && !section.replaySession.remapActive
                    onClicked: section.replaySession.remapToCurrentPosition()
                }
                ActionButton {
                    objectName: "remapAllButton"
                    text: "Remap all"
                    enabled: section.replaySession.loaded && !section.replaySession.remapActive
                    onClicked: section.replaySession.remapAll()
                }
                ActionButton {
                    objectName: "cancelRemapButton"
                    text: "Cancel"
                    danger: true
                    visible: section.replaySession.remapActive
                    onClicked: section.replaySession.cancelRemap()
                }
            }
            ActionButton {
                objectName: "forestButton"
                width: parent.width
                text: section.replaySession.analyzingForest ? "Analysing forest…"
                                                         : "Forest analysis…"
                enabled: section.mapped && !section.replaySession.remapActive
                         && !section.replaySession.analyzingForest
                onClicked: section.forestAnalysisRequested()
            }
            MonoValue {
                objectName: "processingStatus"
                width: parent.width
                wrapMode: Text.Wrap
                text: ReplayTexts.processingLine(section.replaySession.remapActive,
                                                 section.replaySession.mappingRecoveryRequired,
                                                 section.replaySession.remapStatus,
                                                 section.replaySession.processStatus,
                                                 section.replaySession.forestAnalysisStatus)
                visible: text.length > 0
                color: ReplayTexts.processingLineIsGood(section.replaySession.remapActive,
                                                        section.replaySession.mappingRecoveryRequired,
                                                        section.replaySession.processStatus)
                       ? Theme.ok : Theme.textSecondary

                MouseArea {
                    objectName: "processingStatusArea"
                    anchors.fill: parent
                    enabled: section.replaySession.processFolder.length > 0
                             && !section.replaySession.remapActive
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: section.project.showInExplorer(section.replaySession.processFolder)
                }
            }
        }
    }
}
