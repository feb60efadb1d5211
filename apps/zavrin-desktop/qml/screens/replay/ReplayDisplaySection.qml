pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls
import "ReplayTexts.js" as ReplayTexts

// The side column's DISPLAY: how the replay's view draws (the shared display rows, the colour
// map, decay, fixed frame, trajectory and ground grid).
Column {
    id: section

    required property ReplaySessionBridge replaySession
    required property PointCloudView cloudView

    spacing: 0

    SideHeader { objectName: "displayHeader"; title: "DISPLAY" }
    Item {
        width: section.width
        height: displayColumn.implicitHeight
        Column {
            id: displayColumn
            objectName: "displayColumn"
            x: 8
            width: section.width - 16
            topPadding: 6
            bottomPadding: 10
            spacing: 0

            DisplaySection {
                objectName: "displaySection"
                width: parent.width
                view: section.cloudView
            }
            SelectRow {
                objectName: "colorMapRow"
                label: "Color map"
                options: {
                    const list = ["0|intensity", "1|height", "2|range", "3|time", "4|flat"]
                    if (section.cloudView.rgbColorAvailable)
                        list.push("5|camera RGB")
                    return list
                }
                display: ["intensity", "height", "range", "time", "flat", "camera RGB"][section.cloudView.colorMode]
                         ?? ""
                onPicked: key => section.cloudView.colorMode = parseInt(key)
            }
            SelectRow {
                objectName: "decayRow"
                label: "Decay"
                options: ["0|off (accumulate)", "1|1 s", "3|3 s", "10|10 s", "30|30 s"]
                display: ReplayTexts.decayDisplay(section.cloudView.decaySeconds)
                onPicked: key => section.cloudView.decaySeconds = Number(key)
            }
            SelectRow {
                objectName: "fixedFrameRow"
                label: "Fixed frame"
                options: {
                    const list = ["0|map (local)", "1|sensor"]
                    if (section.replaySession.hasRecordedOdometry)
                        list.push("2|recorded odometry")
                    return list
                }
                display: ["map (local)", "sensor", "recorded odometry"][section.replaySession.fixedFrame]
                         ?? ""
                onPicked: key => section.replaySession.fixedFrame = parseInt(key)
            }
            FlagRow {
                objectName: "trajectoryRow"
                label: "Trajectory"
                checked: section.cloudView.showTrajectory
                caption: checked ? "shown" : "hidden"
                onToggled: on => section.cloudView.showTrajectory = on
            }
            FlagRow {
                objectName: "gridRow"
                label: "Ground grid"
                checked: section.cloudView.showGrid
                caption: checked ? "shown" : "hidden"
                onToggled: on => section.cloudView.showGrid = on
            }
        }
    }
}
