import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Testing
import Zavrin.Screens.Capture

// The LiDAR's settings panel against the stand-in Avia on the loopback network: Connect starts
// the live source, the status follows it to the device's code in the ready colour, and Reconnect
// starts it over.
TestCase {
    id: testCase
    name: "DeviceConfigPanelLive"
    width: 400
    height: 400
    when: windowShown
    visible: true

    Component {
        id: panelComponent
        DeviceConfigPanel {
            width: 257
        }
    }

    function initTestCase() {
        compare(Fixture.startStandInAvia(), "")
    }

    function cleanupTestCase() {
        Fixture.stopStandInAvia()
    }

    function init() {
        Fixture.renew()
        Fixture.aimCaptureAtStandIn()
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    // A device whose firmware predates the band pattern refuses it: the status says the pattern
    // was NOT applied, in the warning colour.
    function test_a_pattern_the_device_refuses_is_a_warning() {
        compare(Fixture.startStandInAvia(["--firmware", "11.5.0.0"]), "")
        const panel = createTemporaryObject(panelComponent, testCase,
                                            {captureSession: Fixture.captureSession})
        verify(panel)
        const session = Fixture.captureSession
        session.deviceScanPattern = "band"
        mouseClick(child(panel, "connectButton"))
        const status = child(panel, "scanPatternStatus")
        // The panel follows the bridge's next notification.
        tryVerify(() => status.visible && status.text.indexOf("NOT applied") >= 0, 30000,
                  "the refusal is reported")
        verify(Qt.colorEqual(status.color, Theme.warn))
        compare(status.font.pixelSize, 10)
        session.useSyntheticSource()
        session.deviceScanPattern = "flower"
        compare(Fixture.startStandInAvia(), "")
    }

    function test_connect_and_reconnect() {
        const panel = createTemporaryObject(panelComponent, testCase,
                                            {captureSession: Fixture.captureSession})
        verify(panel)
        const session = Fixture.captureSession
        const status = child(panel, "connectionStatus")
        const caption = child(panel, "connectCaption")
        compare(caption.text, "Connect")
        mouseClick(child(panel, "connectButton"))
        verify(session.usingLiveSource)
        compare(caption.text, "Reconnect")
        // A driver that knew the device's address may reach it again at once, by a direct probe;
        // otherwise it waits for the broadcast, and says so in the muted colour.
        if (!session.liveReady) {
            compare(status.text, session.livePhaseLabel)
            verify(Qt.colorEqual(status.color, Theme.textMuted))
        }
        tryCompare(status, "text", "Sampling  \u00b7  3WEDH7600101621", 30000,
                   "the stand-in is found and streams")
        tryVerify(() => Qt.colorEqual(status.color, Theme.ok), 5000)
        // The device's code stays inside the 257 px panel, on a second line when it must.
        waitForItemPolished(panel)
        const end = status.mapToItem(panel, status.contentWidth, 0).x
        verify(end <= panel.width, "the status ends at " + end + " in a panel " + panel.width + " wide")
        const scanStatus = child(panel, "scanPatternStatus")
        if (scanStatus.visible)
            verify(Qt.colorEqual(scanStatus.color, scanStatus.text.indexOf("NOT applied") >= 0
                                 ? Theme.warn : Theme.textMuted))
        mouseClick(child(panel, "connectButton"))
        verify(session.usingLiveSource)
        tryVerify(() => session.liveReady, 30000, "Reconnect reaches the device again")
        session.useSyntheticSource()
        compare(status.text, "not connected")
    }
}
