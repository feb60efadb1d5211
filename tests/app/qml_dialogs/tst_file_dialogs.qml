import QtQuick
import QtTest
import Zavrin
import Zavrin.Bridges
import Zavrin.Testing

// Every file and folder dialog of every screen and of the title bar's File menu, asked as a user
// asks, in the whole window at its smallest size: the control that opens it is clicked, the dialog
// shows over a window that is still there, a new name is typed, Enter accepts, and the bridge
// behind the screen has the absolute path of that name inside the folder the dialog opened in;
// what the accepted dialog writes is there afterwards.
TestCase {
    id: testCase
    name: "FileDialogs"
    when: windowShown
    visible: true

    Component { id: mainComponent; Main {} }

    function init() {
        Fixture.renew()
    }

    // The window is the test case's child, as the application's window is its engine's: a window of
    // no parent is the garbage collector's, which may take it apart after the case with its bindings
    // still running (tst_mainwindow.qml shows it). Like the application's, it is transient for no
    // window: a parent would make it the test window's, which keeps the keyboard from its boxes.
    function makeWindow(project) {
        const window = createTemporaryObject(mainComponent, testCase, {
            captureSession: Fixture.captureSession, replaySession: Fixture.replaySession,
            staticCloud: Fixture.staticCloud, autoJobs: Fixture.autoJobs, project: project,
            appSettings: Fixture.settings, appLog: Fixture.log, sequoia: Fixture.sequoia,
            startArguments: ["zavrin-desktop"], width: 1200, height: 760, transientParent: null
        })
        verify(window)
        window.requestActivate()
        waitForRendering(window.contentItem)
        return window
    }

    function find(item, name) {
        const found = findChild(item, name)
        verify(found, "no item " + name)
        return found
    }

    function screenOf(window, key) {
        window.currentScreen = key
        const screen = find(window.screenArea, "screen_" + key).item
        verify(screen, "screen " + key)
        waitForRendering(window.contentItem)
        return screen
    }

    // Scrolls every flickable around the item so that the item is on view, then clicks it.
    function click(item) {
        for (let p = item.parent; p; p = p.parent) {
            if (p.contentY !== undefined && p.contentHeight !== undefined && p.contentHeight > p.height) {
                const y = item.mapToItem(p.contentItem, 0, 0).y
                p.contentY = Math.max(0, Math.min(y - 40, p.contentHeight - p.height))
            }
        }
        waitForRendering(item)
        mouseClick(item)
    }

    function menuItem(window, text) {
        const menu = window.titleBar.fileMenu
        menu.open()
        tryVerify(() => menu.opened, 5000)
        for (let i = 0; i < menu.count; ++i) {
            if (menu.itemAt(i).text === text)
                return menu.itemAt(i)
        }
        fail("no File menu item " + text)
    }

    function typeText(text) {
        for (let i = 0; i < text.length; ++i)
            keySequence(text[i] === " " ? "Space" : text[i])
    }

    function folderOf(url) {
        return LocalFileUrls.toLocalFile(url)
    }

    // A recording of the synthetic source in the site project's sessions folder, under `name`.
    function sessionNamed(name) {
        const path = folderOf(Fixture.siteProject.sessionsFolder) + "/" + name
        verify(Fixture.copyFile(Fixture.recordedSession(), path), "the synthetic capture recorded nothing")
        return path
    }

    function loadMapped(path) {
        const replay = Fixture.replaySession
        replay.load(path)
        tryVerify(() => replay.loaded, 30000, "the session loads")
        replay.playbackSpeed = 10
        replay.play()
        tryVerify(() => replay.mappingInitialized && replay.mappingPointCount > 0, 60000, "the replay maps")
        replay.pause()
    }

    function loadCloud(path) {
        Fixture.staticCloud.load(path)
        tryVerify(() => Fixture.staticCloud.filePath === path && !Fixture.staticCloud.loading, 60000, "the cloud opens")
    }

    function bag(folder) {
        const written = Fixture.writeRos2Bags(folder)
        verify(written.length > 0, "the bag generator wrote nothing")
        return written
    }

    // The window is on the replay screen, which says why the import wrote nothing; so does the
    // newest operator event.
    function checkImportFailed(window) {
        const replay = Fixture.replaySession
        compare(window.currentScreen, "replay")
        tryVerify(() => !replay.importing && replay.importFailure.length > 0, 30000, replay.importStatus)
        verify(replay.importFailure.startsWith("Import failed: "), replay.importFailure)
        const emptyState = find(screenOf(window, "replay"), "emptyState")
        verify(emptyState.visible)
        compare(emptyState.text, replay.importFailure)
        verify(Fixture.captureSession.recentEvents[0].endsWith("] " + replay.importFailure),
               Fixture.captureSession.recentEvents[0])
    }

    function test_every_file_dialog_data() {
        const site = Fixture.siteProject
        const exports = () => folderOf(site.exportsFolder)
        const sessions = () => folderOf(site.sessionsFolder)
        // The session bridges are made afresh for every row: each is read when the row runs.
        const replay = () => Fixture.replaySession
        const cloud = () => Fixture.staticCloud
        const capture = () => Fixture.captureSession
        return [
            {
                tag: "capture: Export", project: site, folder: exports, typed: "smoke capture",
                file: "smoke capture.ply",
                prepare: () => verify(Fixture.recordSession().length > 0, "the synthetic capture mapped nothing"),
                open: w => {
                    screenOf(w, "capture")
                    tryVerify(() => w.captureToolbar.exportButton.available, 10000)
                    click(w.captureToolbar.exportButton)
                    return w.captureToolbar.exportDialog
                },
                check: (w, path) => {
                    compare(w.captureToolbar.exportStatusText, "Exported to " + path)
                    compare(Fixture.readFileStart(path, 3), "ply")
                }
            },
            {
                tag: "replay: Open", project: site, folder: sessions, typed: "smoke open.mcap",
                prepare: () => sessionNamed("smoke open.mcap"),
                open: w => {
                    const screen = screenOf(w, "replay")
                    click(find(screen, "openButton"))
                    return screen.openDialog
                },
                check: (w, path) => {
                    tryVerify(() => replay().loaded, 30000, replay().loadError)
                    compare(replay().filePath, path)
                }
            },
            {
                tag: "replay: Import bag", project: site, folder: exports, typed: "bags/sensors.mcap",
                prepare: () => bag(exports() + "/bags"),
                open: w => {
                    const screen = screenOf(w, "replay")
                    click(find(screen, "importBagButton"))
                    return screen.importDialog
                },
                check: (w, path) => {
                    tryVerify(() => !replay().importing && replay().loaded, 60000, replay().importStatus)
                    compare(replay().filePath, path + ".zavrin.mcap")
                }
            },
            {
                tag: "replay: Import folder", project: site, folder: exports, typed: "folder bags/livox_folder",
                prepare: () => bag(exports() + "/folder bags"),
                open: w => {
                    const screen = screenOf(w, "replay")
                    click(find(screen, "importFolderButton"))
                    return screen.importFolderDialog
                },
                check: (w, path) => {
                    tryVerify(() => !replay().importing && replay().loaded, 60000, replay().importStatus)
                    compare(replay().filePath, path + ".zavrin.mcap")
                }
            },
            {
                tag: "replay: Export", project: site, folder: exports, typed: "smoke replay", file: "smoke replay.ply",
                prepare: () => loadMapped(sessionNamed("smoke export.mcap")),
                open: w => {
                    const screen = screenOf(w, "replay")
                    tryVerify(() => screen.mapped, 10000)
                    click(find(screen, "exportButton"))
                    return screen.exportDialog
                },
                check: (w, path) => {
                    compare(screenOf(w, "replay").exportStatusText, "Exported to " + path)
                    compare(Fixture.readFileStart(path, 3), "ply")
                }
            },
            {
                tag: "replay: Forest analysis", project: site, folder: exports, typed: "smoke forest",
                file: "smoke forest.las",
                prepare: () => loadMapped(sessionNamed("smoke forest.mcap")),
                open: w => {
                    const screen = screenOf(w, "replay")
                    click(find(screen, "forestButton"))
                    return screen.forestAnalysisDialog
                },
                check: (w, path) => {
                    tryVerify(() => !replay().analyzingForest, 180000, "the forest analysis ends")
                    verify(Fixture.lazPointCount(path) > 0, replay().forestAnalysisStatus)
                }
            },
            {
                tag: "editor: Open", project: site, folder: exports, typed: "smoke cloud.las",
                prepare: () => verify(Fixture.copyTestData("las-laz/laspy/simple.las", exports() + "/smoke cloud.las")),
                open: w => {
                    const screen = screenOf(w, "editor")
                    click(find(screen, "editorOpenButton"))
                    return screen.openDialog
                },
                check: (w, path) => {
                    tryVerify(() => cloud().filePath === path && !cloud().loading, 60000, cloud().loadError)
                    compare(cloud().loadError, "")
                }
            },
            {
                tag: "editor: Export cloud", project: site, folder: exports, typed: "smoke edited.ply",
                prepare: () => loadCloud(Fixture.copyTestData("las-laz/laspy/simple.las", exports() + "/to edit.las")),
                open: w => {
                    const screen = screenOf(w, "editor")
                    click(find(screen, "editorExportButton"))
                    return screen.saveDialog
                },
                check: (w, path) => {
                    tryVerify(() => !cloud().exporting && Fixture.exists(path), 60000, cloud().exportStatus)
                    compare(Fixture.readFileStart(path, 3), "ply")
                }
            },
            {
                tag: "editor: Save image", project: site, folder: exports, typed: "smoke view",
                // The name takes the extension of the one filter, so the answer is the file written.
                file: "smoke view.png",
                prepare: () => loadCloud(Fixture.copyTestData("las-laz/laspy/simple.las", exports() + "/to see.las")),
                open: w => {
                    const screen = screenOf(w, "editor")
                    click(find(screen, "editorSaveImage"))
                    return screen.imageDialog
                },
                check: (w, path) => {
                    const screen = screenOf(w, "editor")
                    tryVerify(() => screen.imageStatus.length > 0, 20000)
                    compare(screen.imageStatus, "Wrote " + path)
                    compare(Fixture.readFileStart(path, 4), "\u0089PNG")
                }
            },
            {
                tag: "editor: Stitch scans", project: site, folder: exports,
                typed: "\"stitch/west.las\" \"stitch/east.las\"",
                prepare: () => compare(Fixture.writeStitchPair(exports() + "/stitch").length, 2),
                open: w => {
                    const screen = screenOf(w, "editor")
                    click(find(screen, "stitchButton"))
                    return screen.stitchDialog
                },
                chosen: ["stitch/west.las", "stitch/east.las"],
                check: (w, path) => {
                    tryVerify(() => !cloud().stitching && cloud().stitchStatus.length > 0, 120000)
                    verify(Fixture.lazPointCount(exports() + "/stitch/west-stitched.laz") > 0, cloud().stitchStatus)
                }
            },
            {
                tag: "calibration: Choose recordings", project: site, folder: sessions,
                typed: "\"calib a.mcap\" \"calib b.mcap\"", chosen: ["calib a.mcap", "calib b.mcap"],
                prepare: () => {
                    capture().captureDirectory = folderOf(site.sessionsFolder).replace(/\/sessions$/, "")
                    verify(Fixture.writeFile(sessions() + "/calib a.mcap", "-"))
                    verify(Fixture.writeFile(sessions() + "/calib b.mcap", "-"))
                },
                open: w => {
                    const screen = screenOf(w, "calib")
                    screen.flow = 0
                    click(find(screen.extrinsicPage, "chooseButton"))
                    return screen.extrinsicPage.calibrationFileDialog
                },
                check: (w, path) => compare(capture().calibrationSessionPaths,
                                            [sessions() + "/calib a.mcap", sessions() + "/calib b.mcap"])
            },
            {
                tag: "calibration: Time offset recording", project: site, folder: sessions, typed: "smoke moving.mcap",
                prepare: () => {
                    capture().captureDirectory = folderOf(site.sessionsFolder).replace(/\/sessions$/, "")
                    sessionNamed("smoke moving.mcap")
                },
                open: w => {
                    const screen = screenOf(w, "calib")
                    screen.flow = 2
                    const button = find(screen.timeOffsetPage, "measureOffset")
                    // The button waits for a calibrated camera; the page's request opens the same dialog.
                    if (button.active)
                        click(button)
                    else
                        screen.timeOffsetPage.chooseRecording()
                    return screen.timeOffsetFileDialog
                },
                check: (w, path) => {
                    verify(capture().recentEvents.some(line => line.endsWith("Measuring the camera time offset from " + path)),
                           capture().recentEvents[0])
                    tryVerify(() => !capture().timeOffsetMeasuring, 60000)
                }
            },
            {
                tag: "settings: Export", project: site, folder: exports, typed: "smoke settings.json",
                open: w => {
                    const screen = screenOf(w, "settings")
                    click(find(screen, "nav4"))
                    click(find(screen.settingsCard, "exportButton"))
                    return screen.settingsExportDialog
                },
                check: (w, path) => {
                    compare(Fixture.settings.lastMessage, "Exported settings to " + path)
                    compare(Fixture.readFileStart(path, 1), "{")
                }
            },
            {
                tag: "settings: Import", project: site, folder: exports, typed: "smoke import.json",
                prepare: () => verify(Fixture.settings.exportToFile(exports() + "/smoke import.json")),
                open: w => {
                    const screen = screenOf(w, "settings")
                    click(find(screen, "nav4"))
                    click(find(screen.settingsCard, "importButton"))
                    return screen.settingsImportDialog
                },
                check: (w, path) => {
                    verify(Fixture.settings.lastMessage.endsWith(path), Fixture.settings.lastMessage)
                    verify(!Fixture.settings.lastMessageIsError)
                }
            },
            {
                tag: "home: Open project folder", project: Fixture.homeProject,
                folder: () => folderOf(Fixture.homeProject.defaultParentFolder), typed: "smoke site",
                prepare: () => verify(Fixture.freshFolder(folderOf(Fixture.homeProject.defaultParentFolder) + "/smoke site")),
                open: w => {
                    const screen = screenOf(w, "home")
                    click(find(screen, "openProjectButton"))
                    return screen.openDialog
                },
                check: (w, path) => {
                    compare(Fixture.homeProject.folderToMake, path)
                    Fixture.homeProject.cancelMakeProject()
                }
            },
            {
                tag: "home: Where to create the project", project: Fixture.homeProject,
                folder: () => folderOf(Fixture.homeProject.defaultParentFolder), typed: "smoke new parent",
                prepare: () => verify(Fixture.freshFolder(folderOf(Fixture.homeProject.defaultParentFolder))),
                open: w => {
                    const screen = screenOf(w, "home")
                    click(find(screen, "newProjectButton"))
                    click(find(screen, "changeParentButton"))
                    return screen.parentDialog
                },
                check: (w, path) => {
                    compare(screenOf(w, "home").newParent, path)
                    verify(Fixture.exists(path))
                    compare(find(screenOf(w, "home"), "locationText").text, path)
                }
            },
            {
                tag: "File menu: Open Session", project: site, folder: sessions, typed: "menu open.mcap",
                prepare: () => sessionNamed("menu open.mcap"),
                open: w => {
                    click(menuItem(w, "Open Session…"))
                    return w.titleBar.openSessionDialog
                },
                check: (w, path) => {
                    compare(w.currentScreen, "replay")
                    tryVerify(() => replay().loaded, 30000, replay().loadError)
                    compare(replay().filePath, path)
                }
            },
            {
                tag: "File menu: Import ROS 2 Bag (file)", project: site, folder: exports,
                typed: "menu bags/sensors.mcap",
                prepare: () => bag(exports() + "/menu bags"),
                open: w => {
                    click(menuItem(w, "Import ROS 2 Bag (file)…"))
                    return w.titleBar.importBagDialog
                },
                check: (w, path) => {
                    compare(w.currentScreen, "replay")
                    tryVerify(() => !replay().importing && replay().loaded, 60000, replay().importStatus)
                    compare(replay().filePath, path + ".zavrin.mcap")
                }
            },
            {
                tag: "File menu: Import ROS 2 Bag (folder)", project: site, folder: exports,
                typed: "menu folder/livox_folder",
                prepare: () => bag(exports() + "/menu folder"),
                open: w => {
                    click(menuItem(w, "Import ROS 2 Bag (folder)…"))
                    return w.titleBar.importBagFolderDialog
                },
                check: (w, path) => {
                    tryVerify(() => !replay().importing && replay().loaded, 60000, replay().importStatus)
                    compare(replay().filePath, path + ".zavrin.mcap")
                }
            },
            {
                // rosbag2's own test bags hold no sensor messages: the import fails, and the replay
                // screen the window switched to says why, as the capture's event list does.
                tag: "File menu: Import ROS 2 Bag (file) without sensor messages", project: site, folder: exports,
                typed: "menu empty/only_topics.mcap",
                prepare: () => verify(Fixture.copyTestData("ros2bag-mcap/single_files/only_topics.mcap",
                                                           exports() + "/menu empty/only_topics.mcap").length > 0),
                open: w => {
                    click(menuItem(w, "Import ROS 2 Bag (file)…"))
                    return w.titleBar.importBagDialog
                },
                check: (w, path) => checkImportFailed(w)
            },
            {
                tag: "File menu: Import ROS 2 Bag (folder) without sensor messages", project: site, folder: exports,
                typed: "menu empty folder/talker",
                prepare: () => {
                    for (const file of ["talker.mcap", "metadata.yaml"])
                        verify(Fixture.copyTestData("ros2bag-mcap/talker/" + file,
                                                    exports() + "/menu empty folder/talker/" + file).length > 0)
                },
                open: w => {
                    click(menuItem(w, "Import ROS 2 Bag (folder)…"))
                    return w.titleBar.importBagFolderDialog
                },
                check: (w, path) => checkImportFailed(w)
            },
            {
                tag: "replay: Import folder without sensor messages", project: site, folder: exports,
                typed: "empty folder/talker",
                prepare: () => {
                    for (const file of ["talker.mcap", "metadata.yaml"])
                        verify(Fixture.copyTestData("ros2bag-mcap/talker/" + file,
                                                    exports() + "/empty folder/talker/" + file).length > 0)
                },
                open: w => {
                    const screen = screenOf(w, "replay")
                    click(find(screen, "importFolderButton"))
                    return screen.importFolderDialog
                },
                check: (w, path) => checkImportFailed(w)
            },
            {
                tag: "File menu: Export Map + Trajectory", project: site, folder: exports, typed: "menu map",
                file: "menu map.ply",
                prepare: () => verify(Fixture.recordSession().length > 0, "the synthetic capture mapped nothing"),
                open: w => {
                    screenOf(w, "capture")
                    const item = menuItem(w, "Export Map + Trajectory…")
                    // The item is enabled at the capture bridge's next announcement of its map.
                    tryVerify(() => item.enabled, 20000, "the item is enabled once there is a map")
                    click(item)
                    return w.titleBar.exportMapTrajDialog
                },
                check: (w, path) => {
                    compare(w.titleBar.exportResultText, "Exported to " + path)
                    compare(Fixture.readFileStart(path, 3), "ply")
                }
            },
            {
                // Without a GNSS fix the item is disabled and the capture bridge refuses the
                // export; the dialog itself is asked for as the item would ask for it.
                tag: "File menu: Export Georeferenced", project: site, folder: exports, typed: "menu geo",
                file: "menu geo.laz",
                prepare: () => verify(Fixture.recordSession().length > 0, "the synthetic capture mapped nothing"),
                open: w => {
                    w.titleBar.exportGeoDialog.open(capture().suggestedExportPath("laz"))
                    return w.titleBar.exportGeoDialog
                },
                check: (w, path) => {
                    verify(w.titleBar.exportResultFailed)
                    verify(w.titleBar.exportResultText.indexOf("Georeferenced export refused") >= 0,
                           w.titleBar.exportResultText)
                    verify(!Fixture.exists(path))
                }
            }
        ]
    }

    function test_every_file_dialog(data) {
        if (data.prepare)
            data.prepare()
        const window = makeWindow(data.project)
        const ask = data.open(window)
        verify(ask, "the control opens a dialog")
        tryVerify(() => ask.shown, 5000, "the dialog shows")
        const dialog = ask.ownDialog
        tryVerify(() => dialog.opened && dialog.nameInput.activeFocus, 5000, "the name field has the keys")
        verify(window.visible, "the window is still there")
        const folder = data.folder()
        compare(dialog.chooser.folderPath, folder, "the dialog opens in the expected folder")

        typeText(data.typed)
        keyClick(Qt.Key_Return)
        tryVerify(() => !ask.shown, 5000, "Enter accepts: " + dialog.chooser.refusal)

        const names = data.chosen || [data.file || data.typed]
        compare(ask.selectedFiles.length, names.length)
        for (let i = 0; i < names.length; ++i) {
            const chosen = LocalFileUrls.toLocalFile(ask.selectedFiles[i])
            verify(chosen.startsWith("/"), chosen + " is absolute")
            compare(chosen, folder + "/" + names[i])
        }
        data.check(window, LocalFileUrls.toLocalFile(ask.selectedFile))
        verify(window.visible, "the window is still there")
    }
}
