pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls

// The replay screen's side column, right of the viewport: what the replay covers, processing,
// mapping health, display and measurements, and the recorded sensors at the cursor, one section
// under the other, scrolling when they are taller than the column.
Rectangle {
    id: sideColumn

    required property ReplaySessionBridge replaySession
    required property CaptureSessionBridge captureSession
    required property ProjectBridge project
    required property bool buildHasGnss
    required property bool mapped
    required property string exportStatusText
    required property bool exportFailed
    required property bool exportInPart
    required property PointCloudView cloudView
    readonly property alias sideScroll: sideScroll

    signal exportRequested()
    signal forestAnalysisRequested()

    width: 296
    color: Theme.bgPanel

    Rectangle { width: 1; height: parent.height; color: Theme.border }

    Flickable {
        id: sideFlick
        objectName: "sideFlick"
        anchors.fill: parent
        anchors.leftMargin: 1
        clip: true
        contentWidth: width
        contentHeight: side.implicitHeight + 12
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            id: sideScroll
            objectName: "sideScroll"
            policy: sideFlick.contentHeight > sideFlick.height ? ScrollBar.AlwaysOn
                                                               : ScrollBar.AlwaysOff
        }

        Column {
            id: side
            objectName: "side"
            width: sideFlick.width - (sideScroll.visible ? sideScroll.width : 0)
            spacing: 0

            ReplaySelectionSection {
                width: side.width
                replaySession: sideColumn.replaySession
                captureSession: sideColumn.captureSession
                project: sideColumn.project
                mapped: sideColumn.mapped
                exportStatusText: sideColumn.exportStatusText
                exportFailed: sideColumn.exportFailed
                exportInPart: sideColumn.exportInPart
                onExportRequested: sideColumn.exportRequested()
            }
            ReplayProcessingSection {
                width: side.width
                replaySession: sideColumn.replaySession
                project: sideColumn.project
                mapped: sideColumn.mapped
                onForestAnalysisRequested: sideColumn.forestAnalysisRequested()
            }
            ReplayMappingSection {
                objectName: "mappingSection"
                width: side.width
                replaySession: sideColumn.replaySession
            }
            ReplayDisplaySection {
                width: side.width
                replaySession: sideColumn.replaySession
                cloudView: sideColumn.cloudView
            }
            ReplayMeasurementsSection {
                width: side.width
                cloudView: sideColumn.cloudView
            }
            ReplaySensorSections {
                width: side.width
                replaySession: sideColumn.replaySession
                buildHasGnss: sideColumn.buildHasGnss
            }
        }
    }
}
