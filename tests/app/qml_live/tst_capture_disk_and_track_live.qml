import QtQuick
import QtTest
import Zavrin
import Zavrin.Controls
import Zavrin.Testing
import Zavrin.Screens.Capture

// Captures from the stand-in Avia, whose points lie far away so the filter tracks on its IMU and
// loses every scan: the status bar and the mapping quality agree that the track is lost; and, on a
// disk held past the recorder's queue, RECORDER says it drops and how many while DEVICE HEALTH,
// whose device sent every datagram, names no loss of the device's.
TestCase {
    id: testCase
    name: "CaptureDiskAndTrackLive"
    width: 1400
    height: 800
    when: windowShown
    visible: true

    Component {
        id: workspaceComponent
        CaptureWorkspace {
            width: 1134
            height: 600
        }
    }
    Component {
        id: barComponent
        StatusBar {
            width: 1360
        }
    }

    function initTestCase() {
        compare(Fixture.startStandInAvia(["--rate", "2000", "--clock"]), "")
    }

    function cleanupTestCase() {
        Fixture.stopStandInAvia()
    }

    function init() {
        Fixture.renew()
    }

    function cleanup() {
        Fixture.letHeldDiskGo()
        if (Fixture.captureSession.isCapturing || Fixture.captureSession.isPaused)
            Fixture.captureSession.stopCapture()
        Fixture.captureSession.useSyntheticSource()
    }

    function useTheStandIn() {
        const session = Fixture.captureSession
        Fixture.aimCaptureAtStandIn()
        session.useLiveAviaSource()
        tryVerify(() => session.liveReady, 30000, "the stand-in is found")
        return session
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function workspaceFor(session) {
        const workspace = createTemporaryObject(workspaceComponent, testCase, {
            captureSession: session, sequoia: Fixture.sequoia, replaySession: Fixture.replaySession,
            staticCloud: Fixture.staticCloud, project: Fixture.closedProject, appLog: Fixture.log,
            autoJobs: Fixture.autoJobs, startArguments: ["zavrin-desktop", "capture"]
        })
        verify(workspace)
        return workspace
    }

    function test_a_lost_track_reads_as_lost_in_the_status_bar_and_the_mapping_quality() {
        const session = useTheStandIn()
        const workspace = workspaceFor(session)
        const bar = createTemporaryObject(barComponent, testCase, {
            mode: "capture", captureSession: session, replaySession: Fixture.replaySession,
            project: Fixture.closedProject, y: 610
        })
        verify(bar)
        const mapping = child(workspace.healthColumn, "mappingQuality")
        session.startCapture()
        verify(session.isCapturing)
        // The filter has started on the IMU: the track is there to be lost.
        tryVerify(() => session.tracking && mapping.state === "NOT TRACKING", 60000,
                  mapping.state + " / " + bar.mapText)
        tryVerify(() => bar.mapText.startsWith("map not tracking"), 5000, bar.mapText)
        verify(Qt.colorEqual(bar.mapColor, Theme.warn), "the map segment is not green")
        verify(Qt.colorEqual(mapping.stateColor, Theme.warn))
        compare(bar.mapText, session.mappingSummary)
        waitForRendering(workspace)
        grabImage(bar).save(Fixture.screenshotFolder + "/capture-track-lost-statusbar.png")
        grabImage(workspace.healthColumn).save(Fixture.screenshotFolder + "/capture-track-lost-health.png")
        session.stopCapture()
        verify(!session.isCapturing)
    }

    function test_what_the_recorder_drops_is_the_recorders_not_the_devices() {
        // A queue of 256 KiB holds a tenth of a second of the stand-in's packets.
        Fixture.useHeldDiskCapture(256 * 1024)
        const session = useTheStandIn()
        const workspace = workspaceFor(session)
        const device = child(workspace.healthColumn, "deviceHealth")
        const recorder = child(workspace.healthColumn, "recorder")
        session.startCapture()
        verify(session.isCapturing)
        tryCompare(recorder, "state", "DROPPING", 30000)
        // The rows show the recorder's count: the read-outs have been told since it dropped.
        tryVerify(() => child(recorder, "recorderDroppedRow").visible
                  && child(recorder, "recorderDroppedRow").value !== "0", 5000)
        verify(recorder.note.startsWith("The recorder has dropped "), recorder.note)
        verify(recorder.note.endsWith(" packets: the disk did not keep up; they are not in the session file."),
               recorder.note)
        verify(session.packetsDropped >= session.recorderDroppedPackets, "the file lacks what the recorder dropped")
        // The device sent every datagram and the host took them all.
        compare(session.deviceLostPackets, 0)
        compare(device.state, "OK")
        verify(Qt.colorEqual(device.stateColor, Theme.ok))
        compare(child(device, "droppedRow").value, "0")
        compare(child(device, "continuityRow").value, "100.000%")
        waitForRendering(workspace)
        grabImage(workspace.healthColumn).save(Fixture.screenshotFolder + "/capture-recorder-dropping-live-health.png")
        Fixture.letHeldDiskGo()
        session.stopCapture()
        verify(!session.isCapturing)
    }
}
