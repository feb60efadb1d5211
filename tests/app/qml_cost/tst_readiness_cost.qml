import QtQuick
import QtTest
import Zavrin.Screens.Readiness
import Zavrin.Testing

// The GUI thread's cost of each notification of the capture bridge with the readiness screen
// bound, while a synthetic capture runs at the Avia's rate (240,000 points/s). A measurement:
// it wants a machine that is not busy with other work.
TestCase {
    id: testCase
    name: "ReadinessCost"
    when: windowShown
    visible: true
    width: 1134
    height: 666

    Component {
        id: screenComponent
        ReadinessScreen {}
    }

    function test_notification_cost_during_a_synthetic_capture() {
        const session = Fixture.aviaRateCapture()
        const screen = createTemporaryObject(screenComponent, testCase, {
            captureSession: session, project: Fixture.siteProject, sequoia: Fixture.sequoia,
            width: 1134, height: 666
        })
        verify(screen)
        waitForRendering(screen)
        session.startCapture()
        tryVerify(() => session.isCapturing, 10000)
        tryVerify(() => session.pointsPerSecond > 0, 10000)
        const cost = Fixture.measureNotificationCost(10000)
        session.stopCapture()
        tryVerify(() => !session.isCapturing, 20000)
        console.log("readiness notification cost: " + JSON.stringify(cost))
        verify(cost.notifications > 500)
        verify(cost.pointsPerSecond >= 200000, "points/s " + cost.pointsPerSecond)
        verify(cost.p99Ms <= 2.0, "p99 " + cost.p99Ms + " ms")
        verify(cost.longestStallMs <= 100.0, "stall " + cost.longestStallMs + " ms")
    }
}
