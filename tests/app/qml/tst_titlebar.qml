import QtQuick
import QtTest
import Zavrin
import Zavrin.Controls
import Zavrin.Testing

TestCase {
    id: testCase
    name: "TitleBar"
    width: 1360
    height: 400
    when: windowShown
    // A test case is hidden unless told otherwise; the items made in it need a shown parent.
    visible: true

    // Every test starts from session bridges as fresh as at start-up.
    function init() {
        Fixture.renew()
    }

    Component { id: titleBarComponent; TitleBar { width: 1360 } }
    Component { id: tableComponent; ScreenTable {} }
    Component { id: spyComponent; SignalSpy {} }

    function makeBar(properties) {
        const bar = createTemporaryObject(titleBarComponent, testCase, Object.assign({
            startArguments: ["zavrin-desktop"],
            captureSession: Fixture.captureSession,
            replaySession: Fixture.replaySession,
            project: Fixture.closedProject,
            screens: createTemporaryObject(tableComponent, testCase)
        }, properties || {}))
        verify(bar)
        return bar
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, {target: target, signalName: signalName})
    }

    // The texts of the items an open menu shows, "—" for a rule.
    function visibleItems(menu) {
        menu.open()
        tryVerify(() => menu.opened)
        const texts = []
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            if (item.visible)
                texts.push(item.text === undefined ? "—" : (item.text.length > 0 ? item.text : "—"))
        }
        menu.close()
        tryVerify(() => !menu.visible)
        return texts
    }

    function itemNamed(menu, text) {
        for (let i = 0; i < menu.count; ++i) {
            if (menu.itemAt(i).text === text)
                return menu.itemAt(i)
        }
        return null
    }

    function test_centre_text_and_export_outcome() {
        const bar = makeBar({centerText: "Outdoor profile"})
        compare(bar.centerLabel.text, "Outdoor profile")
        compare(bar.centerLabel.color, Theme.textDim)
        bar.exportResultText = "Exported to /tmp/a.ply"
        compare(bar.centerLabel.text, "Exported to /tmp/a.ply")
        compare(bar.centerLabel.color, Theme.ok)
        bar.exportResultFailed = true
        compare(bar.centerLabel.color, Theme.warn)
        compare(bar.exportResultResetTimer.interval, 6000)
        verify(!bar.exportResultResetTimer.repeat)
        bar.exportResultResetTimer.triggered()
        compare(bar.exportResultText, "")
        verify(bar.exportResultFailed)
        compare(bar.centerLabel.text, "Outdoor profile")
        compare(bar.centerLabel.color, Theme.textDim)
    }

    function test_long_centre_text_keeps_clear_of_labels_and_buttons() {
        const bar = makeBar({centerText: "x".repeat(400)})
        const label = bar.centerLabel
        compare(label.elide, Text.ElideMiddle)
        verify(label.width < label.implicitWidth)
        const left = label.mapToItem(bar, 0, 0).x
        verify(left >= 142 + 16, "centre text starts after the menu row")
        verify(left + label.width <= bar.width - 3 * 44 - 16)
    }

    function test_on_replay_follows_the_key_exactly_data() {
        return [
            {tag: "replay", key: "replay", onReplay: true},
            {tag: "Replay", key: "Replay", onReplay: false},
            {tag: "empty", key: "", onReplay: false},
            {tag: "capture", key: "capture", onReplay: false}
        ]
    }
    function test_on_replay_follows_the_key_exactly(data) {
        compare(makeBar({currentScreen: data.key}).onReplay, data.onReplay)
    }

    function test_window_buttons_and_double_click_emit_requests() {
        const bar = makeBar()
        const minimize = spy(bar, "minimizeRequested")
        const maximize = spy(bar, "maximizeRequested")
        const close = spy(bar, "closeRequested")
        mouseClick(bar, bar.width - 3 * 44 + 22, 16)
        mouseClick(bar, bar.width - 2 * 44 + 22, 16)
        mouseClick(bar, bar.width - 44 + 22, 16)
        compare(minimize.count, 1)
        compare(maximize.count, 1)
        compare(close.count, 1)
        mouseDoubleClickSequence(bar, 60, 16)
        compare(maximize.count, 2)
        mouseDoubleClickSequence(bar, 160, 16)
        compare(maximize.count, 2, "a double-click on a menu label does not maximise")
    }

    function test_label_click_opens_its_menu_under_the_label() {
        const bar = makeBar()
        const label = findChild(bar, "menuLabel_File")
        compare(label.height, 32)
        mouseClick(label)
        tryVerify(() => bar.fileMenu.visible)
        compare(bar.fileMenu.x, 142)
        compare(bar.fileMenu.y, 32)
        mouseMove(bar, 700, 16)
        compare(label.color, Theme.bgHover, "the label stays lit while its menu is open")
        bar.fileMenu.close()
        tryVerify(() => !bar.fileMenu.visible)
        verify(!label.menuOpen)
        const tools = findChild(bar, "menuLabel_Tools")
        mouseClick(tools)
        tryVerify(() => bar.toolsMenu.visible)
        compare(bar.toolsMenu.x, 142 + tools.x)
        bar.toolsMenu.close()
    }

    function test_menus_of_this_edition() {
        const bar = makeBar()
        compare(visibleItems(bar.fileMenu), ["Open Session…", "Import ROS 2 Bag (file)…",
            "Import ROS 2 Bag (folder)…", "—", "Export Map + Trajectory…", "Export Georeferenced…", "—",
            "Reveal Session File in Explorer", "—", "Exit"])
        compare(visibleItems(bar.editMenu), ["Preferences (Sensor Adapters)…"])
        compare(visibleItems(bar.viewMenu), ["Home", "Readiness", "Capture", "Replay", "Editor",
                                             "Diagnostics",
            "Adapters", "—", "Calibration", "SAM 2 / Detection", "First Run"])
        compare(visibleItems(bar.captureMenu), ["Start Capture", "Pause Capture", "—", "Connect Livox Avia"])
        compare(visibleItems(bar.calibrationMenu), [])
        compare(visibleItems(bar.toolsMenu), ["Remap to cursor (Replay)", "Remap all (Replay)"])
        compare(visibleItems(bar.windowMenu), ["Minimize", "Maximize / Restore", "—", "Close"])
        compare(visibleItems(bar.helpMenu), ["About Obrelle Capture…"])
    }

    function allMenus(bar) {
        return [bar.fileMenu, bar.editMenu, bar.viewMenu, bar.captureMenu, bar.calibrationMenu,
                bar.toolsMenu, bar.windowMenu, bar.helpMenu]
    }

    // Garbage collection frees what nobody owns; a deferred delete lands on the next turn of the
    // event loop, so the collection is given a few turns before the menus are opened again.
    function collectGarbage() {
        gc()
        wait(0)
        gc()
        wait(0)
    }

    // The texts of the items an open menu shows to the eye: in view, with a row of their own.
    function shownItems(menu) {
        menu.open()
        tryVerify(() => menu.opened)
        const texts = []
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            if (!item || !item.visible || item.height <= 0)
                continue
            const top = item.mapToItem(menu.contentItem, 0, 0).y
            if (top >= 0 && top + item.height <= menu.contentItem.height)
                texts.push(item.text === undefined ? "—" : (item.text.length > 0 ? item.text : "—"))
        }
        menu.close()
        tryVerify(() => !menu.visible)
        return texts
    }

    function test_menus_keep_their_items_through_garbage_collection_data() {
        return [
            {tag: "this edition", flags: {}},
            {tag: "every option", flags: {buildHasGnss: true, buildHasRealSense: true, buildHasSequoia: true}}
        ]
    }
    function test_menus_keep_their_items_through_garbage_collection(data) {
        const bar = makeBar(data.flags)
        const offered = allMenus(bar).map(menu => visibleItems(menu))
        compare(offered[0].length, 10, "the File menu offers its items")
        compare(allMenus(bar).map(menu => shownItems(menu)), offered, "at the first opening")
        collectGarbage()
        compare(allMenus(bar).map(menu => shownItems(menu)), offered, "after a garbage collection")
    }

    // A press on an open menu, on an item that cannot be triggered, a rule or the menu's own
    // margin, stays with the menu: it must never reach the screen beneath, whose controls would
    // act on a click the operator aimed at the menu.
    Component {
        id: underneathComponent
        MouseArea {
            y: 32
            width: 1360
            height: 368
            acceptedButtons: Qt.LeftButton
        }
    }

    function inertPoints(menu) {
        const points = [menu.topPadding / 2, menu.height - menu.bottomPadding / 2]
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            if (item.visible && item.height > 0 && (item.text === undefined || !item.enabled))
                points.push(item.mapToItem(menu.contentItem, 0, item.height / 2).y + menu.topPadding)
        }
        return points
    }

    function test_a_click_on_an_open_menu_never_reaches_what_lies_below() {
        const underneath = createTemporaryObject(underneathComponent, testCase)
        const clicks = spy(underneath, "pressed")
        const bar = makeBar()
        // Where "Export Map + Trajectory…" stands while nothing can be exported.
        bar.fileMenu.open()
        tryVerify(() => bar.fileMenu.opened)
        const exportItem = itemNamed(bar.fileMenu, "Export Map + Trajectory…")
        verify(!exportItem.enabled)
        const exportPoint = exportItem.mapToItem(testCase, 40, exportItem.height / 2)
        bar.fileMenu.close()
        tryVerify(() => !bar.fileMenu.visible)
        collectGarbage()

        bar.fileMenu.open()
        tryVerify(() => bar.fileMenu.opened)
        mouseClick(testCase, exportPoint.x, exportPoint.y)
        compare(clicks.count, 0, "the export item's place")
        bar.fileMenu.close()
        tryVerify(() => !bar.fileMenu.visible)
        for (const [index, menu] of allMenus(bar).entries()) {
            menu.open()
            tryVerify(() => menu.opened)
            for (const y of inertPoints(menu)) {
                mouseClick(testCase, menu.x + 40, menu.y + y)
                compare(clicks.count, 0, "menu " + index + " at " + y)
                verify(menu.visible)
            }
            menu.close()
            tryVerify(() => !menu.visible)
        }
    }

    function test_build_flags_show_their_items() {
        const bar = makeBar({buildHasGnss: true, buildHasRealSense: true, buildHasSequoia: true})
        compare(visibleItems(bar.captureMenu),
                ["Start Capture", "Pause Capture", "—", "Connect Livox Avia", "Connect GNSS Receiver"])
        compare(visibleItems(bar.calibrationMenu), ["Camera extrinsic", "GNSS antenna lever arm",
            "Camera time offset", "Photometric response", "Sequoia mount"])
        compare(visibleItems(bar.toolsMenu), ["Rescan GNSS Ports", "Remap to cursor (Replay)",
                                              "Remap all (Replay)"])
    }

    function test_idle_bridges_leave_their_session_items_disabled() {
        const bar = makeBar()
        verify(!Fixture.captureSession.isCapturing && Fixture.captureSession.mappingPointCount === 0)
        verify(!Fixture.replaySession.loaded)
        for (const text of ["Export Map + Trajectory…", "Export Georeferenced…"])
            verify(!itemNamed(bar.fileMenu, text).enabled, text)
        // The capture names its next session's file before it records.
        compare(itemNamed(bar.fileMenu, "Reveal Session File in Explorer").enabled,
                Fixture.captureSession.sessionPath.length > 0)
        for (const text of ["Open Session…", "Import ROS 2 Bag (file)…", "Import ROS 2 Bag (folder)…", "Exit"])
            verify(itemNamed(bar.fileMenu, text).enabled, text)
        verify(itemNamed(bar.captureMenu, "Start Capture").enabled)
        verify(!itemNamed(bar.captureMenu, "Pause Capture").enabled)
        verify(!itemNamed(bar.toolsMenu, "Remap all (Replay)").enabled)
        verify(!itemNamed(bar.toolsMenu, "Remap to cursor (Replay)").enabled)
        verify(!itemNamed(bar.viewMenu, "Home").enabled, "a screen this build lacks")
        verify(itemNamed(bar.viewMenu, "First Run").enabled)
    }

    function test_view_and_edit_items_request_their_screens() {
        const bar = makeBar()
        const requested = spy(bar, "screenRequested")
        const expected = [["Home", "home"], ["Readiness", "readiness"], ["Capture", "capture"],
                          ["Replay", "replay"], ["Editor", "editor"], ["Diagnostics", "diag"],
                          ["Adapters", "settings"], ["Calibration", "calib"], ["SAM 2 / Detection", "ai"],
                          ["First Run", "onboard"]]
        for (const [text, key] of expected)
            itemNamed(bar.viewMenu, text).triggered()
        itemNamed(bar.editMenu, "Preferences (Sensor Adapters)…").triggered()
        compare(requested.count, expected.length + 1)
        for (let i = 0; i < expected.length; ++i)
            compare(requested.signalArguments[i][0], expected[i][1])
        compare(requested.signalArguments[expected.length][0], "settings")
    }

    function test_calibration_items_name_their_flows() {
        const bar = makeBar({buildHasGnss: true, buildHasRealSense: true, buildHasSequoia: true})
        const requested = spy(bar, "calibrationRequested")
        for (let i = 0; i < 5; ++i)
            bar.calibrationMenu.itemAt(i).triggered()
        const flows = []
        for (let i = 0; i < requested.count; ++i)
            flows.push(requested.signalArguments[i][0])
        compare(flows, [0, 1, 2, 3, 4])
    }

    function test_capture_items_follow_and_call_the_capture_bridge() {
        const capture = Fixture.captureSession
        const bar = makeBar({buildHasGnss: true})
        const first = bar.captureMenu.itemAt(0)
        const second = bar.captureMenu.itemAt(1)
        compare(first.text, "Start Capture")
        compare(second.text, "Pause Capture")
        verify(!second.enabled)
        first.triggered()
        tryVerify(() => capture.isCapturing, 10000)
        compare(first.text, "Stop Capture")
        verify(second.enabled)
        second.triggered()
        tryVerify(() => capture.isPaused, 10000)
        compare(second.text, "Resume Capture")
        second.triggered()
        tryVerify(() => !capture.isPaused, 10000)
        compare(second.text, "Pause Capture")
        first.triggered()
        tryVerify(() => !capture.isCapturing, 10000)
        compare(first.text, "Start Capture")

        const live = bar.captureMenu.itemAt(3)
        compare(live.text, "Connect Livox Avia")
        live.triggered()
        verify(capture.usingLiveSource)
        compare(live.text, "Reconnect Livox Avia")
        live.triggered()
        verify(capture.usingLiveSource, "a reconnect keeps the live source")
        capture.useSyntheticSource()

        const gnss = bar.captureMenu.itemAt(4)
        const rescan = itemNamed(bar.toolsMenu, "Rescan GNSS Ports")
        compare(gnss.text, "Connect GNSS Receiver")
        verify(!rescan.enabled)
        gnss.triggered()
        verify(capture.gnssEnabled)
        compare(gnss.text, "Disconnect GNSS Receiver")
        verify(rescan.enabled)
        gnss.triggered()
        verify(!capture.gnssEnabled)
        compare(gnss.text, "Connect GNSS Receiver")
    }

    function test_file_menu_follows_the_recorded_and_replayed_sessions() {
        const capture = Fixture.captureSession
        const replay = Fixture.replaySession
        const bar = makeBar()
        const exportItem = itemNamed(bar.fileMenu, "Export Map + Trajectory…")
        const reveal = itemNamed(bar.fileMenu, "Reveal Session File in Explorer")
        const open = itemNamed(bar.fileMenu, "Open Session…")
        const importFolder = itemNamed(bar.fileMenu, "Import ROS 2 Bag (folder)…")
        const path = Fixture.recordSession()
        verify(path.length > 0, "the synthetic source recorded a session with a map")
        verify(capture.mappingPointCount > 0)
        verify(exportItem.enabled, "the capture's map can be exported")
        verify(reveal.enabled)
        verify(!itemNamed(bar.fileMenu, "Export Georeferenced…").enabled, "no GNSS, no georeference")

        bar.currentScreen = "replay"
        verify(!exportItem.enabled, "the replay has no map yet")
        verify(!reveal.enabled, "the replay has no file")
        replay.load(path)
        tryVerify(() => replay.loaded, 20000)
        verify(reveal.enabled)
        replay.remapAll()
        verify(replay.remapActive)
        verify(!open.enabled && !importFolder.enabled, "nothing opens while the recording is remapped")
        verify(!itemNamed(bar.toolsMenu, "Remap all (Replay)").enabled)
        tryVerify(() => !replay.remapActive, 60000)
        verify(replay.mappingPointCount > 0)
        verify(exportItem.enabled && open.enabled && importFolder.enabled)
    }

    function test_export_pre_fill_keeps_the_session_folder() {
        const capture = Fixture.captureSession
        const bar = makeBar()
        const path = Fixture.recordSession()
        verify(path.length > 0)
        const folder = path.substring(0, path.lastIndexOf("/"))
        compare(capture.toLocalPath(bar.exportMapTrajectoryFile()),
                folder + "/" + capture.suggestedExportBaseName + ".ply")
        compare(capture.toLocalPath(bar.revealFolderUrl()), folder)
        compare(capture.toLocalPath(bar.exportGeoreferencedFile()), capture.suggestedExportPath("enu.ply"))
        bar.currentScreen = "replay"
        Fixture.replaySession.load(path)
        tryVerify(() => Fixture.replaySession.loaded, 20000)
        compare(Fixture.replaySession.toLocalPath(bar.exportMapTrajectoryFile()),
                folder + "/" + Fixture.replaySession.suggestedExportBaseName + ".ply")
        compare(Fixture.replaySession.toLocalPath(bar.revealFolderUrl()), folder)
    }

    function test_map_or_trajectory_by_the_chosen_name_data() {
        return [
            {tag: "TUM in capitals", file: "run.TUM", header: "#"},
            {tag: "tum before ply", file: "run.tum.ply", header: "ply"},
            {tag: "ply", file: "run.ply", header: "ply"}
        ]
    }
    function test_map_or_trajectory_by_the_chosen_name(data) {
        verify(Fixture.recordSession().length > 0)
        const bar = makeBar()
        const target = Fixture.scratchFolder + "/" + data.tag.replace(/ /g, "-") + "-" + data.file
        bar.exportMapTrajectoryAccepted("file://" + target)
        compare(bar.exportResultText, "Exported to " + target)
        verify(!bar.exportResultFailed)
        verify(bar.exportResultResetTimer.running)
        const text = Fixture.readFileStart(target, 16)
        verify(data.header === "ply" ? text.startsWith("ply") : !text.startsWith("ply"), text)
    }

    function test_export_failures_name_the_reason() {
        const bar = makeBar()
        // An idle capture has no map: the refusal is the capture's newest event, whole.
        bar.exportMapTrajectoryAccepted("file://" + Fixture.scratchFolder + "/none.ply")
        verify(bar.exportResultFailed)
        const events = Fixture.captureSession.recentEvents
        compare(bar.exportResultText, events.length > 0 ? events[0] : "Export failed")
        verify(bar.exportResultResetTimer.running)
        // On the replay screen the replay bridge's own reason, or the plain words without one.
        bar.currentScreen = "replay"
        bar.exportMapTrajectoryAccepted("file://" + Fixture.scratchFolder + "/none.ply")
        verify(bar.exportResultFailed)
        const reason = Fixture.replaySession.lastExportError
        compare(bar.exportResultText, reason.length > 0 ? reason : "Export failed")
    }

    function test_export_outcome_texts_data() {
        return [
            {tag: "written", written: "/e/m.ply", reason: "x", text: "Exported to /e/m.ply", failed: false},
            {tag: "written from part of a session", written: "/e/m.ply", reason: "", inPart: true,
             text: "Exported in part to /e/m.ply", failed: true},
            {tag: "failed with a reason", written: "", reason: "Export unavailable while remapping",
             text: "Export unavailable while remapping", failed: true},
            {tag: "failed without one", written: "", reason: "", text: "Export failed", failed: true}
        ]
    }
    function test_export_outcome_texts(data) {
        const bar = makeBar()
        bar.showExportResult(data.written, data.reason, data.inPart ?? false)
        compare(bar.exportResultText, data.text)
        compare(bar.exportResultFailed, data.failed)
    }

    function test_georeferenced_export_needs_a_georeference() {
        verify(Fixture.recordSession().length > 0)
        const bar = makeBar({project: Fixture.siteProject})
        bar.exportGeoreferencedAccepted("file://" + Fixture.scratchFolder + "/g.laz")
        verify(bar.exportResultFailed, "a capture without GNSS has no georeference")
        verify(bar.exportResultText.length > 0)
    }

    function test_open_import_and_remap_switch_to_replay_first() {
        const replay = Fixture.replaySession
        const path = Fixture.recordedSession()
        verify(path.length > 0)
        const bar = makeBar()
        let order = []
        bar.screenRequested.connect(screen => order.push(screen + (replay.filePath.length > 0 ? " after" : " before")))
        bar.openSessionAccepted("file://" + path)
        tryVerify(() => replay.loaded, 20000)
        compare(replay.filePath, path)
        bar.importBagAccepted("file://" + Fixture.scratchFolder + "/no-such-bag")
        itemNamed(bar.toolsMenu, "Remap all (Replay)").triggered()
        compare(order, ["replay before", "replay after", "replay after"])
    }

    function test_start_argument_opens_one_menu_data() {
        return [
            {tag: "none", args: ["p"], open: ""},
            {tag: "file", args: ["p", "menu:file"], open: "fileMenu"},
            {tag: "about", args: ["p", "menu:about"], open: "aboutPopup"},
            {tag: "capital", args: ["p", "menu:File"], open: ""},
            {tag: "empty word", args: ["p", "menu:"], open: ""},
            {tag: "first counts", args: ["p", "capture", "menu:tools", "menu:help"], open: "toolsMenu"},
            {tag: "unknown first", args: ["p", "menu:foo", "menu:help"], open: ""}
        ]
    }
    function test_start_argument_opens_one_menu(data) {
        const bar = makeBar({startArguments: data.args})
        const names = ["fileMenu", "editMenu", "viewMenu", "captureMenu", "calibrationMenu", "toolsMenu",
                       "windowMenu", "helpMenu", "aboutPopup"]
        wait(50)
        for (const name of names)
            compare(bar[name].visible, name === data.open, name)
        for (const name of names)
            bar[name].close()
    }

    function test_about_box_opens_from_help_and_closes_on_escape() {
        const bar = makeBar()
        bar.helpMenu.itemAt(0).triggered()
        tryVerify(() => bar.aboutPopup.opened)
        compare(bar.aboutPopup.width, 340)
        const texts = []
        for (let i = 0; i < bar.aboutPopup.contentItem.children.length; ++i)
            texts.push(bar.aboutPopup.contentItem.children[i].text)
        verify(texts.indexOf("Version 0.2.2") >= 0)
        verify(texts.indexOf("CAPTURE  ·  MAP  ·  DELIVER") >= 0)
        verify(bar.aboutPopup.modal)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !bar.aboutPopup.visible)
    }

    function test_window_menu_items() {
        const bar = makeBar()
        const minimize = spy(bar, "minimizeRequested")
        const maximize = spy(bar, "maximizeRequested")
        const close = spy(bar, "closeRequested")
        bar.windowMenu.itemAt(0).triggered()
        bar.windowMenu.itemAt(1).triggered()
        bar.windowMenu.itemAt(3).triggered()
        itemNamed(bar.fileMenu, "Exit").triggered()
        compare([minimize.count, maximize.count, close.count], [1, 1, 2])
    }
}
