import QtQuick
import QtTest
import Zavrin
import Zavrin.Controls

TestCase {
    id: testCase
    name: "MainWindow"
    when: windowShown
    // A test case is hidden unless told otherwise; the items made in it need a shown parent.
    visible: true

    Component { id: mainComponent; Main {} }
    Component { id: captureDouble; CaptureSessionDouble {} }
    Component { id: replayDouble; ReplaySessionDouble {} }
    Component { id: jobsDouble; AutoJobsDouble {} }

    function makeWindow(properties) {
        const window = createTemporaryObject(mainComponent, null, Object.assign({
            project: closedProject, appSettings: testSettings, appLog: testLog, sequoia: testSequoia,
            startArguments: ["zavrin-desktop"]
        }, properties || {}))
        verify(window)
        waitForRendering(window.contentItem)
        return window
    }

    function test_first_screen_from_the_command_line_data() {
        return [
            {tag: "no argument", args: ["p"], key: "capture"},
            {tag: "screen key", args: ["p", "readiness"], key: "readiness"},
            {tag: "other case kept", args: ["p", "Readiness"], key: "Readiness"},
            {tag: "session file in capitals", args: ["p", "C:\\Scans\\RUN.MCAP"], key: "replay"},
            {tag: "session path", args: ["p", "/data/run.mcap", "process"], key: "replay"},
            {tag: "word only", args: ["p", "live"], key: "live"}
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
        for (let i = 0; i < window.screenArea.children.length; ++i)
            verify(!window.screenArea.children[i].visible)
        verify(!window.captureToolbar.visible)
        compare(window.statusBar.mode, "capture")
        mouseClick(findChild(window.rail, "rail_onboard"))
        compare(window.currentScreen, "onboard")
        verify(findChild(window.screenArea, "screen_onboard").visible)
        mouseClick(findChild(window.rail, "rail_capture"))
        compare(window.currentScreen, "capture")
        verify(window.captureToolbar.visible)
        compare(window.screenArea.height, 766)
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
        verify(findChild(window.screenArea, "screen_ai").visible)
        verify(!findChild(window.screenArea, "screen_onboard").visible)
        compare(window.titleBar.currentScreen, "ai")
        compare(window.rail.currentScreen, "ai")
        window.titleBar.viewMenu.itemAt(10).triggered()
        compare(window.currentScreen, "onboard")
        mouseClick(findChild(window.rail, "rail_replay"))
        compare(window.statusBar.mode, "replay")
        verify(window.titleBar.onReplay)
        mouseClick(findChild(window.rail, "rail_editor"))
        compare(window.statusBar.mode, "capture")
    }

    function test_menu_actions_reach_the_bridges() {
        const capture = createTemporaryObject(captureDouble, testCase)
        const replay = createTemporaryObject(replayDouble, testCase, {loaded: true})
        const window = makeWindow({captureSession: capture, replaySession: replay})
        window.titleBar.captureMenu.itemAt(0).triggered()
        window.titleBar.captureMenu.itemAt(3).triggered()
        compare(capture.calls, ["startCapture", "useLiveAviaSource"])
        window.titleBar.toolsMenu.itemAt(2).triggered()
        compare(window.currentScreen, "replay")
        compare(replay.calls, ["remapAll"])
        window.titleBar.openSessionAccepted("file:///s/other.mcap")
        compare(replay.calls, ["remapAll", "load /s/other.mcap"])
    }

    function test_centre_text_composition_data() {
        return [
            {tag: "profile alone", screen: "capture", project: false, profile: "outdoor", capturing: false,
             capturePath: "C:\\s\\s1.mcap", replayPath: "", text: "Outdoor profile"},
            {tag: "project and capture file", screen: "capture", project: true, profile: "outdoor",
             capturing: true, capturePath: "C:\\Sites\\s1.mcap", replayPath: "/r/r.mcap",
             text: "Site A — Outdoor profile  ›  s1.mcap"},
            {tag: "replay without file", screen: "replay", project: false, profile: "forest", capturing: true,
             capturePath: "/c/s1.mcap", replayPath: "", text: "Forest profile"},
            {tag: "replay file", screen: "replay", project: false, profile: "aerial", capturing: false,
             capturePath: "", replayPath: "/r/b 2.mcap", text: "Aerial profile  ›  b 2.mcap"},
            {tag: "empty profile", screen: "ai", project: false, profile: "", capturing: false,
             capturePath: "", replayPath: "", text: " profile"}
        ]
    }
    function test_centre_text_composition(data) {
        const capture = createTemporaryObject(captureDouble, testCase, {captureProfile: data.profile,
            isCapturing: data.capturing, sessionPath: data.capturePath})
        const replay = createTemporaryObject(replayDouble, testCase, {filePath: data.replayPath})
        const window = makeWindow({captureSession: capture, replaySession: replay,
                                   project: data.project ? siteProject : closedProject,
                                   startArguments: ["p", data.screen]})
        compare(window.titleBar.centerText, data.text)
    }

    function test_start_words_call_the_capture_bridge() {
        const capture = createTemporaryObject(captureDouble, testCase)
        makeWindow({captureSession: capture, startArguments: ["p", "capture", "camera", "gnss", "live",
                                                              "Live"]})
        compare(capture.calls, ["useLiveAviaSource", "connectGnss", "setCameraEnabled true"])
    }

    function test_timed_capture_runs_source_start_stop_and_exports() {
        const capture = createTemporaryObject(captureDouble, testCase, {exportResult: "/x/out"})
        makeWindow({captureSession: capture, startArguments: ["p", "autocapture"],
                    autocaptureSource: "synthetic",
                    autocaptureStartMs: 600, autocaptureSeconds: 1})
        tryCompare(capture, "calls", ["useSyntheticSource", "startCapture", "stopCapture", "exportMap",
                                      "exportTrajectory"], 5000)
    }

    function test_screenshots_at_the_minimum_and_a_large_size_data() {
        return [{tag: "minimum", size: [1200, 760]}, {tag: "large", size: [1920, 1080]}]
    }
    function test_screenshots_at_the_minimum_and_a_large_size(data) {
        const capture = createTemporaryObject(captureDouble, testCase, {
            isCapturing: true, statusText: "Capturing",
            sessionPath: "/data/Site A/sessions/zavrin-session-1.mcap",
            captureStorageText: "412.3 GB free, about 9.5 h of recording left", tracking: true,
            mappingLagSeconds: 0.4})
        const jobs = createTemporaryObject(jobsDouble, testCase, {
            running: true, scanName: "zavrin-session-0", progress: 0.62, queueLength: 1,
            statusText: "Processing: mapping the whole recording…",
            siteCloudStatus: "Site cloud: 1843022 points to /data/Site A/exports/site-cloud.laz"})
        const window = makeWindow({captureSession: capture, project: siteProject, buildCommit: "1a2b3c4+",
                                   autoJobs: jobs})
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
        image.save(screenshotFolder + "/zavrin-window-" + data.tag + ".png")
        window.titleBar.viewMenu.close()
    }
}
