import QtQuick
import QtTest
import Zavrin
import Zavrin.Controls
import Zavrin.Testing
import Zavrin.Screens.Capture

// A mapper slower than the synthetic rig that feeds it (held between batches, with a small queue):
// the mapping quality and the status bar say that the live map falls behind, how far and that it
// leaves packets out, the events tell it, and both read as before once it has caught up.
TestCase {
    id: testCase
    name: "CaptureMappingBehind"
    width: 1400
    height: 700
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

    function init() {
        Fixture.renew()
    }

    function cleanup() {
        Fixture.holdCaptureMapping(false)
        if (Fixture.captureSession.isCapturing || Fixture.captureSession.isPaused)
            Fixture.captureSession.stopCapture()
    }

    // The mapping quality reads the bridge's verdict: its word, its note and its colour role.
    function showsTheVerdict(mapping, session) {
        compare(mapping.state, session.mappingVerdict)
        compare(mapping.note, session.mappingVerdictNote)
        const role = session.mappingVerdictRole
        verify(["ok", "warn", "error"].indexOf(role) >= 0, role)
        verify(Qt.colorEqual(mapping.stateColor, role === "error" ? Theme.error : role === "ok" ? Theme.ok : Theme.warn),
               role)
    }

    function told(session, start) {
        return session.recentEvents.some(line => line.substring(line.indexOf("] ") + 2).startsWith(start))
    }

    function test_a_mapper_that_cannot_keep_up_says_so_until_it_has_caught_up() {
        const session = Fixture.captureSession
        const workspace = createTemporaryObject(workspaceComponent, testCase, {
            captureSession: session, sequoia: Fixture.sequoia, replaySession: Fixture.replaySession,
            staticCloud: Fixture.staticCloud, project: Fixture.closedProject, appLog: Fixture.log,
            autoJobs: Fixture.autoJobs, startArguments: ["zavrin-desktop", "capture"]
        })
        verify(workspace)
        const bar = createTemporaryObject(barComponent, testCase, {
            mode: "capture", captureSession: session, replaySession: Fixture.replaySession,
            project: Fixture.closedProject, y: 610
        })
        verify(bar)
        const mapping = findChild(workspace.healthColumn, "mappingQuality")
        verify(mapping)
        Fixture.holdCaptureMapping(false, 1500)
        session.startCapture()
        verify(session.isCapturing)
        tryVerify(() => session.mappingScansOk >= 30, 60000, "the rig is mapped")
        // A busy machine may hold even this mapper back for a while, which the verdict then tells
        // truly; once it has worked through what waited, it reads as keeping up.
        tryVerify(() => mapping.state !== "FALLING BEHIND", 60000, mapping.state)
        verify(!bar.mapText.startsWith("map falling behind"), bar.mapText)
        showsTheVerdict(mapping, session)

        Fixture.holdCaptureMapping(true, 1500)
        tryCompare(mapping, "state", "FALLING BEHIND", 60000)
        verify(Qt.colorEqual(mapping.stateColor, Theme.warn))
        verify(mapping.note.startsWith("The live map is "), mapping.note)
        showsTheVerdict(mapping, session)
        verify(bar.mapText.startsWith("map falling behind · "), bar.mapText)
        verify(Qt.colorEqual(bar.mapColor, Theme.warn), "the map segment is not green")
        verify(told(session, "Mapping falls behind: the live map is "))
        tryVerify(() => session.mappingDroppedCount > 0, 60000, "the full queue leaves packets out")
        tryVerify(() => bar.mapText.endsWith(" packets left out"), 5000, bar.mapText)
        tryVerify(() => mapping.note.indexOf(" out to hold the delay") > 0, 5000, mapping.note)
        verify(told(session, "Mapping cannot keep up: "))
        waitForRendering(workspace)
        grabImage(workspace.healthColumn).save(Fixture.screenshotFolder + "/capture-mapping-behind-health.png")
        grabImage(bar).save(Fixture.screenshotFolder + "/capture-mapping-behind-statusbar.png")

        // Paused, nothing more comes: the mapper maps what waits and catches up.
        session.pauseCapture()
        verify(session.isPaused)
        Fixture.holdCaptureMapping(false, 1500)
        tryVerify(() => mapping.state !== "FALLING BEHIND", 60000, mapping.state)
        verify(!bar.mapText.startsWith("map falling behind"), bar.mapText)
        verify(told(session, "Mapping caught up: the live map follows the sensor again"))
        showsTheVerdict(mapping, session)
        session.stopCapture()
    }

    function lane(workspace, name) {
        const found = workspace.bottomStrip.laneModel.filter(l => l.name === name)
        compare(found.length, 1, name)
        return found[0]
    }

    function gaps(lane) {
        return lane.segments.filter(s => s.l === 3).length
    }

    // A starved mapper lags behind what is recorded: the raw points and IMU lanes show what reached
    // the recording, which lacks nothing, and only the map updates lane shows the mapper stop.
    function test_a_starved_mapper_leaves_no_gap_in_the_raw_lanes() {
        const session = Fixture.captureSession
        const workspace = createTemporaryObject(workspaceComponent, testCase, {
            captureSession: session, sequoia: Fixture.sequoia, replaySession: Fixture.replaySession,
            staticCloud: Fixture.staticCloud, project: Fixture.closedProject, appLog: Fixture.log,
            autoJobs: Fixture.autoJobs, startArguments: ["zavrin-desktop", "capture"]
        })
        verify(workspace)
        workspace.activeTab = "timeline"
        Fixture.holdCaptureMapping(false, 1500)
        session.startCapture()
        verify(session.isCapturing)
        tryVerify(() => lane(workspace, "Map updates").segments.some(s => s.l === 1), 60000, "the map updates")

        Fixture.holdCaptureMapping(true, 1500)
        tryVerify(() => gaps(lane(workspace, "Map updates")) > 0, 60000, "the held mapper updates no map")
        // Three more seconds of the recording while the mapper is held.
        const seconds = session.telemetry.seconds
        tryVerify(() => session.telemetry.seconds >= seconds + 3, 30000)
        compare(gaps(lane(workspace, "Points (raw)")), 0, JSON.stringify(lane(workspace, "Points (raw)").segments))
        compare(gaps(lane(workspace, "IMU")), 0, JSON.stringify(lane(workspace, "IMU").segments))
        verify(gaps(lane(workspace, "Map updates")) > 0)
        waitForRendering(workspace)
        grabImage(workspace.bottomStrip).save(Fixture.screenshotFolder + "/capture-mapper-starved-timeline.png")
        Fixture.holdCaptureMapping(false, 1500)
        session.stopCapture()
    }
}
