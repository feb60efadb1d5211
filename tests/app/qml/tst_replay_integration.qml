import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Screens.Replay
import Zavrin.Testing

// One operator's run through the replay screen over the real replay bridge: a session that the
// synthetic capture recorded is opened, played at several speeds, scrubbed, remapped, exported,
// processed into deliverables and analysed as forest; then a ROS 2 bag is imported.
TestCase {
    id: testCase
    name: "ReplayIntegration"
    when: windowShown
    visible: true
    width: 1920
    height: 1080

    Component {
        id: screenComponent
        ReplayScreen {}
    }

    function find(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function makeScreen() {
        Fixture.renew()
        const screen = createTemporaryObject(screenComponent, testCase, {
            width: 1360, height: 800, replaySession: Fixture.replaySession,
            captureSession: Fixture.captureSession, project: Fixture.siteProject
        })
        verify(screen)
        return screen
    }

    function openSession(screen, path) {
        screen.openDialog.selectedFile = "file://" + path
        screen.openDialog.accepted()
        tryVerify(() => Fixture.replaySession.loaded, 30000)
        waitForRendering(screen)
    }

    // Plays at the speed's button for a while; the cursor and the mapped prefix move on together.
    function playAt(screen, speedButton, milliseconds) {
        const replay = Fixture.replaySession
        mouseClick(find(screen, speedButton))
        const before = replay.currentIndex
        mouseClick(find(screen, "transport2"))
        verify(replay.playing)
        compare(find(screen, "transport2").glyph, "❚❚")
        wait(milliseconds)
        if (replay.playing)
            mouseClick(find(screen, "transport2"))
        verify(!replay.playing)
        verify(replay.currentIndex > before, speedButton)
        return replay.currentIndex - before
    }

    // The screen as it is now, at the smallest screen area and at full HD, kept in the build folder
    // for a person to look at.
    function saveShots(screen, name) {
        for (const size of [[1134, 666], [1920, 1080]]) {
            screen.width = size[0]
            screen.height = size[1]
            waitForRendering(screen)
            grabImage(screen).save(Fixture.screenshotFolder + "/" + name + "-" + size[0] + "x" + size[1] + ".png")
        }
        screen.width = 1360
        screen.height = 800
    }

    function test_operator_run() {
        const screen = makeScreen()
        const replay = Fixture.replaySession
        const recorded = Fixture.recordedSession()
        verify(recorded.length > 0, "the synthetic capture recorded nothing")
        openSession(screen, recorded)
        verify(find(screen, "indexedPill").visible)
        compare(find(screen, "sessionPath").text, recorded)

        // Several speeds: ten times as fast covers more packets in the same wall time.
        const slow = playAt(screen, "speed1", 600)
        compare(find(screen, "replayCloudView").sessionChip, "replay · 0.5× · paused")
        playAt(screen, "speed3", 600)
        mouseClick(find(screen, "transport0"))
        compare(replay.currentIndex, 0)
        const fast = playAt(screen, "speed5", 600)
        verify(fast > slow, fast + " packets at 10×, " + slow + " at 0.5×")
        verify(replay.mappedPrefixProgress > 0)

        // Scrub: a drag across the track moves the cursor and leaves the mapped prefix.
        const prefix = replay.mappedPrefixProgress
        const track = find(screen, "track")
        mousePress(track, 0, 10)
        compare(replay.currentIndex, 0)
        mouseMove(track, track.width / 2, 10)
        compare(replay.currentIndex, Math.floor((replay.packetCount - 1) / 2 + 0.5))
        mouseRelease(track, track.width / 2, 10)
        compare(replay.mappedPrefixProgress, prefix)

        // Remap the whole recording from the side column.
        mouseClick(find(screen, "remapAllButton"))
        verify(replay.remapActive)
        verify(find(screen, "cancelRemapButton").visible)
        verify(!find(screen, "processButton").enabled)
        verify(!find(screen, "seekArea").enabled)
        compare(find(screen, "processingStatus").text, replay.remapStatus)
        tryVerify(() => !replay.remapActive, 120000)
        compare(replay.remapStatus, "Remap complete: " + replay.packetCount + " packets mapped")
        compare(replay.mappedPrefixProgress, 1)
        verify(!find(screen, "cancelRemapButton").visible)
        tryVerify(() => screen.mapped, 20000)

        // Export LAZ through the export dialog; LASzip's own reader reads every point back.
        const laz = Fixture.scratchFolder + "/integration-map.laz"
        mouseClick(find(screen, "exportButton"))
        screen.exportDialog.close()
        screen.exportDialog.selectedFile = "file://" + laz
        screen.exportDialog.accepted()
        compare(screen.exportStatusText, "Exported to " + laz)
        verify(!screen.exportFailed)
        const exported = Fixture.lazPointCount(laz)
        verify(exported > 0, "LASzip read " + exported + " points")

        // Process into deliverables in the project's exports folder.
        mouseClick(find(screen, "processButton"))
        verify(replay.remapActive)
        tryVerify(() => replay.processStatus.startsWith("Processed"), 180000)
        const line = find(screen, "processingStatus")
        compare(line.text, replay.processStatus)
        verify(replay.processStatus.startsWith("Processed: "), replay.processStatus)
        verify(Qt.colorEqual(line.color, Theme.ok))
        verify(find(screen, "processingStatusArea").enabled)
        const folder = replay.processFolder
        verify(folder.length > 0)
        verify(Fixture.lazPointCount(folder + "/map-local.laz") > 0)
        compare(Fixture.readFileStart(folder + "/qa-report.html", 1).length, 1)
        compare(Fixture.readFileStart(folder + "/trajectory.tum", 1).length, 1)
        saveShots(screen, "replay-processed")

        // Forest analysis from the screen: its button proposes the name, the dialog starts it.
        const forest = Fixture.scratchFolder + "/integration-forest.las"
        mouseClick(find(screen, "forestButton"))
        screen.forestAnalysisDialog.close()
        screen.forestAnalysisDialog.selectedFile = "file://" + forest
        screen.forestAnalysisDialog.accepted()
        verify(replay.analyzingForest)
        compare(find(screen, "forestButton").text, "Analysing forest…")
        verify(!find(screen, "forestButton").enabled)
        tryVerify(() => !replay.analyzingForest, 180000)
        verify(replay.forestAnalysisStatus.startsWith("Ground "), replay.forestAnalysisStatus)
        verify(Fixture.lazPointCount(forest) > 0)
        compare(Fixture.readFileStart(Fixture.scratchFolder + "/integration-forest_dtm.asc", 5), "ncols")
        // The processing result keeps the status line.
        compare(line.text, replay.processStatus)

        // Import a ROS 2 bag folder that the import tests' generator wrote.
        const bag = Fixture.writeRos2Bags("integration-bags")
        verify(bag.length > 0, "the ROS 2 generator could not write its bags")
        // What the folder dialog hands over when accepted (the platform dialog keeps the choice).
        screen.importChosen("file://" + bag)
        verify(replay.importing)
        compare(find(screen, "importBagButton").text, "Importing…")
        verify(!find(screen, "importFolderButton").enabled)
        tryVerify(() => !replay.importing && replay.loaded && !replay.loading, 60000)
        compare(replay.filePath, bag + ".zavrin.mcap", replay.importStatus)
        compare(find(screen, "sessionPath").text, bag + ".zavrin.mcap")
        compare(replay.packetCount, 15)
        compare(find(screen, "importBagButton").text, "Import bag…")
    }
}
