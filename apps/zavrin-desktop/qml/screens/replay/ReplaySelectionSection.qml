pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Controls
import "ReplayTexts.js" as ReplayTexts

// The side column's SELECTION: what the replay covers (its time range, how far the map reaches,
// the frame, calibration and geodetic transform in use, a recovered file), then "Export…" and
// the outcome of the last export.
Column {
    id: section

    required property ReplaySessionBridge replaySession
    required property CaptureSessionBridge captureSession
    required property ProjectBridge project
    required property bool mapped
    required property string exportStatusText
    required property bool exportFailed
    required property bool exportInPart

    signal exportRequested()

    spacing: 0

    SideHeader { objectName: "selectionHeader"; title: "SELECTION" }
    Item {
        width: section.width
        height: selectionColumn.implicitHeight
        Column {
            id: selectionColumn
            objectName: "selectionColumn"
            x: 9
            width: section.width - 18
            topPadding: 8
            bottomPadding: 12
            spacing: 0

            SelectionRow {
                objectName: "timeRangeRow"
                k: "Time range"
                v: section.replaySession.loaded
                   ? "00:00 → " + ReplayTexts.clock(section.replaySession.durationSeconds) : "—"
            }
            SelectionRow {
                objectName: "mappedToRow"
                k: "Mapped to"
                v: section.replaySession.loaded
                   ? ReplayTexts.clock(section.replaySession.durationSeconds
                                * section.replaySession.mappedPrefixProgress)
                   : "—"
            }
            SelectionRow {
                objectName: "frameRow"
                k: "Frame"
                v: ["map (local)", "sensor", "recorded odometry"][section.replaySession.fixedFrame]
                   ?? ""
            }
            SelectionRow {
                objectName: "calibrationRow"
                k: "Calibration"
                v: section.captureSession.cameraCalibrated ? "rig calibration (validated)"
                                                        : "none — LiDAR only"
                vColor: section.captureSession.cameraCalibrated ? Theme.accent
                                                             : Theme.textSecondary
            }
            SelectionRow {
                objectName: "geodeticRow"
                k: "Geodetic transform"
                v: section.replaySession.georeferenced ? section.project.crsLabel : "none — local only"
                vColor: section.replaySession.georeferenced ? Theme.ok : Theme.warn
            }
            SelectionRow {
                objectName: "fileRow"
                k: "File"
                v: section.replaySession.recovered
                   ? "recovered after an interruption; Repair it on Home for other tools"
                   : section.replaySession.readProblem
                vColor: Theme.warn
                visible: section.replaySession.recovered || section.replaySession.readInPart
            }
            SelectionRow {
                objectName: "clockModeRow"
                k: "Device clock"
                v: section.replaySession.undatablePointsText
                vColor: Theme.warn
                visible: v.length > 0
            }
            Item { width: 1; height: 10 }
            ActionButton {
                objectName: "exportButton"
                width: parent.width
                text: "Export…"
                accent: true
                enabled: section.mapped && !section.replaySession.remapActive
                onClicked: section.exportRequested()
            }
            MonoValue {
                objectName: "exportStatus"
                width: parent.width
                visible: section.exportStatusText.length > 0
                topPadding: 6
                text: section.exportStatusText
                color: section.exportFailed || section.exportInPart ? Theme.warn : Theme.ok
                // At words, so an extension is never cut in two; a long path still breaks where it must.
                wrapMode: Text.Wrap
            }
        }
    }
}
