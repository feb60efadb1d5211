import QtQuick
import QtTest
import Zavrin
import Zavrin.Bridges
import Zavrin.Testing

// A day in the field, pressed into Fixture.soakMinutes() minutes (ZAVRIN_SOAK_MINUTES, 30 unless
// set) of the whole window at its smallest size: every minute each title-bar menu is opened by its
// label and must show the items it showed the first time, one of them is used (the View menu
// moves to the next screen, Help shows the About box), and the garbage collector is forced; three
// captures of the synthetic source are started (from the Capture menu or the toolbar) and stopped,
// each followed by an export through the toolbar's dialog. No QML warning may appear, every
// capture must be saved and readable, and the resident memory must not keep growing.
TestCase {
    id: testCase
    name: "FieldDaySoak"
    when: windowShown
    visible: true

    Component { id: mainComponent; Main {} }

    SignalSpy {
        id: stoppedSpy
        signalName: "recordingStopped"
    }

    // The screens the View menu walks through, all present in this edition: item, screen key.
    readonly property var screenWalk: [["Readiness", "readiness"], ["Capture", "capture"], ["Diagnostics", "diag"],
                                       ["Replay", "replay"], ["Editor", "editor"], ["Adapters", "settings"]]

    // The window is the test case's child, as the application's window is its engine's: a window of
    // no parent is the garbage collector's, which may take it apart after the case with its bindings
    // still running (tst_mainwindow.qml shows it). Like the application's, it is transient for no
    // window: a parent would make it the test window's, which keeps the keyboard from its boxes.
    function makeWindow() {
        const window = createTemporaryObject(mainComponent, testCase, {
            captureSession: Fixture.captureSession, replaySession: Fixture.replaySession,
            staticCloud: Fixture.staticCloud, autoJobs: Fixture.autoJobs, project: Fixture.siteProject,
            appSettings: Fixture.settings, appLog: Fixture.log, sequoia: Fixture.sequoia,
            startArguments: ["zavrin-desktop", "capture"], width: 1200, height: 760, transientParent: null
        })
        verify(window)
        window.requestActivate()
        waitForRendering(window.contentItem)
        return window
    }

    function menus(window) {
        const bar = window.titleBar
        return [["File", bar.fileMenu], ["Edit", bar.editMenu], ["View", bar.viewMenu],
                ["Capture", bar.captureMenu], ["Calibration", bar.calibrationMenu], ["Tools", bar.toolsMenu],
                ["Window", bar.windowMenu], ["Help", bar.helpMenu]]
    }

    function itemTexts(menu) {
        const texts = []
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            if (item && item.visible)
                texts.push(item.text === undefined || item.text === "" ? "\u2014" : item.text)
        }
        return texts
    }

    function itemNamed(menu, text) {
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            if (item && item.visible && item.text === text)
                return item
        }
        return null
    }

    // Opens the menu by a click on its label, as the operator does.
    function openMenu(window, name, menu) {
        mouseClick(findChild(window.titleBar, "menuLabel_" + name))
        tryVerify(() => menu.opened, 5000, name + " menu opens")
    }

    function closeMenu(menu) {
        menu.close()
        tryVerify(() => !menu.visible, 5000)
    }

    // Every menu shows what it showed the first time: the same items, laid out one below the other
    // inside the menu (a menu whose items all sit at its top is an empty strip to the operator).
    function itemsLaidOut(menu) {
        let bottom = 0
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            if (!item || !item.visible)
                continue
            if (item.y < bottom - 0.5)
                return false
            bottom = item.y + item.height
        }
        return bottom <= menu.height + 0.5
    }

    function checkMenus(window, first, minute) {
        for (const [name, menu] of menus(window)) {
            openMenu(window, name, menu)
            const texts = itemTexts(menu)
            compare(texts, first[name], "minute " + minute + ": the " + name + " menu keeps its items")
            if (texts.length > 0)
                tryVerify(() => itemsLaidOut(menu), 3000, "minute " + minute + ": the " + name + " menu shows its "
                          + texts.length + " items in " + menu.height + " px")
            closeMenu(menu)
        }
    }

    function useViewMenu(window, minute) {
        const menu = window.titleBar.viewMenu
        const [target, key] = screenWalk[minute % screenWalk.length]
        openMenu(window, "View", menu)
        const item = itemNamed(menu, target)
        verify(item && item.enabled, "View menu item " + target)
        mouseClick(item)
        tryVerify(() => !menu.visible, 5000)
        tryCompare(window, "currentScreen", key, 5000)
    }

    function showAbout(window) {
        const menu = window.titleBar.helpMenu
        openMenu(window, "Help", menu)
        mouseClick(itemNamed(menu, "About Obrelle Capture\u2026"))
        const about = window.titleBar.aboutPopup
        tryVerify(() => about.opened, 5000, "the About box shows")
        about.close()
        tryVerify(() => !about.visible, 5000)
    }

    // One capture of about ten seconds, started from the Capture menu or the toolbar, stopped
    // from the toolbar, then its map exported through the toolbar's dialog.
    function captureAndExport(window, number, fromMenu) {
        const session = Fixture.captureSession
        window.currentScreen = "capture"
        waitForRendering(window.contentItem)
        const toolbar = window.captureToolbar
        if (fromMenu) {
            const menu = window.titleBar.captureMenu
            openMenu(window, "Capture", menu)
            mouseClick(itemNamed(menu, "Start Capture"))
        } else {
            mouseClick(toolbar.captureButton)
        }
        tryVerify(() => session.isCapturing, 10000, "capture " + number + " starts")
        const path = session.sessionPath
        tryVerify(() => session.packetsRecorded > 1000 && session.mappingPointCount > 0, 30000,
                  "capture " + number + " records and maps")
        wait(6000)
        const before = stoppedSpy.count
        mouseClick(toolbar.captureButton)
        tryCompare(session, "statusText", "Capture complete", 30000)
        compare(stoppedSpy.count, before + 1)
        compare(stoppedSpy.signalArguments[before][0], path)
        verify(stoppedSpy.signalArguments[before][1], "capture " + number + " is saved")
        compare(Fixture.readFileStart(path, 5), "\u0089MCAP", "capture " + number + " is a session file")

        tryVerify(() => toolbar.exportButton.available, 20000)
        mouseClick(toolbar.exportButton)
        const dialog = toolbar.exportDialog.ownDialog
        tryVerify(() => dialog.opened && dialog.nameInput.activeFocus, 5000, "the export dialog shows")
        const name = "field-day-" + number
        for (const key of name)
            keySequence(key)
        keyClick(Qt.Key_Return)
        tryVerify(() => !dialog.opened, 5000)
        verify(toolbar.exportStatusText.startsWith("Exported to "), toolbar.exportStatusText)
        const written = toolbar.exportStatusText.substring("Exported to ".length)
        compare(Fixture.readFileStart(written, 3), "ply")
        return path
    }

    function test_a_day_in_the_field() {
        const minutes = Fixture.soakMinutes()
        Fixture.renew()
        Fixture.keepQmlWarnings()
        const window = makeWindow()
        stoppedSpy.target = Fixture.captureSession
        const first = {}
        for (const [name, menu] of menus(window)) {
            openMenu(window, name, menu)
            first[name] = itemTexts(menu)
            closeMenu(menu)
        }
        verify(first["File"].length > 0 && first["View"].length > 0 && first["Help"].length > 0,
               "the menus have items to begin with")

        // The captures spread over the run: at its start, a third and two thirds in.
        const captureMinutes = [0, Math.floor(minutes / 3), Math.floor(2 * minutes / 3)]
        const recorded = []
        const memory = []
        const start = Date.now()
        for (let minute = 0; minute < minutes; ++minute) {
            const minuteEnd = start + (minute + 1) * 60000
            checkMenus(window, first, minute)
            useViewMenu(window, minute)
            if (minute % 5 === 2)
                showAbout(window)
            for (let c = 0; c < captureMinutes.length; ++c) {
                if (captureMinutes[c] === minute && recorded.length === c)
                    recorded.push(captureAndExport(window, c + 1, c % 2 === 0))
            }
            gc()
            checkMenus(window, first, minute)
            compare(Fixture.keptQmlWarnings(), [], "minute " + minute + ": no QML warning")
            const mebibytes = Fixture.residentMebibytes()
            memory.push(mebibytes)
            console.log("FIELD DAY: minute " + (minute + 1) + " of " + minutes + ", resident "
                        + mebibytes.toFixed(1) + " MiB, " + recorded.length + " captures")
            wait(Math.max(0, minuteEnd - Date.now()))
        }

        compare(recorded.length, 3, "three captures")
        for (const path of recorded)
            verify(Fixture.exists(path), path)
        compare(new Set(recorded).size, 3, "each capture has a file of its own")
        compare(Fixture.keptQmlWarnings(), [])
        // After the first third (one capture made, every screen shown at least once or nearly) the
        // memory may settle higher, but it must not keep climbing: the last third stays within a
        // margin of what the first third reached.
        const third = Math.max(1, Math.floor(minutes / 3))
        const early = Math.max(...memory.slice(0, third))
        const late = Math.max(...memory.slice(minutes - third))
        console.log("FIELD DAY: resident memory peak " + early.toFixed(1) + " MiB in the first third, "
                    + late.toFixed(1) + " MiB in the last")
        verify(late <= early * 1.25 + 150, "resident memory grew from " + early.toFixed(1) + " to "
               + late.toFixed(1) + " MiB")
    }
}
