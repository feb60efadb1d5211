import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Zavrin.Controls
import Zavrin.Screens.Capture

// The capture screen's leaf components: the tree row and the scan-quality banner, made alone.
TestCase {
    id: testCase
    name: "CaptureRowsAndBanner"
    width: 600
    height: 400
    when: windowShown
    visible: true

    Component { id: rowComponent; TreeRow { width: 274 } }
    Component { id: looseRow; TreeRow {} }
    Component { id: bannerComponent; ScanQualityBanner { width: 554 } }
    Component { id: spyComponent; SignalSpy {} }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, {target: target, signalName: signalName})
    }

    function xIn(row, item) {
        return item.mapToItem(row, 0, 0).x
    }

    // Eye, chip and label places by depth; a header's label starts the content row.
    function test_tree_row_geometry_data() {
        return [
            {tag: "device depth 1", kind: "device", depth: 1, eye: 21, chip: 36, label: 49, radius: 3.5},
            {tag: "stream depth 2", kind: "stream", depth: 2, eye: 34, chip: 49, label: 62, radius: 0},
            {tag: "layer depth 1", kind: "layer", depth: 1, eye: 21, chip: 36, label: 49, radius: 0},
            {tag: "device depth 0", kind: "device", depth: 0, eye: 8, chip: 23, label: 36, radius: 3.5},
            {tag: "header depth 0", kind: "header", depth: 0, eye: -1, chip: -1, label: 8, radius: 0},
            {tag: "unknown kind as stream", kind: "gizmo", depth: 1, eye: 21, chip: 36, label: 49, radius: 0}
        ]
    }
    function test_tree_row_geometry(data) {
        const row = createTemporaryObject(rowComponent, testCase, {kind: data.kind, depth: data.depth,
                                                                   label: "Row", meta: "OK"})
        compare(row.height, 22)
        if (data.eye >= 0) {
            compare(xIn(row, row.eye), data.eye)
            compare(xIn(row, row.chip), data.chip)
            compare(row.chip.width, 7)
            compare(row.chip.radius, data.radius)
        } else {
            verify(!row.eye.visible)
            verify(!row.chip.visible)
        }
        compare(xIn(row, row.labelText), data.label)
        compare(row.metaText.x + row.metaText.width, 274 - 8)
        compare(row.labelText.font.pixelSize, data.kind === "header" ? 10 : 12)
        compare(row.labelText.font.weight, data.kind === "header" ? 600 : 400)
        compare(row.metaText.font.pixelSize, 10)
        compare(row.metaText.font.family, Theme.monoFont)
    }

    function test_tree_row_defaults_and_colours() {
        const loose = createTemporaryObject(looseRow, null)
        compare(loose.width, 274)
        const row = createTemporaryObject(rowComponent, testCase, {label: "Livox Avia"})
        compare(row.kind, "device")
        compare(row.eye.opacity, 0)
        compare(row.chip.color, Theme.accent)
        compare(row.labelText.color, Theme.textPrimary)
        compare(row.metaText.color, Theme.textDim)
        compare(row.color, Qt.rgba(0, 0, 0, 0))
        row.dimmed = true
        compare(row.labelText.color, Theme.textOff)
        row.selected = true
        compare(row.color, Theme.bgSelected)
        row.kind = "header"
        row.selected = false
        compare(row.labelText.color, Theme.textMuted, "a header's label keeps its colour when dimmed")
        row.kind = "layer"
        row.shown = false
        compare(row.eye.opacity, 0.25)
        row.shown = true
        compare(row.eye.opacity, 0.9)
    }

    // The eye takes its own clicks (4 px around it); elsewhere the row is clicked.
    function test_tree_row_eye_and_row_clicks_data() {
        return [
            {tag: "eye centre", kind: "layer", x: 25, eye: 1, row: 0},
            {tag: "3 px left of the eye", kind: "layer", x: 18, eye: 1, row: 0},
            {tag: "5 px left of the eye", kind: "layer", x: 16, eye: 0, row: 1},
            {tag: "label of a layer", kind: "layer", x: 60, eye: 0, row: 1},
            {tag: "empty eye slot of a device", kind: "device", x: 25, eye: 0, row: 1},
            {tag: "header", kind: "header", x: 60, eye: 0, row: 0}
        ]
    }
    function test_tree_row_eye_and_row_clicks(data) {
        const row = createTemporaryObject(rowComponent, testCase, {kind: data.kind, label: "Trajectory"})
        const eye = spy(row, "eyeClicked")
        const clicked = spy(row, "clicked")
        mouseClick(row, data.x, 11)
        compare(eye.count, data.eye)
        compare(clicked.count, data.row)
    }

    function test_tree_row_hover_except_headers() {
        const row = createTemporaryObject(rowComponent, testCase, {label: "Ground grid", kind: "layer"})
        mouseMove(row, 100, 11)
        tryCompare(row, "color", Theme.bgTreeHover)
        row.kind = "header"
        compare(row.color, Qt.rgba(0, 0, 0, 0))
    }

    function test_tree_row_long_label_is_elided_before_the_meta() {
        const row = createTemporaryObject(rowComponent, testCase, {
            label: "a very long label that cannot fit into the room of one tree row at all", meta: "240.0k pt/s"})
        verify(row.labelText.truncated)
        compare(xIn(row, row.labelText) + row.labelText.width, row.metaText.x - 6)
    }

    // Where label and meta do not both fit, the device's name stays whole and the meta gives way,
    // cut with an ellipsis; a meta that fits is never cut. The tool tip then holds both whole.
    function test_tree_row_keeps_the_label_whole_before_a_long_meta_data() {
        return [
            {tag: "phase while waiting", label: "Livox Avia", meta: "Waiting for device broadcast\u2026",
             labelCut: false, metaCut: true},
            {tag: "failed phase fits", label: "Livox Avia", meta: "Failed \u2014 no device found",
             labelCut: false, metaCut: false},
            {tag: "rate fits", label: "Livox Avia", meta: "240.0k pt/s", labelCut: false, metaCut: false},
            {tag: "long stream label, short meta", label: "points \u00b7 single return (first)", meta: "OK",
             depth: 2, kind: "stream", labelCut: false, metaCut: false},
            {tag: "both too long", label: "a very long label that cannot fit into the room of one tree row",
             meta: "Waiting for device broadcast\u2026", labelCut: true, metaCut: true}
        ]
    }
    function test_tree_row_keeps_the_label_whole_before_a_long_meta(data) {
        const row = createTemporaryObject(rowComponent, testCase, {label: data.label, meta: data.meta,
                                                                   depth: data.depth || 1, kind: data.kind || "device"})
        compare(row.width, 274)
        compare(row.labelText.truncated, data.labelCut)
        compare(row.metaText.truncated, data.metaCut)
        // The two never overlap, and the meta ends 8 px before the row's edge.
        verify(xIn(row, row.labelText) + row.labelText.width <= row.metaText.x - 6)
        compare(row.metaText.x + row.metaText.width, 274 - 8)
        compare(row.ToolTip.text, data.label + "  \u00b7  " + data.meta)
        mouseMove(row, 60, 11)
        tryCompare(row.ToolTip, "visible", data.labelCut || data.metaCut)
        mouseMove(testCase, 590, 390)
    }

    // Which condition shows, in which styling, with which texts.
    function test_banner_states_data() {
        return [
            {tag: "nothing", inputs: {}, kind: "", severe: false, visible: false},
            {tag: "calibration over everything", inputs: {calibrationError: "bad fit", scanQualityActionable: true,
                    gnssDegraded: true}, kind: "calibration", severe: true, visible: true,
             advice: "Rig calibration rejected \u2014 mapping continues on the uncalibrated default",
             evidence: "bad fit", fill: Theme.errorBg},
            {tag: "blank calibration error counts", inputs: {calibrationError: "  "}, kind: "calibration",
             severe: true, visible: true, evidence: "  "},
            {tag: "thin quality warns", inputs: {scanQualityActionable: true, scanQuality: "thin",
                    scanQualityAdvice: "Slow down", scanQualityEvidence: "few points"}, kind: "quality",
             severe: false, visible: true, advice: "Slow down", evidence: "few points", fill: "#2b210c"},
            {tag: "coasting quality is severe", inputs: {scanQualityActionable: true, scanQuality: "coasting",
                    scanQualityAdvice: "Stop"}, kind: "quality", severe: true, visible: true, advice: "Stop"},
            {tag: "good but actionable is severe", inputs: {scanQualityActionable: true, scanQuality: "good"},
             kind: "quality", severe: true, visible: true},
            {tag: "quality texts alone show nothing", inputs: {scanQualityAdvice: "a", scanQualityEvidence: "b"},
             kind: "", severe: false, visible: false},
            {tag: "thin quality not actionable, gnss degraded", inputs: {scanQuality: "thin", gnssDegraded: true},
             kind: "gnss", severe: false, visible: true,
             advice: "GNSS degraded \u2014 global constraints withheld",
             evidence: ",  \u00b7 the local map continues on the LiDAR-inertial estimator alone \u00b7 interval marked on the timeline"},
            {tag: "gnss with labels", inputs: {gnssDegraded: true, gnssFixLabel: "FLOAT", gnssRejectReason: "hAcc 2.1 m"},
             kind: "gnss", severe: false, visible: true,
             evidence: "FLOAT, hAcc 2.1 m \u00b7 the local map continues on the LiDAR-inertial estimator alone \u00b7 interval marked on the timeline"}
        ]
    }
    function test_banner_states(data) {
        const banner = createTemporaryObject(bannerComponent, testCase, data.inputs)
        compare(banner.kind, data.kind)
        compare(banner.severe, data.severe)
        compare(banner.visible, data.visible)
        if (!data.visible) {
            compare(banner.height, 0)
            return
        }
        compare(banner.height, 35 + banner.evidenceText.height)
        compare(findChild(banner, "severityStripe").color, data.severe ? Theme.error : Theme.warn)
        compare(banner.adviceText.color, data.severe ? Theme.errorFg : Theme.warnText)
        compare(banner.evidenceText.color, data.severe ? Theme.errorFg : Theme.warnTextDim)
        if (data.advice !== undefined)
            compare(banner.adviceText.text, data.advice)
        if (data.evidence !== undefined)
            compare(banner.evidenceText.text, data.evidence)
        if (data.fill !== undefined)
            compare(banner.color, data.fill)
    }

    function test_banner_geometry_wrapping_and_inspect() {
        const banner = createTemporaryObject(bannerComponent, testCase, {
            scanQualityActionable: true, scanQuality: "thin",
            scanQualityAdvice: "Advice ".repeat(40), scanQualityEvidence: "evidence words ".repeat(60)})
        compare(banner.adviceText.lineCount, 1)
        verify(banner.adviceText.truncated)
        verify(banner.evidenceText.lineCount > 1)
        compare(banner.height, 35 + banner.evidenceText.height)
        compare(banner.inspect.height, 20)
        compare(banner.inspect.mapToItem(banner, 0, 0).x + banner.inspect.width, 554 - 12)
        compare(banner.adviceText.font.pixelSize, 12)
        compare(banner.evidenceText.font.pixelSize, 11)
        const inspected = spy(banner, "inspectRequested")
        mouseMove(banner.inspect, 5, 5)
        tryCompare(banner.inspect, "color", Qt.color("#3b2e10"))
        mouseClick(banner.inspect)
        compare(inspected.count, 1)
        banner.scanQualityActionable = false
        compare(banner.height, 0)
    }
}
