import QtQuick
import Zavrin.Bridges
import Zavrin.Controls

// The rows through which the operator sets how a point-cloud view draws: level of detail, point
// budget (in millions), size mode, point size and eye-dome lighting. Every action writes the view
// at once; in the editor the level-of-detail switch and the budget also go to the cloud provider,
// whose streaming cache must choose what reaches the renderer by the same values.
Column {
    id: section

    // The rows read the view through `?.`: a view torn down before this section (its screen or
    // its test closing in another order) leaves them on their defaults until they go too.
    required property PointCloudView view
    // The editor's cloud, whose streaming cache follows the view's level of detail; none elsewhere.
    property StaticCloudBridge cloudProvider: null
    readonly property alias lodRow: lodRow
    readonly property alias budgetRow: budgetRow
    readonly property alias sizeModeRow: sizeModeRow
    readonly property alias pointSizeRow: pointSizeRow
    readonly property alias edlRow: edlRow
    readonly property alias edlStrengthRow: edlStrengthRow

    width: parent ? parent.width : 258
    spacing: 0

    function updateProvider() {
        if (cloudProvider !== null)
            cloudProvider.setDisplayLod(view.lodEnabled, view.pointBudget)
    }

    Component.onCompleted: updateProvider()

    Connections {
        target: section.view
        function onLodEnabledChanged() { section.updateProvider() }
        function onPointBudgetChanged() { section.updateProvider() }
    }

    FlagRow {
        id: lodRow
        label: "LOD"
        checked: section.view?.lodEnabled ?? false
        caption: checked ? "on — screen-size detail" : "off — full detail to budget"
        onToggled: on => {
            section.view.lodEnabled = on
            if (section.cloudProvider !== null)
                section.cloudProvider.setDisplayLod(on, section.view.pointBudget)
        }
    }
    SliderRow {
        id: budgetRow
        label: "Point budget"
        from: 2
        to: 60
        stepSize: 1
        value: (section.view?.pointBudget ?? 0) / 1000000
        valueText: Math.round((section.view?.pointBudget ?? 0) / 1000000) + " M"
        onMoved: v => {
            const budget = Math.round(v) * 1000000
            section.view.pointBudget = budget
            if (section.cloudProvider !== null)
                section.cloudProvider.setDisplayLod(section.view.lodEnabled, budget)
        }
    }
    SelectRow {
        id: sizeModeRow
        label: "Size mode"
        options: ["1|fixed px", "0|perspective"]
        display: (section.view?.fixedPixelMode ?? false) ? "fixed px" : "perspective"
        onPicked: k => section.view.fixedPixelMode = k === "1"
    }
    SliderRow {
        id: pointSizeRow
        label: "Point size"
        from: 1
        to: 8
        stepSize: 1
        value: section.view?.pointSizePx ?? 1
        valueText: (section.view?.pointSizePx ?? 1) + " px max"
        onMoved: v => section.view.pointSizePx = Math.round(v)
    }
    FlagRow {
        id: edlRow
        label: "EDL"
        checked: section.view?.edlEnabled ?? false
        caption: checked ? "on — eye-dome lighting" : "off"
        onToggled: on => section.view.edlEnabled = on
    }
    SliderRow {
        id: edlStrengthRow
        label: "EDL strength"
        from: 0
        to: 2
        stepSize: 0.1
        visible: section.view?.edlEnabled ?? false
        value: section.view?.edlStrength ?? 0
        valueText: (section.view?.edlStrength ?? 0).toFixed(1)
        onMoved: v => section.view.edlStrength = v
    }
}
