import QtQuick
import QtTest
import Zavrin
import Zavrin.Controls
import Zavrin.Testing
import Zavrin.Screens.Capture

// A capture from the stand-in Avia that takes the connection and sends none of its data, as a
// device whose data ports a firewall drops: after the Stop the toolbar, DEVICE HEALTH and the
// status bar say that nothing was recorded and why, and none of them says complete.
TestCase {
    id: testCase
    name: "CaptureNoDataLive"
    width: 1400
    height: 800
    when: windowShown
    visible: true

    readonly property string why: "the Livox Avia accepted the connection, but none of its data reached this "
                                  + "computer on UDP ports 57000 (points) and 58000 (IMU): a firewall on this "
                                  + "computer most likely drops them"

    Component {
        id: workspaceComponent
        CaptureWorkspace {
            width: 1134
            height: 600
        }
    }
    Component {
        id: toolbarComponent
        CaptureToolbar {
            width: 1400
        }
    }
    Component {
        id: barComponent
        StatusBar {
            width: 1360
        }
    }

    function initTestCase() {
        compare(Fixture.startStandInAvia(["--no-data"]), "")
    }

    function cleanupTestCase() {
        Fixture.stopStandInAvia()
    }

    function init() {
        Fixture.renew()
        Fixture.aimCaptureAtStandIn()
    }

    function cleanup() {
        if (Fixture.captureSession.isCapturing)
            Fixture.captureSession.stopCapture()
        Fixture.captureSession.useSyntheticSource()
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function test_a_capture_whose_data_never_arrive_stops_saying_so() {
        const session = Fixture.captureSession
        const workspace = createTemporaryObject(workspaceComponent, testCase, {
            captureSession: session, sequoia: Fixture.sequoia, replaySession: Fixture.replaySession,
            staticCloud: Fixture.staticCloud, project: Fixture.closedProject, appLog: Fixture.log,
            autoJobs: Fixture.autoJobs, startArguments: ["zavrin-desktop", "capture"]
        })
        verify(workspace)
        const toolbar = createTemporaryObject(toolbarComponent, testCase,
                                              {captureSession: session, project: Fixture.closedProject, y: 610})
        verify(toolbar)
        const bar = createTemporaryObject(barComponent, testCase, {
            mode: "capture", captureSession: session, replaySession: Fixture.replaySession,
            project: Fixture.closedProject, y: 700
        })
        verify(bar)
        session.useLiveAviaSource()
        tryVerify(() => session.liveReady, 30000, "the stand-in takes the connection")
        session.startCapture()
        verify(session.isCapturing)
        // Long enough for a datagram the stand-in sent to have come; none does.
        wait(1500)
        compare(session.packetsRecorded, 0)
        session.stopCapture()
        verify(!session.isCapturing)

        const label = child(toolbar, "stateLabel")
        compare(label.text, "NO DATA")
        verify(Qt.colorEqual(label.color, Theme.warn))
        compare(bar.stateText, "Nothing recorded: " + why)
        const device = child(workspace.healthColumn, "deviceHealth")
        tryCompare(device, "state", "NO DATA", 5000)
        verify(Qt.colorEqual(device.stateColor, Theme.warn))
        compare(device.note, why.charAt(0).toUpperCase() + why.slice(1))
        verify(device.noteBlock.visible, "the note is shown")
    }
}
