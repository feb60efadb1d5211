import QtQuick
import QtTest
import Zavrin
import Zavrin.Controls
import Zavrin.Testing
import "../../../apps/zavrin-desktop/qml/shell/ShellTexts.js" as ShellTexts

TestCase {
    id: testCase
    name: "StatusBar"
    width: 1360
    height: 100
    when: windowShown
    // A test case is hidden unless told otherwise; the items made in it need a shown parent.
    visible: true

    Component { id: barComponent; StatusBar { width: 1360 } }

    function makeBar(mode, extra) {
        return createTemporaryObject(barComponent, testCase, Object.assign({
            mode: mode,
            captureSession: Fixture.captureSession,
            replaySession: Fixture.replaySession,
            project: Fixture.closedProject
        }, extra || {}))
    }

    // Every test starts from session bridges as fresh as at start-up.
    function init() {
        Fixture.renew()
    }

    function cleanup() {
        Fixture.captureSession.fixedFrame = 0
    }

    function test_mode_chooses_the_session_data() {
        return [
            {tag: "replay", mode: "replay", replay: true},
            {tag: "Replay", mode: "Replay", replay: false},
            {tag: "empty", mode: "", replay: false},
            {tag: "capture", mode: "capture", replay: false}
        ]
    }
    function test_mode_chooses_the_session(data) {
        const bar = makeBar(data.mode)
        verify(Fixture.captureSession.statusText.length > 0)
        compare(bar.stateText, data.replay ? "Replay · no file" : Fixture.captureSession.statusText)
        compare(bar.fileText, data.replay ? "file —" : "source " + Fixture.captureSession.sourceLabel)
    }

    function test_a_loaded_recording_names_its_file() {
        const path = Fixture.recordedSession()
        verify(path.length > 0, "the synthetic source recorded a session")
        const bar = makeBar("replay")
        Fixture.replaySession.load(path)
        tryVerify(() => Fixture.replaySession.loaded, 20000)
        compare(bar.stateText, "Replay · " + (Fixture.replaySession.playing ? "playing" : "paused"))
        compare(bar.fileText, "file " + path.substring(path.lastIndexOf("/") + 1))
    }

    function test_file_names_data() {
        return [
            {tag: "windows path", path: "C:\\s\\run 1.mcap", name: "run 1.mcap"},
            {tag: "bare name", path: "run.mcap", name: "run.mcap"},
            {tag: "trailing separator", path: "/d/", name: ""},
            {tag: "mixed separators", path: "/a\\b/c.mcap", name: "c.mcap"}
        ]
    }
    function test_file_names(data) {
        compare(ShellTexts.fileNameOf(data.path), data.name)
    }

    function test_frame_chains_data() {
        return [
            {tag: "map", frame: 0, frames: "map→base_link→lidar"},
            {tag: "sensor", frame: 1, frames: "lidar"},
            {tag: "odometry", frame: 2, frames: "odom→base_link→lidar"},
            {tag: "unknown", frame: 7, frames: "map→base_link→lidar"},
            {tag: "negative", frame: -1, frames: "map→base_link→lidar"}
        ]
    }
    function test_frame_chains(data) {
        compare(makeBar("capture").frameChain(data.frame), data.frames)
    }

    function test_frames_follow_the_session_on_screen() {
        const bar = makeBar("capture")
        compare(bar.framesText, "frames map→base_link→lidar")
        Fixture.captureSession.fixedFrame = 1
        compare(Fixture.captureSession.fixedFrame, 1)
        compare(bar.framesText, "frames lidar")
        bar.mode = "replay"
        compare(bar.framesText, "frames " + bar.frameChain(Fixture.replaySession.fixedFrame))
        verify(Fixture.replaySession.fixedFrame !== 1)
    }

    function test_map_segment_of_an_idle_session() {
        const bar = makeBar("capture")
        verify(!Fixture.captureSession.tracking)
        compare(bar.mapText, "map not tracking")
        compare(bar.mapColor, Theme.textDim)
    }

    // The replayed recording's line; the capture's is its bridge's (it follows the mapping
    // quality's verdict, with the mapper's waits and backlog).
    function test_map_texts_data() {
        return [
            {tag: "not tracking", failed: false, tracking: false, lag: 0, text: "map not tracking", role: "dim"},
            {tag: "just under the lag", failed: false, tracking: true, lag: 0.29, text: "map tracking", role: "ok"},
            {tag: "lagging", failed: false, tracking: true, lag: 0.3, text: "map tracking · 0.3 s behind",
             role: "ok"},
            {tag: "failed", failed: true, tracking: true, lag: 12.25, text: "map failed · 12.3 s behind",
             role: "error"},
            {tag: "negative lag", failed: false, tracking: false, lag: -2, text: "map not tracking", role: "dim"}
        ]
    }
    function test_map_texts(data) {
        compare(ShellTexts.mapText(data.failed, data.tracking, data.lag), data.text)
        compare(ShellTexts.mapRole(data.failed, data.tracking), data.role)
    }

    function test_gnss_segment_of_idle_sessions() {
        const capture = makeBar("capture", {buildHasGnss: true})
        verify(capture.gnssShown)
        compare(capture.gnssText, "gnss off")
        compare(capture.gnssColor, Theme.textDim)
        const replay = makeBar("replay", {buildHasGnss: true})
        compare(replay.gnssText, "gnss none recorded")
        compare(replay.gnssColor, Theme.textDim)
    }

    function test_gnss_texts_data() {
        return [
            {tag: "capture off", replay: false, on: false, label: "3D", georef: false, degraded: true,
             text: "gnss off", state: "textDim"},
            {tag: "capture degraded", replay: false, on: true, label: "3D", georef: false, degraded: true,
             text: "gnss 3D · no global blend", state: "warn"},
            {tag: "capture blending", replay: false, on: true, label: "3D", georef: false, degraded: false,
             text: "gnss 3D · no global blend", state: "textDim"},
            {tag: "capture georeferenced and degraded", replay: false, on: true, label: "RTK FIXED",
             georef: true, degraded: true, text: "gnss RTK FIXED · georeferenced", state: "ok"},
            {tag: "replay fixes", replay: true, on: true, label: "DGNSS", georef: false,
             text: "gnss DGNSS · not georeferenced", state: "textDim"},
            {tag: "replay georeferenced", replay: true, on: true, label: "DGNSS", georef: true,
             text: "gnss DGNSS · georeferenced", state: "ok"},
            {tag: "replay none", replay: true, on: false, label: "DGNSS", georef: true,
             text: "gnss none recorded", state: "ok"}
        ]
    }
    function test_gnss_texts(data) {
        if (data.replay) {
            compare(ShellTexts.replayGnssText(data.on, data.label, data.georef), data.text)
            compare(ShellTexts.replayGnssState(data.georef), data.state)
        } else {
            compare(ShellTexts.captureGnssText(data.on, data.label, data.georef), data.text)
            compare(ShellTexts.captureGnssState(data.on, data.georef, data.degraded), data.state)
        }
    }

    function test_edition_hides_gnss_and_calibration() {
        const bar = makeBar("capture")
        verify(!bar.gnssShown)
        verify(!bar.calibrationShown)
        const withCamera = makeBar("capture", {buildHasRealSense: true})
        verify(withCamera.calibrationShown)
        verify(!Fixture.captureSession.cameraCalibrated, "the scratch home holds no rig calibration")
        compare(withCamera.calibrationText, "cal none")
    }

    function test_project_and_storage() {
        // Free space moves with whatever else writes to the disk, and the bridge tells of it only
        // now and then: the bar is read again right after a notice.
        const storage = () => {
            Fixture.captureSession.storageChanged()
            return Fixture.captureSession.captureStorageText
        }
        verify(storage().length > 0)
        const closed = makeBar("replay")
        tryVerify(() => {
            const now = storage()
            return closed.storageText === now
        }, 30000, closed.storageText)
        compare(closed.storageColor, Fixture.captureSession.captureStorageSufficient ? Theme.textDim : Theme.warn)
        const open = makeBar("capture", {project: Fixture.siteProject})
        verify(Fixture.siteProject.isOpen)
        tryVerify(() => {
            const now = storage()
            return open.storageText === Fixture.siteProject.root + " · " + now
        }, 30000, open.storageText)
    }

    function test_narrow_bar_drops_the_storage_segment() {
        const bar = makeBar("capture")
        verify(bar.storageWidth > 0)
        bar.width = 300
        compare(bar.storageWidth, 0)
    }

    // Where the window is too narrow for the whole state sentence, it is cut short rather than
    // run under the frame rate at the right end.
    function test_a_long_state_gives_way_to_the_frame_rate() {
        const bar = makeBar("replay")
        const state = findChild(bar, "stateSegment")
        const readOuts = findChild(bar, "readOuts")
        const frameRate = findChild(bar, "frameRate")
        // The rows lay their items out when the bar is drawn.
        waitForRendering(bar)
        const full = state.implicitWidth
        verify(full > 80, "the replay's state sentence is long enough to show the cut")
        compare(state.width, full)
        const rightEnd = bar.width - frameRate.mapToItem(bar, 0, 0).x
        const needed = readOuts.implicitWidth + rightEnd + 40
        bar.width = needed - full / 2
        waitForRendering(bar)
        verify(state.width < full, "the sentence gives way")
        verify(state.width > 0)
        verify(readOuts.mapToItem(bar, readOuts.width, 0).x < frameRate.mapToItem(bar, 0, 0).x,
               "the read-outs end before the frame rate begins")
        bar.width = needed + 40
        compare(state.width, full)
    }

    function test_frame_rate_colour_data() {
        return [{tag: "none", fps: 0, colour: "warn"}, {tag: "just under", fps: 29, colour: "warn"},
                {tag: "enough", fps: 30, colour: "ok"}]
    }
    function test_frame_rate_colour(data) {
        const bar = makeBar("capture")
        bar.fpsTick.stop()
        bar.uiFps = data.fps
        compare(bar.fpsText, "UI " + data.fps + " fps")
        compare(bar.fpsColor, data.colour === "ok" ? Theme.ok : Theme.warn)
    }

    // The bar's one-second tick publishes the frames the window presented since the last tick:
    // the test counts the same frames itself, and a window that presents none reads 0.
    Item {
        id: animated
        width: 10
        height: 10
        property bool moving: false
        NumberAnimation on x {
            running: animated.moving
            from: 0
            to: 600
            duration: 1000
            loops: Animation.Infinite
        }
    }

    function test_frame_counter_counts_presented_frames() {
        const bar = makeBar("capture")
        compare(bar.uiFps, 0)
        let seen = 0
        let seenAtTick = []
        let fpsAtTick = []
        const onFrame = () => { ++seen }
        const onTick = () => { fpsAtTick.push(bar.uiFps); seenAtTick.push(seen); seen = 0 }
        testCase.Window.window.frameSwapped.connect(onFrame)
        bar.fpsTick.triggered.connect(onTick)
        animated.moving = true
        // The first tick may cover a part second; the later ones cover whole seconds of frames.
        tryVerify(() => fpsAtTick.length >= 3, 8000)
        animated.moving = false
        const ticksMoving = seenAtTick.length
        for (let i = 1; i < fpsAtTick.length; ++i) {
            verify(seenAtTick[i] > 0, "the window presented frames in second " + i)
            verify(Math.abs(fpsAtTick[i] - seenAtTick[i]) <= 1,
                   "second " + i + ": the bar read " + fpsAtTick[i] + ", the window presented " + seenAtTick[i])
        }
        // With nothing moving the reading comes down to 0 and stays there: the frames that only
        // show a new reading are not counted, so they do not change the next one.
        tryVerify(() => seenAtTick.length > ticksMoving + 2 && seenAtTick.slice(-2).every(n => n === 0), 10000,
                  "two seconds without a frame")
        compare(bar.uiFps, 0)
        const ticks = fpsAtTick.length
        tryVerify(() => fpsAtTick.length >= ticks + 2, 5000)
        compare(seenAtTick.slice(-2), [0, 0], "the reading of 0 drew nothing more")
        compare(bar.uiFps, 0)
        compare(bar.fpsText, "UI 0 fps")
        testCase.Window.window.frameSwapped.disconnect(onFrame)
        bar.fpsTick.triggered.disconnect(onTick)
    }
}
