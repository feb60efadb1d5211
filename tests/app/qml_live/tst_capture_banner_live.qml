import QtQuick
import QtTest
import Zavrin.Testing
import Zavrin.Screens.Capture

// The capture workspace's scan-quality banner against the stand-in Avia streaming a corridor,
// whose geometry holds the map along two axes only: the banner rises while the capture runs, and
// it ends with the capture, while the finding itself stays in the health column.
TestCase {
    id: testCase
    name: "CaptureBannerLive"
    width: 1134
    height: 666
    when: windowShown
    visible: true

    Component {
        id: workspaceComponent
        CaptureWorkspace {
            width: 1134
            height: 666
        }
    }

    function cleanupTestCase() {
        Fixture.stopStandInAvia()
    }

    function test_the_quality_banner_ends_with_the_capture() {
        compare(Fixture.startStandInAvia(["--scene", "corridor"]), "")
        Fixture.renew()
        const session = Fixture.captureSession
        session.deviceBroadcastCode = ""
        session.deviceDataPort = 57000
        session.deviceImuPort = 58000
        const w = createTemporaryObject(workspaceComponent, testCase, {
            captureSession: session, sequoia: Fixture.sequoia, replaySession: Fixture.replaySession,
            staticCloud: Fixture.staticCloud, project: Fixture.closedProject, appLog: Fixture.log,
            autoJobs: Fixture.autoJobs, startArguments: ["zavrin-desktop", "capture"]
        })
        verify(w)
        session.useLiveAviaSource()
        tryVerify(() => session.liveReady, 60000, "the stand-in is found and samples")
        session.startCapture()
        tryVerify(() => session.isCapturing, 10000)
        tryVerify(() => session.scanQualityActionable && w.banner.kind === "quality", 60000,
                  "the corridor's weak geometry raises the banner")
        verify(w.banner.height > 0)
        session.stopCapture()
        tryVerify(() => session.captureComplete, 30000)
        verify(session.scanQualityActionable, "the last finding still holds")
        compare(w.healthColumn.health.children[1].state, "DEGRADED")
        compare(w.banner.kind, "")
        compare(w.banner.height, 0)
        session.useSyntheticSource()
    }
}
