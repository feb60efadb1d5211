import QtQuick
import Zavrin.Bridges
import Zavrin.Controls
import "ReplayTexts.js" as ReplayTexts

// The side column's MAPPING: how the replayed session's mapping goes, as a health section with
// its own header.
HealthSection {
    id: section

    required property ReplaySessionBridge replaySession

    title: "MAPPING"
    state: ReplayTexts.mappingState(section.replaySession.mappingFailed,
                                    section.replaySession.loaded,
                                    section.replaySession.tracking,
                                    section.replaySession.geometryDegenerate)
    stateColor: {
        const role = ReplayTexts.mappingStateRole(section.replaySession.mappingFailed,
                                                  section.replaySession.tracking,
                                                  section.replaySession.geometryDegenerate)
        return role === "error" ? Theme.error : (role === "ok" ? Theme.ok : Theme.warn)
    }
    note: section.replaySession.mappingFailed ? section.replaySession.mappingFailureReason : ""
    noteColor: Theme.error

    KeyValueRow {
        objectName: "scansRow"
        label: "Scans ok / rejected"
        value: section.replaySession.mappingScansOk + " / " + section.replaySession.mappingScansRejected
        valueColor: section.replaySession.mappingScansRejected > 0 ? Theme.warn : Theme.textPrimary
    }
    KeyValueRow {
        objectName: "mapPointsRow"
        label: "Map points"
        // The odometry's own map, thinner than the keyframe map the view draws and the export
        // writes: the row says which one it counts.
        value: section.replaySession.mappingPointCount + " in the odometry map"
    }
    KeyValueRow {
        objectName: "loopsRow"
        label: "Loops"
        value: section.replaySession.loopsClosed + " closed"
        valueColor: section.replaySession.loopsClosed > 0 ? Theme.ok : Theme.textSecondary
    }
    KeyValueRow {
        objectName: "geometryRow"
        label: "Geometry"
        value: section.replaySession.geometryDegenerate ? "weakly constrained"
                                                     : "constrains the pose"
        valueColor: section.replaySession.geometryDegenerate ? Theme.warn : Theme.textSecondary
    }
    KeyValueRow {
        objectName: "insertionRow"
        label: "Map insertion"
        value: section.replaySession.degenerateScansText
        valueColor: section.replaySession.degenerateScans > 0 ? Theme.warn : Theme.textSecondary
    }
    KeyValueRow {
        objectName: "lagRow"
        label: "Mapping behind"
        visible: section.replaySession.mappingLagSeconds >= 0.3
        value: section.replaySession.mappingLagSeconds.toFixed(1) + " s"
        valueColor: Theme.warn
    }
}
