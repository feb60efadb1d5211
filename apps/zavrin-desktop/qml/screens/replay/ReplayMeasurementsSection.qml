pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Components
import Zavrin.Controls

// The side column's MEASUREMENTS: the view's measuring switch and the distance read-out.
Column {
    id: section

    required property PointCloudView cloudView

    spacing: 0

    SideHeader { objectName: "measurementsHeader"; title: "MEASUREMENTS" }
    Item {
        width: section.width
        height: measureColumn.implicitHeight
        Column {
            id: measureColumn
            objectName: "measureColumn"
            x: 8
            width: section.width - 16
            topPadding: 6
            bottomPadding: 10

            FlagRow {
                objectName: "measureRow"
                label: "Measure"
                checked: section.cloudView.measuring
                caption: checked ? "click two surfaces" : "off"
                onToggled: on => {
                    section.cloudView.measuring = on
                    if (!on)
                        section.cloudView.clearMeasurement()
                }
            }
            MonoValue {
                objectName: "measurementLine"
                width: parent.width
                visible: section.cloudView.measurementCount > 0
                text: section.cloudView.measurementText
                color: section.cloudView.measurementCount === 2 ? Theme.ok : Theme.textSecondary
                wrapMode: Text.Wrap
            }
        }
    }
}
