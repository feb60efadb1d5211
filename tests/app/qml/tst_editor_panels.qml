import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Screens.Editor
import Zavrin.Testing

// The editor's tool options, analysis, marker and measuring panels, its write/export and stitch
// sections and its bottom tabs, over the real static-cloud bridge with the sample clouds of
// tests/data and the synthetic forest plot and scan pair the fixture writes.
TestCase {
    id: testCase
    name: "EditorPanels"
    when: windowShown
    visible: true
    width: 1134
    height: 704

    function init() {
        Fixture.renew()
    }

    Component {
        id: screenComponent
        EditorScreen {
            width: 1134
            height: 704
        }
    }

    Component {
        id: shotWindowComponent
        Window {
            id: shotWindow
            property alias screen: shotScreen
            visible: true
            color: Theme.bgApp
            EditorScreen {
                id: shotScreen
                anchors.fill: parent
                staticCloud: Fixture.staticCloud
                project: Fixture.closedProject
                captureSession: Fixture.captureSession
            }
        }
    }

    function makeScreen() {
        const screen = createTemporaryObject(screenComponent, testCase, {
            staticCloud: Fixture.staticCloud, project: Fixture.closedProject,
            captureSession: Fixture.captureSession
        })
        verify(screen)
        waitForRendering(screen)
        return screen
    }

    function find(root, name) {
        const item = findChild(root, name)
        verify(item, name)
        return item
    }

    function sample(name) { return Fixture.dataFolder + "/las-laz/" + name }

    function open(screen, file) {
        const cloud = Fixture.staticCloud
        cloud.load(file)
        tryVerify(() => cloud.loaded && !cloud.loading && !cloud.sceneLoading, 60000, "loaded " + file)
        tryVerify(() => cloud.keptPoints === cloud.sourcePoints, 60000, "first tally")
        waitForRendering(screen)
    }

    function at(item, screen) { return item.mapToItem(screen, 0, 0) }

    // The stitch section ends the right panel, below the fold of a short window: the outcome of a
    // stitch is scrolled into view, also while the stitched cloud opening above it grows the column.
    function test_stitch_outcome_is_scrolled_into_view() {
        const cloud = Fixture.staticCloud
        const screen = makeScreen()
        screen.height = 420
        const flick = screen.rightPanel.flick
        waitForRendering(screen)
        verify(flick.contentHeight > flick.height, "the panel is taller than the window")
        flick.contentY = 0
        const first = Fixture.copyTestData("las-laz/laspy/1_4_w_evlr.las", Fixture.scratchFolder + "/fold/first.las")
        const twin = Fixture.copyTestData("las-laz/laspy/1_4_w_evlr.laz", Fixture.scratchFolder + "/fold/b/twin.laz")
        verify(first.length > 0 && twin.length > 0)
        cloud.stitchScans([first, twin], false)
        tryVerify(() => !cloud.stitching, 60000)
        tryVerify(() => cloud.loaded && !cloud.loading, 60000, "the stitched cloud opens")
        const status = find(screen, "stitchStatus")
        compare(status.text, cloud.stitchStatus)
        tryVerify(() => {
            const top = status.mapToItem(flick, 0, 0).y
            return top >= 0 && top + status.height <= flick.height
        }, 5000, "the stitch's sentence stands in view")
    }

    function typeInto(input, text) {
        input.forceActiveFocus()
        input.selectAll()
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    function waitTool() {
        const cloud = Fixture.staticCloud
        tryVerify(() => !cloud.toolBusy, 120000, "tool job ends")
    }

    // ---- write / export and the units declaration ------------------------------------------------

    function test_write_section_without_a_cloud() {
        const screen = makeScreen()
        const button = find(screen, "editorExportButton")
        compare(button.text, "Export cloud…")
        verify(!button.enabled)
        verify(!find(screen, "editorSaveImage").available)
        verify(!find(screen, "editorStopExport").visible)
        for (const name of ["editorDeclareTitle", "editorDeclareRow", "editorFileCrs", "editorCrsWarning"])
            verify(!find(screen, name).visible, name)
        const undo = find(screen, "editorUndo")
        compare(undo.label, "Undo")
        verify(!undo.available)
    }

    function test_write_section_layout_data() {
        return [
            {tag: "title", name: "editorWriteTitle", h: 26},
            {tag: "body", name: "editorWriteBody", x: 8, w: 280 - 1 - 16},
            {tag: "units box", name: "editorUnitBox", w: 70, h: 22},
            {tag: "crs box", name: "editorCrsBox", w: 189, h: 22}
        ]
    }
    function test_write_section_layout(data) {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        const item = find(screen, data.name)
        if (data.x !== undefined)
            compare(item.x, data.x)
        if (data.w !== undefined)
            compare(item.width, data.w)
        if (data.h !== undefined)
            compare(item.height, data.h)
        compare(find(screen, "editorWriteBody").spacing, 7)
        const note = find(screen, "editorCrsNote")
        compare(note.x, 9)
        compare(note.y, 6)
        compare(note.font.pixelSize, 10)
        verify(Qt.colorEqual(note.color, Theme.warnText))
    }

    function test_declaring_units_and_a_system() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        const cloud = Fixture.staticCloud
        const warning = find(screen, "editorCrsWarning")
        verify(find(screen, "editorDeclareRow").visible)
        verify(warning.visible)
        verify(!find(screen, "editorFileCrs").visible)
        const units = find(screen, "editorUnitBox")
        const crs = find(screen, "editorCrsBox")
        verify(units.placeholderText.visible)
        // Editing one box and then clicking into the other sends the first one's new text.
        typeInto(units.input, "  metre ")
        crs.input.forceActiveFocus()
        compare(cloud.declaredUnits, "metre")
        compare(units.text, "metre")
        typeInto(crs.input, "EPSG:32632")
        keyClick(Qt.Key_Return)
        compare(cloud.declaredCoordinateSystem, "EPSG:32632")
        verify(!warning.visible)
        compare(find(screen, "editorUndo").label, "Undo declare units")
        // Only blanks clear the units; the placeholder returns once the box is left.
        typeInto(units.input, "   ")
        keyClick(Qt.Key_Return)
        compare(cloud.declaredUnits, "")
        units.input.focus = false
        verify(units.placeholderText.visible)
        typeInto(crs.input, "")
        keyClick(Qt.Key_Backspace)
        keyClick(Qt.Key_Return)
        compare(cloud.declaredCoordinateSystem, "")
        verify(warning.visible)
    }

    function test_a_file_with_its_own_system_says_so() {
        const screen = makeScreen()
        open(screen, sample("laspy/autzen_trim.laz"))
        const cloud = Fixture.staticCloud
        verify(cloud.fileCrsName.length > 0, "the sample names its system")
        const line = find(screen, "editorFileCrs")
        verify(line.visible)
        compare(line.text, "File declares: " + cloud.fileCrsName)
        verify(!find(screen, "editorCrsWarning").visible)
    }

    // GeoTIFF keys are a coordinate system this version does not read: the warning says so, by the keys.
    function test_a_file_with_only_geotiff_keys_says_so() {
        const screen = makeScreen()
        open(screen, sample("laspy/autzen_geo_proj.las"))
        const cloud = Fixture.staticCloud
        verify(cloud.fileCrsKeys.length > 0, "the sample has GeoTIFF keys")
        verify(find(screen, "editorCrsWarning").visible)
        compare(find(screen, "editorCrsNote").text,
                "This cloud gives its coordinate system only as GeoTIFF keys (" + cloud.fileCrsKeys
                + "), which this version does not read. An export records its coordinates as they are and does not carry the keys.")
        open(screen, sample("laspy/simple.las"))
        compare(find(screen, "editorCrsNote").text,
                "This cloud declares no coordinate system. An export records its coordinates as they are, with no CRS.")
    }

    // The edited cloud written to each family from the screen's dialog path, its status line
    // naming the file and the provenance record, and each file read back by its own signature.
    function test_export_to_each_family_data() {
        return [
            {tag: "ply", ext: "ply", magic: "ply"},
            {tag: "pcd", ext: "pcd", magic: "VERS"},
            {tag: "las", ext: "las", magic: "LASF"},
            {tag: "laz", ext: "laz", magic: "LASF"}
        ]
    }
    function test_export_to_each_family(data) {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        const cloud = Fixture.staticCloud
        const out = Fixture.scratchFolder + "/editor-export-" + data.tag + "." + data.ext
        cloud.exportCloud(out)
        const button = find(screen, "editorExportButton")
        const status = find(screen, "editorExportStatus")
        if (cloud.exporting) {
            verify(/^Writing \d+%$/.test(button.text), button.text)
            verify(!button.enabled)
            verify(!status.visible)
            verify(find(screen, "editorStopExport").visible)
        }
        tryVerify(() => !cloud.exporting, 60000)
        compare(button.text, "Export cloud…")
        verify(status.visible)
        verify(/^Wrote \d+ points to .* \(with .*\.provenance\.json\)/.test(status.text), status.text)
        verify(Qt.colorEqual(status.color, Theme.textMuted))
        compare(Fixture.readFileStart(out, data.magic.length), data.magic)
    }

    function test_export_with_a_foreign_name_says_why() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        Fixture.staticCloud.exportCloud(Fixture.scratchFolder + "/editor-export.txt")
        const status = find(screen, "editorExportStatus")
        tryVerify(() => status.visible, 5000)
        compare(status.text, "Choose a .ply, .pcd, .las or .laz file name")
        // A refusal, not a hint.
        verify(Qt.colorEqual(status.color, Theme.warn))
    }

    // ---- bottom tabs: strip, history, classes, measures ----------------------------------------------

    function test_tab_strip_and_body_layout() {
        const screen = makeScreen()
        const tabs = find(screen, "editorBottomTabs")
        compare(tabs.y, 1)
        compare(tabs.height, 27)
        compare(tabs.tabs.map(t => t.key), ["history", "classes", "measures", "stats", "trees"])
        compare(tabs.tabs.map(t => t.label), ["History", "Classes", "Measures", "Statistics", "Trees"])
        compare(tabs.rightText, "non-destructive · 0 steps")
        const body = find(screen, "editorBottomBody")
        compare(body.y, 28)
        compare(body.height, 168)
        verify(find(screen, "editorHistoryEmpty").visible)
        compare(find(screen, "editorHistoryEmpty").text,
                "No edits yet. Crops, selections acted on and declarations appear here, each one undoable.")
    }

    Component {
        id: stripComponent
        TabStrip {
            width: 420
            tabs: [{key: "history", label: "History", badge: "12"}, {key: "classes", label: "Classes", badge: "192"},
                   {key: "measures", label: "Measures"}, {key: "stats", label: "Statistics"},
                   {key: "trees", label: "Trees", badge: "6"}]
            rightText: "non-destructive · 12 steps"
        }
    }

    // On a strip narrower than its tabs and read-out together, the read-out gives way rather
    // than running over the last tab.
    function test_tab_strip_read_out_gives_way_to_the_tabs() {
        const strip = createTemporaryObject(stripComponent, testCase)
        waitForRendering(strip)
        const readOut = find(strip, "tabStripRightText")
        verify(readOut.x >= strip.tabRow.width, readOut.x + " over " + strip.tabRow.width)
        strip.width = 1200
        compare(readOut.width, readOut.implicitWidth)
    }

    function test_history_marks_undone_steps_and_a_new_step_drops_them() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        const cloud = Fixture.staticCloud
        cloud.setCropFractions(0.25, 0.25, 0, 0.75, 0.75, 1)
        cloud.setCropFractions(0.1, 0.1, 0, 0.9, 0.9, 1)
        cloud.clearCrop()
        cloud.undoEdit()
        cloud.undoEdit()
        const rows = find(screen, "editorHistoryRows")
        tryCompare(rows, "count", 3)
        const tabs = find(screen, "editorBottomTabs")
        compare(tabs.rightText, "non-destructive · 3 steps")
        const first = rows.itemAt(0), second = rows.itemAt(1)
        compare(first.height, 28)
        compare(first.opacity, 1.0)
        compare(second.opacity, 0.45)
        compare(find(first, "state").text, "APPLIED")
        compare(find(second, "state").text, "UNDONE")
        verify(Qt.colorEqual(find(second, "dot").color, Theme.textDim))
        verify(Qt.colorEqual(find(first, "dot").color, Theme.ok))
        compare(find(first, "dot").x, 12)
        compare(find(first, "label").x, 27)
        compare(find(first, "label").text, "1.  Crop")
        compare(find(first, "state").font.pixelSize, 9)
        verify(!find(screen, "editorHistoryEmpty").visible)
        cloud.setCropFractions(0, 0, 0, 1, 1, 0.5)
        tryCompare(rows, "count", 2)
        compare(find(rows.itemAt(1), "state").text, "APPLIED")
        compare(tabs.rightText, "non-destructive · 2 steps")
        cloud.undoEdit()
        cloud.undoEdit()
        cloud.setCropFractions(0.2, 0.2, 0, 0.8, 0.8, 1)
        tryCompare(rows, "count", 1)
        compare(tabs.rightText, "non-destructive · 1 step")
    }

    function test_classes_tab_lists_codes_with_grouped_counts() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        screen.bottomTab = "classes"
        const cloud = Fixture.staticCloud
        const rows = find(screen, "editorClassRows")
        tryVerify(() => rows.count > 0 && rows.count === cloud.classCounts.length, 20000)
        const row = rows.itemAt(0)
        const entry = cloud.classCounts[0]
        compare(find(row, "name").x, 12)
        compare(find(row, "name").width, 220)
        compare(find(row, "name").elide, Text.ElideRight)
        compare(find(row, "code").x, 240)
        compare(find(row, "code").text, "class " + entry.code)
        compare(find(row, "count").x, 330)
        compare(find(row, "count").text, screen.groupDigits(entry.count) + " points")
        const note = find(screen, "editorClassesNote")
        verify(note.visible)
        compare(note.text, "Counts over the whole cloud, after edits.")
        verify(!find(screen, "editorHistoryEmpty").visible)
    }

    function test_measures_tab_placeholder_and_badge() {
        const screen = makeScreen()
        screen.bottomTab = "measures"
        const text = find(screen, "editorMeasuresMeasurement")
        compare(text.text, "No measurement. Choose Measure in the tool rail and click two surfaces.")
        verify(Qt.colorEqual(text.color, Theme.textDim))
        compare(text.font.pixelSize, 11)
        verify(!find(screen, "editorMeasuresInspection").visible)
        compare(find(screen, "editorBottomTabs").tabs[2].badge, "0")
        compare(find(screen, "editorMeasuresColumn").x, 12)
    }

    // ---- statistics tab ---------------------------------------------------------------------------

    function test_statistics_without_a_cloud_data() {
        return [
            {tag: "format", name: "editorStatsFormat", v: "—"},
            {tag: "source", name: "editorStatsSource", v: "—"},
            {tag: "residency", name: "editorStatsResidency", v: "—"},
            {tag: "indexed", name: "editorStatsIndexed", v: "—"},
            {tag: "dropped", name: "editorStatsDropped", v: "—"},
            {tag: "on screen", name: "editorStatsOnScreen", v: "0"},
            {tag: "kept", name: "editorStatsKept", v: "—"},
            {tag: "classes", name: "editorStatsClasses", v: "0"},
            {tag: "cache", name: "editorStatsCache", v: "—"},
            {tag: "attributes", name: "editorStatsAttributes", v: "no / no"}
        ]
    }
    function test_statistics_without_a_cloud(data) {
        const screen = makeScreen()
        screen.bottomTab = "stats"
        const row = find(screen, data.name)
        verify(row.visible)
        compare(row.v, data.v)
        verify(find(screen, "editorStatsBudget").v.length > 0)
    }

    function test_statistics_grid_layout_and_a_resident_cloud() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        screen.bottomTab = "stats"
        const grid = find(screen, "editorStatsGrid")
        const cell = (524 - 24 - 44) / 3
        compare(grid.x, 12)
        compare(grid.cell, cell)
        const source = find(screen, "editorStatsSource")
        compare(source.width, cell)
        compare(source.x, cell + 22)
        // The second row starts under the tallest cell of the first (a long value takes two lines).
        const firstRow = ["editorStatsFormat", "editorStatsSource", "editorStatsResidency"]
        compare(find(screen, "editorStatsIndexed").y,
                find(screen, "editorStatsFormat").y + Math.max(...firstRow.map(name => find(screen, name).height)))
        compare(source.v, screen.groupDigits(Fixture.staticCloud.sourcePoints))
        compare(find(screen, "editorStatsResidency").v, "resident")
        compare(find(screen, "editorStatsIndexed").v, "—")
        // What the viewport drew, not "all": a budget may thin a resident cloud too.
        compare(find(screen, "editorStatsOnScreen").v, screen.groupDigits(Fixture.staticCloud.onScreenPoints))
        verify(!find(screen, "editorHistoryEmpty").visible)
    }

    // ---- tool section ------------------------------------------------------------------------------

    function pick(screen, key) {
        const row = find(screen, "editorTool_" + key)
        mouseClick(row)
        compare(screen.tool, key)
    }

    function test_tool_title_and_hint_follow_the_tool() {
        const screen = makeScreen()
        const title = find(screen, "editorToolTitle")
        compare(title.trailing, "Navigate")
        verify(Qt.colorEqual(title.trailingColor, Theme.accent))
        const column = find(screen, "editorToolColumn")
        compare(column.x, 8)
        compare(column.width, 267)
        compare(find(screen, "editorToolHint").text, screen.tools[0].hint)
        open(screen, sample("laspy/simple.las"))
        pick(screen, "poly")
        compare(title.trailing, "Polygon")
        verify(find(screen, "editorOutlineOptions").visible)
        verify(!find(screen, "editorPolygonRow").visible)
        mouseClick(screen.outlineArea, 100, 100)
        verify(find(screen, "editorPolygonRow").visible)
        mouseClick(find(screen, "editorClosePolygon"))
        compare(screen.outline.length, 0)
        verify(!Fixture.staticCloud.hasSelection)
    }

    function test_crop_options_band_and_middle_half() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        const cloud = Fixture.staticCloud
        pick(screen, "crop")
        verify(find(screen, "editorCropOptions").visible)
        const text = find(screen, "editorCropText")
        compare(text.text, "no crop — the whole cloud")
        verify(!find(screen, "editorCropClear").available)
        verify(!find(screen, "editorCropToSelection").available)
        mouseClick(find(screen, "editorCropMiddle"))
        verify(cloud.cropEnabled)
        const middle = text.text
        mouseClick(find(screen, "editorCropMiddle"))
        compare(text.text, middle)
        // A band typed without Return is the band applied.
        const from = find(screen, "editorBandFrom"), to = find(screen, "editorBandTo")
        compare(from.width, 46)
        typeInto(from.input, "0.2")
        typeInto(to.input, "1.5")
        mouseClick(find(screen, "editorBandApply"))
        compare(screen.bandFrom, "0.2")
        compare(screen.bandTo, "1.5")
        compare(cloud.undoLabel, "Height band")
        verify(Math.abs(cloud.cropMax.z - cloud.cropMin.z - 1.3) < 1e-3, cloud.cropText)
        // Garbage is refused where it was typed, and nothing is sent.
        const before = cloud.cropText
        typeInto(to.input, "1,5")
        mouseClick(find(screen, "editorBandApply"))
        compare(cloud.cropText, before)
        compare(screen.bandTo, "1.5")
        verify(find(find(screen, "editorCropOptions"), "").visible !== undefined)
        mouseClick(find(screen, "editorCropClear"))
        compare(text.text, "no crop — the whole cloud")
    }

    // A band whose top is not above its bottom holds no point: Apply cuts nothing and the line
    // under the band row says why, until the band is typed the right way round.
    function test_an_inverted_band_is_refused_with_its_sentence() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        const cloud = Fixture.staticCloud
        pick(screen, "crop")
        const from = find(screen, "editorBandFrom"), to = find(screen, "editorBandTo")
        const hint = find(screen, "editorBandHint")
        verify(!hint.visible)
        typeInto(from.input, "10")
        typeInto(to.input, "1")
        mouseClick(find(screen, "editorBandApply"))
        verify(!cloud.cropEnabled, "nothing was cut")
        compare(cloud.undoLabel, "")
        verify(hint.visible, "the refusal is said")
        compare(hint.text, "No band was cut: its top (1 m) must be above its bottom (10 m).")
        typeInto(from.input, "0.5")
        keyClick(Qt.Key_Return)
        verify(!hint.visible, "a band the right way round ends the sentence")
        typeInto(to.input, "2")
        mouseClick(find(screen, "editorBandApply"))
        verify(cloud.cropEnabled)
        compare(cloud.undoLabel, "Height band")
        verify(!hint.visible)
    }

    function test_parameter_fields_data() {
        return [
            {tag: "band from", tool: "crop", name: "editorBandFrom", w: 46},
            {tag: "band to", tool: "crop", name: "editorBandTo", w: 46},
            {tag: "k", tool: "outliers", name: "editorSorK", w: 40},
            {tag: "n sigma", tool: "outliers", name: "editorSorSigma", w: 40},
            {tag: "min tree height", tool: "forest", name: "editorForestMinHeight", w: 44},
            {tag: "threshold", tool: "plane", name: "editorPlaneThreshold", w: 60},
            {tag: "tolerance", tool: "cluster", name: "editorClusterTol", w: 44},
            {tag: "min", tool: "cluster", name: "editorClusterMin", w: 50},
            {tag: "max", tool: "cluster", name: "editorClusterMax", w: 60},
            {tag: "marker name", tool: "annotate", name: "editorMarkerName", w: 267},
            {tag: "marker note", tool: "annotate", name: "editorMarkerNote", w: 267}
        ]
    }
    function test_parameter_fields(data) {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        screen.setTool(data.tool)
        const field = find(screen, data.name)
        verify(field.visible)
        compare(field.width, data.w)
        compare(field.height, 22)
        compare(field.input.font.family, Theme.monoFont)
        compare(field.input.font.pixelSize, 10)
        verify(Qt.colorEqual(field.input.color, Theme.textPrimary))
    }

    function test_declaration_box_shows_its_focus() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        const box = find(screen, "editorCrsBox")
        verify(Qt.colorEqual(box.border.color, Theme.borderLight))
        box.input.forceActiveFocus()
        verify(Qt.colorEqual(box.border.color, Theme.accent))
        compare(box.input.x, 6)
        compare(box.placeholderText.font.family, Theme.monoFont)
        verify(Qt.colorEqual(box.placeholderText.color, Theme.textDim))
    }

    function test_brush_radius_reads_whole_pixels() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        pick(screen, "brush")
        const slider = find(screen, "editorBrushRadius")
        compare(slider.from, 6)
        compare(slider.to, 120)
        slider.moved(27.6)
        compare(screen.brushRadiusPx, 27.6)
        compare(slider.valueText, "28 px")
    }

    // ---- outliers, plane, cluster -----------------------------------------------------------------

    function test_outliers_without_a_region_say_so_then_run_in_the_crop() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        const cloud = Fixture.staticCloud
        pick(screen, "outliers")
        const result = find(screen, "editorSorResult")
        verify(!result.visible)
        mouseClick(find(screen, "editorSorClassify"))
        waitTool()
        tryVerify(() => result.visible, 5000)
        compare(result.text, "Draw a selection or set a crop first")
        verify(Qt.colorEqual(result.color, Theme.warn))
        cloud.setCropFractions(0, 0, 0, 1, 1, 1)
        mouseClick(find(screen, "editorSorDelete"))
        verify(!find(screen, "editorSorDelete").enabled)
        verify(find(screen, "editorToolBusy").visible)
        waitTool()
        tryVerify(() => /^\d+ outliers of \d+ points$/.test(result.text), 5000, result.text)
        verify(Qt.colorEqual(result.color, Theme.textPrimary))
        verify(find(screen, "editorSorDelete").enabled)
    }

    function test_plane_fit_shows_the_plane_and_classifies_ground() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        const cloud = Fixture.staticCloud
        cloud.setCropFractions(0.25, 0.25, 0, 0.75, 0.75, 1)
        pick(screen, "plane")
        const rows = find(screen, "editorPlaneRows")
        verify(!rows.visible)
        // A threshold typed without Return is the threshold used.
        typeInto(find(screen, "editorPlaneThreshold").input, "0.5")
        mouseClick(find(screen, "editorPlaneFit"))
        compare(screen.planeThreshold, "0.5")
        waitTool()
        tryVerify(() => rows.visible || find(screen, "editorPlaneFailure").visible, 5000)
        verify(rows.visible, find(screen, "editorPlaneFailure").text)
        verify(/^-?\d+\.\d{3}, -?\d+\.\d{3}, \d+\.\d{3}$/.test(find(screen, "editorPlaneNormal").v))
        verify(/^-?\d+\.\d{4} m$/.test(find(screen, "editorPlaneRms").v))
        verify(/^\d+\.\d° \/ \d+\.\d°$/.test(find(screen, "editorPlaneDip").v))
        verify(/ \/ /.test(find(screen, "editorPlaneInliers").v))
        mouseClick(find(screen, "editorPlaneGround"))
        compare(screen.planeResult, null)
        verify(!rows.visible)
        compare(cloud.undoLabel, "Classify selection as 2")
    }

    function test_clustering_lists_each_cluster() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        const cloud = Fixture.staticCloud
        cloud.setCropFractions(0, 0, 0, 1, 1, 1)
        pick(screen, "cluster")
        typeInto(find(screen, "editorClusterTol").input, "2")
        typeInto(find(screen, "editorClusterMin").input, "5")
        mouseClick(find(screen, "editorClusterRun"))
        waitTool()
        const count = find(screen, "editorClusterCount")
        tryVerify(() => screen.clusterResult !== null, 5000)
        verify(count.visible, find(screen, "editorClusterMessage").text)
        const lines = find(screen, "editorClusterLines")
        compare(String(lines.count), count.v)
        if (lines.count > 0)
            verify(/^#0 class 64: \d+ pts, extent \d+\.\d×\d+\.\d×\d+\.\d m$/.test(lines.itemAt(0).text),
                   lines.itemAt(0).text)
        // Text that is no whole number stops the run, says what to type, and the box shows the
        // minimum in effect again.
        typeInto(find(screen, "editorClusterMin").input, "2.5")
        const hint = find(screen, "editorClusterPanel").children[1]
        mouseClick(find(screen, "editorClusterRun"))
        verify(!cloud.toolBusy)
        verify(hint.visible)
        compare(hint.text, "\u201c2.5\u201d is not a whole number; type one such as 20 or 1e3.")
        compare(find(screen, "editorClusterMin").input.text, "5")
    }

    // ---- forest inventory and the trees tab ------------------------------------------------------------

    function test_forest_run_fills_the_trees_tab_which_scrolls_sideways_when_narrow() {
        const screen = makeScreen()
        const plot = Fixture.writeForestPlot("editor-forest/plot.laz")
        verify(plot.length > 0)
        open(screen, plot)
        const cloud = Fixture.staticCloud
        pick(screen, "forest")
        // Without a selection or a crop there is no plot: the run is refused, and says so.
        mouseClick(find(screen, "editorForestRun"))
        waitTool()
        const failure = find(screen, "editorForestFailure")
        tryVerify(() => failure.visible, 5000)
        compare(failure.text, "Draw a selection or set a crop first")
        verify(Qt.colorEqual(failure.color, Theme.warn))
        compare(cloud.forestTrees.length, 0)
        cloud.setCropFractions(0, 0, 0, 1, 1, 1)
        verify(!find(screen, "editorForestSummary").visible)
        screen.forestExportStatus = "left from before"
        mouseClick(find(screen, "editorForestRun"))
        compare(screen.forestExportStatus, "")
        waitTool()
        const summary = find(screen, "editorForestSummary")
        tryVerify(() => summary.visible, 5000, find(screen, "editorForestFailure").text)
        const trees = cloud.forestTrees.length
        verify(/^\d+ \(\d+ above min height\)$/.test(find(screen, "editorForestTrees").v))
        verify(/^\d+\.\d{3} ha$/.test(find(screen, "editorForestArea").v))
        mouseClick(find(screen, "editorForestTable"))
        compare(screen.bottomTab, "trees")
        compare(find(screen, "editorBottomTabs").tabs[4].badge, String(trees))
        const rows = find(screen, "editorTreeRows")
        tryCompare(rows, "count", trees)
        const row = rows.itemAt(0)
        compare(row.width, 766)
        compare(row.height, 18)
        const cells = cloud.forestTrees.map(t => t)
        compare(find(row, "cell0").text, String(cells[0].id))
        verify(/^-?\d+\.\d{7}$/.test(find(row, "cell6").text), "latitude " + find(row, "cell6").text)
        compare(find(row, "cell6").width, 110)
        // At the smallest window the table is wider than the centre column: it scrolls sideways
        // so that its flags and positions can still be read.
        const flick = find(screen, "editorTreesFlick")
        compare(flick.width, 524 - 24)
        verify(flick.contentWidth > flick.width)
        verify(find(screen, "editorTreesScroll").visible)
        flick.contentX = flick.contentWidth - flick.width
        const flags = find(row, "cell8")
        verify(flags.mapToItem(flick, 0, 0).x + flags.width <= flick.width + 0.5)
        // A row click frames the tree.
        mouseClick(row, 10, 9)
        waitForRendering(screen)
        // The export asks where the tables go, in the cloud's folder without a project, proposing
        // a folder named after the cloud, and writes nothing until it is answered.
        mouseClick(find(screen, "editorForestExport"))
        const forestAsk = screen.forestDialog.ownDialog
        tryVerify(() => forestAsk.opened, 5000, "the forest export dialog shows")
        compare(forestAsk.chooser.folderPath, Fixture.scratchFolder + "/editor-forest")
        compare(forestAsk.nameInput.text, "plot-forest")
        compare(screen.forestExportStatus, "")
        const chosen = Fixture.scratchFolder + "/editor-forest/chosen/tables"
        screen.forestDialog.close()
        screen.forestDialog.answer(["file://" + chosen], 0)
        compare(screen.forestExportStatus, chosen)
        verify(Fixture.readFileStart(chosen + "/trees.csv", 2).length === 2)
        verify(find(screen, "editorForestExportStatus").visible)
        mouseClick(find(screen, "editorForestColour"))
        compare(screen.cloudView.colorMode, 6)
        verify(screen.shadeTouched)
    }

    // A run whose minimum height leaves some trees out of the plot's figures still lists every tree
    // it found in the Trees tab and classes each; its history entry names them all, so the step
    // and the tab read the same number.
    function test_the_forest_history_entry_names_every_tree_the_trees_tab_lists() {
        const screen = makeScreen()
        open(screen, Fixture.writeForestPlot("editor-forest-entry/plot.laz"))
        const cloud = Fixture.staticCloud
        pick(screen, "forest")
        cloud.setCropFractions(0, 0, 0, 1, 1, 1)
        typeInto(find(screen, "editorForestMinHeight").input, "16")
        keyClick(Qt.Key_Return)
        mouseClick(find(screen, "editorForestRun"))
        waitTool()
        tryVerify(() => find(screen, "editorForestSummary").visible, 5000, find(screen, "editorForestFailure").text)
        const trees = cloud.forestTrees
        const small = trees.filter(tree => tree.small).length
        verify(small > 0 && small < trees.length, "some trees are under the minimum height: " + small)
        compare(find(screen, "editorForestTrees").v, trees.length + " (" + (trees.length - small) + " above min height)")
        screen.bottomTab = "trees"
        tryCompare(find(screen, "editorTreeRows"), "count", trees.length)
        screen.bottomTab = "history"
        const history = find(screen, "editorHistoryRows")
        tryVerify(() => history.count > 0)
        const entry = "Forest analysis (" + trees.length + " trees)"
        compare(find(history.itemAt(history.count - 1), "label").text, history.count + ".  " + entry)
        compare(cloud.undoLabel, entry)
    }

    // Returns the file classes as noise stay out of the forest run, and its summary says how many
    // it left out; a plot without any has no such row.
    function test_the_forest_summary_tells_the_noise_it_left_out_data() {
        return [
            {tag: "no noise", noise: 0, shown: false},
            {tag: "high noise above the crowns", noise: 12, shown: true, text: "12 points"}
        ]
    }
    function test_the_forest_summary_tells_the_noise_it_left_out(data) {
        const screen = makeScreen()
        open(screen, Fixture.writeForestPlot("editor-forest-noise-" + data.noise + "/plot.laz", data.noise))
        pick(screen, "forest")
        Fixture.staticCloud.setCropFractions(0, 0, 0, 1, 1, 1)
        mouseClick(find(screen, "editorForestRun"))
        waitTool()
        tryVerify(() => find(screen, "editorForestSummary").visible, 5000, find(screen, "editorForestFailure").text)
        const row = find(screen, "editorForestNoise")
        compare(row.visible, data.shown)
        if (data.shown) {
            compare(row.k, "Noise left out")
            compare(row.v, data.text)
        }
    }

    // ---- annotate, measure and inspect ------------------------------------------------------------

    function test_annotate_panel_before_a_pick() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        pick(screen, "annotate")
        const picked = find(screen, "editorPickedLine")
        compare(picked.text, "Click a point to pick it")
        verify(Qt.colorEqual(picked.color, Theme.textMuted))
        const name = find(screen, "editorMarkerName")
        verify(name.placeholderText.visible)
        name.input.forceActiveFocus()
        verify(!name.placeholderText.visible)
        keyClick("G")
        compare(screen.markerName, "G")
        verify(!find(screen, "editorAddMarker").enabled)
    }

    function test_markers_added_from_a_picked_point_and_removed() {
        const screen = makeScreen()
        open(screen, sample("laspy/autzen_trim.laz"))
        const cloud = Fixture.staticCloud
        pick(screen, "annotate")
        const view = screen.cloudView
        // Click around the middle until a point is picked.
        for (let i = 0; i < 49 && !view.hasInspection; ++i)
            mouseClick(view, view.width * (0.35 + 0.05 * (i % 7)), view.height * (0.35 + 0.05 * Math.floor(i / 7)))
        tryVerify(() => view.hasInspection, 5000, "a point picked")
        verify(find(screen, "editorPickedLine").text.startsWith("Picked: "))
        typeInto(find(screen, "editorMarkerName").input, "Gate")
        typeInto(find(screen, "editorMarkerNote").input, "north post")
        mouseClick(find(screen, "editorAddMarker"))
        compare(cloud.markers.length, 1)
        compare(screen.markerName, "")
        compare(find(screen, "editorMarkerName").text, "")
        verify(!view.hasInspection)
        const rows = find(screen, "editorMarkerRows")
        tryCompare(rows, "count", 1)
        compare(find(rows.itemAt(0), "text").text, "Gate — north post")
        mouseClick(find(rows.itemAt(0), "remove"))
        compare(cloud.markers.length, 0)
        compare(cloud.undoLabel, "Remove marker")
    }

    function test_measure_panel_says_when_measuring_is_unavailable() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        pick(screen, "measure")
        const line = find(screen, "editorMeasureAvailability")
        compare(line.visible, !Fixture.staticCloud.measurementAvailable)
        verify(!find(screen, "editorMeasureClear").visible)
        verify(!find(screen, "editorInspectCopy").visible)
    }

    // Clicks over the middle of the view until `done` holds.
    function clickUntil(view, done) {
        for (let i = 0; i < 49 && !done(); ++i)
            mouseClick(view, view.width * (0.35 + 0.05 * (i % 7)), view.height * (0.35 + 0.05 * Math.floor(i / 7)))
        return done()
    }

    function test_measuring_two_points_and_inspecting_then_clearing() {
        const screen = makeScreen()
        open(screen, sample("laspy/autzen_trim.laz"))
        const view = screen.cloudView
        pick(screen, "measure")
        verify(Fixture.staticCloud.measurementAvailable, Fixture.staticCloud.measurementStatus)
        verify(!find(screen, "editorMeasureAvailability").visible)
        const line = find(screen, "editorMeasureLine")
        verify(clickUntil(view, () => view.measurementCount === 1), "first point")
        verify(line.visible)
        verify(Qt.colorEqual(line.color, Theme.textPrimary))
        verify(clickUntil(view, () => view.measurementCount === 2), "second point")
        verify(Qt.colorEqual(line.color, Theme.ok))
        compare(line.text, view.measurementText)
        compare(find(screen, "editorBottomTabs").tabs[2].badge, "2")
        pick(screen, "inspect")
        verify(!line.visible)
        verify(find(screen, "editorMeasureClear").visible)
        verify(clickUntil(view, () => view.hasInspection), "a point inspected")
        const inspection = find(screen, "editorInspectLine")
        verify(inspection.visible)
        compare(inspection.text, view.inspectionText)
        verify(find(screen, "editorInspectCopy").visible)
        mouseClick(find(screen, "editorMeasureClear"))
        compare(view.measurementCount, 0)
        verify(!view.hasInspection)
        verify(!find(screen, "editorMeasureClear").visible)
    }

    // The cloud's own colours are offered whenever the file carries them, whether or not a camera
    // is on the capture rig.
    function test_rgb_shading_follows_the_cloud_not_the_camera() {
        const screen = makeScreen()
        verify(!Fixture.captureSession.cameraAttached)
        open(screen, sample("laspy/autzen_trim.laz"))
        verify(Fixture.staticCloud.hasRgb)
        const chip = find(screen, "editorShade_RGB")
        verify(chip.available)
        mouseClick(chip)
        compare(screen.cloudView.colorMode, 5)
        screen.bottomTab = "stats"
        compare(find(screen, "editorStatsAttributes").v.endsWith("/ yes"), true)
    }

    // ---- stitch scans ----------------------------------------------------------------------------

    function test_stitching_two_scans_from_the_panel() {
        const screen = makeScreen()
        const cloud = Fixture.staticCloud
        const scans = Fixture.writeStitchPair("editor-stitch-pair")
        compare(scans.length, 2)
        const section = find(screen, "editorStitchSection")
        const button = find(section, "stitchButton")
        compare(button.text, "Stitch scans…")
        verify(button.enabled)
        const refine = find(section, "refineChip")
        verify(refine.selected)
        mouseClick(refine)
        verify(!screen.stitchRefine)
        mouseClick(refine)
        verify(screen.stitchRefine)
        screen.stitchChosen(scans.map(p => "file://" + p))
        verify(cloud.stitching)
        verify(/^Stitching \d+%$/.test(button.text), button.text)
        verify(!button.enabled)
        tryVerify(() => !cloud.stitching, 300000)
        const status = find(section, "stitchStatus")
        verify(/^Wrote \d+ points to .*west-stitched\.laz$/.test(status.text), status.text)
        const rows = find(section, "stitchRows")
        compare(rows.count, 1)
        verify(/^✓ \d+\.\d{3} m \/ \d+\.\d{2}° corrected, residual \d+\.\d{3} m over \d+ pts$/.test(rows.itemAt(0).text),
               rows.itemAt(0).text)
        tryVerify(() => cloud.loaded && cloud.filePath.endsWith("west-stitched.laz"), 60000)
    }

    // ---- cost on the GUI thread --------------------------------------------------------------------

    // With the forest results, the trees tab and the forest panel up, a capture at the Avia's rate
    // runs beside the screen: each capture notification and each of the static bridge's stays far
    // below a frame, and the event loop is never held long. A load measurement: the soak run
    // (zavrin_qml_screen_cost_*) takes it, the ordinary run skips it.
    function test_gui_thread_cost_with_the_panels_up_during_a_capture() {
        if (!Fixture.soakRun())
            skip("a load measurement; the soak run takes it")
        Fixture.renewAtAviaRate()
        const screen = makeScreen()
        open(screen, Fixture.writeForestPlot("editor-load/plot.laz"))
        const cloud = Fixture.staticCloud
        cloud.setCropFractions(0, 0, 0, 1, 1, 1)
        screen.setTool("forest")
        cloud.analyzeForest(5)
        waitTool()
        screen.bottomTab = "trees"
        tryVerify(() => find(screen, "editorTreeRows").count > 0, 5000)
        const load = Fixture.measureCaptureLoad(4000)
        const costs = {}
        for (const signal of ["changed", "selectionChanged", "toolChanged"]) {
            const times = []
            for (let i = 0; i < 100; ++i) {
                const started = Date.now()
                cloud[signal]()
                times.push(Date.now() - started)
            }
            times.sort((a, b) => a - b)
            costs[signal] = {median: times[50], p99: times[98], max: times[99]}
        }
        console.log("editor panels under capture load: " + JSON.stringify(load) + " static bridge (ms): "
                    + JSON.stringify(costs))
        verify(load.pointsPerSecond > 100000, JSON.stringify(load))
        verify(load.notifyMedianMs <= 2, JSON.stringify(load))
        for (const name in costs)
            verify(costs[name].median <= 2, name + " " + JSON.stringify(costs[name]))
    }

    // ---- pictures for a person to look at ------------------------------------------------------------

    function test_screenshots_of_panels_and_tabs_data() {
        const rows = []
        const states = [
            {name: "tool-crop", tool: "crop", tab: "history"},
            {name: "tool-outliers", tool: "outliers", tab: "classes"},
            {name: "tool-plane", tool: "plane", tab: "measures"},
            {name: "tool-cluster", tool: "cluster", tab: "stats"},
            {name: "tool-forest", tool: "forest", tab: "trees"},
            {name: "tool-forest-export", tool: "forest", tab: "trees", forestExport: true},
            {name: "tool-annotate", tool: "annotate", tab: "history"},
            {name: "tool-measure", tool: "measure", tab: "measures"},
            {name: "tool-brush", tool: "brush", tab: "classes"}
        ]
        for (const size of [{tag: "1134x704", w: 1134, h: 704}, {tag: "1854x1024", w: 1854, h: 1024}]) {
            for (const s of states)
                rows.push({tag: s.name + "-" + size.tag, tool: s.tool, tab: s.tab, w: size.w, h: size.h,
                           forestExport: s.forestExport === true})
        }
        return rows
    }
    function test_screenshots_of_panels_and_tabs(data) {
        const window = createTemporaryObject(shotWindowComponent, testCase, {width: data.w, height: data.h})
        const screen = window.screen
        const cloud = Fixture.staticCloud
        if (data.tool === "forest") {
            open(screen, Fixture.writeForestPlot("editor-shots/plot.laz"))
            cloud.setCropFractions(0, 0, 0, 1, 1, 1)
            screen.setTool("forest")
            cloud.analyzeForest(5)
            waitTool()
        } else {
            open(screen, sample("laspy/autzen_trim.laz"))
            cloud.setCropFractions(0.25, 0.25, 0, 0.75, 0.75, 1)
            screen.setTool(data.tool)
            if (data.tool === "outliers") {
                cloud.removeOutliers(8, 1.0, false)
                waitTool()
            } else if (data.tool === "plane") {
                cloud.fitSelectionPlane(0.5)
                waitTool()
            } else if (data.tool === "cluster") {
                cloud.clusterSelection(2.0, 20, 1000000)
                waitTool()
            }
        }
        screen.bottomTab = data.tab
        if (data.forestExport) {
            find(screen, "editorForestExport").clicked()
            tryVerify(() => screen.forestDialog.ownDialog.opened, 5000, "the forest export dialog shows")
        }
        waitForRendering(window.contentItem)
        // A dialog shows in the window's overlay, which covers the content: the picture is of both.
        const image = grabImage(data.forestExport ? screen.forestDialog.ownDialog.parent : window.contentItem)
        image.save(Fixture.screenshotFolder + "/editor-" + data.tag + ".png")
        if (data.forestExport)
            screen.forestDialog.close()
    }
}
