import QtQuick
import QtTest
import Zavrin.Screens.Home
import Zavrin.Testing

// The home screen stays cheap while a capture runs at a Livox Avia's full rate: each
// notification of the bridges it binds costs the GUI thread at most 2 ms, and the GUI thread is
// never more than 100 ms late. A soak measurement: only the soak run takes it.
TestCase {
    id: testCase
    name: "HomeScreenLoad"
    when: windowShown
    visible: true
    width: 1134
    height: 666

    Component {
        id: homeComponent
        HomeScreen {}
    }

    function init() {
        Fixture.renew()
    }

    function test_notifications_during_a_full_rate_capture() {
        if (!Fixture.soakRun())
            skip("a load measurement; the soak run takes it")
        Fixture.renewAtAviaRate()
        const screen = createTemporaryObject(homeComponent, testCase, {
            project: Fixture.homeProject, captureSession: Fixture.captureSession, width: 1134, height: 666
        })
        verify(screen)
        const parent = Fixture.freshFolder("home-load")
        verify(Fixture.homeProject.newProject(parent, "Load"), Fixture.homeProject.lastError)
        const running = Fixture.startRecording(1)
        verify(running.length > 0, "recording")
        Fixture.homeProject.refreshScans()
        waitForRendering(screen)
        const figures = Fixture.measureNotifications(10000)
        Fixture.stopRecording()
        console.log("home screen under a full-rate capture: " + JSON.stringify(figures))
        verify(figures.notifications >= 500, JSON.stringify(figures))
        // The light fixture gives 24,000 points/s; what arrives of the full rate depends on the
        // machine, so only the switch to it is checked here and the figure is reported.
        verify(figures.pointsPerSecond > 48000, JSON.stringify(figures))
        // What a running capture emits; the project's own notifications come from the operator's
        // actions and are reported with them.
        for (const name of ["captureSession read-outs", "captureSession.telemetryChanged",
                            "captureSession.deviceSettingsChanged", "project.scansChanged"])
            verify(figures.maxMs[name] <= 2.0, name + " " + JSON.stringify(figures))
        verify(figures.maxLatenessMs <= 100.0, JSON.stringify(figures))
    }
}
