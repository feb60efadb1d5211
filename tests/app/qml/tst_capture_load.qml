import QtQuick
import QtTest
import Zavrin.Bridges
import Zavrin.Testing
import Zavrin.Screens.Capture

// The capture screen bound to a capture at the Avia's rate: what each bridge notification costs
// the GUI thread, and the longest time the event loop is kept away.
TestCase {
    id: testCase
    name: "CaptureLoad"
    width: 1920
    height: 1080
    when: windowShown
    visible: true

    Component {
        id: screenComponent
        Column {
            id: screen
            required property CaptureSessionBridge session
            width: 1920
            height: 1080
            CaptureToolbar {
                width: screen.width
                captureSession: screen.session
                project: Fixture.siteProject
            }
            CaptureWorkspace {
                width: screen.width
                height: screen.height - 38
                captureSession: screen.session
                sequoia: Fixture.sequoia
                replaySession: Fixture.replaySession
                staticCloud: Fixture.staticCloud
                project: Fixture.siteProject
                appLog: Fixture.log
                autoJobs: Fixture.autoJobs
            }
        }
    }

    // A measurement, run on its own (the CTest zavrin_qml_capture_load, label soak): the other
    // test files of the run skip it.
    function test_gui_thread_cost_per_notification_at_the_avia_rate() {
        if (!Fixture.measuringLoad)
            skip("measured by zavrin_qml_capture_load")
        Fixture.renewAtAviaRate()
        const screen = createTemporaryObject(screenComponent, testCase, {session: Fixture.captureSession})
        verify(screen)
        waitForRendering(screen)
        const load = Fixture.measureCaptureLoad(6000)
        console.log("capture load: " + JSON.stringify(load))
        verify(load.pointsPerSecond > 200000, "the capture ran at the Avia's rate: " + load.pointsPerSecond)
        verify(load.notifications > 300)
        // The figures under a quiet machine are far lower; the bounds leave room for a busy one.
        verify(load.notifyMedianMs <= 2, "median " + load.notifyMedianMs + " ms")
        verify(load.stallMaxMs < 500, "stall " + load.stallMaxMs + " ms")
    }
}
