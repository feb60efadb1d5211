import QtQuick
import QtTest
import Zavrin
import Zavrin.Controls
import Zavrin.Testing

// The readiness screen in the main window against the stand-in Avia on the loopback network:
// the live link's gates reach ready, Start Capture leads to the capture screen, Re-run starts the
// link over.
TestCase {
    id: testCase
    name: "ReadinessLive"
    when: windowShown
    visible: true

    Component { id: mainComponent; Main {} }

    SignalSpy {
        id: telemetrySpy
        signalName: "telemetryChanged"
    }

    function initTestCase() {
        compare(Fixture.startStandInAvia(), "")
    }

    function cleanupTestCase() {
        Fixture.stopStandInAvia()
    }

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
            startArguments: ["zavrin-desktop", "readiness"], transientParent: null
        })
        verify(window)
        waitForRendering(window.contentItem)
        return window
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function readiness(window) {
        const loader = child(window.screenArea, "screen_readiness")
        verify(loader.item)
        return loader.item
    }

    function row(screen, index) {
        const found = child(screen, "inspectorRow_" + index)
        return [child(found, "inspectorKey").text, child(found, "inspectorValue").text]
    }

    function gateStatus(screen, id) {
        return child(child(screen, "gateCard_" + id), "statusText").text
    }

    function test_live_link_reaches_ready_and_leads_to_capture() {
        const window = makeWindow()
        const screen = readiness(window)
        verify(screen.visible)
        const session = Fixture.captureSession
        session.useLiveAviaSource()
        // The link runs on its own thread: by now it may be waiting for the stand-in's broadcast,
        // shaking hands, or on a quick machine already streaming. The screen changes only as this
        // thread takes the link's news, so what it shows here is one consistent moment: until the
        // LiDAR gate passes, nothing is ready.
        const start = child(screen, "startButton")
        if (!screen.lidarPass) {
            const phase = row(screen, 0)
            compare(phase[0], "Phase")
            if (phase[1] !== "Handshaking\u2026") {
                compare(phase[1], "Waiting for device broadcast\u2026")
                compare(row(screen, 1), ["Broadcast code", "\u2014"])
            }
            compare(row(screen, 2), ["Ready", "no"])
            compare(gateStatus(screen, "GATE.IMU"), "NO DATA")
            compare(start.opacity, 0.5)
        }
        compare(row(screen, 3), ["Data port", "57000"])
        compare(row(screen, 5), ["Host IP", "auto (OS route)"])
        compare(row(screen, 6), ["Discovery timeout", "10000 ms"])
        compare(row(screen, 12), ["Heartbeat interval", "1000 ms"])

        tryVerify(() => screen.lidarPass, 30000, "the LiDAR gate passes once the stand-in streams")
        compare(gateStatus(screen, "GATE.LIDAR"), "PASS")
        verify(!child(child(screen, "gateCard_GATE.LIDAR"), "actionRow").visible)
        compare(row(screen, 0), ["Phase", "Sampling"])
        compare(row(screen, 1), ["Broadcast code", "3WEDH7600101621"])
        compare(row(screen, 2), ["Ready", "yes"])
        tryVerify(() => gateStatus(screen, "GATE.IMU") === "PASS", 15000, "IMU samples arrive")
        // The stand-in keeps streaming: the rate holds over the next two telemetry samples.
        telemetrySpy.target = session
        telemetrySpy.clear()
        tryCompare(telemetrySpy, "count", 2, 5000)
        compare(gateStatus(screen, "GATE.IMU"), "PASS")
        const rate = child(child(child(screen, "gateCard_GATE.IMU"), "check_0"), "checkValue").text
        verify(rate.endsWith(" Hz") && rate !== "0 Hz", rate)
        verify(Qt.colorEqual(start.color, "#2b6cb0"))
        verify(Qt.colorEqual(start.border.color, Theme.accent))
        compare(start.opacity, 1.0)
        verify(Qt.colorEqual(child(start, "startLabel").color, "#eaf3ff"))
        waitForRendering(window.contentItem)

        mouseClick(start)
        compare(window.currentScreen, "capture")
        verify(!session.isCapturing, "Start Capture only leads to the capture screen")
    }

    // Re-run while the link streams: a new driver and a new recording sink; the gate passes again.
    function test_rerun_starts_the_link_over() {
        const window = makeWindow()
        const screen = readiness(window)
        const session = Fixture.captureSession
        session.useLiveAviaSource()
        tryVerify(() => screen.lidarPass, 30000)
        const path = session.sessionPath
        const rerun = child(screen, "rerunButton")
        rerun.clicked()
        // The new driver starts over; it may reach the device again by a direct probe of its
        // last address before this line runs, so the gate may never be seen down: only the new
        // recording sink is checked at once.
        verify(session.sessionPath !== path, "a new recording is set up")
        tryVerify(() => screen.lidarPass, 30000)

        // While recording, Re-run is off and Start Capture still returns to the capture screen.
        session.startCapture()
        tryVerify(() => session.isCapturing, 10000)
        verify(!child(screen, "rerunButton").enabled)
        mouseClick(child(screen, "startButton"))
        compare(window.currentScreen, "capture")
        verify(session.isCapturing)
        session.stopCapture()
        tryVerify(() => !session.isCapturing, 20000)
        // After the stop the gates tell how the next capture stands: its recorder is a new one,
        // and the LiDAR link is idle because the capture closed it, not because a device is
        // missing; nothing holds the next capture back.
        window.currentScreen = "readiness"
        tryVerify(() => gateStatus(screen, "GATE.RECORDER") === "PASS", 10000)
        compare(gateStatus(screen, "GATE.LIDAR"), "IDLE")
        verify(screen.lidarPass)
        compare(child(screen, "startButton").opacity, 1.0)
        mouseClick(child(screen, "startButton"))
        compare(window.currentScreen, "capture")

        // Start Capture right away: it waits for the new driver to stream and then records.
        session.startCapture()
        tryVerify(() => session.isCapturing, 30000, "the second capture starts once the device streams")
        tryVerify(() => session.packetsRecorded > 0, 30000, "the second capture records packets")
        compare(session.startNotice, "")
        session.stopCapture()
        tryCompare(session, "statusText", "Capture complete", 20000)
        verify(Fixture.exists(session.sessionPath), session.sessionPath)
        session.useSyntheticSource()
        compare(gateStatus(screen, "GATE.LIDAR"), "NOT SELECTED")
    }
}
