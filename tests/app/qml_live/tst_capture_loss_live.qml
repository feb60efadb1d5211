import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Testing
import Zavrin.Screens.Capture

// A capture from the stand-in Avia that leaves datagrams of its stream out, as a network that
// loses them does: every read-out of the loss shows them, and the first loss is a warning event
// and a mark on the timeline.
TestCase {
    id: testCase
    name: "CaptureLossLive"
    width: 1400
    height: 800
    when: windowShown
    visible: true

    // The stand-in numbers its datagrams from the start of sampling; these go missing five
    // seconds in, well after the capture started.
    readonly property var leftOut: [10000, 10001, 10002, 10500]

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

    function initTestCase() {
        compare(Fixture.startStandInAvia(["--rate", "2000", "--clock", "--skip", leftOut.join(",")]), "")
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

    function test_datagrams_the_device_sent_and_the_file_lacks_show_in_every_loss_read_out() {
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
        session.useLiveAviaSource()
        tryVerify(() => session.liveReady, 30000, "the stand-in is found")
        session.startCapture()
        verify(session.isCapturing)
        const health = workspace.healthColumn
        compare(health.health.children[0].state, "OK")
        tryVerify(() => session.packetsDropped === leftOut.length, 60000,
                  "dropped " + session.packetsDropped)
        // The counters are told four times a second while datagrams come in; a pause tells them at
        // once and holds them, so what the read-outs show is what the bridge holds.
        session.pauseCapture()
        verify(session.isPaused)

        // Device health: its header, the continuity and the count.
        compare(health.health.children[0].state, "PACKET LOSS")
        verify(Qt.colorEqual(health.health.children[0].stateColor, Theme.warn))
        const continuity = child(health, "continuityRow")
        verify(continuity.value !== "100.000%", continuity.value)
        compare(continuity.value, (100 - session.lossPercent).toFixed(3) + "%")
        verify(Qt.colorEqual(continuity.valueColor, Theme.warn))
        compare(child(health, "droppedRow").value, String(leftOut.length))
        // The toolbar and the bottom strip.
        verify(session.lossPercent > 0)
        compare(child(toolbar, "lossText").text, "loss " + session.lossPercent.toFixed(3) + "%")
        verify(Qt.colorEqual(child(toolbar, "lossText").color, Theme.error))
        verify(child(workspace.bottomStrip, "transportCounters").text.endsWith("dropped " + leftOut.length))

        // One warning event and one timeline mark, for the first gap: the run of three. A host
        // that reads the datagrams after the hole late can have part of it counted first and the
        // rest once the stream's lead settled, so the note tells 1 to 3; the Stop tells the whole.
        const opening = "Packet loss started (recorder 0, driver's ring 0 (dropped before the recorder, not in the"
                + " file), missing from the device's stream "
        const ending = ") -- see the packet counters"
        const events = session.eventLog.filter(e => e.text.startsWith("Packet loss started"))
        compare(events.length, 1, events.map(e => e.text).join(" | "))
        const sentence = events[0].text
        verify(sentence.startsWith(opening) && sentence.endsWith(ending), sentence)
        const firstTold = Number(sentence.slice(opening.length, sentence.length - ending.length))
        verify(firstTold >= 1 && firstTold <= 3, sentence)
        compare(events[0].level, "WARN")
        compare(session.timelineMarkers.filter(m => m.endsWith("|warn|" + sentence)).length, 1)
        session.stopCapture()
        verify(!session.isCapturing)

        // The Stop says, as a warning, what the file lacks and why; the state is no plain COMPLETE.
        const stop = session.eventLog.filter(e => e.text.startsWith("Capture stopped, session finalized: "))
        compare(stop.length, 1)
        compare(stop[0].text, "Capture stopped, session finalized: " + session.sessionPath
                + ". The session file lacks 4 datagrams the device sent (0.0 s): never arrived 4 (0.0 s),"
                + " dropped by the driver's ring before the recorder 0 (0.0 s), dropped by the recorder 0 (0.0 s)")
        compare(stop[0].level, "WARN")
        compare(session.statusText, "Capture complete with losses: 4 datagrams (0.0 s) not in the file: never arrived 4")
        compare(child(toolbar, "stateLabel").text, "COMPLETE \u00b7 LOSS")
        verify(Qt.colorEqual(child(toolbar, "stateLabel").color, Theme.warn))
        verify(Qt.colorEqual(toolbar.stateChip.color, Theme.warnBg))
        // At the smallest window the state and the actions keep clear of the read-outs.
        toolbar.width = 1200
        const readouts = child(toolbar, "lossText").parent
        waitForItemPolished(readouts)
        grabImage(toolbar).save(Fixture.screenshotFolder + "/capture-loss-toolbar-1200.png")
        const actionsEnd = toolbar.exportButton.mapToItem(toolbar, toolbar.exportButton.width, 0).x
        verify(actionsEnd < readouts.mapToItem(toolbar, 0, 0).x,
               "actions end at " + actionsEnd + ", read-outs begin at " + readouts.mapToItem(toolbar, 0, 0).x)
        session.useSyntheticSource()
    }
}
