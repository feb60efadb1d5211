import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Screens.Home
import Zavrin.Testing

// The home screen over the real project and capture bridges: its frame, project panel, scan
// list, profile cards and recent projects, with projects and synthetic recordings made on disk.
TestCase {
    id: testCase
    name: "HomeScreen"
    when: windowShown
    visible: true
    width: 1134
    height: 666

    Component {
        id: homeComponent
        HomeScreen {}
    }
    SignalSpy {
        id: replaySpy
        signalName: "openInReplay"
    }
    SignalSpy {
        id: captureSpy
        signalName: "captureRequested"
    }

    property int folderCount: 0

    function init() {
        Fixture.renew()
    }

    function makeScreen(properties) {
        const screen = createTemporaryObject(homeComponent, testCase, Object.assign({
            project: Fixture.homeProject, captureSession: Fixture.captureSession,
            width: 1134, height: 666
        }, properties || {}))
        verify(screen)
        replaySpy.target = screen
        replaySpy.clear()
        captureSpy.target = screen
        captureSpy.clear()
        waitForRendering(screen)
        return screen
    }

    function part(screen, name) {
        const item = findChild(screen, name)
        verify(item, name)
        return item
    }

    // A new project of its own for a test, created as the form would, and open.
    function freshProject(screen, label) {
        const parent = Fixture.freshFolder("home-" + label + "-" + (++folderCount))
        verify(Fixture.homeProject.newProject(parent, label), Fixture.homeProject.lastError)
        return Fixture.homeProject.root
    }

    // Rows are laid out at the next frame; a click needs them in place and on view.
    function showRow(screen, row) {
        waitForRendering(screen)
        const y = row.mapToItem(screen.contentItem, 0, 0).y
        const contentY = Math.max(0, Math.min(y - 100, screen.contentHeight - screen.height))
        // A scroll that leaves the screen where it is draws nothing: a wait for a frame would
        // only run out.
        if (screen.contentY !== contentY) {
            screen.contentY = contentY
            waitForRendering(screen)
        }
        return row
    }

    function rowOf(screen, path) {
        waitForRendering(screen)
        const rows = screen.scanList.rows
        for (let i = 0; i < rows.count; ++i) {
            if (rows.itemAt(i).path === path)
                return showRow(screen, rows.itemAt(i))
        }
        return null
    }

    function test_frame_and_section_geometry_data() {
        return [
            {tag: "content padding", item: "projectPanel", x: 40, y: 40, width: 1054},
            {tag: "scan list below the panel", item: "scanList", x: 40, width: 1054},
            {tag: "profile grid", item: "profileCards", x: 40, width: 1054},
            {tag: "card", item: "profileCard_indoor", width: (1054 - 36) / 4, height: 176},
            {tag: "empty note", item: "scansEmptyNote", width: 1054, height: 50},
            {tag: "coordinate field", item: "crsField", width: 160, height: 26},
            {tag: "explanation", item: "profileExplanation", width: 620}
        ]
    }
    function test_frame_and_section_geometry(data) {
        const screen = makeScreen()
        freshProject(screen, "Geometry")
        waitForRendering(screen)
        const item = part(screen, data.item)
        if (data.x !== undefined)
            compare(item.x, data.x)
        if (data.y !== undefined)
            compare(item.y, data.y)
        if (data.width !== undefined)
            fuzzyCompare(item.width, data.width, 0.001)
        if (data.height !== undefined)
            compare(item.height, data.height)
    }

    function test_text_styles_data() {
        return [
            {tag: "title", item: "projectTitle", size: 25, weight: Font.DemiBold, color: Theme.textBright,
             family: Theme.sansFont},
            {tag: "folder path", item: "projectRoot", size: 11, color: Theme.textDim, family: Theme.monoFont},
            {tag: "crs label", item: "crsLabel", size: 12, color: Theme.textSecondary, family: Theme.sansFont},
            {tag: "section heading", item: "scansHeading", size: 10, color: Theme.textDim, family: Theme.sansFont,
             spacing: 1.5},
            {tag: "card title", item: "nameText", size: 14, weight: Font.DemiBold, color: Theme.textBright,
             family: Theme.sansFont},
            {tag: "card summary", item: "summaryText", size: 10, color: Theme.textDim, family: Theme.monoFont}
        ]
    }
    function test_text_styles(data) {
        const screen = makeScreen()
        freshProject(screen, "Styles")
        const item = part(screen, data.item)
        compare(item.font.pixelSize, data.size)
        compare(item.font.family, data.family)
        compare(String(item.color), String(data.color))
        if (data.weight !== undefined)
            compare(item.font.weight, data.weight)
        if (data.spacing !== undefined)
            compare(item.font.letterSpacing, data.spacing)
    }

    function test_crash_banner_shows_once_and_dismisses_for_the_run() {
        const report = "/home/operator/.local/share/Obrelle Capture/crashes/" + "x".repeat(200)
                       + "/zavrin-20261217-101500.dmp"
        const screen = makeScreen({lastCrashReport: report})
        freshProject(screen, "Crash")
        const banner = screen.crashBanner
        verify(banner.visible)
        compare(banner.height, 58)
        compare(String(banner.color), String(Theme.warnBg))
        compare(String(banner.border.color), String(Theme.warnBorder))
        compare(part(screen, "crashTitle").text, "Obrelle Capture closed unexpectedly last time.")
        const detail = part(screen, "crashDetail")
        compare(detail.width, banner.width - 220)
        compare(detail.elide, Text.ElideMiddle)
        verify(detail.truncated)
        compare(screen.projectPanel.y, 40 + 58 + 26)
        mouseClick(part(screen, "dismissButton"))
        verify(!banner.visible)
        tryCompare(screen.projectPanel, "y", 40)
        screen.visible = false
        screen.visible = true
        verify(!banner.visible)
        verify(!makeScreen().crashBanner.visible, "no report, no banner")
    }

    function test_field_placeholder_focus_and_return() {
        const screen = makeScreen()
        freshProject(screen, "Field")
        const field = screen.projectPanel.crsField
        const placeholder = part(field, "placeholder")
        verify(placeholder.visible)
        compare(String(field.border.color), String(Theme.border))
        field.focusInput()
        verify(!placeholder.visible)
        compare(String(field.border.color), String(Theme.accent))
    }

    function typeText(text) {
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    // The project panel is reached by keyboard: Tab walks from the coordinate system box to each
    // of its buttons and Shift+Tab walks back, so the box never keeps the keyboard to itself.
    function test_tab_reaches_each_project_button_from_the_first_box() {
        const screen = makeScreen()
        freshProject(screen, "Tabs")
        const box = screen.projectPanel.crsField.input
        const chain = [box, part(screen, "newProjectButton"), part(screen, "openProjectButton"),
                       part(screen, "captureButton")]
        mouseClick(box)
        verify(box.activeFocus)
        for (let i = 1; i < chain.length; ++i) {
            keyClick(Qt.Key_Tab)
            verify(chain[i].activeFocus, "Tab reaches " + chain[i].objectName)
        }
        keyClick(Qt.Key_Space)
        compare(captureSpy.count, 1, "Space presses the button that has the keyboard")
        for (let i = chain.length - 2; i >= 0; --i) {
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            verify(chain[i].activeFocus, "Shift+Tab reaches " + (chain[i].objectName || "the box"))
        }
    }

    // Only Enter writes the coordinate system: a code half typed and left by a click is no
    // choice, so nothing is written or refused, and the box shows the code in effect again.
    function test_the_coordinate_system_is_written_only_by_enter() {
        const screen = makeScreen()
        freshProject(screen, "Crs")
        const project = Fixture.homeProject
        const field = screen.projectPanel.crsField
        const stored = project.crs
        mouseClick(field.input)
        typeText("zzz")
        mouseClick(part(screen, "newProjectButton"))
        compare(project.crs, stored)
        compare(project.lastError, "", "nothing was written, so nothing was refused")
        compare(field.text, stored, "the box shows the code in effect")
        mouseClick(part(screen, "cancelCreateButton"))

        mouseClick(field.input)
        verify(field.input.activeFocus)
        typeText("zzz")
        compare(field.text, "zzz")
        keyClick(Qt.Key_Return)
        compare(project.crs, stored)
        verify(project.lastError.indexOf("zzz") >= 0, project.lastError)
        compare(field.text, stored)
        mouseClick(field.input)
        typeText("EPSG:25832")
        keyClick(Qt.Key_Return)
        compare(project.crs, "EPSG:25832")
        compare(project.lastError, "")
    }

    // The box gives up a half-typed code however the operator leaves it: by Tab, or by a click on
    // the screen's background or on a profile card. Nothing is written or refused, and the box
    // shows the stored code again beside the label of the system in force. A click on the box's
    // own frame keeps what was typed.
    function test_a_code_left_unsaved_gives_way_to_the_stored_one_data() {
        return [
            {tag: "Tab", leave: "tab"},
            {tag: "background beside the box", leave: "beside"},
            {tag: "profile card", leave: "card"}
        ]
    }
    function test_a_code_left_unsaved_gives_way_to_the_stored_one(data) {
        const screen = makeScreen()
        freshProject(screen, "Leave")
        const project = Fixture.homeProject
        const field = screen.projectPanel.crsField
        mouseClick(field.input)
        typeText("EPSG:25832")
        keyClick(Qt.Key_Return)
        compare(project.crs, "EPSG:25832")
        const label = part(screen, "crsLabel").text
        const profile = Fixture.captureSession.captureProfile
        mouseClick(field.input)
        typeText("32633")
        mouseClick(field, 3, field.height / 2)
        compare(field.text, "32633", "a click on the box's own frame keeps the typing")
        verify(field.input.activeFocus)
        if (data.leave === "tab") {
            keyClick(Qt.Key_Tab)
        } else if (data.leave === "beside") {
            const right = field.mapToItem(screen, field.width, field.height / 2)
            mouseClick(screen, screen.width - 20, right.y)
        } else {
            const card = part(screen, "profileCard_" + profile)
            showRow(screen, card)
            mouseClick(card)
        }
        verify(!field.input.activeFocus, "the box gave up the keyboard")
        compare(field.text, "EPSG:25832", "the box shows the stored code")
        compare(project.crs, "EPSG:25832", "nothing was written")
        compare(project.lastError, "", "nothing was refused")
        compare(part(screen, "crsLabel").text, label)
        compare(Fixture.captureSession.captureProfile, profile)
    }

    function test_new_project_form() {
        const screen = makeScreen()
        freshProject(screen, "Before")
        const panel = screen.projectPanel
        mouseClick(part(screen, "newProjectButton"))
        verify(screen.creating)
        verify(panel.nameField.input.activeFocus)
        const create = part(screen, "createButton")
        panel.nameField.text = "   "
        verify(!create.enabled)
        keyClick(Qt.Key_Return)
        compare(Fixture.homeProject.lastError,
                "Enter a project name using letters, digits, spaces, '-' or '_'.")
        verify(part(screen, "errorLine").visible)
        verify(screen.creating)

        const parent = Fixture.freshFolder("home-form")
        screen.newParent = parent
        compare(part(screen, "locationText").text, parent)
        panel.nameField.text = "  North Annex survey "
        verify(create.enabled)
        mouseClick(create)
        verify(!screen.creating)
        compare(panel.nameField.text, "")
        compare(part(screen, "projectTitle").text, "North Annex survey")
        compare(Fixture.homeProject.root, parent + "/North-Annex-survey")
        compare(part(screen, "crsLabel").text, "Automatic: WGS 84 / the UTM zone the scan is in")
        verify(!part(screen, "errorLine").visible)

        mouseClick(part(screen, "newProjectButton"))
        panel.nameField.text = "North Annex survey"
        keyClick(Qt.Key_Enter)
        verify(screen.creating)
        verify(Fixture.homeProject.lastError.indexOf("A folder named \"North-Annex-survey\" already exists in ") === 0,
               Fixture.homeProject.lastError)
        mouseClick(part(screen, "cancelCreateButton"))
        verify(!screen.creating)
    }

    function test_a_folder_without_project_file_is_asked_about() {
        const screen = makeScreen()
        const before = freshProject(screen, "Asked")
        const bare = Fixture.freshFolder("home-bare-" + (++folderCount))
        verify(!Fixture.homeProject.openProject("file://" + bare))
        verify(screen.makeProjectDialog.visible)
        verify(screen.makeProjectDialog.text.indexOf(bare) > 0)
        verify(!Fixture.exists(bare + "/project.json"))
        compare(Fixture.homeProject.root, before)
        screen.makeProjectDialog.rejected()
        compare(Fixture.homeProject.folderToMake, "")
        verify(!Fixture.exists(bare + "/project.json"))

        verify(!Fixture.homeProject.openProject(bare))
        screen.makeProjectDialog.accepted()
        compare(Fixture.homeProject.root, bare)
        verify(Fixture.exists(bare + "/project.json"))
    }

    function test_profile_cards_follow_the_capture_bridge() {
        const screen = makeScreen()
        const cards = screen.profileCards.cards
        compare(cards.count, 4)
        const summaries = {
            indoor: "scan 8 cm  ·  map 25 cm  ·  keyframe every 70 cm",
            outdoor: "scan 20 cm  ·  map 50 cm  ·  keyframe every 100 cm",
            aerial: "scan 50 cm  ·  map 100 cm  ·  keyframe every 400 cm",
            forest: "scan 20 cm  ·  map 50 cm  ·  keyframe every 100 cm"
        }
        for (let i = 0; i < 4; ++i) {
            const card = cards.itemAt(i)
            compare(card.y, 0, "one row")
            compare(part(card, "summaryText").text, summaries[card.modelData.key])
        }
        mouseClick(showRow(screen, part(screen, "profileCard_aerial")))
        compare(Fixture.captureSession.captureProfile, "aerial")
        const aerial = part(screen, "profileCard_aerial")
        verify(aerial.selected)
        compare(String(aerial.color), String(Theme.accentSelectedBg))
        compare(String(aerial.border.color), String(Theme.accentSelectedBorder))
        verify(part(aerial, "selectionDot").visible)
        const indoor = part(screen, "profileCard_indoor")
        verify(!indoor.selected)
        compare(String(indoor.color), String(Theme.bgPanel))
        verify(!part(indoor, "selectionDot").visible)
        mouseClick(showRow(screen, part(screen, "profileCard_outdoor")))
        compare(Fixture.captureSession.captureProfile, "outdoor")
    }

    function test_scans_recorded_renamed_trashed_and_repaired() {
        const screen = makeScreen()
        const root = freshProject(screen, "Scans")
        verify(part(screen, "scansEmptyNote").visible)
        compare(part(screen, "scansHeading").text, "SCANS (0)")
        const first = Fixture.recordSession()
        verify(first.length > 0, "first recording")
        const second = Fixture.recordSession()
        verify(second.length > 0 && second !== first, "second recording")
        verify(first.indexOf(root + "/sessions/") === 0, first)
        // Shown again, the screen reads the scans recorded meanwhile.
        screen.visible = false
        screen.visible = true
        compare(part(screen, "scansHeading").text, "SCANS (2)")
        verify(!part(screen, "scansEmptyNote").visible)
        compare(screen.scanList.rows.itemAt(0).path, second, "newest first")

        // Rename the older one through its row.
        let row = rowOf(screen, first)
        mouseClick(part(row, "renameButton"))
        compare(screen.renamingPath, first)
        const field = part(row, "renameField")
        verify(field.visible)
        verify(field.input.activeFocus)
        compare(field.text, "", "an unnamed scan starts empty")
        compare(part(row, "renameButton").text, "Save")
        field.text = "Stair well"
        keyClick(Qt.Key_Return)
        compare(screen.renamingPath, "")
        const renamed = first.replace("zavrin-session-", "zavrin-session-Stair-well-")
        verify(Fixture.exists(renamed), renamed)
        row = rowOf(screen, renamed)
        verify(row)
        compare(part(row, "scanName").text, "Stair-well")
        compare(String(part(row, "scanName").color), String(Theme.textPrimary))

        // The scan the capture recorded last, renamed here, is the capture's under its new name:
        // the toolbar shows it, and the capture's own exports go beside the renamed file.
        compare(Fixture.captureSession.sessionPath, second)
        row = rowOf(screen, second)
        mouseClick(part(row, "renameButton"))
        part(row, "renameField").text = "Roof"
        keyClick(Qt.Key_Return)
        const roof = second.replace("zavrin-session-", "zavrin-session-Roof-")
        verify(Fixture.exists(roof), roof)
        compare(Fixture.captureSession.sessionName, "Roof")
        compare(Fixture.captureSession.sessionPath, roof)
        mouseClick(part(rowOf(screen, roof), "renameButton"))
        part(rowOf(screen, roof), "renameField").text = ""
        keyClick(Qt.Key_Return)
        verify(Fixture.exists(second), second)
        compare(Fixture.captureSession.sessionName, "")
        compare(Fixture.captureSession.sessionPath, second)

        // Move the other one to the trash through the confirmation.
        row = rowOf(screen, second)
        compare(String(part(row, "scanName").color), String(Theme.textMuted))
        mouseClick(part(row, "deleteButton"))
        compare(screen.trashPath, second)
        compare(screen.trashDialog.text, "Move \"Unnamed scan\" and its maps and reports to the Recycle Bin?")
        screen.trashDialog.accepted()
        verify(!Fixture.exists(second))
        compare(part(screen, "scansHeading").text, "SCANS (1)")
        compare(Fixture.folderEntries(root + "/sessions"), [renamed.substring(renamed.lastIndexOf("/") + 1)])
        const listing = Fixture.gioTrashList()
        verify(listing.indexOf(second + "\n") >= 0, listing)

        // A copy of a recording of several chunks, cut inside one as a crash leaves it, is
        // interrupted; repair keeps what was whole.
        const longer = Fixture.startRecording(3 * 1024 * 1024)
        verify(longer.length > 0, "long recording")
        Fixture.stopRecording()
        const cut = root + "/sessions/zavrin-session-Cut-1700000000000000000.mcap"
        verify(Fixture.copyCutShort(longer, cut, 0.8))
        Fixture.homeProject.refreshScans()
        row = rowOf(screen, cut)
        verify(row)
        verify(part(row, "scanMark").visible)
        compare(part(row, "scanMark").text, "Interrupted")
        const repair = part(row, "repairButton")
        verify(repair.visible && repair.enabled)
        mouseClick(repair)
        tryCompare(Fixture.homeProject, "repairingPath", "", 60000)
        compare(Fixture.homeProject.lastError, "")
        row = rowOf(screen, cut)
        verify(!part(row, "scanMark").visible)
        verify(!part(row, "repairButton").visible)
        verify(Fixture.exists(cut + ".interrupted"))

        // Replay asks the window to show the scan.
        mouseClick(part(row, "replayButton"))
        compare(replaySpy.count, 1)
        compare(replaySpy.signalArguments[0][0], cut)
        mouseDoubleClickSequence(part(rowOf(screen, renamed), "rowArea"), 5, 5)
        compare(replaySpy.count, 2)
    }

    function test_a_failed_repair_leaves_the_scan_as_it_was() {
        const screen = makeScreen()
        const root = freshProject(screen, "Unrepairable")
        const scan = root + "/sessions/zavrin-session-Bad-1700000000000000000.mcap"
        verify(Fixture.writeFile(scan, "not a recording at all"))
        Fixture.homeProject.refreshScans()
        mouseClick(part(rowOf(screen, scan), "repairButton"))
        tryCompare(Fixture.homeProject, "repairingPath", "", 60000)
        verify(Fixture.homeProject.lastError.indexOf("Could not repair the scan: ") === 0,
               Fixture.homeProject.lastError)
        verify(part(screen, "errorLine").visible)
        compare(Fixture.folderEntries(root + "/sessions"), ["zavrin-session-Bad-1700000000000000000.mcap"])
        verify(part(rowOf(screen, scan), "scanMark").visible)
    }

    function test_while_recording_the_project_and_its_running_scan_are_guarded() {
        const screen = makeScreen()
        const root = freshProject(screen, "Busy")
        const other = Fixture.freshFolder("home-busy-other-" + (++folderCount))
        verify(Fixture.homeProject.newProject(other, "Other"))
        verify(Fixture.homeProject.openProject(root))
        const profile = Fixture.captureSession.captureProfile
        const running = Fixture.startRecording(1)
        verify(running.length > 0, "recording")
        Fixture.homeProject.refreshScans()
        const row = rowOf(screen, running)
        verify(row)
        verify(!part(row, "deleteButton").enabled)
        verify(part(row, "scanMark").visible, "listed like an interrupted scan")
        verify(!part(screen, "newProjectButton").enabled)
        verify(!part(screen, "openProjectButton").enabled)
        verify(part(screen, "captureNote").visible)
        verify(part(screen, "captureButton").enabled)

        // The bridge refuses what the greyed controls would have done.
        verify(!Fixture.homeProject.renameScan(running, "Moved"))
        compare(Fixture.homeProject.lastError,
                "This scan is still being recorded. Stop the recording before renaming it.")
        verify(!Fixture.homeProject.trashScan(running))
        verify(Fixture.exists(running))
        verify(!Fixture.homeProject.openProject(other + "/Other"))
        compare(Fixture.homeProject.lastError, "A capture is running. Stop it before changing project.")
        compare(Fixture.homeProject.root, root)
        const recentRow = screen.recentProjects.rows.itemAt(1)
        verify(!part(recentRow, "rowArea").enabled)
        const otherCard = part(screen, profile === "aerial" ? "profileCard_indoor" : "profileCard_aerial")
        showRow(screen, otherCard)
        mouseClick(otherCard)
        compare(Fixture.captureSession.captureProfile, profile)

        // Replaying it warns first.
        showRow(screen, row)
        mouseClick(part(row, "replayButton"))
        compare(replaySpy.count, 0)
        verify(screen.replayWarningDialog.visible)
        screen.replayWarningDialog.accepted()
        compare(replaySpy.count, 1)
        compare(replaySpy.signalArguments[0][0], running)

        Fixture.stopRecording()
        Fixture.homeProject.refreshScans()
        verify(part(rowOf(screen, running), "deleteButton").enabled)
        verify(part(screen, "newProjectButton").enabled)
    }

    // The section shows whenever some entry is not the open project, also when it is the only
    // entry; an open project alone is no recent project.
    function test_recent_projects_show_when_one_is_not_open() {
        const folder = Fixture.freshFolder("home-recent-alone")
        const unopened = Fixture.projectWithoutOpenProject([folder])
        verify(!unopened.isOpen)
        compare(unopened.recentProjects.length, 1)
        const screen = makeScreen({project: unopened})
        verify(screen.recentProjects.visible)
        compare(screen.recentProjects.rows.itemAt(0).visible, true)
        verify(!screen.scanList.visible, "no project, no scans section")
        compare(part(screen, "projectTitle").text, "No project open")
        verify(!part(screen, "captureButton").enabled)
        verify(!makeScreen({project: Fixture.projectWithoutOpenProject([])}).recentProjects.visible)
    }

    function test_recent_projects_table() {
        const screen = makeScreen()
        const first = freshProject(screen, "Recent one")
        const second = freshProject(screen, "Recent two")
        const section = screen.recentProjects
        verify(section.visible)
        const rows = section.rows
        compare(rows.itemAt(0).visible, false, "the open project has no row")
        compare(rows.itemAt(0).height, 0)
        const row = rows.itemAt(1)
        compare(row.modelData.path, first)
        tryCompare(row, "y", 26)
        compare(part(row, "recentName").text, "Recent one")
        compare(part(row, "recentCrs").text, "automatic UTM")
        compare(part(row, "recentScans").text, "0")
        compare(part(row, "recentLocation").elide, Text.ElideMiddle)
        const w = section.width - 24
        fuzzyCompare(part(row, "recentName").width, w * 0.26, 0.001)
        fuzzyCompare(part(section, "recentTitle4").width, w * 0.36, 0.001)
        let visibleRows = 0
        for (let i = 0; i < rows.count; ++i)
            visibleRows += rows.itemAt(i).visible ? 1 : 0
        compare(section.table.height, 26 + 32 * visibleRows)

        // Reopened from the table: it becomes current and the other one is listed first.
        showRow(screen, row)
        mouseClick(part(row, "rowArea"))
        compare(Fixture.homeProject.root, first)
        compare(section.rows.itemAt(1).modelData.path, second)
        compare(part(screen, "projectTitle").text, "Recent one")
    }
}
