import QtQuick
import QtTest
import Zavrin.Bridges
import Zavrin.Controls
import Zavrin.Screens.Editor
import Zavrin.Testing

// The editor screen over the real static-cloud bridge and the sample clouds of tests/data: its
// frame, rail, cloud and statistics panels, shading strip, outline tools and selection edits.
TestCase {
    id: testCase
    name: "Editor"
    when: windowShown
    visible: true
    width: 1134
    height: 704

    function init() {
        Fixture.renew()
    }

    function cleanup() {
        Fixture.setViewerRamBudget(0)
    }

    Component {
        id: screenComponent
        EditorScreen {
            width: 1134
            height: 704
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

    function find(screen, name) {
        const item = findChild(screen, name)
        verify(item, name)
        return item
    }

    function sample(name) { return Fixture.dataFolder + "/las-laz/" + name }

    // Opens a file and waits until the cloud is shown whole and first counted.
    function open(screen, file) {
        const cloud = Fixture.staticCloud
        cloud.load(file)
        tryVerify(() => cloud.loaded && !cloud.loading && !cloud.sceneLoading, 60000, "loaded " + file)
        tryVerify(() => cloud.keptPoints === cloud.sourcePoints, 60000, "first tally")
        waitForRendering(screen)
    }

    function inScreen(item, screen) { return item.mapToItem(screen, 0, 0) }

    // ---- frame ---------------------------------------------------------------------------------

    function test_four_columns_data() {
        return [
            {tag: "rail", name: "editorToolRail", x: 0, w: 46},
            {tag: "left panel", name: "editorLeftPanel", x: 46, w: 284},
            {tag: "centre", name: "editorCentre", x: 330, w: 524},
            {tag: "right panel", name: "editorRightPanel", x: 854, w: 280},
            {tag: "shade strip", name: "editorShadeStrip", x: 330, w: 524, y: 0, h: 32},
            {tag: "viewport", name: "editorCloudView", x: 330, w: 524, y: 32, h: 704 - 228},
            {tag: "bottom panel", name: "editorBottomPanel", x: 330, w: 524, y: 704 - 196, h: 196}
        ]
    }
    // The viewport draws the static cloud in static mode, its highlight showing the selection, and
    // the display controls edit that view.
    function test_viewport_settings() {
        const screen = makeScreen()
        const view = find(screen, "editorCloudView")
        verify(view.staticMode)
        verify(view.staticBridge === Fixture.staticCloud)
        verify(view.session === Fixture.captureSession)
        verify(view.highlightIsSelection)
        verify(find(view, "gpuView").sessionBridge === Fixture.staticCloud)
        verify(find(screen, "editorDisplaySection").view === view)
    }
    function test_four_columns(data) {
        const screen = makeScreen()
        const item = find(screen, data.name)
        const at = inScreen(item, screen)
        compare(at.x, data.x)
        compare(item.width, data.w)
        compare(at.y, data.y === undefined ? 0 : data.y)
        compare(item.height, data.h === undefined ? 704 : data.h)
    }

    function test_panel_components_data() {
        return [
            {tag: "cloud title", name: "editorCloudTitle", h: 26, color: Theme.bgPanelHeader},
            {tag: "selection title", name: "editorSelectionTitle", h: 26, color: Theme.bgPanelHeader},
            {tag: "statistics row", name: "editorStatEdits", h: 22},
            {tag: "delete chip", name: "editorDelete", h: 22, color: Theme.bgInput},
            {tag: "rail row", name: "editorTool_orbit", h: 38, w: 45},
            {tag: "badge", name: "editorSelectionBadge", h: 20, color: Theme.accent}
        ]
    }
    function test_panel_components(data) {
        const screen = makeScreen()
        const item = find(screen, data.name)
        compare(item.height, data.h)
        if (data.w !== undefined)
            compare(item.width, data.w)
        if (data.color !== undefined)
            verify(Qt.colorEqual(item.color, data.color), data.name + " " + item.color)
    }

    function test_titles_read_in_theme_fonts() {
        const screen = makeScreen()
        const title = find(screen, "editorCloudTitle")
        compare(title.titleText.font.family, Theme.sansFont)
        compare(title.titleText.font.pixelSize, 10)
        compare(title.titleText.font.weight, Font.DemiBold)
        compare(title.titleText.x, 8)
        compare(title.trailingText.font.family, Theme.monoFont)
        compare(title.trailingText.font.pixelSize, 9)
        const row = find(screen, "editorStatBounds")
        compare(row.keyText.font.pixelSize, 11)
        compare(row.valueText.font.pixelSize, 10)
        compare(row.valueText.font.family, Theme.monoFont)
        const label = find(screen, "editorSelectionLabel")
        compare(label.font.pixelSize, 10)
        compare(label.font.weight, Font.DemiBold)
        verify(Qt.colorEqual(label.color, Theme.bgApp))
    }

    // ---- state and functions -------------------------------------------------------------------

    function test_tools_table_and_classes() {
        const screen = makeScreen()
        compare(screen.tools.map(t => t.key), ["orbit", "rect", "lasso", "poly", "brush", "crop", "outliers",
                                               "plane", "cluster", "forest", "annotate", "measure", "inspect"])
        compare(screen.classOptions.length, 16)
        compare(screen.classOptions[6], "7|Low point (noise) (7)")
        compare(screen.classOptions[1], "2|Ground (2)")
        screen.tool = "nonsense"
        compare(screen.currentTool.key, "orbit")
        verify(!screen.drawing)
        for (let i = 0; i < screen.tools.length; ++i)
            verify(!find(screen, "editorTool_" + screen.tools[i].key).active)
    }

    function test_set_tool_sets_the_view_modes_data() {
        return [
            {tag: "measure", key: "measure", measuring: true, inspecting: false},
            {tag: "annotate", key: "annotate", measuring: false, inspecting: true},
            {tag: "inspect", key: "inspect", measuring: false, inspecting: true},
            {tag: "navigate", key: "orbit", measuring: false, inspecting: false}
        ]
    }
    function test_set_tool_sets_the_view_modes(data) {
        const screen = makeScreen()
        screen.outline = [Qt.point(1, 1), Qt.point(5, 5)]
        screen.setTool("measure")
        screen.setTool(data.key)
        compare(screen.tool, data.key)
        compare(screen.cloudView.measuring, data.measuring)
        compare(screen.cloudView.inspecting, data.inspecting)
        compare(screen.outline.length, 0)
    }

    function test_pixels_map_to_device_coordinates() {
        const screen = makeScreen()
        const w = screen.cloudView.width, h = screen.cloudView.height
        compare(screen.ndcOf(0, 0), {x: -1, y: 1})
        compare(screen.ndcOf(w, h), {x: 1, y: -1})
        compare(screen.ndcOf(w / 2, h / 2), {x: 0, y: 0})
    }

    function test_short_outline_clears_and_sends_nothing() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        screen.outline = [Qt.point(10, 10), Qt.point(50, 50)]
        screen.finishOutline(screen.outline)
        compare(screen.outline.length, 0)
        verify(!Fixture.staticCloud.hasSelection)
    }

    // ---- tool rail -----------------------------------------------------------------------------

    function test_rail_only_navigates_before_a_cloud() {
        const screen = makeScreen()
        const lasso = find(screen, "editorTool_lasso")
        compare(lasso.opacity, 0.35)
        verify(!lasso.area.enabled)
        mouseMove(lasso, 20, 19)
        mouseClick(lasso)
        compare(screen.tool, "orbit")
        verify(Qt.colorEqual(lasso.color, "transparent"))
        wait(500)
        verify(!lasso.tip.visible)
        const orbit = find(screen, "editorTool_orbit")
        compare(orbit.opacity, 1.0)
        verify(orbit.active && orbit.marker.visible)
        verify(Qt.colorEqual(orbit.color, Theme.accentSelectedBg))
    }

    function test_rail_tooltip_beside_the_row() {
        const screen = makeScreen()
        const orbit = find(screen, "editorTool_orbit")
        mouseMove(orbit, 20, 19)
        verify(!orbit.tip.visible)  // not before its delay
        tryVerify(() => orbit.tip.visible, 3000)
        compare(orbit.tip.x, 45 + 6)
        compare(orbit.tip.y, (38 - orbit.tip.height) / 2)
        mouseMove(screen, 600, 300)
        tryVerify(() => !orbit.tip.visible, 1000)
    }

    function test_three_group_hairlines() {
        const screen = makeScreen()
        const shown = []
        for (let i = 0; i < screen.tools.length; ++i) {
            if (find(screen, "editorTool_" + screen.tools[i].key).hairline.visible)
                shown.push(screen.tools[i].key)
        }
        compare(shown, ["brush", "crop", "forest"])
    }

    // ---- cloud and statistics sections -----------------------------------------------------------

    // The dialogs ask what the bridge reads and writes, under their own titles and modes.
    function test_dialogs_titles_modes_and_filters_data() {
        return [
            {tag: "open", dialog: "openDialog", title: "Open a point cloud", mode: FileChooser.OpenFile,
             filters: ["Point clouds (*.ply *.pcd *.las *.laz)",
                       "Stanford PLY (ASCII and binary little-endian) (*.ply)",
                       "Point Cloud Library PCD (ascii and binary) (*.pcd)", "ASPRS LAS 1.2-1.4 (*.las)",
                       "LASzip-compressed LAS (LASzip) (*.laz)", "All files (*)"]},
            {tag: "export", dialog: "saveDialog", title: "Write the edited cloud to", mode: FileChooser.SaveFile,
             filters: ["PLY binary (*.ply)", "PCD binary (*.pcd)", "LAS 1.4 (*.las)", "LAZ compressed (*.laz)"]},
            {tag: "image", dialog: "imageDialog", title: "Save the viewport as an image",
             mode: FileChooser.SaveFile, filters: ["PNG image (*.png)"]},
            {tag: "stitch", dialog: "stitchDialog", title: "Choose two or more georeferenced scans to stitch",
             mode: FileChooser.OpenFiles, filters: ["LAS / LAZ survey scans (*.las *.laz)"]},
            {tag: "forest", dialog: "forestDialog", title: "Write the forest tables and terrain into",
             mode: FileChooser.Folder, filters: []}
        ]
    }
    function test_dialogs_titles_modes_and_filters(data) {
        const screen = makeScreen()
        const dialog = screen[data.dialog]
        compare(dialog.title, data.title)
        compare(dialog.fileMode, data.mode)
        compare(Array.from(dialog.nameFilters).join("|"), data.filters.join("|"))
        compare(dialog.defaultSuffix, "")
    }

    // At the smallest window every read-out of a real file is shown whole: a value that does not
    // fit beside its key goes under it and wraps, never cut.
    function test_long_values_are_read_whole_data() {
        return [
            {tag: "right panel units", name: "editorStatUnits", tab: "history"},
            {tag: "right panel bounds", name: "editorStatBounds", tab: "history"},
            {tag: "statistics format", name: "editorStatsFormat", tab: "stats"},
            {tag: "statistics units", name: "editorStatsUnits", tab: "stats"},
            {tag: "statistics budget", name: "editorStatsBudget", tab: "stats"},
            {tag: "cloud format line", name: "editorCloudFormat", tab: "history"}
        ]
    }
    function test_long_values_are_read_whole(data) {
        const screen = makeScreen()
        open(screen, sample("laspy/autzen_trim.laz"))
        screen.bottomTab = data.tab
        waitForRendering(screen)
        const item = find(screen, data.name)
        const text = item.valueText !== undefined ? item.valueText : item
        verify(text.text.length > 0)
        verify(!text.truncated, data.name + " is cut: " + text.text)
        const room = item.valueText !== undefined ? item.width : text.width
        verify(text.contentWidth <= room + 0.5, data.name + " runs past its row")
        if (item.valueText !== undefined) {
            // Key and value never overprint: a stacked value starts under its key.
            if (item.stacked)
                verify(text.y >= item.keyText.y + item.keyText.height)
            else
                verify(text.x >= item.keyText.x + item.keyText.contentWidth)
            verify(item.height >= text.y + text.contentHeight)
        }
    }

    // With no cloud the units read "native", not a sentence about a file that is not there.
    function test_units_without_a_cloud() {
        const screen = makeScreen()
        compare(find(screen, "editorStatUnits").v, "native")
        screen.bottomTab = "stats"
        compare(find(screen, "editorStatsUnits").v, "native")
    }

    function test_cloud_section_before_and_after_an_open() {
        const screen = makeScreen()
        const status = find(screen, "editorCloudStatus")
        compare(status.text, "No cloud open")
        verify(Qt.colorEqual(status.color, Theme.textMuted))
        verify(!find(screen, "editorFrameButton").visible)
        compare(find(screen, "editorStatSource").v, "—")
        compare(find(screen, "editorStatKept").v, "—")
        compare(find(screen, "editorStatEdits").v, "0")
        compare(find(screen, "editorStatBounds").v, "—")
        compare(find(screen, "editorSelectionTitle").trailing, "none")
        verify(!find(screen, "editorSelectionHint").visible)

        open(screen, sample("laspy/simple.las"))
        const cloud = Fixture.staticCloud
        compare(status.text, "simple.las")
        verify(Qt.colorEqual(status.color, Theme.textPrimary))
        compare(find(screen, "editorCloudFormat").text,
                cloud.sourceFormat + " · " + screen.groupDigits(cloud.sourcePoints) + " pts")
        compare(find(screen, "editorCloudTitle").trailing, screen.compactCount(cloud.sourcePoints) + " pts")
        verify(Qt.colorEqual(find(screen, "editorCloudCard").color, Theme.bgRowHover))
        verify(find(screen, "editorFrameButton").visible)
        verify(!find(screen, "editorStopButton").visible)
        compare(find(screen, "editorStatSource").v, screen.groupDigits(cloud.sourcePoints))
        compare(find(screen, "editorStatKept").k, "After edits")
        verify(!find(screen, "editorStatIndexed").visible)
        compare(find(screen, "editorStatBounds").v, cloud.boundsText)
        verify(find(screen, "editorSelectionHint").visible)
        // Every row of the rail is usable now.
        compare(find(screen, "editorTool_inspect").opacity, 1.0)
    }

    function test_stop_during_an_open_says_so() {
        const screen = makeScreen()
        const cloud = Fixture.staticCloud
        cloud.load(sample("laspy/autzen_trim.laz"))
        verify(cloud.loading)
        const status = find(screen, "editorCloudStatus")
        compare(status.text, cloud.stage.length > 0 ? cloud.stage : "Reading point file…")
        verify(Qt.colorEqual(status.color, Theme.textMuted))
        const stop = find(screen, "editorStopButton")
        verify(stop.visible)
        verify(!find(screen, "editorFrameButton").visible)
        verify(Qt.colorEqual(find(screen, "editorCloudCard").color, "transparent"))
        mouseClick(stop)
        compare(status.text, "Open cancelled")
        verify(Qt.colorEqual(status.color, Theme.warn))
        verify(!stop.visible)
        verify(find(screen, "editorOpenButton").visible)
    }

    function test_streamed_cloud_counts_what_is_on_screen() {
        Fixture.setViewerRamBudget(1)  // the 110,000 points of the sample no longer fit
        const screen = makeScreen()
        const cloud = Fixture.staticCloud
        cloud.load(sample("laspy/autzen_trim.laz"))
        tryVerify(() => cloud.loaded && !cloud.loading && !cloud.sceneLoading && cloud.drawnPoints > 0, 60000)
        compare(cloud.residency, "streamed")
        verify(find(screen, "editorStatIndexed").visible)
        verify(find(screen, "editorStatOnScreen").visible)
        verify(find(screen, "editorStatIndexed").v.startsWith(screen.groupDigits(cloud.storedPoints)))
        verify(find(screen, "editorStatOnScreen").v.startsWith(screen.groupDigits(cloud.onScreenPoints)))
        // This bridge counts a streamed cloud from every page of its cache: the whole cloud, unless
        // the cache left points out.
        const suffix = cloud.countsAreResident ? "" : " on screen"
        compare(find(screen, "editorStatKept").k, cloud.countsAreResident ? "After edits" : "After edits (on screen)")
        pick(screen, "rect")
        const view = screen.outlineArea
        selectionArrives(() => {
            mousePress(view, 5, 5)
            mouseMove(view, view.width - 5, view.height - 5)
            mouseRelease(view, view.width - 5, view.height - 5)
        })
        verify(cloud.hasSelection)
        compare(find(screen, "editorSelectionLabel").text,
                "selection · " + screen.groupDigits(cloud.selectedPoints) + " pts" + suffix)
    }

    function test_failed_open_is_said_in_warning_colour() {
        const screen = makeScreen()
        Fixture.staticCloud.load(Fixture.scratchFolder + "/not-there.las")
        tryVerify(() => !Fixture.staticCloud.loading, 20000)
        const status = find(screen, "editorCloudStatus")
        compare(status.text, Fixture.staticCloud.loadError)
        verify(status.text.length > 0)
        verify(Qt.colorEqual(status.color, Theme.warn))
    }

    function test_display_title_folds_its_body() {
        const screen = makeScreen()
        const title = find(screen, "editorDisplayTitle")
        const body = find(screen, "editorDisplayBody")
        const column = screen.leftPanel.column
        compare(title.trailing, "hide")
        const tall = column.implicitHeight
        mouseClick(title, 20, 13)  // anywhere on the title, not only on the word
        verify(!screen.displayOpen)
        verify(!body.visible)
        compare(title.trailing, "show")
        tryCompare(column, "implicitHeight", tall - body.height)
        mouseClick(title)
        verify(body.visible)
    }

    // ---- shading strip ---------------------------------------------------------------------------

    function test_shade_chips_follow_the_file() {
        const screen = makeScreen()
        verify(!find(screen, "editorShade_RGB").available)
        verify(find(screen, "editorShade_Height").available)
        open(screen, sample("lazrs/point-color.las"))
        const cloud = Fixture.staticCloud
        // This file carries colour: the chip is offered and the cloud opens in it (mode 5).
        verify(find(screen, "editorShade_RGB").available)
        compare(cloud.defaultShade, "rgb")
        compare(screen.cloudView.colorMode, 5)
        verify(!screen.shadeTouched)
        mouseClick(find(screen, "editorShade_Height"))
        verify(screen.shadeTouched)
        compare(screen.cloudView.colorMode, 1)
        verify(find(screen, "editorShade_Height").selected)
        // An edit report keeps the operator's shading.
        cloud.setCropFractions(0, 0, 0, 1, 1, 0.9)
        compare(screen.cloudView.colorMode, 1)
        // A new open forgets it and shows the new file's colour again.
        open(screen, sample("laspy/simple.las"))
        verify(!screen.shadeTouched)
        compare(screen.cloudView.colorMode, 5)
    }

    function test_projection_chips() {
        const screen = makeScreen()
        const parallel = find(screen, "editorParallel")
        const perspective = find(screen, "editorPerspective")
        verify(perspective.selected && !parallel.selected)
        mouseClick(parallel)
        verify(screen.cloudView.orthographic)
        verify(parallel.selected && !perspective.selected)
        verify(!screen.shadeTouched)
        mouseClick(perspective)
        verify(!screen.cloudView.orthographic)
    }

    // ---- outline tools and selection edits ------------------------------------------------------

    function pick(screen, key) {
        mouseClick(find(screen, "editorTool_" + key))
        compare(screen.tool, key)
    }

    function selectionArrives(action) {
        const cloud = Fixture.staticCloud
        const spy = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: \"selectionChanged\" }",
                                             testCase)
        spy.target = cloud
        action()
        spy.wait(30000)
    }

    function test_rectangle_selects_then_delete_undo_redo() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        const cloud = Fixture.staticCloud
        const view = screen.outlineArea
        const total = cloud.sourcePoints
        pick(screen, "rect")
        selectionArrives(() => {
            mousePress(view, 20, 20)
            mouseMove(view, 200, 150)
            compare(screen.outline.length, 4)
            compare(screen.outline[1], Qt.point(200, 20))
            compare(screen.outline[3], Qt.point(20, 150))
            verify(find(screen, "editorOutlineShape").visible)
            mouseMove(view, view.width - 20, view.height - 20)
            mouseRelease(view, view.width - 20, view.height - 20)
        })
        compare(screen.outline.length, 0)
        verify(cloud.hasSelection)
        verify(cloud.selectedPoints > 0)
        const badge = find(screen, "editorSelectionBadge")
        verify(badge.visible)
        compare(find(screen, "editorSelectionLabel").text,
                "selection · " + screen.groupDigits(cloud.selectedPoints) + " pts")
        compare(badge.width, find(screen, "editorSelectionLabel").implicitWidth + 14)
        const at = badge.mapToItem(screen.cloudView, 0, 0)
        compare(at.x, 9)
        compare(at.y + badge.height, screen.cloudView.height - 9)
        compare(find(screen, "editorSelectionTitle").trailing, screen.compactCount(cloud.selectedPoints) + " pts")
        verify(!find(screen, "editorSelectionHint").visible)
        verify(find(screen, "editorSelectionLocation").visible)
        const selected = cloud.selectedPoints

        selectionArrives(() => mouseClick(find(screen, "editorDelete")))
        compare(cloud.editCount, 1)
        verify(!cloud.hasSelection)
        verify(!badge.visible)
        compare(cloud.keptPoints, total - selected)
        compare(find(screen, "editorStatKept").v, screen.groupDigits(total - selected))
        verify(Qt.colorEqual(find(screen, "editorStatKept").c, Theme.accent))
        compare(find(screen, "editorStatEdits").v, "1")

        selectionArrives(() => cloud.undoEdit())
        compare(cloud.keptPoints, total)
        verify(Qt.colorEqual(find(screen, "editorStatKept").c, Theme.textPrimary))
        selectionArrives(() => cloud.redoEdit())
        compare(cloud.keptPoints, total - selected)
    }

    function test_lasso_invert_keep_only() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        const cloud = Fixture.staticCloud
        const view = screen.outlineArea
        pick(screen, "lasso")
        selectionArrives(() => {
            mousePress(view, 30, 30)
            mouseMove(view, 32, 31)  // under 4 px from the last vertex: dropped
            compare(screen.outline.length, 1)
            mouseMove(view, view.width / 2, 30)
            mouseMove(view, view.width / 2, view.height - 30)
            mouseMove(view, 30, view.height - 30)
            compare(screen.outline.length, 4)
            mouseRelease(view, 30, view.height - 30)
        })
        verify(cloud.hasSelection)
        // Half the view: points on both sides, so the inverted selection holds some to keep.
        const inside = cloud.selectedPoints
        verify(inside > 0 && inside < cloud.sourcePoints, inside + " of " + cloud.sourcePoints)
        selectionArrives(() => mouseClick(find(screen, "editorInvert")))
        verify(cloud.selectionInverted)
        verify(find(screen, "editorInvert").selected)
        verify(find(screen, "editorSelectionTitle").trailing.endsWith(" · inverted"))
        compare(cloud.selectedPoints, cloud.sourcePoints - inside)
        selectionArrives(() => mouseClick(find(screen, "editorKeepOnly")))
        compare(cloud.editCount, 1)
        compare(cloud.keptPoints, cloud.sourcePoints - inside)
        compare(cloud.undoLabel, "Keep only outside selection")
    }

    function test_polygon_clicks_and_double_click_then_classify() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        const cloud = Fixture.staticCloud
        const view = screen.outlineArea
        pick(screen, "poly")
        mouseClick(view, 10, 10)
        mouseClick(view, view.width - 10, 10)
        compare(screen.outline.length, 2)
        verify(find(screen, "editorOutlineShape").visible)  // two points: a line out and back
        selectionArrives(() => {
            mouseClick(view, view.width / 2, view.height - 10)
            mouseDoubleClickSequence(view, view.width / 2, view.height - 10)
        })
        compare(screen.outline.length, 0)
        verify(cloud.hasSelection)
        const box = find(screen, "editorClassifyBox")
        verify(box.editable)
        selectionArrives(() => box.picked("2"))
        compare(cloud.editCount, 1)
        compare(cloud.undoLabel, "Classify selection as 2")
        compare(box.display, "choose a class…")
        verify(!box.editable)
        compare(find(screen, "editorClassifyRow").opacity, 0.4)
    }

    function test_clicking_the_active_tool_drops_a_half_drawn_polygon() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        pick(screen, "poly")
        mouseClick(screen.outlineArea, 40, 40)
        compare(screen.outline.length, 1)
        pick(screen, "poly")
        compare(screen.outline.length, 0)
    }

    function test_brush_stamps_and_shift_erases() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        const cloud = Fixture.staticCloud
        const view = screen.outlineArea
        pick(screen, "brush")
        screen.brushRadiusPx = 120
        selectionArrives(() => {
            mousePress(view, view.width / 2, view.height / 2)
            mouseRelease(view, view.width / 2, view.height / 2)
        })
        verify(cloud.hasSelection)
        const painted = cloud.selectedPoints
        verify(painted > 0)
        selectionArrives(() => {
            mousePress(view, view.width / 2, view.height / 2, Qt.LeftButton, Qt.ShiftModifier)
            mouseRelease(view, view.width / 2, view.height / 2, Qt.LeftButton, Qt.ShiftModifier)
        })
        compare(cloud.selectedPoints, 0)
    }

    // A selection painted and then rubbed out holds no point: Delete, Keep only and Classify as
    // have nothing to act on and are not offered, and keeping such a selection never empties the
    // cloud. Invert and Clear still act on it.
    function test_a_selection_of_no_point_is_neither_deleted_nor_kept_nor_classified() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        const cloud = Fixture.staticCloud
        const total = cloud.keptPoints
        const view = screen.outlineArea
        pick(screen, "brush")
        screen.brushRadiusPx = 120
        selectionArrives(() => {
            mousePress(view, view.width / 2, view.height / 2)
            mouseRelease(view, view.width / 2, view.height / 2)
        })
        verify(find(screen, "editorKeepOnly").available, "a selection of points can be kept")
        verify(find(screen, "editorClassifyBox").editable, "a selection of points can be classified")
        selectionArrives(() => {
            mousePress(view, view.width / 2, view.height / 2, Qt.LeftButton, Qt.ShiftModifier)
            mouseRelease(view, view.width / 2, view.height / 2, Qt.LeftButton, Qt.ShiftModifier)
        })
        verify(cloud.hasSelection)
        compare(cloud.selectedPoints, 0)
        for (const name of ["editorDelete", "editorKeepOnly"]) {
            const chip = find(screen, name)
            verify(!chip.available, name + " is not offered for no point")
            mouseClick(chip)
        }
        for (const name of ["editorInvert", "editorClear"])
            verify(find(screen, name).available, name + " still acts on the empty selection")
        const classify = find(screen, "editorClassifyBox")
        verify(!classify.editable, "Classify as is not offered for no point")
        compare(find(screen, "editorClassifyRow").opacity, 0.4)
        mouseClick(classify)
        verify(!classify.list.opened, "the class list does not open")
        cloud.keepSelection()
        cloud.deleteSelection()
        cloud.classifySelection(2)
        compare(cloud.editCount, 0, "no edit was made")
        compare(cloud.keptPoints, total, "the cloud keeps every point")
        verify(cloud.hasSelection, "the empty selection is still there to be painted on")
    }

    function test_outline_area_only_takes_the_left_button_with_a_selection_tool() {
        const screen = makeScreen()
        verify(!screen.outlineArea.enabled)
        open(screen, sample("laspy/simple.las"))
        verify(!screen.outlineArea.enabled)
        pick(screen, "rect")
        verify(screen.outlineArea.enabled)
        compare(screen.outlineArea.acceptedButtons, Qt.LeftButton)
        pick(screen, "crop")
        verify(!screen.outlineArea.enabled)
    }

    function test_a_new_open_returns_to_navigate() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        pick(screen, "measure")
        verify(screen.cloudView.measuring)
        screen.outline = [Qt.point(1, 1)]
        open(screen, sample("laspy/simple.las"))
        compare(screen.tool, "orbit")
        compare(screen.outline.length, 0)
        verify(!screen.cloudView.measuring)
    }

    function test_cropped_cloud_is_written_without_what_it_cut() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        const cloud = Fixture.staticCloud
        cloud.setCropFractions(0, 0, 0, 1, 1, 0.5)
        verify(cloud.cropEnabled)
        // A written copy of the edited cloud holds what the crop kept.
        const out = Fixture.scratchFolder + "/editor-crop.las"
        cloud.exportCloud(out)
        tryVerify(() => !cloud.exporting, 60000)
        const written = /^Wrote (\d+) points to /.exec(cloud.exportStatus)
        verify(written, cloud.exportStatus)
        verify(Number(written[1]) > 0 && Number(written[1]) < cloud.sourcePoints, written[1])
        compare(Fixture.readFileStart(out, 4), "LASF")
    }

    // ---- cost of the bridge's notifications -------------------------------------------------------

    // Every binding of the screen re-evaluates on the bridge's change reports, which come every
    // 120 ms while a file opens and at each streaming step; each must stay far below a frame. A load
    // measurement: the soak run (zavrin_qml_screen_cost_*) takes it, the ordinary run skips it.
    function test_bridge_notifications_cost_little_on_the_gui_thread() {
        if (!Fixture.soakRun())
            skip("a load measurement; the soak run takes it")
        const screen = makeScreen()
        open(screen, sample("laspy/autzen_trim.laz"))
        const cloud = Fixture.staticCloud
        const costs = {}
        for (const signal of ["changed", "selectionChanged", "toolChanged", "cropChanged"]) {
            const times = []
            const began = Date.now()
            for (let i = 0; i < 200; ++i) {
                const started = Date.now()
                cloud[signal]()
                times.push(Date.now() - started)
            }
            const mean = (Date.now() - began) / 200
            times.sort((a, b) => a - b)
            costs[signal] = {mean: mean, median: times[100], p99: times[198], max: times[199]}
        }
        // Every read-out group of the capture bridge at once: the most one of its ticks can tell.
        const captureNotices = ["captureStateChanged", "sourceStatusChanged", "countersChanged",
                                "storageChanged", "eventsChanged", "mappingChanged",
                                "calibrationStatusChanged", "cameraStatusChanged", "gnssStatusChanged"]
        const capture = []
        for (let i = 0; i < 200; ++i) {
            const started = Date.now()
            for (const notice of captureNotices)
                Fixture.captureSession[notice]()
            capture.push(Date.now() - started)
        }
        capture.sort((a, b) => a - b)
        costs["captureSession read-outs"] = {median: capture[100], p99: capture[198], max: capture[199]}
        console.log("editor notification cost (ms): " + JSON.stringify(costs))
        for (const name in costs)
            verify(costs[name].median <= 2, name + " " + JSON.stringify(costs[name]))
    }

    // ---- screenshots -----------------------------------------------------------------------------

    Component {
        id: shotWindowComponent
        Window {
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

    // Each selection tool's outline half drawn over a real cloud, at the screen's size in the
    // smallest window and in a 1920 x 1080 one, for a person to look at.
    function test_screenshots_of_each_outline_data() {
        const rows = []
        for (const size of [{tag: "1134x704", w: 1134, h: 704}, {tag: "1854x1024", w: 1854, h: 1024}]) {
            for (const tool of ["rect", "lasso", "poly", "brush"])
                rows.push({tag: tool + "-" + size.tag, tool: tool, w: size.w, h: size.h})
        }
        return rows
    }
    function test_screenshots_of_each_outline(data) {
        const window = createTemporaryObject(shotWindowComponent, testCase, {width: data.w, height: data.h})
        const screen = window.screen
        open(screen, sample("laspy/autzen_trim.laz"))
        pick(screen, data.tool)
        const view = screen.outlineArea
        const w = view.width, h = view.height
        if (data.tool === "rect") {
            mousePress(view, w * 0.3, h * 0.3)
            mouseMove(view, w * 0.62, h * 0.7)
        } else if (data.tool === "lasso") {
            mousePress(view, w * 0.35, h * 0.5)
            const steps = 24
            for (let i = 1; i <= steps; ++i) {
                const a = i / steps * Math.PI * 1.7
                mouseMove(view, w * (0.5 - 0.15 * Math.cos(a)), h * (0.5 - 0.2 * Math.sin(a) * 1.1))
            }
        } else if (data.tool === "poly") {
            mouseClick(view, w * 0.35, h * 0.3)
            mouseClick(view, w * 0.62, h * 0.35)
            mouseClick(view, w * 0.58, h * 0.72)
            mouseClick(view, w * 0.4, h * 0.65)
        } else {
            selectionArrives(() => {
                mousePress(view, w * 0.4, h * 0.5)
                for (let i = 1; i <= 10; ++i)
                    mouseMove(view, w * (0.4 + i * 0.02), h * 0.5)
                mouseRelease(view, w * 0.6, h * 0.5)
            })
            verify(Fixture.staticCloud.hasSelection)
        }
        if (data.tool !== "brush")
            verify(find(screen, "editorOutlineShape").visible)
        waitForRendering(window.contentItem)
        const image = grabImage(window.contentItem)
        compare(image.width, data.w)
        image.save(Fixture.screenshotFolder + "/editor-outline-" + data.tag + ".png")
        if (data.tool === "rect" || data.tool === "lasso")
            mouseRelease(view, w * 0.5, h * 0.5)
    }

    // ---- image save and typed parameters --------------------------------------------------------

    function test_image_save_reports_its_outcome() {
        const screen = makeScreen()
        open(screen, sample("laspy/simple.las"))
        screen.saveImageTo(Fixture.scratchFolder + "/view")
        tryVerify(() => screen.imageStatus.length > 0, 20000)
        compare(screen.imageStatus, "Wrote " + Fixture.scratchFolder + "/view.png")
        screen.imageStatus = ""
        screen.saveImageTo("/nonexistent-folder/view.png")
        tryVerify(() => screen.imageStatus.length > 0, 20000)
        compare(screen.imageStatus, "Could not write /nonexistent-folder/view.png")
        // The status names the file written, also for a name that ends in a dot.
        screen.imageStatus = ""
        screen.saveImageTo(Fixture.scratchFolder + "/dotted.")
        tryVerify(() => screen.imageStatus.length > 0, 20000)
        compare(screen.imageStatus, "Wrote " + Fixture.scratchFolder + "/dotted.png")
        verify(Fixture.exists(Fixture.scratchFolder + "/dotted.png"))
        // No name writes nothing, in the working folder or anywhere.
        screen.imageStatus = ""
        screen.saveImageTo("")
        tryVerify(() => screen.imageStatus.length > 0, 20000)
        compare(screen.imageStatus, "Could not write ")
        verify(!Fixture.exists(".png"))
        verify(!Fixture.exists(".png.png"))
    }

    function test_stitch_dialog_choice_goes_to_the_bridge_with_the_refine_switch() {
        const screen = makeScreen()
        const cloud = Fixture.staticCloud
        const first = Fixture.copyTestData("las-laz/laspy/1_4_w_evlr.las", "editor-stitch/first.las")
        const twin = Fixture.copyTestData("las-laz/laspy/1_4_w_evlr.laz", "editor-stitch/b/twin.laz")
        screen.stitchChosen(["file://" + first])
        verify(!cloud.stitching)
        compare(cloud.stitchStatus, "")
        screen.stitchRefine = false
        screen.stitchChosen(["file://" + first, "file://" + twin])
        verify(cloud.stitching)
        tryVerify(() => !cloud.stitching, 60000)
        compare(cloud.stitchSummary.length, 1)
        compare(cloud.stitchSummary[0].refined, false)
    }

    // A viewport of no size cannot even start a grab; that is reported too, not left unanswered.
    function test_image_save_without_a_picture_is_reported() {
        const screen = makeScreen()
        screen.height = 228  // the strip and the bottom panel leave the viewport no height
        compare(screen.cloudView.height, 0)
        screen.saveImageTo(Fixture.scratchFolder + "/none.png")
        tryCompare(screen, "imageStatus", "Could not write " + Fixture.scratchFolder + "/none.png", 5000)
    }

    Component {
        id: fieldComponent
        ParamField { width: 120 }
    }

    function typeText(text) {
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    function test_typed_parameter_counts_without_enter() {
        const holder = createTemporaryQmlObject("import QtQuick; Item { property string value: \"0.5\" }", testCase)
        const field = createTemporaryObject(fieldComponent, testCase, {value: holder.value})
        field.edited.connect(text => { holder.value = text; field.value = text })
        field.input.forceActiveFocus()
        field.input.selectAll()
        typeText("1e6")
        // An action that uses the parameter commits it first: no Enter was pressed.
        verify(field.commit())
        compare(holder.value, "1e6")
        // Leaving the field commits too.
        field.input.forceActiveFocus()
        field.input.selectAll()
        typeText("0.25")
        field.input.focus = false
        compare(holder.value, "0.25")
    }

    function test_typed_garbage_is_refused_with_a_hint() {
        const field = createTemporaryObject(fieldComponent, testCase, {value: "20", integer: true})
        let handed = ""
        // The owner stores what it is handed, as the screen does.
        field.edited.connect(text => {
            handed = text
            field.value = text
        })
        verify(!field.hint.visible)
        field.input.forceActiveFocus()
        field.input.selectAll()
        typeText("2.5")
        verify(!field.commit())
        verify(field.hint.visible)
        compare(handed, "")
        typeText("abc")
        keyClick(Qt.Key_Return)
        compare(handed, "")
        field.input.selectAll()
        typeText("1e3")
        keyClick(Qt.Key_Return)
        compare(handed, "1e3")
        verify(!field.hint.visible)
    }
}
