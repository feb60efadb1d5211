import QtQuick
import QtTest
import Zavrin.Screens.Replay
import Zavrin.Testing

// A measurement, not a check of behaviour: the GUI thread's cost of the replay bridge's
// notifications while the replay screen follows a replay. Its limits hold on a quiet machine,
// so it runs with the soak label (CTest replay_screen_notification_cost), outside CI.
TestCase {
    id: testCase
    name: "ReplayNotificationCost"
    when: windowShown
    visible: true
    width: 1360
    height: 800

    Component {
        id: screenComponent
        ReplayScreen {}
    }

    function makeScreen() {
        Fixture.renew()
        const screen = createTemporaryObject(screenComponent, testCase, {
            width: 1360, height: 800, replaySession: Fixture.replaySession,
            captureSession: Fixture.captureSession, project: Fixture.siteProject
        })
        verify(screen)
        return screen
    }

    function openSession(screen, path) {
        screen.openDialog.selectedFile = "file://" + path
        screen.openDialog.accepted()
        tryVerify(() => Fixture.replaySession.loaded, 30000)
        waitForRendering(screen)
    }

    // The GUI thread's share of each bridge notification while the screen follows a replay at the
    // Livox Avia's rate (the synthetic rig at 240,000 points/s, played at 1×).
    function test_notification_cost_at_the_avia_rate() {
        const screen = makeScreen()
        const replay = Fixture.replaySession
        const session = Fixture.aviaRateSession(4)
        verify(session.length > 0)
        openSession(screen, session)
        verify(replay.durationSeconds > 3.5, replay.durationSeconds)
        replay.playbackSpeed = 1
        Fixture.startNotificationTiming()
        replay.play()
        verify(replay.playing)
        tryVerify(() => !replay.playing, 60000)
        const cost = Fixture.stopNotificationTiming()
        console.log("replay of " + replay.packetCount + " packets over " + replay.durationSeconds.toFixed(1)
                    + " s, mapped " + replay.mappingPointCount + " points; notifications at 1×: " + cost.count + ", mean " + cost.meanMs.toFixed(3) + " ms, p99 "
                    + cost.p99Ms.toFixed(3) + " ms, max " + cost.maxMs.toFixed(3) + " ms; longest GUI gap "
                    + cost.longestGapMs.toFixed(1) + " ms")
        verify(cost.count > 60, cost.count)
        verify(cost.meanMs <= 2, "mean " + cost.meanMs)
        verify(cost.longestGapMs < 100, "GUI thread stalled " + cost.longestGapMs + " ms")
    }
}
