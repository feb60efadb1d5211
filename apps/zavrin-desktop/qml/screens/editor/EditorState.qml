import QtQuick
import Zavrin.Bridges
import Zavrin.Components
import "EditorTexts.js" as EditorTexts

// What the editor screen holds of the operator's work, apart from the cloud: the tool, the outline
// being drawn, the typed parameters, the last tool results and which sections and tabs are open,
// with the actions every region of the screen shares (choosing a tool, ending an outline,
// painting a brush stamp). The cloud and its edits are the bridge's.
QtObject {
    required property StaticCloudBridge staticCloud
    // The screen's point-cloud view, where the tools measure, inspect and draw.
    property PointCloudView view: null

    property string tool: "orbit"
    property bool displayOpen: true
    property string forestMinHeight: "5"
    property string forestExportStatus: ""
    // The forest export asks where its folder goes; the screen owns the dialog.
    signal forestExportRequested()
    property string bandFrom: "0.5"
    property string bandTo: "2.0"
    property string bottomTab: "history"
    // Set once the operator picks a shading; until then every change report of the bridge shows
    // the file in its default shading again.
    property bool shadeTouched: false
    property string imageStatus: ""
    property bool stitchRefine: true
    // The outline being drawn, in viewport pixels; always replaced whole so bindings follow.
    property var outline: []
    readonly property bool drawing: tool === "rect" || tool === "lasso" || tool === "poly"
    property real brushRadiusPx: 28
    property string sorK: "8"
    property string sorNSigma: "1.0"
    property var sorResult: null
    property string planeThreshold: "0.03"
    property var planeResult: null
    property string clusterTolerance: "0.5"
    property string clusterMin: "20"
    property string clusterMax: "1000000"
    property var clusterResult: null
    property string markerName: ""
    property string markerNote: ""

    readonly property var tools: [
        {key: "orbit", name: "Navigate", group: 1,
         hint: "Left-drag orbits, right-drag pans, the wheel zooms. Double-click frames the cloud.",
         path: "M8 2.5a5.5 5.5 0 1 1-5.5 5.5M2.5 4.5v3.5H6"},
        {key: "rect", name: "Rectangle", group: 1,
         hint: "Drag a rectangle. Every point under it is selected, at any depth. Right-drag still pans.",
         path: "M3 3h10v10H3z"},
        {key: "lasso", name: "Lasso", group: 1,
         hint: "Draw a freehand outline and release. Every point under it is selected, at any depth.",
         path: "M8 2.2c3.2 0 5.4 1.7 5.4 3.7S11.2 9.6 8 9.6 2.6 7.9 2.6 5.9 4.8 2.2 8 2.2zM6.4 9.4c-.6 1.8.2 3.2 1.4 4.2"},
        {key: "poly", name: "Polygon", group: 1,
         hint: "Click the corners; double-click to close. Every point inside is selected, at any depth.",
         path: "M8 2 14 6.2 11.8 13H4.2L2 6.2z"},
        {key: "brush", name: "Brush", group: 1,
         hint: "Drag to paint a circular selection. Shift+drag erases from it. Adds to the selection rather than replacing it.",
         path: "M3 13c0-4 3-9 7-9s3 5-1 7-6 2-6 2z"},
        {key: "crop", name: "Crop box", group: 2,
         hint: "An axis-aligned box in the cloud's own extent. Changes what is drawn and written, never the file.",
         path: "M3 3h10v10H3zM3 6h10M6 3v10"},
        {key: "outliers", name: "Outliers", group: 3,
         hint: "Statistical outlier removal over the selection or crop: points whose mean distance to their k nearest neighbours is more than n sigma above the average.",
         path: "M3 8h1M12 8h1M8 3v1M8 12v1M6 6h4v4H6z"},
        {key: "plane", name: "Plane fit", group: 3,
         hint: "Fits a plane to the current selection or crop by RANSAC, then a least-squares refinement over the inliers.",
         path: "M2 11 8 5l6 2-6 6z"},
        {key: "cluster", name: "Cluster", group: 3,
         hint: "Groups the current selection or crop into connected clusters by distance -- separates individual trees in a forest scan.",
         path: "M4 4h3v3H4zM9 9h3v3H9zM4 9h3v3H4z"},
        {key: "forest", name: "Forest inventory", group: 3,
         hint: "Crop or select a forest plot, then run: ground and terrain model, stems and diameter at breast height, each tree segmented and measured. Results colour the cloud by tree (Shade by Class) and list in the Trees tab.",
         path: "M8 1.8 12.4 8H10l2.6 4H9v2.2H7V12H3.4L6 8H3.6z"},
        {key: "annotate", name: "Annotate", group: 4,
         hint: "Click a point to name it. Markers are kept with the file and listed below.",
         path: "M8 2c-2.8 0-5 2.1-5 4.8 0 3.4 5 7 5 7s5-3.6 5-7C13 4.1 10.8 2 8 2zm0 6.6a1.8 1.8 0 1 1 0-3.6 1.8 1.8 0 0 1 0 3.6z"},
        {key: "measure", name: "Measure", group: 4,
         hint: "Click two surfaces for the distance between them. Right-drag pans between clicks.",
         path: "M2 11 11 2l3 3-9 9zM5 8l1.5 1.5M7.5 5.5 9 7"},
        {key: "inspect", name: "Inspect", group: 4,
         hint: "Click a point to read the attributes its file carries for it.",
         path: "M3 2l10 4.6-4 1.2-1.2 4z"}
    ]

    readonly property var currentTool: {
        for (let i = 0; i < tools.length; ++i) {
            if (tools[i].key === tool)
                return tools[i]
        }
        return tools[0]
    }

    // The ASPRS classes an operator may assign, "code|name (code)"; built once.
    readonly property var classOptions: {
        const codes = [1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 13, 14, 15, 16, 17, 18]
        return codes.map(code => code + "|" + staticCloud.className(code) + " (" + code + ")")
    }

    function setTool(key: string) {
        outline = []
        tool = key
        view.measuring = key === "measure"
        view.inspecting = key === "inspect" || key === "annotate"
    }

    function ndcOf(px: real, py: real): var {
        return {x: 2 * px / view.width - 1, y: 1 - 2 * py / view.height}
    }

    function stampBrush(px: real, py: real, subtract: bool) {
        const point = ndcOf(px, py)
        staticCloud.addBrushStamp(point.x, point.y, 2 * brushRadiusPx / view.width, !subtract)
    }

    function finishOutline(points: var) {
        outline = []
        if (points.length < 3)
            return
        staticCloud.selectRegion(points.map(p => ndcOf(p.x, p.y)))
    }

    // Hands back what every field holds now; false, running nothing, when one refuses its text.
    function commitFields(fields: var): bool {
        let ok = true
        for (let i = 0; i < fields.length; ++i)
            ok = fields[i].commit() && ok
        return ok
    }

    function runOutliers(fields: var, deleteThem: bool) {
        if (commitFields(fields))
            staticCloud.removeOutliers(EditorTexts.parseCount(sorK), EditorTexts.parseNumber(sorNSigma),
                                       deleteThem)
    }

    function applyDefaultShade() {
        view.colorMode = EditorTexts.shadeMode(staticCloud.defaultShade)
    }

    function groupDigits(value: real): string {
        return EditorTexts.groupDigits(value, Qt.locale())
    }

    function compactCount(value: real): string {
        return EditorTexts.compactCount(value)
    }
}
