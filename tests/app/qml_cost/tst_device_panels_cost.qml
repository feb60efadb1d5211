import QtQuick
import QtTest
import Zavrin.Screens.Capture
import Zavrin.Testing

// The GUI thread's cost of each notification of the capture bridge with every device settings
// panel bound to it, while a synthetic capture runs at the Avia's rate (240,000 points/s). A
// measurement: it wants a machine that is not busy with other work.
TestCase {
    id: testCase
    name: "DevicePanelsCost"
    when: windowShown
    visible: true
    width: 1200
    height: 1400

    Component {
        id: panelsComponent
        Row {
            id: panels
            required property var session
            spacing: 8
            DeviceConfigPanel { width: 257; captureSession: panels.session }
            GnssConfigPanel { width: 257; captureSession: panels.session }
            CameraConfigPanel { width: 257; captureSession: panels.session }
            SequoiaConfigPanel { width: 257; captureSession: panels.session; sequoia: Fixture.sequoia }
        }
    }

    function test_notification_cost_during_a_synthetic_capture() {
        const session = Fixture.aviaRateCapture()
        const panels = createTemporaryObject(panelsComponent, testCase, {session: session})
        verify(panels)
        waitForRendering(panels)
        session.startCapture()
        tryVerify(() => session.isCapturing, 10000)
        tryVerify(() => session.pointsPerSecond > 0, 10000)
        const cost = Fixture.measureNotificationCost(10000)
        session.stopCapture()
        tryVerify(() => !session.isCapturing, 20000)
        console.log("device panels notification cost: " + JSON.stringify(cost))
        verify(cost.notifications > 500)
        verify(cost.pointsPerSecond >= 200000, "points/s " + cost.pointsPerSecond)
        verify(cost.p99Ms <= 2.0, "p99 " + cost.p99Ms + " ms")
        verify(cost.longestStallMs <= 100.0, "stall " + cost.longestStallMs + " ms")
    }
}
