import QtQuick
import QtTest
import Zavrin
import Zavrin.Controls

TestCase {
    id: testCase
    name: "TitleBar"
    width: 1360
    height: 400
    when: windowShown
    // A test case is hidden unless told otherwise; the items made in it need a shown parent.
    visible: true

    Component { id: titleBarComponent; TitleBar { width: 1360 } }
    Component { id: captureDouble; CaptureSessionDouble {} }
    Component { id: replayDouble; ReplaySessionDouble {} }
    Component { id: spyComponent; SignalSpy {} }

    function makeBar(properties) {
        const bar = createTemporaryObject(titleBarComponent, testCase, Object.assign({
            startArguments: ["zavrin-desktop"],
            project: closedProject,
            availableScreens: ["ai", "onboard"]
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

    function test_build_flags_show_their_items() {
        const bar = makeBar({buildHasGnss: true, buildHasRealSense: true, buildHasSequoia: true})
        compare(visibleItems(bar.captureMenu),
                ["Start Capture", "Pause Capture", "—", "Connect Livox Avia", "Connect GNSS Receiver"])
        compare(visibleItems(bar.calibrationMenu), ["Camera extrinsic", "GNSS antenna lever arm",
            "Camera time offset", "Photometric response", "Sequoia mount"])
        compare(visibleItems(bar.toolsMenu), ["Rescan GNSS Ports", "Remap to cursor (Replay)",
                                              "Remap all (Replay)"])
    }

    function test_without_session_bridges_their_items_are_disabled() {
        const bar = makeBar()
        const bridgeItems = ["Open Session…", "Import ROS 2 Bag (file)…", "Import ROS 2 Bag (folder)…",
                             "Export Map + Trajectory…", "Export Georeferenced…",
                             "Reveal Session File in Explorer"]
        for (const text of bridgeItems)
            verify(!itemNamed(bar.fileMenu, text).enabled, text)
        verify(itemNamed(bar.fileMenu, "Exit").enabled)
        verify(!itemNamed(bar.captureMenu, "Start Capture").enabled)
        verify(!itemNamed(bar.toolsMenu, "Remap all (Replay)").enabled)
        verify(!itemNamed(bar.viewMenu, "Home").enabled, "a screen this build lacks")
        verify(itemNamed(bar.viewMenu, "First Run").enabled)
    }

    function test_view_and_edit_items_request_their_screens() {
        const bar = makeBar({availableScreens: ["home", "readiness", "capture", "replay", "editor", "diag",
                                                "settings", "calib", "ai", "onboard"]})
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

    function test_capture_items_follow_and_call_the_capture_bridge() {
        const capture = createTemporaryObject(captureDouble, testCase)
        const bar = makeBar({captureSession: capture, buildHasGnss: true})
        const first = bar.captureMenu.itemAt(0)
        const second = bar.captureMenu.itemAt(1)
        compare(first.text, "Start Capture")
        compare(second.text, "Pause Capture")
        verify(!second.enabled)
        first.triggered()
        capture.isCapturing = true
        compare(first.text, "Stop Capture")
        verify(second.enabled)
        second.triggered()
        capture.isPaused = true
        compare(second.text, "Resume Capture")
        second.triggered()
        first.triggered()
        bar.captureMenu.itemAt(3).triggered()
        capture.usingLiveSource = true
        compare(bar.captureMenu.itemAt(3).text, "Reconnect Livox Avia")
        bar.captureMenu.itemAt(3).triggered()
        bar.captureMenu.itemAt(4).triggered()
        capture.gnssEnabled = true
        compare(bar.captureMenu.itemAt(4).text, "Disconnect GNSS Receiver")
        bar.captureMenu.itemAt(4).triggered()
        bar.toolsMenu.itemAt(0).triggered()
        compare(capture.calls, ["startCapture", "pauseCapture", "resumeCapture", "stopCapture",
                                "useLiveAviaSource", "reconnectLiveSource", "connectGnss", "disconnectGnss",
                                "refreshGnssPorts"])
    }

    function test_file_menu_enabling_data() {
        return [
            {tag: "capture map", screen: "capture", capturePoints: 5, replayPoints: 0, remap: false,
             georef: false, capturePath: "/s/a.mcap", replayPath: "", exportOn: true, geoOn: false,
             revealOn: true, openOn: true},
            {tag: "capture no map", screen: "capture", capturePoints: 0, replayPoints: 9, remap: true,
             georef: true, capturePath: "", replayPath: "/r/b.mcap", exportOn: false, geoOn: true,
             revealOn: false, openOn: false},
            {tag: "replay map", screen: "replay", capturePoints: 0, replayPoints: 9, remap: false,
             georef: true, capturePath: "/s/a.mcap", replayPath: "/r/b.mcap", exportOn: true, geoOn: false,
             revealOn: true, openOn: true},
            {tag: "replay remapping", screen: "replay", capturePoints: 5, replayPoints: 9, remap: true,
             georef: true, capturePath: "/s/a.mcap", replayPath: "", exportOn: false, geoOn: false,
             revealOn: false, openOn: false}
        ]
    }
    function test_file_menu_enabling(data) {
        const capture = createTemporaryObject(captureDouble, testCase, {
            mappingPointCount: data.capturePoints, gnssGeoreferenced: data.georef,
            sessionPath: data.capturePath})
        const replay = createTemporaryObject(replayDouble, testCase, {
            mappingPointCount: data.replayPoints, remapActive: data.remap, filePath: data.replayPath})
        const bar = makeBar({captureSession: capture, replaySession: replay, currentScreen: data.screen})
        compare(itemNamed(bar.fileMenu, "Export Map + Trajectory…").enabled, data.exportOn)
        compare(itemNamed(bar.fileMenu, "Export Georeferenced…").enabled, data.geoOn)
        compare(itemNamed(bar.fileMenu, "Reveal Session File in Explorer").enabled, data.revealOn)
        compare(itemNamed(bar.fileMenu, "Open Session…").enabled, data.openOn)
        compare(itemNamed(bar.fileMenu, "Import ROS 2 Bag (folder)…").enabled, data.openOn)
    }

    function test_export_pre_fill_keeps_the_session_folder_as_the_platform_names_it() {
        const capture = createTemporaryObject(captureDouble, testCase, {
            sessionPath: "/data/site a/odd\\name/zavrin-session-1.mcap"})
        const replay = createTemporaryObject(replayDouble, testCase, {filePath: "/r/ünï/b.mcap",
                                                                       suggestedExportBaseName: "b"})
        const bar = makeBar({captureSession: capture, replaySession: replay})
        const file = bar.exportMapTrajectoryFile()
        compare(capture.toLocalPath(file), "/data/site a/odd\\name/zavrin-20261217-101500.ply")
        verify(String(file).startsWith("file:///data/site"))
        bar.currentScreen = "replay"
        compare(replay.toLocalPath(bar.exportMapTrajectoryFile()), "/r/ünï/b.ply")
        compare(replay.toLocalPath(bar.revealFolderUrl()), "/r/ünï")
        bar.currentScreen = "capture"
        compare(capture.toLocalPath(bar.revealFolderUrl()), "/data/site a/odd\\name")
        compare(capture.toLocalPath(bar.exportGeoreferencedFile()),
                "/data/site a/odd\\name/zavrin-20261217-101500.enu.ply")
        capture.sessionPath = ""
        compare(String(bar.exportMapTrajectoryFile()), "file:zavrin-20261217-101500.ply")
    }

    function test_map_or_trajectory_by_the_chosen_name_data() {
        return [
            {tag: "TUM in capitals", file: "file:///e/run.TUM", call: "exportTrajectory"},
            {tag: "tum before ply", file: "file:///e/run.tum.ply", call: "exportMap"},
            {tag: "laz", file: "file:///e/run.laz", call: "exportMap"}
        ]
    }
    function test_map_or_trajectory_by_the_chosen_name(data) {
        const capture = createTemporaryObject(captureDouble, testCase, {exportResult: "/e/out"})
        const bar = makeBar({captureSession: capture})
        bar.exportMapTrajectoryAccepted(data.file)
        compare(capture.calls, [data.call])
        compare(capture.exportPathSeen, data.file.substring(7))
    }

    function test_export_outcomes_data() {
        return [
            {tag: "capture success", screen: "capture", result: "/e/m.ply", events: [], lastError: "",
             text: "Exported to /e/m.ply", failed: false},
            {tag: "capture failure shows the newest event whole", screen: "capture", result: "",
             events: ["[10:15:02] Export failed: could not write /ro/m.ply",
                      "[10:14:00] older"], lastError: "",
             text: "[10:15:02] Export failed: could not write /ro/m.ply", failed: true},
            {tag: "capture failure without events", screen: "capture", result: "", events: [], lastError: "x",
             text: "Export failed", failed: true},
            {tag: "replay failure shows the bridge's reason", screen: "replay", result: "", events: ["[1] e"],
             lastError: "Export unavailable while remapping", text: "Export unavailable while remapping",
             failed: true},
            {tag: "replay failure without reason", screen: "replay", result: "", events: ["[1] e"],
             lastError: "", text: "Export failed", failed: true}
        ]
    }
    function test_export_outcomes(data) {
        const capture = createTemporaryObject(captureDouble, testCase, {exportResult: data.result,
                                                                         recentEvents: data.events})
        const replay = createTemporaryObject(replayDouble, testCase, {exportResult: data.result,
                                                                       lastExportError: data.lastError})
        const bar = makeBar({captureSession: capture, replaySession: replay, currentScreen: data.screen})
        bar.exportMapTrajectoryAccepted("file:///e/m.ply")
        compare(bar.exportResultText, data.text)
        compare(bar.exportResultFailed, data.failed)
        verify(bar.exportResultResetTimer.running)
        compare((data.screen === "replay" ? replay : capture).calls, ["exportMap"])
    }

    function test_georeferenced_export_uses_the_project_system() {
        const capture = createTemporaryObject(captureDouble, testCase, {exportResult: "/e/g.laz"})
        const bar = makeBar({captureSession: capture, project: siteProject, currentScreen: "replay"})
        bar.exportGeoreferencedAccepted("file:///e/g.laz")
        bar.exportGeoreferencedAccepted("file:///e/g.CSV")
        compare(capture.calls, ["exportGeoreferencedMap", "exportGeoreferencedTrajectory"])
        compare(capture.crsSeen, siteProject.crs)
        compare(bar.exportResultText, "Exported to /e/g.laz")
    }

    function test_open_import_and_remap_switch_to_replay_first() {
        const replay = createTemporaryObject(replayDouble, testCase, {loaded: true})
        const bar = makeBar({replaySession: replay})
        const requested = spy(bar, "screenRequested")
        let order = []
        bar.screenRequested.connect(screen => order.push("screen " + screen + " after "
                                                         + replay.calls.length))
        bar.openSessionAccepted("file:///s/one.mcap")
        bar.importBagAccepted("file:///bags/run")
        itemNamed(bar.toolsMenu, "Remap to cursor (Replay)").triggered()
        itemNamed(bar.toolsMenu, "Remap all (Replay)").triggered()
        compare(replay.calls, ["load /s/one.mcap", "importRos2Bag /bags/run", "remapToCurrentPosition",
                               "remapAll"])
        compare(order, ["screen replay after 0", "screen replay after 1", "screen replay after 2",
                        "screen replay after 3"])
        compare(requested.count, 4)
        replay.remapActive = true
        verify(!itemNamed(bar.toolsMenu, "Remap all (Replay)").enabled)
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
