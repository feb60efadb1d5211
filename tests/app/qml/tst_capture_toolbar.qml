import QtQuick
import QtTest
import QtQuick.Controls.Basic
import Zavrin.Bridges
import Zavrin.Controls
import Zavrin.Testing
import Zavrin.Screens.Capture
import "../../../apps/zavrin-desktop/qml/screens/capture/CaptureTexts.js" as CaptureTexts

// The capture toolbar and its export over the real capture bridge and the synthetic source: the
// states a capture passes through, the read-outs and the export's choice of call.
TestCase {
    id: testCase
    name: "CaptureToolbar"
    width: 1200
    height: 60
    when: windowShown
    visible: true

    function init() {
        Fixture.renew()
    }

    Component {
        id: toolbarComponent
        CaptureToolbar {
            width: 1200
        }
    }
    Component { id: spyComponent; SignalSpy {} }

    function makeToolbar(project) {
        const bar = createTemporaryObject(toolbarComponent, testCase, {
            captureSession: Fixture.captureSession, project: project || Fixture.closedProject})
        verify(bar)
        return bar
    }

    function child(bar, name) {
        const item = findChild(bar, name)
        verify(item, name)
        return item
    }

    function checkState(bar, label, fill, border, dot) {
        compare(child(bar, "stateLabel").text, label)
        compare(bar.stateChip.color, fill)
        compare(bar.stateChip.border.color, border)
        compare(bar.stateDot.color, dot)
        compare(child(bar, "stateLabel").color, dot)
    }

    function test_geometry_and_ready_state() {
        const bar = makeToolbar()
        compare(bar.height, Theme.toolbarHeight)
        compare(bar.color, Theme.bgToolbar)
        waitForItemPolished(bar.projectChip.parent)
        compare(bar.projectChip.mapToItem(bar, 0, 0).x, 10)
        compare(bar.projectChip.height, 22)
        compare(child(bar, "projectText").text, "No project")
        compare(child(bar, "nameField").width, 160)
        compare(bar.captureButton.height, 24)
        compare(bar.captureButton.label, "Start Capture")
        compare(bar.captureButton.color, Theme.accentBtnBg)
        compare(bar.pauseButton.opacity, 0.45)
        compare(bar.exportButton.opacity, 0.45, "no map yet")
        checkState(bar, "READY", Theme.bgInput, Theme.borderLight, Theme.textDim)
        compare(child(bar, "elapsedText").text, "00:00:00")
        compare(bar.pointRateText.text, "0 pt/s")
        compare(bar.writeRateText.text, "write 0.0 MB/s")
        compare(bar.lossText.text, "loss 0.000%")
        compare(bar.lossText.color, Theme.textDim)
        verify(!bar.exportStatus.visible)
        const right = bar.lossText.mapToItem(bar, 0, 0).x + bar.lossText.width
        compare(right, 1200 - 10)
        verify(child(bar, "namePlaceholder").visible)
        const requested = createTemporaryObject(spyComponent, testCase, {target: bar, signalName: "projectRequested"})
        mouseClick(bar.projectChip)
        compare(requested.count, 1)
    }

    function test_read_out_texts_data() {
        return [
            {tag: "rate missing", f: "rate", v: undefined, text: "0 pt/s"},
            {tag: "rate 999.4", f: "rate", v: 999.4, text: "999 pt/s"},
            {tag: "rate 999.5", f: "rate", v: 999.5, text: "1000 pt/s"},
            {tag: "rate 1000", f: "rate", v: 1000, text: "1.0k pt/s"},
            {tag: "rate 123456", f: "rate", v: 123456, text: "123.5k pt/s"},
            {tag: "rate 2500000", f: "rate", v: 2500000, text: "2500.0k pt/s"},
            {tag: "write missing", f: "write", v: undefined, text: "write 0.0 MB/s"},
            {tag: "write 12.34", f: "write", v: 12.34, text: "write 12.3 MB/s"},
            {tag: "loss 0.125", f: "loss", v: 0.125, text: "loss 0.125%"},
            {tag: "loss 0.0004", f: "loss", v: 0.0004, text: "loss 0.000%"},
            {tag: "tree 240000", f: "tree", v: 240000, text: "240.0k pt/s"},
            {tag: "tree 999", f: "tree", v: 999, text: "999.0 pt/s"},
            {tag: "tree 5", f: "tree", v: 5, text: "5.00 pt/s"}
        ]
    }
    function test_read_out_texts(data) {
        const f = {rate: CaptureTexts.toolbarPointRate, write: CaptureTexts.toolbarWriteRate,
                   loss: CaptureTexts.lossText, tree: CaptureTexts.treePointRateText}[data.f]
        compare(f(data.v), data.text)
    }

    // The family follows the list the dialog opened with; the extension decides trajectory or map.
    function test_export_call_data() {
        return [
            {tag: "geo csv", index: 4, geo: 5, path: "/a/t.csv", call: "geoTrajectory"},
            {tag: "geo csv under the first filter", index: 0, geo: 5, path: "/a/t.csv", call: "geoTrajectory"},
            {tag: "geo laz", index: 0, geo: 5, path: "/a/m.laz", call: "geoMap"},
            {tag: "geo tum", index: 2, geo: 5, path: "/a/t.tum", call: "geoMap"},
            {tag: "plain tum after geo", index: 10, geo: 5, path: "/a/t.tum", call: "trajectory"},
            {tag: "plain csv after geo", index: 5, geo: 5, path: "/a/t.csv", call: "map"},
            {tag: "opened plain, first filter", index: 0, geo: 0, path: "/a/m.laz", call: "map"},
            {tag: "opened plain, tum", index: 5, geo: 0, path: "/a/t.tum", call: "trajectory"}
        ]
    }
    function test_export_call(data) {
        compare(CaptureTexts.exportCall(data.index, data.geo, data.path), data.call)
    }

    function test_export_dialog_takes_its_filters_when_it_opens() {
        const bar = makeToolbar()
        compare(bar.exportDialog.title, "Export")
        compare(bar.openedFilters.length, 0)
        bar.prepareExport()
        compare(bar.openedGeoCount, 0)
        compare(bar.openedFilters, ["LAZ 1.4, compressed LAS (*.laz)", "LAS 1.4, point format 7 (*.las)",
                                    "E57 (*.e57)", "Polygon file, binary (*.ply)",
                                    "Point Cloud Data, binary (*.pcd)", "Trajectory, TUM format (*.tum)"])
        compare(bar.exportDialog.nameFilters, bar.openedFilters)
        compare(bar.exportStatusResetTimer.interval, 6000)
        verify(!bar.exportStatusResetTimer.repeat)
    }

    // Without a project the export dialog opens in the session's folder, whose '#', '?' and blanks
    // survive, proposing the suggested name under the filter that matches it; a typed name and
    // Enter export to that name in that folder.
    function test_export_dialog_opens_in_the_sessions_folder() {
        const bar = makeToolbar()
        const session = Fixture.captureSession
        session.captureDirectory = Fixture.freshFolder("odd #1 a?b c")
        verify(Fixture.recordSession().length > 0, "the synthetic capture mapped nothing")
        const folder = LocalFileUrls.toLocalFile(LocalFileUrls.folderOf(session.sessionPath))
        verify(folder.indexOf("odd #1 a?b c") >= 0, folder)
        tryVerify(() => bar.exportButton.available, 10000)
        mouseClick(bar.exportButton)
        const dialog = bar.exportDialog.ownDialog
        tryVerify(() => dialog.opened && dialog.nameInput.activeFocus, 5000, "the export dialog shows")
        compare(dialog.chooser.folderPath, folder)
        const suggested = session.suggestedExportPath("ply")
        compare(dialog.nameInput.text, suggested.substring(suggested.lastIndexOf("/") + 1))
        compare(dialog.chooser.nameFilters[dialog.chooser.filterIndex], "Polygon file, binary (*.ply)")
        for (const key of "typed map")
            keySequence(key === " " ? "Space" : key)
        keyClick(Qt.Key_Return)
        tryVerify(() => !dialog.opened, 5000)
        compare(bar.exportStatusText, "Exported to " + folder + "/typed map.ply")
        compare(Fixture.readFileStart(folder + "/typed map.ply", 3), "ply")
    }

    // Start, pause, resume, stop & finalize and export, through the toolbar's own buttons; the
    // session and the exported files exist and read back.
    function test_a_capture_from_start_to_export() {
        const bar = makeToolbar()
        const session = Fixture.captureSession
        session.sessionName = "site #2 west"
        mouseClick(bar.captureButton)
        tryCompare(session, "isCapturing", true)
        checkState(bar, "CAPTURING", Qt.color("#301718"), Qt.color("#8a3336"), Theme.errorBright)
        compare(bar.captureButton.label, "Stop & finalize")
        compare(bar.captureButton.fill, Qt.color("#301718"))
        compare(bar.captureButton.edge, Qt.color("#8a3336"))
        compare(bar.captureButton.ink, Qt.color("#ff8a8a"))
        compare(bar.pauseButton.opacity, 1)
        verify(!bar.projectChip.clickable)

        mouseClick(bar.pauseButton)
        compare(session.isPaused, true)
        checkState(bar, "PAUSED", Theme.warnBg, Theme.warnBorder, Theme.warn)
        compare(bar.pauseButton.label, "Resume")
        compare(bar.captureButton.label, "Stop & finalize")
        mouseClick(bar.pauseButton)
        compare(session.isPaused, false)
        compare(bar.pauseButton.label, "Pause")

        tryVerify(() => session.mappingPointCount > 0, 20000, "the map has points")
        tryVerify(() => bar.pointRateText.text !== "0 pt/s", 10000, "the point rate shows")
        compare(bar.exportButton.opacity, 1)
        mouseClick(bar.captureButton)
        tryCompare(session, "captureComplete", true)
        checkState(bar, "COMPLETE", Qt.color("#16241d"), Qt.color("#2a4a3a"), Theme.ok)
        compare(bar.captureButton.label, "Start Capture")
        verify(bar.projectChip.clickable)

        const sessionPath = session.sessionPath
        compare(Fixture.readFileStart(sessionPath, 5), "\u0089MCAP")
        Fixture.replaySession.load(sessionPath)
        tryCompare(Fixture.replaySession, "loaded", true, 30000)

        bar.prepareExport()
        const folder = Fixture.scratchFolder
        const mapPath = folder + "/map #1 a?b c.ply"
        bar.acceptExport(LocalFileUrls.fromLocalFile(mapPath), 3)
        compare(bar.exportFailed, false, bar.exportStatusText)
        compare(bar.exportStatusText, "Exported to " + mapPath)
        compare(bar.exportStatus.color, Theme.ok)
        compare(Fixture.readFileStart(mapPath, 3), "ply")
        verify(bar.exportStatusResetTimer.running)

        const tumPath = folder + "/path #2.tum"
        bar.acceptExport(LocalFileUrls.fromLocalFile(tumPath), 5)
        compare(bar.exportStatusText, "Exported to " + tumPath)
        compare(Fixture.readFileStart(tumPath, 2), "# ")

        // A name that does not fit the chosen filter is refused and nothing is written.
        const wrong = folder + "/cloud.csv"
        bar.acceptExport(LocalFileUrls.fromLocalFile(wrong), 3)
        compare(bar.exportFailed, true)
        compare(bar.exportStatusText, "Not exported: the name \"cloud.csv\" does not end in \".ply\", the "
                + "extension of the chosen format \"Polygon file, binary\".")
        compare(bar.exportStatus.color, Theme.error)
        compare(Fixture.readFileStart(wrong, 1), "")
        bar.acceptExport(LocalFileUrls.fromLocalFile(folder + "/noextension"), 0)
        compare(bar.exportFailed, true)
        compare(Fixture.readFileStart(folder + "/noextension", 1), "")

        bar.exportStatusResetTimer.triggered()
        compare(bar.exportStatusText, "")
        verify(!bar.exportStatus.visible)
        compare(bar.exportFailed, true, "the outcome's colour stays until the next export")
    }

    function test_status_wider_than_420_is_cut_in_the_middle() {
        const bar = makeToolbar()
        bar.width = 1920
        bar.exportStatusText = "Exported to /" + "very/long/folder/".repeat(30) + "map.ply"
        compare(bar.exportStatus.width, 420)
        verify(bar.exportStatus.truncated)
    }

    // However narrow the window, the status keeps to the room between the actions and the
    // read-outs, cut in the middle, and its full text shows under the pointer.
    function test_status_keeps_out_of_the_actions_data() {
        return [
            {tag: "smallest window, long path", width: 1200, text: "Exported to /" + "a/long/folder/".repeat(12) + "map.ply"},
            {tag: "smallest window, refusal", width: 1200,
             text: "Not exported: the name \"cloud.csv\" does not end in \".ply\", the extension of the chosen format \"Polygon file, binary\"."},
            {tag: "wide window, short path", width: 1920, text: "Exported to /data/map.ply"}
        ]
    }
    function test_status_keeps_out_of_the_actions(data) {
        const bar = makeToolbar()
        bar.width = data.width
        bar.exportStatusText = data.text
        waitForItemPolished(bar.exportStatus.parent)
        verify(bar.exportStatus.visible)
        const status = bar.exportStatus.mapToItem(bar, 0, 0).x
        const actionsEnd = bar.exportButton.mapToItem(bar, bar.exportButton.width, 0).x
        const readouts = findChild(bar, "pointRateText").parent.mapToItem(bar, 0, 0).x
        verify(status >= actionsEnd + 8, "status at " + status + ", actions end at " + actionsEnd)
        verify(status + bar.exportStatus.width < readouts, "status ends at " + (status + bar.exportStatus.width)
               + ", read-outs start at " + readouts)
        compare(bar.exportStatus.truncated, bar.exportStatus.implicitWidth > bar.exportStatus.width)
        const area = bar.exportStatus.children[0]
        compare(area.ToolTip.text, data.text)
        mouseMove(area, 5, 5)
        tryVerify(() => area.ToolTip.visible, 3000, "the full text shows under the pointer")
    }

    // A click on Start Capture that cannot start says why under the bar, across its width so the
    // whole sentence is read at the smallest window; it goes after 10 s or with the next start.
    function test_a_refused_start_says_why_on_the_bar() {
        const bar = makeToolbar()
        const session = Fixture.captureSession
        session.useGnssOnlySource()
        verify(!bar.noticeStrip.visible)
        mouseClick(bar.captureButton)
        verify(!session.isCapturing)
        const why = "Start Capture refused: source not ready. The GNSS receiver is not streaming yet"
        compare(session.startNotice, why)
        verify(!session.startWaiting)
        tryVerify(() => bar.noticeStrip.visible, 3000, "the refusal shows under the bar")
        const text = findChild(bar, "startNoticeText")
        compare(text.text, why)
        verify(!text.truncated)
        compare(bar.noticeStrip.width, bar.width)
        verify(text.width >= text.implicitWidth || text.lineCount > 1, "the sentence is shown whole")
        verify(Qt.colorEqual(text.color, Theme.warn))
        tryVerify(() => !bar.noticeStrip.visible, 15000, "a refusal goes after a while")
        mouseClick(bar.captureButton)
        tryVerify(() => bar.noticeStrip.visible, 3000, "a second refusal shows again")
        session.useSyntheticSource()
        compare(session.startNotice, "")
        verify(!bar.noticeStrip.visible)
        mouseClick(bar.captureButton)
        tryCompare(session, "isCapturing", true)
        verify(!bar.noticeStrip.visible)
        session.stopCapture()
    }

    // An outcome the bar has to cut stands whole in the banner below it, inside the window, for
    // as long as the outcome is shown; one that fits the bar needs no banner.
    function test_cut_outcome_is_read_whole_below_the_bar_data() {
        const refusal = "Not exported: the name \"cloud.csv\" does not end in \".ply\", the extension of the "
                        + "chosen format \"Polygon file, binary\"."
        return [
            {tag: "smallest window, written", width: 1200, failed: false,
             text: "Exported to /home/surveyor/Documents/Obrelle Capture/North Annex survey/exports/"
                   + "zavrin-session-20260112-101500.ply", banner: true},
            {tag: "smallest window, refusal", width: 1200, failed: true, text: refusal, banner: true},
            {tag: "wide window, too long for the bar", width: 1920, failed: false,
             text: "Exported to /" + "very/long/folder/".repeat(30) + "map.ply", banner: true},
            {tag: "wide window, short path", width: 1920, failed: false, text: "Exported to /data/map.ply",
             banner: false}
        ]
    }
    function test_cut_outcome_is_read_whole_below_the_bar(data) {
        const bar = makeToolbar()
        bar.width = data.width
        bar.exportFailed = data.failed
        bar.exportStatusText = data.text
        waitForItemPolished(bar.exportStatus.parent)
        const banner = bar.exportBanner
        compare(banner.visible, data.banner)
        if (data.banner) {
            const text = child(bar, "exportBannerText")
            compare(text.text, data.text)
            verify(!text.truncated)
            verify(text.lineCount >= 1)
            compare(text.color, data.failed ? Theme.error : Theme.ok)
            const place = banner.mapToItem(bar, 0, 0)
            compare(place.y, bar.height, "right under the bar")
            verify(place.x >= 0 && place.x + banner.width <= bar.width, "inside the window")
            verify(text.y + text.height <= banner.height, "the whole text inside the banner")
        }
        bar.exportStatusResetTimer.triggered()
        verify(!banner.visible, "the banner goes with the outcome")
    }

    function test_scan_name_is_written_when_editing_finishes() {
        const bar = makeToolbar()
        bar.nameInput.forceActiveFocus()
        verify(!child(bar, "namePlaceholder").visible)
        compare(child(bar, "nameField").border.color, Theme.accent)
        keyClick(Qt.Key_N)
        keyClick(Qt.Key_O)
        keyClick(Qt.Key_Return)
        compare(Fixture.captureSession.sessionName, "no")
    }
}
