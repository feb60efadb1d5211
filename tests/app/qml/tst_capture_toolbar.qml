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

    // Names x filters x families, from the dialog's answer to the call made. The capture has no
    // map and no georeference, so every export refuses with a sentence of its own that tells
    // which was called. The family is the flag at acceptance with the filter chosen in the list
    // shown then; within it the name's extension chooses; a name without one takes the chosen
    // filter's; a name no export of the family writes is refused by the bar itself.
    function test_export_name_filter_and_family_data() {
        const map = "Export refused: the mapping filter has no map yet"
        const trajectory = "Trajectory export refused: nothing has been tracked yet"
        const geoMap = "Georeferenced export refused: "
        const geoTrajectory = "Georeferenced trajectory refused: "
        const plainRefusal = " does not end in an extension the plain exports write"
        const geoRefusal = " does not end in an extension the georeferenced exports write"
        return [
            {tag: "plain, tum under the PLY filter", opened: false, accepted: false, index: 3, name: "track.tum",
             call: trajectory},
            {tag: "plain, laz under the TUM filter", opened: false, accepted: false, index: 5, name: "m.laz", call: map},
            {tag: "plain, PCD in capitals under LAZ", opened: false, accepted: false, index: 0, name: "M.PCD", call: map},
            {tag: "plain, TUM in capitals", opened: false, accepted: false, index: 1, name: "T.TUM", call: trajectory},
            {tag: "plain, no extension under TUM", opened: false, accepted: false, index: 5, name: "track",
             call: trajectory, file: "track.tum"},
            {tag: "plain, no extension under PLY", opened: false, accepted: false, index: 3, name: "cloud", call: map,
             file: "cloud.ply"},
            {tag: "plain, csv", opened: false, accepted: false, index: 3, name: "points.csv",
             call: "Not exported: \"points.csv\"" + plainRefusal},
            {tag: "plain, xyz", opened: false, accepted: false, index: 0, name: "points.xyz",
             call: "Not exported: \"points.xyz\"" + plainRefusal},
            {tag: "geo, csv under the trajectory filter", opened: true, accepted: true, index: 4, name: "t.csv",
             call: geoTrajectory},
            {tag: "geo, csv under the first filter", opened: true, accepted: true, index: 0, name: "t.csv",
             call: geoTrajectory},
            {tag: "geo, CSV in capitals", opened: true, accepted: true, index: 1, name: "T.CSV", call: geoTrajectory},
            {tag: "geo, laz under the trajectory filter", opened: true, accepted: true, index: 4, name: "m.laz",
             call: geoMap},
            {tag: "geo, no extension under the trajectory filter", opened: true, accepted: true, index: 4,
             name: "track", call: geoTrajectory, file: "track.csv"},
            {tag: "geo, no extension under ENU PLY", opened: true, accepted: true, index: 3, name: "m", call: geoMap,
             file: "m.ply"},
            {tag: "geo, tum", opened: true, accepted: true, index: 2, name: "t.tum",
             call: "Not exported: \"t.tum\"" + geoRefusal},
            {tag: "geo list, plain tum filter", opened: true, accepted: true, index: 10, name: "t.tum", call: trajectory},
            {tag: "geo list, plain filter with csv", opened: true, accepted: true, index: 5, name: "t.csv",
             call: "Not exported: \"t.csv\"" + plainRefusal},
            {tag: "opened plain, first filter, georeferenced at acceptance", opened: false, accepted: true, index: 0,
             name: "m.laz", call: geoMap},
            {tag: "opened georeferenced, trajectory filter, plain at acceptance", opened: true, accepted: false,
             index: 4, name: "t.csv", call: "Not exported: \"t.csv\"" + plainRefusal},
            {tag: "opened georeferenced, plain at acceptance", opened: true, accepted: false, index: 0, name: "m.laz",
             call: map}
        ]
    }
    function test_export_name_filter_and_family(data) {
        const bar = makeToolbar()
        const folder = Fixture.freshFolder("toolbar-names")
        bar.georeferenced = data.opened
        bar.prepareExport()
        compare(bar.suggestedPath.substring(bar.suggestedPath.lastIndexOf(".")), data.opened ? ".laz" : ".ply")
        bar.georeferenced = data.accepted
        bar.exportDialog.answer([LocalFileUrls.fromLocalFile(folder + "/" + data.name)], data.index)
        compare(LocalFileUrls.toLocalFile(bar.exportDialog.selectedFile), folder + "/" + (data.file || data.name))
        compare(bar.exportFailed, true)
        verify(bar.exportStatusText.indexOf(data.call) >= 0, bar.exportStatusText)
        compare(Fixture.folderEntries(folder), [], "nothing is written")
    }

    // The filters follow the capture's georeferencing at every moment, also while the dialog is
    // open.
    function test_export_filters_follow_the_georeferencing() {
        const plain = ["LAZ 1.4, compressed LAS (*.laz)", "LAS 1.4, point format 7 (*.las)", "E57 (*.e57)",
                       "Polygon file, binary (*.ply)", "Point Cloud Data, binary (*.pcd)",
                       "Trajectory, TUM format (*.tum)"]
        const geo = ["Georeferenced LAZ, project coordinate system (*.laz)",
                     "Georeferenced LAS, project coordinate system (*.las)",
                     "Georeferenced E57, project coordinate system (*.e57)",
                     "Georeferenced map, local ENU PLY (*.ply)",
                     "Georeferenced trajectory, lat/lon/height CSV (*.csv)"]
        const bar = makeToolbar()
        compare(bar.exportDialog.title, "Export")
        compare(bar.exportDialog.nameFilters, plain)
        bar.prepareExport()
        bar.exportDialog.open(bar.suggestedPath)
        tryVerify(() => bar.exportDialog.ownDialog.opened, 5000)
        bar.georeferenced = true
        compare(bar.exportDialog.nameFilters, geo.concat(plain))
        compare(bar.exportDialog.ownDialog.chooser.nameFilters, geo.concat(plain))
        bar.georeferenced = false
        compare(bar.exportDialog.nameFilters, plain)
        bar.exportDialog.close()
        compare(bar.exportStatusResetTimer.interval, 6000)
        verify(!bar.exportStatusResetTimer.repeat)
    }

    // On a platform with a file dialog of its own, that dialog proposes the bridge's name under
    // the filter that takes it, in either family, and accepting the proposal exports under that
    // name instead of refusing it.
    function test_the_platforms_dialog_proposes_a_name_its_filter_takes_data() {
        return [
            {tag: "plain", georeferenced: false, filter: "Polygon file, binary (*.ply)",
             call: "Export refused: the mapping filter has no map yet"},
            {tag: "georeferenced", georeferenced: true, filter: "Georeferenced LAZ, project coordinate system (*.laz)",
             call: "Georeferenced export refused: "}
        ]
    }
    function test_the_platforms_dialog_proposes_a_name_its_filter_takes(data) {
        const bar = makeToolbar()
        bar.georeferenced = data.georeferenced
        bar.exportDialog.platformDialogs = true
        bar.prepareExport()
        bar.exportDialog.open(bar.suggestedPath)
        const platform = bar.exportDialog.platformDialog
        verify(platform, bar.exportDialog.platformProblem)
        const name = bar.suggestedPath.substring(bar.suggestedPath.lastIndexOf("/") + 1)
        verify(name.startsWith("zavrin-"), name)
        const start = LocalFileUrls.toLocalFile(bar.exportDialog.ownDialog.chooser.startFolder(
                                                    bar.exportDialog.startFolders))
        compare(LocalFileUrls.toLocalFile(platform.currentFolder), start)
        compare(LocalFileUrls.toLocalFile(platform.selectedFile), start + "/" + name)
        compare(platform.nameFilters[platform.selectedNameFilter.index], data.filter)
        platform.accept()
        verify(bar.exportStatusText.indexOf(data.call) >= 0, bar.exportStatusText)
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
        // The name the bar had the session suggest when Export was clicked: the session's own
        // suggestion moves on with the clock's seconds.
        const suggested = bar.suggestedPath
        verify(suggested.startsWith(folder + "/zavrin-") && suggested.endsWith(".ply"), suggested)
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

        // The name, not the filter, chooses the format: a trajectory named under the PLY filter.
        const track = folder + "/track.tum"
        bar.acceptExport(LocalFileUrls.fromLocalFile(track), 3)
        compare(bar.exportStatusText, "Exported to " + track)
        compare(Fixture.readFileStart(track, 2), "# ")

        // A name no plain export writes is refused and nothing is written.
        const wrong = folder + "/cloud.csv"
        bar.acceptExport(LocalFileUrls.fromLocalFile(wrong), 3)
        compare(bar.exportFailed, true)
        compare(bar.exportStatusText, "Not exported: \"cloud.csv\" does not end in an extension the plain exports "
                + "write (.laz, .las, .e57, .ply, .pcd, .tum).")
        compare(bar.exportStatus.color, Theme.error)
        compare(Fixture.readFileStart(wrong, 1), "")
        compare(Fixture.readFileStart(wrong + ".ply", 1), "")
        bar.acceptExport(LocalFileUrls.fromLocalFile(folder + "/noextension"), 0)
        compare(bar.exportFailed, true)
        compare(Fixture.readFileStart(folder + "/noextension", 1), "")

        bar.exportStatusResetTimer.triggered()
        compare(bar.exportStatusText, "")
        verify(!bar.exportStatus.visible)
        compare(bar.exportFailed, true, "the outcome's colour stays until the next export")
    }

    // Each change of the dot is a frame of the whole window; while capturing it blinks in eight
    // steps a cycle between full and quarter opacity, not in a frame-by-frame animation.
    function test_the_state_dot_blinks_in_a_few_steps_while_capturing() {
        const bar = makeToolbar()
        const session = Fixture.captureSession
        const seen = []
        const record = () => seen.push(bar.stateDot.opacity)
        bar.stateDot.opacityChanged.connect(record)
        mouseClick(bar.captureButton)
        tryCompare(session, "isCapturing", true)
        wait(1300)
        bar.stateDot.opacityChanged.disconnect(record)
        verify(seen.length >= 2, "the dot blinks: " + seen)
        verify(seen.length <= 10, "the dot changes " + seen.length + " times in a cycle")
        const steps = [1, 0.8125, 0.625, 0.4375, 0.25]
        for (const value of seen)
            verify(steps.some(step => Math.abs(step - value) < 1e-9), "a step's opacity: " + value)
        mouseClick(bar.pauseButton)
        compare(session.isPaused, true)
        compare(bar.stateDot.opacity, 1, "a paused capture's dot is still")
        mouseClick(bar.captureButton)
        tryCompare(session, "captureComplete", true)
        compare(bar.stateDot.opacity, 1)
    }

    // An outcome that fits beside the read-outs (at most 420 px, between the actions and the
    // read-outs) stands there whole; one that does not is never cut: it stands whole, wrapped,
    // in the band under the bar, which the toolbar's height takes in, for as long as the outcome
    // is shown.
    function test_an_outcome_is_read_whole_data() {
        const refusal = "Not exported: \"cloud.csv\" does not end in an extension the plain exports write "
                        + "(.laz, .las, .e57, .ply, .pcd, .tum)."
        return [
            {tag: "smallest window, written", width: 1134, failed: false,
             text: "Exported to /home/surveyor/Documents/Obrelle Capture/North Annex survey/exports/"
                   + "zavrin-session-20260112-101500.ply", inBar: false},
            {tag: "smallest window, refusal", width: 1134, failed: true, text: refusal, inBar: false},
            {tag: "wide window, refusal", width: 1920, failed: true, text: refusal, inBar: false},
            {tag: "wide window, too long for the bar", width: 1920, failed: false,
             text: "Exported to /" + "very/long/folder/".repeat(30) + "map.ply", inBar: false},
            {tag: "wide window, short path", width: 1920, failed: false, text: "Exported to /data/map.ply",
             inBar: true}
        ]
    }
    function test_an_outcome_is_read_whole(data) {
        const bar = makeToolbar()
        bar.width = data.width
        bar.exportFailed = data.failed
        bar.exportStatusText = data.text
        waitForItemPolished(bar.exportStatus.parent)
        const banner = bar.exportBanner
        compare(bar.exportStatus.visible, data.inBar, "the outcome beside the read-outs")
        compare(banner.visible, !data.inBar, "the outcome under the bar")
        if (data.inBar) {
            compare(bar.height, Theme.toolbarHeight)
            compare(bar.exportStatus.width, bar.exportStatus.implicitWidth, "never cut")
            verify(!bar.exportStatus.truncated)
            const status = bar.exportStatus.mapToItem(bar, 0, 0).x
            const actionsEnd = bar.exportButton.mapToItem(bar, bar.exportButton.width, 0).x
            const readouts = findChild(bar, "pointRateText").parent.mapToItem(bar, 0, 0).x
            verify(status >= actionsEnd + 8, "status at " + status + ", actions end at " + actionsEnd)
            verify(status + bar.exportStatus.width < readouts, "status ends at " + (status + bar.exportStatus.width)
                   + ", read-outs start at " + readouts)
        } else {
            const text = child(bar, "exportBannerText")
            compare(text.text, data.text)
            verify(!text.truncated)
            compare(text.color, data.failed ? Theme.error : Theme.ok)
            const place = banner.mapToItem(bar, 0, 0)
            compare(place.y, Theme.toolbarHeight, "right under the bar")
            compare(place.x, 0)
            compare(banner.width, bar.width)
            verify(text.x + text.width <= banner.width && text.y + text.height <= banner.height,
                   "the whole text inside the band")
            tryCompare(bar, "height", Theme.toolbarHeight + banner.height, 3000, "the band is part of the toolbar")
        }
        bar.exportStatusResetTimer.triggered()
        verify(!banner.visible, "the band goes with the outcome")
        compare(bar.height, Theme.toolbarHeight)
    }

    // A click on Start Capture that cannot start says why under the bar, across its width so the
    // whole sentence is read at the smallest window, in a band the toolbar's height takes in; it
    // goes after 10 s or with the next start.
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
        compare(bar.noticeStrip.mapToItem(bar, 0, 0).y, Theme.toolbarHeight)
        tryCompare(bar, "height", Theme.toolbarHeight + bar.noticeStrip.height)
        verify(text.width >= text.implicitWidth || text.lineCount > 1, "the sentence is shown whole")
        verify(Qt.colorEqual(text.color, Theme.warn))
        tryVerify(() => !bar.noticeStrip.visible, 15000, "a refusal goes after a while")
        compare(bar.height, Theme.toolbarHeight)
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
