import QtQuick
import QtTest
import Zavrin
import Zavrin.Bridges
import Zavrin.Controls
import Zavrin.Testing
import "../../../apps/zavrin-desktop/qml/shell/ShellTexts.js" as ShellTexts

TestCase {
    id: testCase
    name: "MainWindow"
    when: windowShown
    // A test case is hidden unless told otherwise; the items made in it need a shown parent.
    visible: true

    // Every test starts from session bridges as fresh as at start-up.
    function init() {
        Fixture.renew()
    }

    Component { id: mainComponent; Main {} }

    // A garbage collection in the event loop's first round after a case, once the case has let its
    // window go and before the window is deleted: on a busy machine that round runs more script.
    Timer { id: collectionAfterTheCase; interval: 0; onTriggered: gc() }

    // The window is the test case's child, as the application's window is its engine's. A window of
    // no parent is the garbage collector's: a collection between the case's end and the window's
    // deletion takes the window apart with its bindings still running, so they read its screen
    // table as it goes, and its screens stay alive into the next case to read the bridges that
    // case replaces. Like the application's, it is transient for no window: a parent would make it
    // the test window's, which keeps the keyboard from its boxes.
    function makeWindow(properties) {
        const window = createTemporaryObject(mainComponent, testCase, Object.assign({
            captureSession: Fixture.captureSession, replaySession: Fixture.replaySession,
            staticCloud: Fixture.staticCloud, autoJobs: Fixture.autoJobs, project: Fixture.closedProject,
            appSettings: Fixture.settings, appLog: Fixture.log, sequoia: Fixture.sequoia,
            startArguments: ["zavrin-desktop"], transientParent: null
        }, properties || {}))
        verify(window)
        waitForRendering(window.contentItem)
        return window
    }

    // The screens of the screen area that are on view, by key.
    function shownKeys(window) {
        const keys = []
        for (let i = 0; i < window.screens.entries.length; ++i) {
            const key = window.screens.entries[i].key
            if (screenNamed(window, key).visible)
                keys.push(key)
        }
        return keys
    }

    function screenNamed(window, key) {
        const screen = findChild(window.screenArea, "screen_" + key)
        verify(screen, "screen_" + key)
        return screen
    }

    // A garbage collection between a case's end and its window's deletion takes nothing of the
    // window: it goes whole, none of its bindings running as its parts go (a warning would fail
    // this case), and none of its screens is left to read the bridges that the next case replaces
    // (a warning there would fail that one).
    function test_a_collection_after_its_case_leaves_the_window_whole() {
        makeWindow()
        collectionAfterTheCase.start()
    }

    function test_first_screen_from_the_command_line_data() {
        return [
            {tag: "no argument", args: ["p"], key: "capture"},
            {tag: "screen key", args: ["p", "readiness"], key: "readiness"},
            {tag: "other case kept", args: ["p", "Readiness"], key: "Readiness"},
            {tag: "session file in capitals", args: ["p", "C:\\Scans\\RUN.MCAP"], key: "replay"},
            {tag: "session path", args: ["p", "/data/run.mcap", "process"], key: "replay"},
            {tag: "word only", args: ["p", "live"], key: "live"},
            {tag: "the main job's capture word", args: ["p", "autocapture"], key: "capture"}
        ]
    }
    function test_first_screen_from_the_command_line(data) {
        compare(makeWindow({startArguments: data.args}).currentScreen, data.key)
    }

    function test_layout_at_the_initial_size_data() {
        return [
            {tag: "capture", args: ["p"], area: [1294, 766], toolbar: true},
            {tag: "readiness", args: ["p", "readiness"], area: [1294, 804], toolbar: false}
        ]
    }
    function test_layout_at_the_initial_size(data) {
        const window = makeWindow({startArguments: data.args})
        compare(window.width, 1360)
        compare(window.height, 860)
        compare(window.minimumWidth, 1200)
        compare(window.minimumHeight, 760)
        verify(window.flags & Qt.FramelessWindowHint)
        compare([window.screenArea.width, window.screenArea.height], data.area)
        compare(window.captureToolbar.visible, data.toolbar)
        compare(window.titleBar.height, 32)
        compare(window.statusBar.height, 24)
        compare(window.rail.width, 66)
    }

    function test_unknown_key_shows_no_screen_until_the_rail_picks_one() {
        const window = makeWindow({startArguments: ["p", "calibration"]})
        compare(shownKeys(window), [])
        verify(!findChild(window.screenArea, "backgroundJobs"), "the jobs are listed in the capture workspace only")
        verify(!window.captureToolbar.visible)
        compare(window.statusBar.mode, "capture")
        mouseClick(findChild(window.rail, "rail_onboard"))
        compare(window.currentScreen, "onboard")
        const onboard = findChild(window.screenArea, "screen_onboard")
        verify(onboard && onboard.visible)
        compare(onboard.item.screenTitle, "First run")
        verify(onboard.item.reason.startsWith("A guided first-run tour"))
        mouseClick(findChild(window.rail, "rail_capture"))
        compare(window.currentScreen, "capture")
        verify(window.captureToolbar.visible)
        compare(shownKeys(window), ["capture"])
        compare(screenNamed(window, "capture").item.captureSession, Fixture.captureSession)
        compare(window.screenArea.height, 766)
    }

    function test_editor_key_shows_the_editor_over_the_window_bridges() {
        const window = makeWindow({startArguments: ["p", "editor"]})
        compare(shownKeys(window), ["editor"])
        const editor = screenNamed(window, "editor").item
        compare(editor.objectName, "editorScreenRoot")
        compare(editor.staticCloud, Fixture.staticCloud)
        compare(editor.captureSession, Fixture.captureSession)
        compare(editor.width, window.screenArea.width)
        compare(editor.height, window.screenArea.height)
    }

    // The diagnostics and adapters screens are made with the window over its bridges.
    function test_diagnostics_and_adapters_screens_are_built() {
        const window = makeWindow({startArguments: ["p", "diag"]})
        compare(shownKeys(window), ["diag"])
        const diag = screenNamed(window, "diag").item
        verify(diag)
        compare(diag.captureSession, Fixture.captureSession)
        compare(diag.width, window.screenArea.width)
        verify(itemNamed(window.titleBar.viewMenu, "Diagnostics").enabled)
        mouseClick(findChild(window.rail, "rail_settings"))
        compare(shownKeys(window), ["settings"])
        const adapters = screenNamed(window, "settings").item
        verify(adapters)
        compare(adapters.appSettings, Fixture.settings)
        compare(adapters.height, window.screenArea.height)
    }

    // The replay key shows the replay screen over the window's own bridges.
    function test_replay_key_shows_the_replay_screen() {
        const window = makeWindow({startArguments: ["p", "replay"]})
        compare(shownKeys(window), ["replay"])
        const screen = screenNamed(window, "replay").item
        verify(screen)
        compare(screen.replaySession, Fixture.replaySession)
        compare(screen.captureSession, Fixture.captureSession)
        compare(screen.project, Fixture.closedProject)
        compare(screen.width, window.screenArea.width)
        compare(screen.height, window.screenArea.height)
        verify(itemNamed(window.titleBar.viewMenu, "Replay").enabled)
    }

    function test_home_screen_leads_to_capture_and_replay() {
        const window = makeWindow({startArguments: ["p", "home"], lastCrashReport: "/crashes/zavrin-1.dmp"})
        const home = screenNamed(window, "home").item
        verify(home && home.visible)
        compare(home.project, Fixture.closedProject)
        compare(home.lastCrashReport, "/crashes/zavrin-1.dmp")
        home.captureRequested()
        compare(window.currentScreen, "capture")
        const session = Fixture.recordedSession()
        home.openInReplay(session)
        compare(window.currentScreen, "replay")
        tryCompare(Fixture.replaySession, "filePath", session, 30000)
    }

    // A scan renamed on Home while Replay has it open: the title, the replay's file strip and the
    // status bar name it by its new file.
    function test_replay_follows_a_scan_renamed_on_home() {
        const window = makeWindow({startArguments: ["p", "home"], project: Fixture.siteProject})
        const session = Fixture.recordSession()
        verify(session.length > 0)
        const home = screenNamed(window, "home").item
        home.openInReplay(session)
        tryVerify(() => Fixture.replaySession.loaded, 30000)
        window.currentScreen = "home"
        waitForRendering(home)
        let row = null
        for (let i = 0; i < home.scanList.rows.count; ++i) {
            if (home.scanList.rows.itemAt(i).path === session)
                row = home.scanList.rows.itemAt(i)
        }
        verify(row, "the scan's row")
        home.contentY = Math.max(0, row.mapToItem(home.contentItem, 0, 0).y - 100)
        waitForRendering(home)
        mouseClick(findChild(row, "renameButton"))
        findChild(row, "renameField").text = "Stair well"
        keyClick(Qt.Key_Return)
        compare(Fixture.siteProject.lastError, "")
        const renamed = session.replace("zavrin-session-", "zavrin-session-Stair-well-")
        verify(Fixture.exists(renamed), renamed)
        const name = renamed.substring(renamed.lastIndexOf("/") + 1)

        window.currentScreen = "replay"
        compare(Fixture.replaySession.filePath, renamed)
        const replay = screenNamed(window, "replay").item
        compare(findChild(replay, "sessionPath").text, renamed)
        compare(window.statusBar.fileText, "file " + name)
        verify(window.titleBar.centerText.endsWith("  ›  " + name), window.titleBar.centerText)
    }

    function itemNamed(menu, text) {
        for (let i = 0; i < menu.count; ++i) {
            if (menu.itemAt(i).text === text)
                return menu.itemAt(i)
        }
        return null
    }

    function resizeEdges(window) {
        const edges = []
        for (let i = 0; i < window.contentItem.children.length; ++i) {
            const child = window.contentItem.children[i]
            if (child.edges !== undefined)
                edges.push(child)
        }
        return edges
    }

    function test_resize_areas_lie_over_the_frame() {
        const window = makeWindow({startArguments: ["p", "ai"]})
        const edges = resizeEdges(window)
        compare(edges.length, 8)
        const expected = [[Qt.TopEdge, Qt.SizeVerCursor, 1360, 4], [Qt.BottomEdge, Qt.SizeVerCursor, 1360, 4],
                          [Qt.LeftEdge, Qt.SizeHorCursor, 4, 860], [Qt.RightEdge, Qt.SizeHorCursor, 4, 860],
                          [Qt.TopEdge | Qt.LeftEdge, Qt.SizeFDiagCursor, 8, 8],
                          [Qt.TopEdge | Qt.RightEdge, Qt.SizeBDiagCursor, 8, 8],
                          [Qt.BottomEdge | Qt.LeftEdge, Qt.SizeBDiagCursor, 8, 8],
                          [Qt.BottomEdge | Qt.RightEdge, Qt.SizeFDiagCursor, 8, 8]]
        for (let i = 0; i < 8; ++i)
            compare([edges[i].edges, edges[i].cursorShape, edges[i].width, edges[i].height], expected[i], i)
        compare([edges[5].x, edges[5].y], [1352, 0], "the top-right corner lies over the close button")
        mouseClick(window.contentItem, 2, 300)
        compare(window.currentScreen, "ai", "a press on the left edge does not reach the rail")
        mouseClick(window.contentItem, 1356, 3)
        verify(window.visible, "a press in the top-right corner does not close the window")
    }

    function test_rail_and_menus_switch_screens_and_keep_them() {
        const window = makeWindow()
        mouseClick(findChild(window.rail, "rail_ai"))
        compare(window.currentScreen, "ai")
        compare(shownKeys(window), ["ai"])
        compare(window.titleBar.currentScreen, "ai")
        compare(window.rail.currentScreen, "ai")
        compare(screenNamed(window, "ai").item.screenTitle, "SAM 2 / Detection")
        window.titleBar.viewMenu.itemAt(10).triggered()
        compare(window.currentScreen, "onboard")
        compare(shownKeys(window), ["onboard"])
        compare(screenNamed(window, "onboard").item.screenTitle, "First run")
        mouseClick(findChild(window.rail, "rail_replay"))
        compare(window.statusBar.mode, "replay")
        verify(window.titleBar.onReplay)
        // The capture toolbar has gone: the rail moves up once the window has been laid out again.
        waitForRendering(window.contentItem)
        mouseClick(findChild(window.rail, "rail_editor"))
        compare(window.statusBar.mode, "capture")
    }

    // Every screen exists from the start, whatever the first key, and each shows its own words.
    function test_every_screen_is_made_with_the_window() {
        const window = makeWindow({startArguments: ["p", "readiness"]})
        compare(shownKeys(window), ["readiness"])
        for (let i = 0; i < window.screens.entries.length; ++i)
            screenNamed(window, window.screens.entries[i].key)
        const capture = screenNamed(window, "capture")
        verify(capture.item, "the capture view exists before its key is first shown")
        verify(!capture.item.visible)
        compare(capture.item.captureSession, Fixture.captureSession)
        compare(screenNamed(window, "ai").item.screenTitle, "SAM 2 / Detection")
        verify(screenNamed(window, "ai").item.reason.startsWith("The camera is wired"))
        compare(screenNamed(window, "onboard").item.screenTitle, "First run")
    }

    // A switch only hides the screen left: the same item, with whatever the operator did to it,
    // is shown again on return.
    function test_a_screen_survives_a_move_away_and_back_data() {
        return [{tag: "capture view", key: "capture", other: "ai"},
                {tag: "placeholder to placeholder", key: "ai", other: "onboard"},
                {tag: "to a key without a screen", key: "onboard", other: "live"}]
    }
    function test_a_screen_survives_a_move_away_and_back(data) {
        const window = makeWindow({startArguments: ["p", data.key]})
        const item = screenNamed(window, data.key).item
        verify(item)
        item.objectName = "touched by the operator"
        window.currentScreen = data.other
        verify(!item.visible, "the screen left is hidden")
        mouseClick(findChild(window.rail, "rail_" + data.key))
        compare(window.currentScreen, data.key)
        compare(shownKeys(window), [data.key])
        const shown = screenNamed(window, data.key).item
        verify(shown === item, "the screen shown again is the one left")
        compare(shown.objectName, "touched by the operator")
        verify(shown.visible)
    }

    // The Calibration menu opens the screen on the flow it names; any other way there leaves the
    // flow as the operator left it. With the edition's build values the rail offers no Calibrate.
    function test_calibration_menu_hands_the_flow_to_the_screen() {
        const window = makeWindow({startArguments: ["p", "calib"]})
        compare(shownKeys(window), ["calib"])
        verify(!findChild(window.rail, "rail_calib").visible)
        const screen = screenNamed(window, "calib").item
        verify(screen)
        compare(screen.captureSession, Fixture.captureSession)
        compare(screen.flow, 0)
        window.currentScreen = "capture"
        window.titleBar.calibrationRequested(3)
        compare(window.currentScreen, "calib")
        compare(screen.flow, 3)
        screen.flow = 1
        window.currentScreen = "capture"
        window.currentScreen = "calib"
        compare(screen.flow, 1)
        window.titleBar.calibrationRequested(4)
        compare(screen.flow, 4)
    }

    function test_rail_and_view_menu_list_the_table() {
        const window = makeWindow()
        const keys = []
        for (let i = 0; i < window.screens.entries.length; ++i)
            keys.push(window.screens.entries[i].key)
        compare(keys, ["home", "readiness", "capture", "replay", "calib", "ai", "editor", "diag", "settings",
                       "onboard"])
        for (const key of keys)
            verify(findChild(window.rail, "rail_" + key), key)
        const titles = []
        for (let i = 0; i < window.titleBar.viewMenu.count; ++i)
            titles.push(window.titleBar.viewMenu.itemAt(i).text || "—")
        compare(titles, ["Home", "Readiness", "Capture", "Replay", "Editor", "Diagnostics", "Adapters", "—",
                         "Calibration", "SAM 2 / Detection", "First Run"])
    }

    function test_menu_actions_reach_the_bridges() {
        const capture = Fixture.captureSession
        const replay = Fixture.replaySession
        const path = Fixture.recordedSession()
        verify(path.length > 0)
        const window = makeWindow()
        window.titleBar.captureMenu.itemAt(0).triggered()
        tryVerify(() => capture.isCapturing, 10000)
        window.titleBar.captureMenu.itemAt(0).triggered()
        tryVerify(() => !capture.isCapturing, 10000)
        window.titleBar.captureMenu.itemAt(3).triggered()
        verify(capture.usingLiveSource)
        capture.useSyntheticSource()
        window.titleBar.toolsMenu.itemAt(2).triggered()
        compare(window.currentScreen, "replay")
        window.currentScreen = "capture"
        window.titleBar.openSessionAccepted("file://" + path)
        compare(window.currentScreen, "replay")
        tryVerify(() => replay.loaded, 20000)
        compare(replay.filePath, path)
    }

    function test_centre_text_follows_the_bridges() {
        const window = makeWindow({startArguments: ["p", "capture"]})
        compare(Fixture.captureSession.captureProfile, "outdoor")
        compare(window.titleBar.centerText, "Outdoor profile")
        window.project = Fixture.siteProject
        compare(window.titleBar.centerText, "Site A — Outdoor profile")
        const path = Fixture.recordSession()
        verify(path.length > 0)
        verify(Fixture.captureSession.captureComplete)
        const name = path.substring(path.lastIndexOf("/") + 1)
        compare(window.titleBar.centerText, "Site A — Outdoor profile  ›  " + name)
        window.currentScreen = "replay"
        compare(window.titleBar.centerText, "Site A — Outdoor profile")
        Fixture.replaySession.load(path)
        tryVerify(() => Fixture.replaySession.loaded, 20000)
        compare(window.titleBar.centerText, "Site A — Outdoor profile  ›  " + name)
        window.currentScreen = "editor"
        compare(window.titleBar.centerText, "Site A — Outdoor profile")
    }

    function test_centre_text_composition_data() {
        return [
            {tag: "profile alone", path: "", profile: "outdoor", open: false, project: "",
             text: "Outdoor profile"},
            {tag: "project and windows path", path: "C:\\Sites\\s1.mcap", profile: "outdoor", open: true,
             project: "Site A", text: "Site A — Outdoor profile  ›  s1.mcap"},
            {tag: "closed project keeps its name out", path: "/r/b 2.mcap", profile: "aerial", open: false,
             project: "Site A", text: "Aerial profile  ›  b 2.mcap"},
            {tag: "empty profile", path: "", profile: "", open: false, project: "", text: " profile"}
        ]
    }
    function test_centre_text_composition(data) {
        compare(ShellTexts.centerText(data.path, data.profile, data.open, data.project), data.text)
    }

    function test_screenshots_at_the_minimum_and_a_large_size_data() {
        return [{tag: "minimum", size: [1200, 760]}, {tag: "large", size: [1920, 1080]}]
    }
    function test_screenshots_at_the_minimum_and_a_large_size(data) {
        const capture = Fixture.captureSession
        const window = makeWindow({project: Fixture.siteProject, buildCommit: "1a2b3c4+"})
        capture.startCapture()
        tryVerify(() => capture.isCapturing && capture.mappingPointCount > 0, 30000)
        window.width = data.size[0]
        window.height = data.size[1]
        tryCompare(window.screenArea, "width", data.size[0] - 66)
        tryCompare(window.screenArea, "height", data.size[1] - 32 - 38 - 24)
        mouseMove(window.contentItem, 20, 200)
        window.titleBar.viewMenu.open()
        wait(300)
        waitForRendering(window.contentItem)
        const image = grabImage(window.contentItem.parent)
        compare(image.width, data.size[0])
        image.save(Fixture.screenshotFolder + "/zavrin-window-" + data.tag + ".png")
        window.titleBar.viewMenu.close()
        capture.stopCapture()
        tryVerify(() => !capture.isCapturing, 10000)
    }

    // What the capture toolbar must say is read whole in the window, without covering another
    // control: an export refused by its name and a start refused by the source, at the smallest
    // window (a screen area of 1134x666) and at 1920x1080. The sentence is not cut, in the bar or
    // under it, and the screen below, the rail's Home entry and DEVICE HEALTH's header among it,
    // starts below the sentence.
    function test_toolbar_outcome_is_read_whole_and_covers_nothing_data() {
        const rows = []
        for (const size of [{w: 1200, h: 760}, {w: 1920, h: 1080}]) {
            rows.push({tag: "export refused at " + size.w + "x" + size.h, w: size.w, h: size.h, what: "export"})
            rows.push({tag: "start refused at " + size.w + "x" + size.h, w: size.w, h: size.h, what: "start"})
        }
        return rows
    }
    function test_toolbar_outcome_is_read_whole_and_covers_nothing(data) {
        const window = makeWindow({width: data.w, height: data.h, startArguments: ["zavrin-desktop", "capture"]})
        compare(window.screenArea.width, data.w - Theme.railWidth)
        const bar = window.captureToolbar
        let text
        if (data.what === "export") {
            bar.acceptExport(LocalFileUrls.fromLocalFile(Fixture.scratchFolder + "/cloud.csv"), 3)
            verify(bar.exportFailed)
            compare(bar.exportStatusText, "Not exported: \"cloud.csv\" does not end in an extension the plain "
                    + "exports write (.laz, .las, .e57, .ply, .pcd, .tum).")
            text = bar.exportStatus.visible ? bar.exportStatus : findChild(bar, "exportBannerText")
            compare(text.text, bar.exportStatusText)
        } else {
            Fixture.captureSession.useGnssOnlySource()
            mouseClick(bar.captureButton)
            tryVerify(() => bar.startNotice.length > 0, 3000, "the start is refused")
            text = findChild(bar, "startNoticeText")
            compare(text.text, bar.startNotice)
        }
        waitForRendering(window.contentItem)
        verify(text.visible, "the sentence is shown")
        verify(!text.truncated, "the sentence is not cut")
        verify(text.width >= text.implicitWidth || text.lineCount > 1, "the sentence is shown whole")
        const place = text.mapToItem(window.contentItem, 0, 0)
        verify(place.x >= 0 && place.x + Math.min(text.width, text.implicitWidth) <= data.w, "inside the window")
        const below = place.y + text.height
        const controls = [window.rail, window.screenArea, findChild(window.rail, "rail_home"),
                          findChild(window.screenArea, "deviceHealth")]
        for (const control of controls) {
            verify(control, "a control to keep clear")
            const top = control.mapToItem(window.contentItem, 0, 0).y
            verify(top >= below, (control.objectName || control) + " starts at " + top + ", under the sentence that ends at "
                   + below)
        }
        // The screen still fills the window down to the status bar.
        compare(window.screenArea.mapToItem(window.contentItem, 0, 0).y + window.screenArea.height,
                window.statusBar.mapToItem(window.contentItem, 0, 0).y)
    }
}
