import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Testing
import Zavrin.Screens.Capture

// A capture whose disk takes nothing for three seconds, as a frozen file system holds the
// recorder's writer: RECORDER says that packets wait for the disk, with the seconds, in the
// warning colour, and counts only what reached the file; the log tells when the wait began and
// when it ended.
TestCase {
    id: testCase
    name: "CaptureRecorderHeld"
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

    function init() {
        Fixture.useHeldDiskCapture()
    }

    function cleanup() {
        Fixture.letHeldDiskGo()
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function told(session, start) {
        return session.eventLog.filter(e => e.text.startsWith(start))
    }

    function test_a_held_writer_is_shown_and_told_and_counts_only_what_reached_the_file() {
        const session = Fixture.captureSession
        const workspace = createTemporaryObject(workspaceComponent, testCase, {
            captureSession: session, sequoia: Fixture.sequoia, replaySession: Fixture.replaySession,
            staticCloud: Fixture.staticCloud, project: Fixture.closedProject, appLog: Fixture.log,
            autoJobs: Fixture.autoJobs, startArguments: ["zavrin-desktop", "capture"]
        })
        verify(workspace)
        const recorder = child(workspace.healthColumn, "recorder")
        const waitRow = child(recorder, "recorderWaitRow")
        const waits = "The recorder waits for the disk: packets have waited "
        const writes = "The recorder writes again: packets waited up to "
        session.startCapture()
        verify(session.isCapturing)
        compare(recorder.state, "RECORDING")
        verify(!waitRow.visible)

        tryVerify(() => session.recorderHeld, 30000, "the wait is told")
        tryCompare(recorder, "state", "WAITING FOR DISK", 5000)
        verify(Qt.colorEqual(recorder.stateColor, Theme.warn))
        compare(told(session, waits).length, 1)
        compare(told(session, waits)[0].level, "WARN")
        tryVerify(() => parseFloat(waitRow.value) >= 3.0, 30000, "waited " + waitRow.value)
        verify(waitRow.visible)
        verify(waitRow.value.endsWith(" s"), waitRow.value)
        verify(Qt.colorEqual(waitRow.valueColor, Theme.warn))
        verify(recorder.note.startsWith("Packets have waited "), recorder.note)
        verify(Qt.colorEqual(recorder.noteColor, Theme.warn))
        // Three seconds of packets were handed over, and none is in the file.
        compare(child(recorder, "packetsRecordedRow").value, "0")
        compare(child(recorder, "pointsRecordedRow").value, "0")
        compare(child(recorder, "writeRateRow").value, "0.0 MB/s")
        compare(told(session, waits).length, 1, "told once, as it began")
        compare(told(session, writes).length, 0)
        grabImage(workspace.healthColumn).save(Fixture.screenshotFolder + "/capture-recorder-held-health.png")

        Fixture.letHeldDiskGo()
        tryVerify(() => !session.recorderHeld, 30000, "the wait ends")
        tryCompare(recorder, "state", "RECORDING", 5000)
        verify(!waitRow.visible)
        const ended = told(session, writes)
        compare(ended.length, 1)
        compare(ended[0].level, "INFO")
        verify(parseFloat(ended[0].text.substring(writes.length)) >= 3.0, ended[0].text)
        tryVerify(() => child(recorder, "packetsRecordedRow").value !== "0", 30000, "the file holds packets")
        session.stopCapture()
        verify(!session.isCapturing)
    }

    // Held past its queue, the recorder drops what comes: RECORDER says so and how many, in place
    // of the wait, and still says it once the disk takes what waits.
    function test_a_writer_held_past_its_queue_says_it_drops_and_how_many() {
        // A queue of 256 KiB holds a quarter of a second of the synthetic rig's packets.
        Fixture.useHeldDiskCapture(256 * 1024)
        const session = Fixture.captureSession
        const workspace = createTemporaryObject(workspaceComponent, testCase, {
            captureSession: session, sequoia: Fixture.sequoia, replaySession: Fixture.replaySession,
            staticCloud: Fixture.staticCloud, project: Fixture.closedProject, appLog: Fixture.log,
            autoJobs: Fixture.autoJobs, startArguments: ["zavrin-desktop", "capture"]
        })
        verify(workspace)
        const recorder = child(workspace.healthColumn, "recorder")
        const droppedRow = child(recorder, "recorderDroppedRow")
        session.startCapture()
        verify(session.isCapturing)
        verify(!droppedRow.visible)

        tryCompare(recorder, "state", "DROPPING", 30000)
        verify(Qt.colorEqual(recorder.stateColor, Theme.warn))
        tryVerify(() => session.recorderDroppedPackets > 0, 5000)
        // The count goes on growing while the writer is held: the note and the row, bound to the same
        // read-outs, agree with each other, and then the session's count has passed theirs.
        const noteCount = () => {
            const words = /^The recorder has dropped (\d+) packets: the disk did not keep up; they are not in the session file\.$/
                .exec(recorder.note)
            return words === null ? "" : words[1]
        }
        tryVerify(() => noteCount() !== "" && noteCount() === droppedRow.value, 5000,
                  recorder.note + " / " + droppedRow.value)
        verify(Number(noteCount()) > 0 && Number(noteCount()) <= session.recorderDroppedPackets, recorder.note)
        verify(Qt.colorEqual(recorder.noteColor, Theme.warn))
        verify(droppedRow.visible)
        verify(Qt.colorEqual(droppedRow.valueColor, Theme.warn))
        compare(child(recorder, "packetsRecordedRow").value, "0")
        waitForRendering(workspace)
        grabImage(workspace.healthColumn).save(Fixture.screenshotFolder + "/capture-recorder-dropping-health.png")

        Fixture.letHeldDiskGo()
        tryCompare(recorder, "state", "RECORDING", 30000)
        verify(recorder.note.startsWith("The recorder has dropped "), recorder.note)
        verify(droppedRow.visible)
        session.stopCapture()
        verify(!session.isCapturing)
    }
}
