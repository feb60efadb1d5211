import QtQuick
import QtTest
import Zavrin.Bridges
import Zavrin.Controls
import Zavrin.Screens.Replay
import Zavrin.Testing
import "../../../apps/zavrin-desktop/qml/screens/replay/ReplayTexts.js" as ReplayTexts

TestCase {
    id: testCase
    name: "ReplayScreen"
    when: windowShown
    visible: true
    width: 1920
    height: 1080

    function init() {
        Fixture.renew()
    }

    Component {
        id: screenComponent
        ReplayScreen {}
    }

    function makeScreen(width, height, project) {
        const screen = createTemporaryObject(screenComponent, testCase, {
            width: width || 1134, height: height || 666,
            replaySession: Fixture.replaySession, captureSession: Fixture.captureSession,
            project: project || Fixture.closedProject
        })
        verify(screen)
        return screen
    }

    function find(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function loadRecorded(screen) {
        const path = Fixture.recordedSession()
        verify(path.length > 0, "the synthetic capture recorded nothing")
        Fixture.replaySession.load(path)
        tryVerify(() => Fixture.replaySession.loaded, 30000)
        return path
    }

    // Plays until the replay has a map to export.
    function playUntilMapped(screen) {
        Fixture.replaySession.playbackSpeed = 10
        Fixture.replaySession.play()
        tryVerify(() => screen.mapped, 60000)
        Fixture.replaySession.pause()
    }

    function test_clock_data() {
        return [
            {tag: "zero", s: 0, text: "00:00"}, {tag: "half up", s: 0.5, text: "00:01"},
            {tag: "below half", s: 59.4, text: "00:59"}, {tag: "minute", s: 59.5, text: "01:00"},
            {tag: "minutes", s: 754, text: "12:34"}, {tag: "last of hour", s: 3599.4, text: "59:59"},
            {tag: "hour by rounding", s: 3599.5, text: "01:00:00"}, {tag: "hours", s: 3725, text: "01:02:05"},
            {tag: "a day", s: 86400, text: "24:00:00"}, {tag: "100 hours", s: 360000, text: "100:00:00"},
            {tag: "negative", s: -3, text: "00:00"}, {tag: "two hours five", s: 7205, text: "02:00:05"}
        ]
    }
    function test_clock(data) {
        compare(ReplayTexts.clock(data.s), data.text)
    }

    function test_session_chip_data() {
        return [
            {tag: "paused", speed: 1.0, playing: false, text: "replay · 1× · paused"},
            {tag: "quarter", speed: 0.25, playing: true, text: "replay · 0.25× · playing"},
            {tag: "ten", speed: 10.0, playing: true, text: "replay · 10× · playing"},
            {tag: "lowest", speed: 0.1, playing: false, text: "replay · 0.1× · paused"}
        ]
    }
    function test_session_chip(data) {
        compare(ReplayTexts.sessionChip(data.speed, data.playing), data.text)
    }

    function test_export_call_data() {
        return [
            {tag: "plain TUM in capitals", geo: false, filter: 0, path: "/x/RUN.TUM", call: "trajectory"},
            {tag: "georef, local LAZ filter", geo: true, filter: 5, path: "/x/a.laz", call: "map"},
            {tag: "georef csv", geo: true, filter: 0, path: "/x/a.csv", call: "georeferencedTrajectory"},
            {tag: "georef pcd", geo: true, filter: 0, path: "/x/a.pcd", call: "georeferencedMap"},
            {tag: "plain csv", geo: false, filter: 4, path: "/x/a.csv", call: "map"},
            {tag: "geo filter index while not georeferenced", geo: false, filter: 0, path: "/x/a.laz", call: "map"},
            {tag: "ubx typed", geo: false, filter: 0, path: "/x/a.UBX", call: "gnssRaw"},
            {tag: "obs typed", geo: false, filter: 2, path: "/x/a.obs", call: "gnssRinex"},
            {tag: "georef obs stays georeferenced", geo: true, filter: 4, path: "/x/a.obs", call: "georeferencedMap"}
        ]
    }
    function test_export_call(data) {
        compare(ReplayTexts.exportCall(data.geo, data.filter, 5, data.path), data.call)
    }

    function test_processing_line_data() {
        return [
            {tag: "remap wins", active: true, recovery: false, remap: "Submitting 5 / 9 packets",
             process: "Processed: map.laz", forest: "f", text: "Submitting 5 / 9 packets", good: false},
            {tag: "recovery shows remap failure", active: false, recovery: true, remap: "Remap failed: x",
             process: "Processed: map.laz", forest: "", text: "Remap failed: x", good: false},
            {tag: "processed is good", active: false, recovery: false, remap: "Remap complete: 9 packets mapped",
             process: "Processed: map-local.laz", forest: "f", text: "Processed: map-local.laz", good: true},
            {tag: "problems are not good", active: false, recovery: false, remap: "",
             process: "Processed with problems -- not written: qa-report.html", forest: "",
             text: "Processed with problems -- not written: qa-report.html", good: false},
            {tag: "forest last", active: false, recovery: false, remap: "Remap complete: 9 packets mapped",
             process: "", forest: "Analyzing forest (ground, DTM, stems)…",
             text: "Analyzing forest (ground, DTM, stems)…", good: false},
            {tag: "nothing", active: false, recovery: false, remap: "x", process: "", forest: "", text: "",
             good: false}
        ]
    }
    function test_processing_line(data) {
        compare(ReplayTexts.processingLine(data.active, data.recovery, data.remap, data.process, data.forest),
                data.text)
        compare(ReplayTexts.processingLineIsGood(data.active, data.recovery, data.process), data.good)
    }

    function test_mapping_state_data() {
        return [
            {tag: "failed unloaded", failed: true, loaded: false, tracking: false, weak: false, word: "FAILED",
             role: "error"},
            {tag: "failed tracking", failed: true, loaded: true, tracking: true, weak: false, word: "FAILED",
             role: "error"},
            {tag: "nothing loaded", failed: false, loaded: false, tracking: false, weak: false, word: "—",
             role: "warn"},
            {tag: "degraded", failed: false, loaded: true, tracking: true, weak: true, word: "DEGRADED",
             role: "warn"},
            {tag: "tracking", failed: false, loaded: true, tracking: true, weak: false, word: "TRACKING",
             role: "ok"},
            {tag: "not tracking", failed: false, loaded: true, tracking: false, weak: false,
             word: "NOT TRACKING", role: "warn"}
        ]
    }
    function test_mapping_state(data) {
        compare(ReplayTexts.mappingState(data.failed, data.loaded, data.tracking, data.weak), data.word)
        compare(ReplayTexts.mappingStateRole(data.failed, data.tracking, data.weak), data.role)
    }

    function test_seek_index_data() {
        return [
            {tag: "quarter of three seeks 1", x: 100, w: 400, n: 3, index: 1},
            {tag: "just left of quarter", x: 99.9, w: 400, n: 3, index: 0},
            {tag: "left of track", x: -50, w: 400, n: 3, index: 0},
            {tag: "right of track", x: 900, w: 400, n: 3, index: 2},
            {tag: "right edge", x: 400, w: 400, n: 1000, index: 999}
        ]
    }
    function test_seek_index(data) {
        compare(ReplayTexts.seekIndex(data.x, data.w, data.n), data.index)
    }

    function test_playhead_x_data() {
        return [
            {tag: "middle of three", w: 401, i: 1, n: 3, x: 200},
            {tag: "last packet on the track's last pixel", w: 400, i: 2, n: 3, x: 399},
            {tag: "one packet stays left", w: 400, i: 0, n: 1, x: 0},
            {tag: "nothing loaded", w: 400, i: 0, n: 0, x: 0}
        ]
    }
    function test_playhead_x(data) {
        compare(ReplayTexts.playheadX(data.w, data.i, data.n), data.x)
    }

    // Each label of the scale stands over the time it reads: centred on it, the two ends kept
    // inside the track; a short recording's repeated seconds are shown once.
    function test_tick_labels_data() {
        return [
            {tag: "ten minutes, middle", d: 600, i: 4, w: 900, lw: 30, text: "05:00", shown: true, x: 435},
            {tag: "ten minutes, first", d: 600, i: 0, w: 900, lw: 30, text: "00:00", shown: true, x: 0},
            {tag: "ten minutes, last", d: 600, i: 8, w: 900, lw: 30, text: "10:00", shown: true, x: 870},
            {tag: "six seconds, a repeat", d: 6, i: 3, w: 900, lw: 30, text: "00:02", shown: false},
            {tag: "six seconds, at its second", d: 6, i: 2, w: 900, lw: 30, text: "00:02", shown: true, x: 285},
            {tag: "a rounded-up end stays inside", d: 5.6, i: 8, w: 900, lw: 30, text: "00:06", shown: true,
             x: 870},
            {tag: "nothing loaded", d: 0, i: 5, w: 900, lw: 30, text: "00:00", shown: false, x: 0},
            {tag: "hours", d: 7200, i: 4, w: 900, lw: 48, text: "01:00:00", shown: true, x: 426}
        ]
    }
    function test_tick_labels(data) {
        compare(ReplayTexts.clock(ReplayTexts.tickSeconds(data.i, data.d)), data.text)
        compare(ReplayTexts.tickShown(data.i, data.d), data.shown)
        if (data.x !== undefined)
            compare(ReplayTexts.tickX(data.i, data.d, data.w, data.lw), data.x)
    }

    function test_marks_and_texts() {
        const marks = [{position: 0.1, kind: "loop"}, {position: 0.2, kind: "rejected"},
                       {position: 0.3, kind: "degenerate"}, {position: 0.4, kind: "loop"}]
        compare(ReplayTexts.loopCount(marks), 2)
        verify(ReplayTexts.markersKey(marks) !== ReplayTexts.markersKey(marks.slice(1)))
        compare(ReplayTexts.markersKey([]), "0")
        compare(ReplayTexts.decayDisplay(0), "off (accumulate)")
        compare(ReplayTexts.decayDisplay(10), "10 s")
        compare(ReplayTexts.exportStatus("/a/b.laz", "x", ""), "Exported to /a/b.laz")
        compare(ReplayTexts.exportStatus("/a/b.laz", "", "the session could not be read whole (x): 1 packet was read"),
                "Exported in part to /a/b.laz -- the session could not be read whole (x): 1 packet was read")
        compare(ReplayTexts.exportStatus("", "Export unavailable while remapping", ""),
                "Export unavailable while remapping")
        compare(ReplayTexts.exportStatus("", "", ""), "Export failed")
    }

    // The frame's bands and the side column, as the layout gives them, at the smallest window.
    function test_frame_geometry_data() {
        const w = 1134, h = 666
        return [
            {tag: "file strip", name: "fileStrip", x: 0, y: 0, width: w, height: 32},
            {tag: "viewport row", name: "viewportRow", x: 0, y: 32, width: w, height: h - 124},
            {tag: "viewport", name: "viewport", x: 0, y: 32, width: w - 296, height: h - 124},
            {tag: "side panel", name: "sidePanel", x: w - 296, y: 32, width: 296, height: h - 124},
            {tag: "side flick", name: "sideFlick", x: w - 295, y: 32, width: 295, height: h - 124},
            {tag: "scrub band", name: "scrubBand", x: 0, y: h - 92, width: w, height: 92},
            {tag: "scrub area", name: "scrubArea", x: 12, y: h - 84, width: w - 24, height: 50},
            {tag: "track", name: "track", x: 12, y: h - 68, width: w - 24, height: 34},
            {tag: "transport bar", name: "transportBar", x: 0, y: h - 30, width: w, height: 30},
            {tag: "transport button", name: "transport0", x: 12, y: h - 25, width: 24, height: 20},
            {tag: "selection header", name: "selectionHeader", x: w - 295, y: 32, height: 26},
            {tag: "selection column", name: "selectionColumn", x: w - 295 + 9, y: 58},
            {tag: "time range row", name: "timeRangeRow", x: w - 295 + 9, y: 66, width: 295 - 18, height: 22},
            {tag: "export button", name: "exportButton", width: 295 - 18, height: 26},
            {tag: "display column", name: "displayColumn", x: w - 295 + 8},
            {tag: "camera column", name: "cameraColumn", x: w - 295 + 9},
            {tag: "open button", name: "openButton", height: 22}
        ]
    }
    function test_frame_geometry(data) {
        const screen = makeScreen(1134, 666)
        // Scrolled sections keep their x; the side column is narrower when its scroll bar shows.
        const item = find(screen, data.name)
        waitForItemPolished(screen)
        waitForRendering(screen)
        const at = item.mapToItem(screen, 0, 0)
        if (data.x !== undefined)
            compare(at.x, data.x, "x")
        if (data.y !== undefined)
            compare(at.y, data.y, "y")
        if (data.width !== undefined) {
            const narrowing = (data.name === "timeRangeRow" || data.name === "exportButton")
                              && screen.sideScroll.visible ? screen.sideScroll.width : 0
            compare(item.width, data.width - narrowing, "width")
        }
        if (data.height !== undefined)
            compare(item.height, data.height, "height")
    }

    // The strip's pills and chips and the transport's buttons, with a session loaded.
    function test_loaded_geometry_data() {
        return [
            {tag: "indexed pill", name: "indexedPill", height: 16, pad: 12, fill: "#22303c"},
            {tag: "calibration chip", name: "calibrationChip", height: 20, pad: 14, fill: Theme.bgInput},
            {tag: "speed button", name: "speed0", height: 18, pad: 10},
            {tag: "play button", name: "transport2", height: 20, width: 24, fill: Theme.bgInput},
            {tag: "playhead", name: "playhead", height: 34, width: 1, fill: Theme.errorBright},
            {tag: "mapped prefix bar", name: "mappedPrefixBar", height: 32, fill: "#26557f"},
            {tag: "remap bar", name: "remapBar", height: 32, fill: Theme.warn}
        ]
    }
    function test_loaded_geometry(data) {
        const screen = makeScreen(1134, 666)
        loadRecorded(screen)
        const item = find(screen, data.name)
        compare(item.height, data.height, "height")
        if (data.width !== undefined)
            compare(item.width, data.width, "width")
        if (data.pad !== undefined)
            compare(item.width, item.children[0].implicitWidth + data.pad, "width")
        if (data.fill !== undefined)
            verify(Qt.colorEqual(item.color, data.fill), String(item.color))
    }

    function test_texts_fonts_and_colours_data() {
        return [
            {tag: "session path", name: "sessionPath", family: Theme.monoFont, size: 10, color: Theme.textSecondary},
            {tag: "empty state", name: "emptyState", family: Theme.sansFont, size: 12, color: Theme.textDim},
            {tag: "position read-out", name: "positionReadout", family: Theme.monoFont, size: 10,
             color: Theme.textMuted},
            {tag: "tick", name: "tick0", family: Theme.monoFont, size: 9, color: Theme.textOff},
            {tag: "loop count", name: "loopCount", family: Theme.monoFont, size: 10, color: Theme.ok},
            {tag: "flag count", name: "flagCount", family: Theme.monoFont, size: 10, color: Theme.warn},
            {tag: "header title", name: "sideHeaderTitle", family: Theme.sansFont, size: 10, color: Theme.textMuted,
             weight: 600},
            {tag: "selection label", name: "selectionLabel", family: Theme.sansFont, size: 11,
             color: Theme.textMuted},
            {tag: "selection value", name: "selectionValue", family: Theme.monoFont, size: 10,
             color: Theme.textPrimary}
        ]
    }
    function test_texts_fonts_and_colours(data) {
        const screen = makeScreen()
        const item = find(screen, data.name)
        compare(item.font.family, data.family)
        compare(item.font.pixelSize, data.size)
        compare(Qt.colorEqual(item.color, data.color), true, String(item.color))
        if (data.weight !== undefined)
            compare(item.font.weight, data.weight)
    }

    function test_nothing_loaded() {
        const screen = makeScreen()
        compare(find(screen, "sessionPath").text, "No session open")
        verify(!find(screen, "indexedPill").visible)
        verify(!find(screen, "recoveredPill").visible)
        verify(!find(screen, "replayCloudView").visible)
        compare(find(screen, "emptyState").text,
                "No session open. Open a scan from the project (Home lists them), or import a ROS 2 bag.")
        verify(!find(screen, "lastCaptureButton").visible)
        compare(find(screen, "timeRangeRow").v, "—")
        compare(find(screen, "mappedToRow").v, "—")
        compare(find(screen, "frameRow").v, "map (local)")
        compare(find(screen, "calibrationRow").v, "none — LiDAR only")
        compare(find(screen, "geodeticRow").v, "none — local only")
        verify(Qt.colorEqual(find(screen, "geodeticRow").vColor, Theme.warn))
        verify(!find(screen, "fileRow").visible)
        for (const name of ["processButton", "remapCursorButton", "remapAllButton", "forestButton",
                            "exportButton", "transport0", "transport2", "speed0"])
            verify(!find(screen, name).enabled, name)
        verify(!find(screen, "cancelRemapButton").visible)
        verify(!find(screen, "seekArea").enabled)
        compare(find(screen, "transport0").opacity, 0.4)
        // The bridge starts at 1× and that button is drawn active even while disabled.
        compare(find(screen, "speed2").border.color, Theme.accent)
        compare(find(screen, "positionReadout").text, "00:00 / 00:00")
        compare(find(screen, "tick8").text, "00:00")
        verify(find(screen, "tick0").visible)
        verify(!find(screen, "tick8").visible)
        compare(find(screen, "loopCount").text, "■ 0 loops closed")
        compare(find(screen, "flagCount").text, "■ 0 rejected / weak-geometry marks")
        verify(!find(screen, "notice").visible)
        compare(find(screen, "mappingSection").state, "—")
        verify(Qt.colorEqual(find(screen, "mappingSection").stateColor, Theme.warn))
        compare(find(screen, "insertionRow").value, "0 scans not mapped")
        verify(!find(screen, "lagRow").visible)
        for (const name of ["cameraHeader", "imuHeader", "gnssHeader"])
            verify(!find(screen, name).visible, name)
        verify(!find(screen, "processingStatus").visible)
    }

    function test_missing_file_is_a_warning() {
        const screen = makeScreen()
        const missing = Fixture.scratchFolder + "/nowhere/gone.mcap"
        Fixture.replaySession.load(missing)
        compare(find(screen, "sessionPath").text, missing)
        compare(find(screen, "emptyState").text, "File not found.")
        verify(Qt.colorEqual(find(screen, "emptyState").color, Theme.warn))
        verify(!find(screen, "indexedPill").visible)
        verify(!find(screen, "recoveredPill").visible)
    }

    // A bag of rosbag2's own tests, which holds no sensor messages: its import fails, and the
    // screen says why, with or without a session kept loaded, until the next load or import
    // starts; the failure is the operator's event too.
    function test_a_failed_import_says_why_until_the_next_action_data() {
        return [
            {tag: "a bag folder, nothing loaded", files: ["talker/talker.mcap", "talker/metadata.yaml"],
             chosen: "talker", loaded: false},
            {tag: "a chunk without metadata, nothing loaded", files: ["single_files/only_topics.mcap"],
             chosen: "single_files/only_topics.mcap", loaded: false},
            {tag: "a bag folder, a session loaded", files: ["talker/talker.mcap", "talker/metadata.yaml"],
             chosen: "talker", loaded: true}
        ]
    }
    function test_a_failed_import_says_why_until_the_next_action(data) {
        const screen = makeScreen(1134, 666)
        const replay = Fixture.replaySession
        Fixture.freshFolder("failed import")
        for (const file of data.files)
            verify(Fixture.copyTestData("ros2bag-mcap/" + file, "failed import/" + file).length > 0, file)
        if (data.loaded)
            loadRecorded(screen)
        const failure = "Import failed: the bag holds no LiDAR, IMU, satellite fix, odometry or camera messages "
                + "that can be imported; no session was written"
        screen.importChosen(LocalFileUrls.fromLocalFile(Fixture.scratchFolder + "/failed import/" + data.chosen))
        tryVerify(() => !replay.importing, 30000, "the import ends")
        compare(replay.importStatus, failure)
        compare(replay.loaded, data.loaded)
        const emptyState = find(screen, "emptyState")
        compare(emptyState.visible, !data.loaded)
        if (!data.loaded) {
            compare(emptyState.text, failure)
            compare(emptyState.color, Theme.warn)
        }
        const stripLine = find(screen, "importFailure")
        compare(stripLine.visible, data.loaded)
        if (data.loaded) {
            compare(stripLine.text, failure)
            compare(stripLine.color, Theme.warn)
            waitForItemPolished(stripLine.parent)
            const lineEnd = stripLine.mapToItem(screen, stripLine.width, 0).x
            const buttons = find(screen, "calibrationChip").mapToItem(screen, 0, 0).x
            verify(lineEnd < buttons, "the line ends at " + lineEnd + ", the buttons start at " + buttons)
            verify(stripLine.truncated, "at the smallest window the sentence is cut")
        }
        verify(Fixture.captureSession.recentEvents.length > 0)
        verify(Fixture.captureSession.recentEvents[0].endsWith("] " + failure), Fixture.captureSession.recentEvents[0])

        // What the bridge says next of other things leaves the sentence standing.
        replay.playbackSpeed = 2
        compare(data.loaded ? stripLine.text : emptyState.text, failure)

        // The next load is the next action.
        const missing = Fixture.scratchFolder + "/failed import/gone.mcap"
        replay.load(missing)
        verify(!stripLine.visible)
        compare(emptyState.text, "File not found.")
        compare(replay.importFailure, "")
    }

    function test_profile_line_shows_only_above_1250_px() {
        const screen = makeScreen(1250, 700)
        loadRecorded(screen)
        const profile = find(screen, "profileLine")
        verify(!profile.visible)
        screen.width = 1251
        verify(profile.visible)
        compare(profile.text, Fixture.replaySession.captureProfileName
                + " profile · same stream contract as live capture")
    }

    function test_long_path_is_cut_in_the_middle() {
        const screen = makeScreen(1134, 666)
        const longPath = Fixture.scratchFolder + "/" + "a-very-long-folder-name/".repeat(12) + "run.mcap"
        Fixture.replaySession.load(longPath)
        const path = find(screen, "sessionPath")
        compare(path.width, 1134 * 0.3)
        verify(path.truncated)
        compare(path.elide, Text.ElideMiddle)
        Fixture.replaySession.load("/x.mcap")
        compare(path.width, path.implicitWidth)
    }

    function test_loaded_session_strip_viewport_and_transport() {
        const screen = makeScreen(1134, 666)
        loadRecorded(screen)
        const replay = Fixture.replaySession
        verify(find(screen, "indexedPill").visible)
        verify(!find(screen, "recoveredPill").visible)
        verify(find(screen, "replayCloudView").visible)
        verify(!find(screen, "emptyState").visible)
        compare(find(screen, "replayCloudView").sessionChip, "replay · 1× · paused")
        verify(find(find(screen, "replayCloudView"), "gpuView").sessionBridge === replay)
        compare(find(screen, "replayCloudView").width, find(screen, "viewport").width)
        verify(find(screen, "displaySection").view === find(screen, "replayCloudView"))
        compare(find(screen, "timeRangeRow").v, "00:00 → " + ReplayTexts.clock(replay.durationSeconds))
        compare(find(screen, "mappedToRow").v, "00:00")
        compare(find(screen, "tick8").text, ReplayTexts.clock(replay.durationSeconds))
        for (const name of ["transport0", "transport1", "transport2", "transport3", "speed0", "processButton",
                            "remapAllButton", "remapCursorButton"])
            verify(find(screen, name).enabled, name)
        verify(find(screen, "seekArea").enabled)
        verify(find(screen, "cameraHeader").visible)
        verify(find(screen, "imuHeader").visible)
        verify(!find(screen, "gnssHeader").visible)
        compare(find(screen, "cameraStatus").text, replay.cameraStatusText)
        compare(find(screen, "transport2").glyph, "▶")

        mouseClick(find(screen, "speed3"))
        compare(replay.playbackSpeed, 2)
        compare(find(screen, "replayCloudView").sessionChip, "replay · 2× · paused")
        compare(find(screen, "speed3").border.color, Theme.accent)
        compare(find(screen, "speed2").border.color, Theme.border)

        // A press at a quarter of the track seeks the packet a quarter of the way in.
        const track = find(screen, "track")
        mousePress(track, track.width / 4, 10)
        mouseRelease(track, track.width / 4, 10)
        compare(replay.currentIndex, ReplayTexts.seekIndex(track.width / 4, track.width, replay.packetCount))
        compare(find(screen, "playhead").x,
                ReplayTexts.playheadX(track.width, replay.currentIndex, replay.packetCount))
        verify(find(screen, "notice").visible)
        compare(find(screen, "notice").text, "browsing beyond the mapped prefix · map unchanged")
        // Dragging past the right end seeks the last packet.
        mousePress(track, 10, 10)
        mouseMove(track, track.width + 200, 10)
        compare(replay.currentIndex, replay.packetCount - 1)
        mouseRelease(track, track.width + 200, 10)

        mouseClick(find(screen, "transport0"))
        compare(replay.currentIndex, 0)
        mouseClick(find(screen, "transport3"))
        compare(replay.currentIndex, 1)
        mouseClick(find(screen, "transport1"))
        compare(replay.currentIndex, 0)

        mouseClick(find(screen, "transport2"))
        verify(replay.playing)
        compare(find(screen, "transport2").glyph, "❚❚")
        compare(find(screen, "replayCloudView").sessionChip, "replay · 2× · playing")
        mouseClick(find(screen, "transport2"))
        verify(!replay.playing)
    }

    // Every transport glyph, playing or paused, has a font that draws it: none shows as a box.
    function test_transport_glyphs_are_drawn() {
        const screen = makeScreen(1134, 666)
        loadRecorded(screen)
        for (const playing of [false, true]) {
            if (playing)
                Fixture.replaySession.play()
            for (let i = 0; i < 4; ++i) {
                const glyph = find(find(screen, "transport" + i), "glyph")
                verify(glyph.text.length > 0)
                verify(Fixture.fontDraws(glyph.text, glyph.font), glyph.text)
            }
        }
        Fixture.replaySession.pause()
    }

    // Over a loaded recording: every label shown stands over the second it reads, no second is
    // shown twice, and the playhead at the last packet is still on the track.
    function test_scale_and_playhead_over_a_recording() {
        const screen = makeScreen(1134, 666)
        loadRecorded(screen)
        const replay = Fixture.replaySession
        const track = find(screen, "track")
        const d = replay.durationSeconds
        verify(d > 0)
        const seen = []
        for (let i = 0; i <= 8; ++i) {
            const label = find(screen, "tick" + i)
            if (!label.visible)
                continue
            verify(seen.indexOf(label.text) < 0, label.text + " shown twice")
            seen.push(label.text)
            const parts = label.text.split(":").map(Number)
            const seconds = parts.reduce((sum, part) => sum * 60 + part, 0)
            const at = track.width * Math.min(seconds, d) / d
            verify(at >= label.x - 0.5 && at <= label.x + label.width + 0.5,
                   label.text + " at " + label.x + " + " + label.width + ", its time at " + at)
        }
        verify(seen.length >= 2, String(seen))
        compare(seen[seen.length - 1], ReplayTexts.clock(d))

        replay.seek(replay.packetCount - 1)
        const playhead = find(screen, "playhead")
        verify(playhead.x + playhead.width <= track.width, String(playhead.x))
        verify(playhead.x >= track.width - 2, String(playhead.x))
    }

    // A recording cut short (its closing bytes missing) is read to its last chunk and says so.
    function test_interrupted_recording_shows_recovered() {
        const screen = makeScreen(1134, 666)
        const cut = Fixture.scratchFolder + "/cut/interrupted.mcap"
        verify(Fixture.copyFile(Fixture.recordedSession(), cut, 64))
        Fixture.replaySession.load(cut)
        verify(find(screen, "fileRow").visible)
        compare(find(screen, "fileRow").v, "recovered after an interruption; Repair it on Home for other tools")
        tryVerify(() => !Fixture.replaySession.loading, 30000)
        verify(Fixture.replaySession.loaded, Fixture.replaySession.loadError)
        verify(find(screen, "recoveredPill").visible)
        verify(!find(screen, "indexedPill").visible)
        compare(find(screen, "recoveredPill").children[0].text, "RECOVERED — READ TO THE LAST CHUNK")
    }

    // A closed recording with 64 bytes overwritten in a chunk of its middle, as a copy off a failing
    // card leaves one: as soon as it is open the strip says it was read in part, the track marks
    // where the data is missing (the playhead crosses the mark where the recording jumps over the
    // lost time), and a map or trajectory exported from it says so, beside the file as well.
    function test_damaged_recording_says_it_was_read_in_part() {
        const screen = makeScreen(1134, 666)
        const folder = Fixture.scratchFolder + "/damaged"
        const damaged = folder + "/site-07.mcap"
        const recorded = Fixture.tenSecondSession()
        verify(recorded.length > 0)
        verify(Fixture.copyDamagedMidFile(recorded, damaged, 64))
        const replay = Fixture.replaySession
        replay.load(damaged)
        tryVerify(() => !replay.loading, 30000)
        verify(replay.loaded, replay.loadError)
        verify(!replay.recovered)
        waitForRendering(screen)

        const pill = find(screen, "readInPartPill")
        verify(pill.visible)
        verify(!find(screen, "indexedPill").visible)
        verify(!find(screen, "recoveredPill").visible)
        const words = pill.children[0]
        const counts = /^READ IN PART — (\d+) OF (\d+) PACKETS$/.exec(words.text)
        verify(counts, words.text)
        compare(Number(counts[1]), replay.packetCount)
        verify(Number(counts[2]) > replay.packetCount, words.text)
        verify(Qt.colorEqual(words.color, Theme.warn))
        verify(Qt.colorEqual(pill.color, Theme.warnBg))
        const fileRow = find(screen, "fileRow")
        verify(fileRow.visible)
        compare(fileRow.v, replay.readProblem)
        verify(fileRow.v.startsWith("the session could not be read whole (chunk at offset "), fileRow.v)

        // One gap, inside the recording, where the playhead passes over the lost time.
        compare(replay.readGaps.length, 1)
        const lost = replay.readGaps[0]
        verify(lost.position > 0.1 && lost.position < 0.9, String(lost.position))
        verify(lost.seconds > 0, String(lost.seconds))
        const track = find(screen, "track")
        const gap = find(screen, "gap0")
        verify(gap.visible)
        verify(Qt.colorEqual(gap.border.color, Theme.warn))
        const centre = gap.x + gap.width / 2
        verify(Math.abs(centre - (track.width - 1) * lost.position - 0.5) < 0.01, centre + " for " + lost.position)
        const after = Math.round(lost.position * (replay.packetCount - 1) + 0.5)
        const playhead = find(screen, "playhead")
        replay.seek(after - 1)
        const before = replay.positionSeconds
        verify(playhead.x + 0.5 < centre, playhead.x + " left of " + centre)
        replay.seek(after)
        verify(playhead.x + 0.5 > centre, playhead.x + " right of " + centre)
        verify(replay.positionSeconds - before >= lost.seconds - 1e-6,
               (replay.positionSeconds - before) + " s across a gap of " + lost.seconds)
        compare(find(screen, "gapCount").text, "■ 1 gap · " + lost.seconds.toFixed(1) + " s")
        verify(find(screen, "gapCount").visible)

        // What is exported from it says that it comes from part of the session, on the screen in
        // warn and in a note beside each file; the note names what could not be read.
        replay.seek(0)
        playUntilMapped(screen)
        for (const name of ["map.laz", "run.tum"]) {
            screen.dispatchExport("file://" + folder + "/" + name, 0)
            compare(screen.exportStatusText, "Exported in part to " + folder + "/" + name + " -- " + replay.readProblem)
            compare(screen.exportFailed, false)
            verify(Qt.colorEqual(find(screen, "exportStatus").color, Theme.warn))
            const note = folder + "/" + name + ".session-not-read-whole.txt"
            verify(Fixture.exists(note), note)
            compare(Fixture.readFileStart(note, 4096),
                    name + " was made from the part of the session that could be read: " + replay.readProblem + ".\n")
        }
        verify(Fixture.lazPointCount(folder + "/map.laz") > 0)

        // Played through to its end, the session still says that it was read in part.
        replay.play()
        tryVerify(() => !replay.playing, 60000)
        compare(replay.currentIndex, replay.packetCount - 1)
        verify(pill.visible)
        verify(!find(screen, "indexedPill").visible)
        verify(find(screen, "gap0").visible)
        verify(find(screen, "gapCount").visible)

        // Kept in the build folder for a person to look at: the pill, the notch and the sentence at
        // the smallest screen area and at full HD.
        replay.seek(after)
        for (const size of [[1134, 666], [1920, 1080]]) {
            screen.width = size[0]
            screen.height = size[1]
            waitForRendering(screen)
            grabImage(screen).save(Fixture.screenshotFolder + "/replay-read-in-part-" + size[0] + "x" + size[1] + ".png")
        }

        // The next session, read whole, shows none of it, and its export over the same file takes
        // the old note away.
        screen.width = 1134
        screen.height = 666
        loadRecorded(screen)
        verify(find(screen, "indexedPill").visible)
        verify(!find(screen, "readInPartPill").visible)
        verify(!find(screen, "fileRow").visible)
        compare(replay.readGaps.length, 0)
        verify(!find(screen, "gapCount").visible, find(screen, "gapCount").text)
        compare(find(screen, "gaps").count, 0, "no notch is left from the damaged session")
        playUntilMapped(screen)
        screen.dispatchExport("file://" + folder + "/run.tum", 0)
        compare(screen.exportStatusText, "Exported to " + folder + "/run.tum")
        compare(screen.exportInPart, false)
        verify(Qt.colorEqual(find(screen, "exportStatus").color, Theme.ok))
        verify(!Fixture.exists(folder + "/run.tum.session-not-read-whole.txt"))
    }

    function test_gap_count_data() {
        return [
            {tag: "none", gaps: [], text: ""},
            {tag: "one", gaps: [{position: 0.5, seconds: 0.94}], text: "■ 1 gap · 0.9 s"},
            {tag: "two, one reaching the end", gaps: [{position: 0.2, seconds: 1.5}, {position: 1, seconds: -1}],
             text: "■ 2 gaps · 1.5 s"},
            {tag: "only at the end", gaps: [{position: 1, seconds: -1}], text: "■ 1 gap"}
        ]
    }
    function test_gap_count(data) {
        compare(ReplayTexts.gapCountText(data.gaps), data.text)
    }

    // A gap's notch is centred on the playhead's middle at its share, and stays inside the track.
    function test_gap_notch_x() {
        compare(ReplayTexts.gapX(101, 0.5, 7), 50.5 - 3.5)
        compare(ReplayTexts.gapX(101, 0, 7), 0)
        compare(ReplayTexts.gapX(101, 1, 7), 94)
    }

    // A recording read whole shows none of it.
    function test_whole_recording_shows_no_gap() {
        const screen = makeScreen(1134, 666)
        loadRecorded(screen)
        verify(find(screen, "indexedPill").visible)
        verify(!find(screen, "readInPartPill").visible)
        verify(!find(screen, "fileRow").visible)
        compare(Fixture.replaySession.readGaps.length, 0)
        verify(!find(screen, "gapCount").visible)
    }

    // Once the capture screen has finished a recording, "Last capture" opens exactly that file.
    function test_last_capture_loads_the_finished_recording() {
        const screen = makeScreen(1134, 666)
        const button = find(screen, "lastCaptureButton")
        verify(!button.visible)
        const recorded = Fixture.recordSession()
        verify(recorded.length > 0)
        verify(Fixture.captureSession.captureComplete)
        verify(button.visible)
        mouseClick(button)
        compare(Fixture.replaySession.filePath, recorded)
        tryVerify(() => Fixture.replaySession.loaded, 30000)
    }

    function test_export_dispatch_over_the_bridge() {
        const screen = makeScreen(1134, 666)
        loadRecorded(screen)
        const replay = Fixture.replaySession
        const folder = Fixture.scratchFolder
        verify(!find(screen, "exportButton").enabled)
        screen.dispatchExport("file://" + folder + "/early.ply", 0)
        compare(screen.exportStatusText, "Export refused: the mapping filter has no map yet")
        compare(screen.exportFailed, true)
        verify(find(screen, "exportStatus").visible)
        verify(Qt.colorEqual(find(screen, "exportStatus").color, Theme.warn))

        playUntilMapped(screen)
        verify(find(screen, "exportButton").enabled)
        verify(find(screen, "forestButton").enabled)
        // A name no export writes is refused with the capture's sentence, in the refusal's colour.
        screen.dispatchExport("file://" + folder + "/map.csv", 3)
        compare(screen.exportStatusText, "Not exported: \"map.csv\" does not end in an extension the plain "
                + "exports write (.laz, .las, .e57, .ply, .pcd, .tum).")
        compare(screen.exportFailed, true)
        verify(Qt.colorEqual(find(screen, "exportStatus").color, Theme.warn))
        screen.dispatchExport("file://" + folder + "/run.TUM", 0)
        compare(screen.exportStatusText, "Exported to " + folder + "/run.TUM")
        compare(screen.exportFailed, false)
        compare(screen.exportStatusText, "Exported to " + folder + "/run.TUM")
        verify(Qt.colorEqual(find(screen, "exportStatus").color, Theme.ok))
        verify(Fixture.readFileStart(folder + "/run.TUM", 1).length === 1)
        screen.dispatchExport("file://" + folder + "/map.laz", 0)
        compare(screen.exportStatusText, "Exported to " + folder + "/map.laz")
        const points = Fixture.lazPointCount(folder + "/map.laz")
        verify(points > 0, "LASzip read " + points + " points")
    }

    function test_export_button_proposes_the_session_name() {
        const screen = makeScreen(1134, 666)
        const recorded = Fixture.recordedSession()
        const spaced = Fixture.scratchFolder + "/named/run 1.mcap"
        verify(Fixture.copyFile(recorded, spaced))
        Fixture.replaySession.load(spaced)
        tryVerify(() => Fixture.replaySession.loaded, 30000)
        playUntilMapped(screen)
        // Without a project both dialogs open in the session's own folder, never in the file-system
        // root, and propose its name under the filter of that name.
        const folder = Fixture.scratchFolder + "/named"
        mouseClick(find(screen, "exportButton"))
        const exportAsk = screen.exportDialog.ownDialog
        tryVerify(() => exportAsk.opened, 5000, "the export dialog shows")
        compare(exportAsk.chooser.folderPath, folder)
        compare(exportAsk.nameInput.text, "run 1.ply")
        compare(exportAsk.chooser.nameFilters[exportAsk.chooser.filterIndex], "Polygon file, binary (*.ply)")
        screen.exportDialog.close()
        mouseClick(find(screen, "forestButton"))
        const forestAsk = screen.forestAnalysisDialog.ownDialog
        tryVerify(() => forestAsk.opened, 5000, "the forest dialog shows")
        compare(forestAsk.chooser.folderPath, folder)
        compare(forestAsk.nameInput.text, "run 1.las")
        screen.forestAnalysisDialog.close()
        compare(screen.exportDialog.nameFilters.length, 6)
        compare(screen.exportDialog.nameFilters[0], "LAZ 1.4, compressed LAS (*.laz)")
    }

    function test_side_column_narrows_by_the_scroll_bar() {
        const screen = makeScreen(1134, 666)
        loadRecorded(screen)
        const side = find(screen, "side")
        // At the smallest window the sections are taller than the band.
        verify(screen.sideScroll.visible)
        compare(side.width, 295 - screen.sideScroll.width)
        screen.height = 3000
        tryVerify(() => !screen.sideScroll.visible)
        compare(side.width, 295)
    }
}
