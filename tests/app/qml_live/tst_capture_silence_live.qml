import QtQuick
import QtTest
import Zavrin
import Zavrin.Controls
import Zavrin.Testing
import Zavrin.Screens.Capture

// A capture from the stand-in Avia whose cable is pulled for seconds, and whose IMU stops later
// while its points flow: the mapping quality and the status bar say that the mapper waits for
// points instead of a health its last figures would give, and the toolbar's state and the status
// bar at Stop say the capture holds gaps of both streams.
TestCase {
    id: testCase
    name: "CaptureSilenceLive"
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
        compare(Fixture.startStandInAvia(["--scene", "room"]), "")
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

    function test_a_pulled_cable_reads_as_waiting_for_points_and_stops_with_gaps() {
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
        tryVerify(() => session.liveReady, 30000, "the stand-in is found")
        session.startCapture()
        verify(session.isCapturing)
        const mapping = child(workspace.healthColumn, "mappingQuality")
        tryVerify(() => session.mappingScansOk > 5, 60000, "the map has scans")

        verify(Fixture.toggleStandInAviaCable())
        tryCompare(mapping, "state", "WAITING FOR POINTS", 10000)
        verify(Qt.colorEqual(mapping.stateColor, Theme.warn))
        compare(mapping.note, session.mappingWaitReason)
        verify(mapping.note.length > 0)
        compare(bar.mapText, "map waiting for points")
        verify(Qt.colorEqual(bar.mapColor, Theme.warn), "the map segment is not green")

        verify(Fixture.toggleStandInAviaCable())
        tryVerify(() => session.mappingWait === "", 30000, "the points flow again")
        tryVerify(() => mapping.state !== "WAITING FOR POINTS", 5000)

        verify(Fixture.toggleStandInAviaImu())
        tryCompare(session, "mappingWait", "without the IMU", 10000)
        verify(Fixture.toggleStandInAviaImu())
        tryVerify(() => session.mappingWait === "", 10000, "the IMU's readings flow again")
        session.stopCapture()
        verify(!session.isCapturing)
        // The pulled cable and the stopped IMU are a stretch each; a stand-in starved by a busy
        // machine may fall silent on its own besides, which the line then counts too.
        verify(/^Capture complete with gaps: [1-9][0-9]* stretch(es)?, [0-9]+\.[0-9] s without LiDAR data; [1-9][0-9]* stretch(es)?, [0-9]+\.[0-9] s without IMU data$/
               .test(session.statusText), session.statusText)
        compare(bar.stateText, session.statusText)
        compare(child(toolbar, "stateLabel").text, "COMPLETE \u00b7 GAPS")
        verify(Qt.colorEqual(child(toolbar, "stateLabel").color, Theme.warn))
        // The state line of both streams' gaps at the smallest window's width.
        bar.width = 1200
        grabImage(bar).save(Fixture.screenshotFolder + "/capture-gaps-statusbar-1200.png")
        session.useSyntheticSource()
    }
}
