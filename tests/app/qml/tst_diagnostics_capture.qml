import QtQuick
import QtTest
import Zavrin.Screens.Adapters
import Zavrin.Screens.Diagnostics
import Zavrin.Testing

// The diagnostics screen over a synthetic capture at the Avia's rate (240,000 points/s): the
// capture's events and the log's lines merge in time order and filter by severity while packets
// flow, and the GUI thread's cost of each of the capture bridge's change notices, with both
// screens bound (the adapters screen on its costliest section, the one that measures the free
// space), stays small.
TestCase {
    id: testCase
    name: "DiagnosticsDuringCapture"
    when: windowShown
    visible: true
    width: 1134
    height: 666

    readonly property int warningMessage: 1
    readonly property int infoMessage: 4

    Component {
        id: diagnostics
        DiagnosticsScreen {}
    }
    Component {
        id: adapters
        AdaptersScreen {}
    }

    function init() {
        Fixture.useAviaRateCapture()
    }

    function cleanup() {
        if (Fixture.captureSession.isCapturing)
            Fixture.captureSession.stopCapture()
        tryVerify(() => !Fixture.captureSession.isCapturing, 30000)
    }

    // The adapters screen lies over the diagnostics screen; it is shown only for measuring.
    function makeScreens(adaptersOnView) {
        const screen = createTemporaryObject(diagnostics, testCase, {
            captureSession: Fixture.captureSession, appLog: Fixture.log, project: Fixture.siteProject,
            width: testCase.width, height: testCase.height
        })
        createTemporaryObject(adapters, testCase, {
            captureSession: Fixture.captureSession, project: Fixture.siteProject, appSettings: Fixture.settings,
            sequoia: Fixture.sequoia, buildHasGnss: false, buildHasRealSense: false, buildHasSequoia: false,
            width: testCase.width, height: testCase.height, section: 3, visible: adaptersOnView
        })
        return screen
    }

    // In the run whose clock starts shortly before midnight, waits until the date has turned.
    function passMidnightWhenAsked() {
        if (!Fixture.acrossMidnightRun())
            return
        const day = new Date().getDate()
        verify(new Date().getHours() === 23, "the case began before midnight")
        tryVerify(() => new Date().getDate() !== day, 60000)
    }

    function startCapture(screen) {
        Fixture.captureSession.startCapture()
        tryVerify(() => Fixture.captureSession.isCapturing, 30000)
        tryVerify(() => Fixture.captureSession.packetsRecorded > 0, 30000)
        compare(findChild(findChild(screen, "card0"), "cardTitle").text, "PACKETS RECORDED")
    }

    function test_events_and_log_lines_merge_and_filter_while_capturing() {
        const screen = makeScreens(false)
        startCapture(screen)
        const noted = []
        for (let i = 0; i < 12; ++i) {
            if (i % 3 === 0) {
                Fixture.writeLog(warningMessage, "merge warn " + i)
            } else if (i % 3 === 1) {
                Fixture.noteEvent("merge note " + i)
            } else {
                Fixture.writeLog(infoMessage, "merge info " + i)
            }
            noted.push(i)
            wait(3)
            if (i === 5)
                passMidnightWhenAsked()
        }
        // Packets keep flowing and notices keep coming; the rows stay in order, newest first.
        wait(300)
        const texts = []
        for (let i = 0; i < screen.table.count; ++i) {
            const row = screen.table.rowAt(i)
            if (i > 0)
                verify(screen.table.rowAt(i - 1).at >= row.at, "row " + i + " is in time order")
            if (row.text.indexOf("merge ") === 0)
                texts.push(row.text)
        }
        compare(texts.length, 12)
        for (let i = 0; i < 12; ++i)
            verify(texts[i].endsWith(" " + (11 - i)), texts[i])
        compare(screen.counts.ALL, screen.table.count)

        mouseClick(findChild(screen, "chip_WARN"))
        verify(screen.table.count > 0)
        let warnings = 0
        for (let i = 0; i < screen.table.count; ++i) {
            compare(screen.table.rowAt(i).level, "WARN")
            if (screen.table.rowAt(i).text.indexOf("merge warn") === 0)
                ++warnings
        }
        compare(warnings, 4)
        compare(screen.table.count, screen.counts.WARN)
        Fixture.writeLog(infoMessage, "merge info after the filter")
        Fixture.writeLog(warningMessage, "merge warn after the filter")
        compare(screen.table.rowAt(0).text, "merge warn after the filter")
    }

    // A load measurement: the soak run (zavrin_qml_screen_cost_*) takes it, the ordinary run skips it.
    function test_gui_cost_of_a_change_notice() {
        if (!Fixture.soakRun())
            skip("a load measurement; the soak run takes it")
        makeScreens(true)
        Fixture.captureSession.startCapture()
        tryVerify(() => Fixture.captureSession.isCapturing, 30000)
        wait(1000)
        const f = Fixture.measureCaptureNotices(8000)
        const line = kind => f[kind + "Notices"] + " notices, mean " + f[kind + "MeanMs"].toFixed(3) + " ms, p99 "
                             + f[kind + "P99Ms"].toFixed(3) + " ms, max " + f[kind + "MaxMs"].toFixed(3) + " ms"
        console.log("capture change notices with the diagnostics and adapters screens bound, "
                    + Fixture.captureSession.packetsRecorded + " packets recorded: without a new event "
                    + line("plain") + "; with one " + line("event") + "; longest time away from the event loop "
                    + f.maxStallMs.toFixed(1) + " ms")
        // 240,000 points/s in packets of 96, and the IMU's 200 a second.
        verify(Fixture.captureSession.packetsRecorded > 2500 * 8, "the capture ran at the Avia's rate")
        verify(f.plainNotices > 100)
        verify(f.plainMeanMs <= 2.0, "mean " + f.plainMeanMs)
        verify(f.eventMeanMs <= 2.0, "mean with an event " + f.eventMeanMs)
    }
}
