import QtQuick
import QtTest
import Zavrin
import Zavrin.Testing

// A window with nothing changing draws nothing: on every screen of the screen table, once the
// screen has settled, no frame is presented for five seconds and the status bar's frame rate
// reads 0 and stays there; a change then brings a frame. Drawn for real under Xvfb.
TestCase {
    id: testCase
    name: "WindowAtRest"
    when: windowShown
    visible: true

    Component { id: mainComponent; Main {} }

    property int frames: 0

    function init() {
        Fixture.renew()
    }

    // The window is the test case's child, as the application's window is its engine's: a window of
    // no parent is the garbage collector's, which may take it apart after the case with its bindings
    // still running (tst_mainwindow.qml shows it). Like the application's, it is transient for no
    // window: a parent would make it the test window's, which keeps the keyboard from its boxes.
    function makeWindow() {
        const window = createTemporaryObject(mainComponent, testCase, {
            captureSession: Fixture.captureSession, replaySession: Fixture.replaySession,
            staticCloud: Fixture.staticCloud, autoJobs: Fixture.autoJobs, project: Fixture.siteProject,
            appSettings: Fixture.settings, appLog: Fixture.log, sequoia: Fixture.sequoia,
            startArguments: ["zavrin-desktop"], width: 1200, height: 760, transientParent: null
        })
        verify(window)
        window.frameSwapped.connect(() => testCase.frames += 1)
        waitForRendering(window.contentItem)
        return window
    }

    // Waits until a whole second and a half passes without a frame (a screen just shown may
    // still be loading, laying out or streaming its first points).
    function settle(what) {
        let seen = -1
        let quietSince = Date.now()
        tryVerify(() => {
            if (testCase.frames !== seen) {
                seen = testCase.frames
                quietSince = Date.now()
            }
            return Date.now() - quietSince >= 1500
        }, 60000, what + " settles")
    }

    function framesOver(ms) {
        const before = testCase.frames
        wait(ms)
        return testCase.frames - before
    }

    function test_no_frame_at_rest_data() {
        const rows = []
        const keys = ["home", "readiness", "capture", "replay", "calib", "ai", "editor", "diag", "settings", "onboard"]
        for (const key of keys)
            rows.push({tag: key, key: key})
        rows.push({tag: "editor with a cloud", key: "editor",
                   cloud: "las-laz/laspy/simple.las"})
        return rows
    }

    function test_no_frame_at_rest(data) {
        const window = makeWindow()
        window.currentScreen = data.key
        if (data.cloud) {
            const path = Fixture.copyTestData(data.cloud, Fixture.scratchFolder + "/at rest.las")
            Fixture.staticCloud.load(path)
            tryVerify(() => Fixture.staticCloud.filePath === path && !Fixture.staticCloud.loading, 60000,
                      "the cloud opens")
        }
        settle(data.key)
        compare(framesOver(5000), 0, "frames drawn in 5 s at rest on " + data.tag)
        // The read-out reads the rest, and showing it drew nothing more.
        compare(window.statusBar.fpsText, "UI 0 fps")

        // Any change still brings a frame.
        const before = testCase.frames
        window.width += 8
        tryVerify(() => testCase.frames > before, 10000, "a change draws a frame")
    }

    // A box that has the keyboard on a screen that is then left: the screen gives the keyboard
    // up, so no cursor blinks, and no frame is drawn, on a screen no one sees. What was typed
    // before leaving is kept, as leaving the box by a click keeps it. (The scan name is only
    // clicked into: a new name is a change of the bridge's, which the window draws once.)
    function test_no_frame_at_rest_after_leaving_a_focused_box_data() {
        return [
            {tag: "capture's scan name, then home", from: "capture", to: "home", box: "nameInput",
             typed: "", kept: () => Fixture.captureSession.sessionName},
            {tag: "a calibration number, then capture", from: "calib", to: "capture", box: "cameraOffsetX",
             typed: "12", kept: () => String(Fixture.captureSession.calibrationOffsetX)}
        ]
    }
    function test_no_frame_at_rest_after_leaving_a_focused_box(data) {
        const window = makeWindow()
        window.currentScreen = data.from
        settle(data.from)
        const found = findChild(window.contentItem, data.box)
        verify(found, data.box)
        const box = found.input !== undefined ? found.input : found
        // The operator's window is the active one: only there does a box take the keyboard.
        window.requestActivate()
        tryVerify(() => window.active, 10000, "the window is active")
        mouseClick(box)
        verify(box.activeFocus, data.box + " has the keyboard")
        for (const key of data.typed)
            keyClick(key)
        window.currentScreen = data.to
        tryVerify(() => !box.activeFocus, 5000, "the screen that was left gave up the keyboard")
        compare(data.kept(), data.typed)
        settle(data.to)
        compare(framesOver(5000), 0, "frames drawn in 5 s at rest after leaving " + data.box)
        compare(window.statusBar.fpsText, "UI 0 fps")
    }
}
