import QtQuick
import QtTest
import Zavrin
import Zavrin.Controls

TestCase {
    id: testCase
    name: "StatusBar"
    width: 1360
    height: 100
    when: windowShown
    // A test case is hidden unless told otherwise; the items made in it need a shown parent.
    visible: true

    Component { id: barComponent; StatusBar { width: 1360 } }
    Component { id: captureDouble; CaptureSessionDouble {} }
    Component { id: replayDouble; ReplaySessionDouble {} }

    function makeBar(mode, capture, replay, extra) {
        return createTemporaryObject(barComponent, testCase, Object.assign({
            mode: mode,
            captureSession: createTemporaryObject(captureDouble, testCase, capture || {}),
            replaySession: createTemporaryObject(replayDouble, testCase, replay || {}),
            project: closedProject
        }, extra || {}))
    }

    function test_mode_chooses_the_session_data() {
        return [
            {tag: "replay", mode: "replay", state: "Replay · no file"},
            {tag: "Replay", mode: "Replay", state: "Capturing"},
            {tag: "empty", mode: "", state: "Capturing"},
            {tag: "capture", mode: "capture", state: "Capturing"}
        ]
    }
    function test_mode_chooses_the_session(data) {
        const bar = makeBar(data.mode, {statusText: "Capturing"})
        compare(bar.stateText, data.state)
    }

    function test_replay_state_and_file_data() {
        return [
            {tag: "nothing loaded", loaded: false, playing: true, path: "", state: "Replay · no file",
             file: "file —"},
            {tag: "loading", loaded: false, playing: false, path: "/d/new.mcap", state: "Replay · no file",
             file: "file new.mcap"},
            {tag: "playing windows path", loaded: true, playing: true, path: "C:\\s\\run 1.mcap",
             state: "Replay · playing", file: "file run 1.mcap"},
            {tag: "paused bare name", loaded: true, playing: false, path: "run.mcap",
             state: "Replay · paused",
             file: "file run.mcap"},
            {tag: "trailing separator", loaded: true, playing: false, path: "/d/", state: "Replay · paused",
             file: "file "}
        ]
    }
    function test_replay_state_and_file(data) {
        const bar = makeBar("replay", {}, {loaded: data.loaded, playing: data.playing, filePath: data.path})
        compare(bar.stateText, data.state)
        compare(bar.fileText, data.file)
    }

    function test_capture_source_text() {
        compare(makeBar("capture", {sourceLabel: "Livox Avia (live)"}).fileText, "source Livox Avia (live)")
    }

    function test_frames_and_map_data() {
        return [
            {tag: "frame 0", frame: 0, failed: false, tracking: false, lag: 0,
             frames: "frames map→base_link→lidar",
             map: "map not tracking", colour: "textDim"},
            {tag: "frame 1", frame: 1, failed: false, tracking: true, lag: 0.29, frames: "frames lidar",
             map: "map tracking", colour: "ok"},
            {tag: "frame 2", frame: 2, failed: false, tracking: true, lag: 0.3,
             frames: "frames odom→base_link→lidar", map: "map tracking · 0.3 s behind", colour: "ok"},
            {tag: "frame 3", frame: 3, failed: true, tracking: true, lag: 12.25,
             frames: "frames map→base_link→lidar",
             map: "map failed · 12.3 s behind", colour: "error"},
            {tag: "frame -1", frame: -1, failed: false, tracking: false, lag: -2,
             frames: "frames map→base_link→lidar", map: "map not tracking", colour: "textDim"}
        ]
    }
    function test_frames_and_map(data) {
        const values = {fixedFrame: data.frame, mappingFailed: data.failed, tracking: data.tracking,
                        mappingLagSeconds: data.lag}
        const bar = makeBar("replay", {}, values)
        compare(bar.framesText, data.frames)
        compare(bar.mapText, data.map)
        compare(bar.mapColor, Theme[data.colour])
    }

    function test_gnss_segment_data() {
        return [
            {tag: "capture off", mode: "capture", c: {gnssEnabled: false, gnssDegraded: true}, r: {},
             text: "gnss off", colour: "textDim"},
            {tag: "capture degraded", mode: "capture", c: {gnssEnabled: true, gnssFixLabel: "3D",
                                                           gnssDegraded: true},
             r: {}, text: "gnss 3D · no global blend", colour: "warn"},
            {tag: "capture georeferenced and degraded", mode: "capture",
             c: {gnssEnabled: true, gnssFixLabel: "RTK FIXED", gnssDegraded: true,
                 gnssGeoreferenced: true}, r: {},
             text: "gnss RTK FIXED · georeferenced", colour: "ok"},
            {tag: "replay fixes", mode: "replay", c: {}, r: {hasGnssFixes: true, gnssFixLabel: "DGNSS"},
             text: "gnss DGNSS · not georeferenced", colour: "textDim"},
            {tag: "replay none", mode: "replay", c: {}, r: {hasGnssFixes: false}, text: "gnss none recorded",
             colour: "textDim"}
        ]
    }
    function test_gnss_segment(data) {
        const bar = makeBar(data.mode, data.c, data.r, {buildHasGnss: true})
        verify(bar.gnssShown)
        compare(bar.gnssText, data.text)
        compare(bar.gnssColor, Theme[data.colour])
    }

    function test_edition_hides_gnss_and_calibration() {
        const bar = makeBar("capture", {cameraCalibrated: true})
        verify(!bar.gnssShown)
        verify(!bar.calibrationShown)
        const withCamera = makeBar("capture", {cameraCalibrated: true}, {}, {buildHasRealSense: true})
        verify(withCamera.calibrationShown)
        compare(withCamera.calibrationText, "cal rig validated")
    }

    function test_project_and_storage() {
        const closed = makeBar("replay", {captureStorageText: "12.0 GB free",
                                          captureStorageSufficient: false})
        compare(closed.storageText, "12.0 GB free")
        compare(closed.storageColor, Theme.warn)
        const open = makeBar("capture", {captureStorageText: "99.0 GB free"}, {}, {project: siteProject})
        compare(open.storageText, siteProject.root + " · 99.0 GB free")
        compare(open.storageColor, Theme.textDim)
    }

    function test_narrow_bar_drops_the_storage_segment() {
        const bar = makeBar("capture", {captureStorageText: "99.0 GB free"})
        bar.width = 300
        compare(bar.storageWidth, 0)
    }

    function test_frame_rate_counts_presented_frames() {
        const bar = makeBar("capture")
        compare(bar.fpsText, "UI 0 fps")
        compare(bar.fpsColor, Theme.warn)
        bar.uiFps = 30
        compare(bar.fpsColor, Theme.ok)
        bar.uiFps = 29
        compare(bar.fpsColor, Theme.warn)
        // Something on screen has to change for the window to present frames.
        for (let i = 0; i < 25 && bar.uiFps === 0; ++i) {
            bar.height = 24 + (i % 2)
            wait(100)
        }
        verify(bar.uiFps > 0, "the one-second tick takes the frames the window presented")
        verify(bar.framesThisSecond >= 0)
    }
}
