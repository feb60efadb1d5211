import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Testing
import Zavrin.Screens.Calibration
import Zavrin.Screens.Capture
import Zavrin.Screens.Home

// Every form of several fields typed through as an operator does it: a click into the first box,
// a value, Tab, the next value, ... and Enter in the last box. Each value must land in its own
// field and be saved, Tab and Shift+Tab must walk the boxes in reading order, and a box reached by
// the keyboard must take what is typed in place of what it showed.
TestCase {
    id: testCase
    name: "FormsByKeyboard"
    width: 1134
    height: 666
    when: windowShown
    visible: true

    property int folderCount: 0

    function init() {
        Fixture.renew()
        const s = Fixture.captureSession
        s.calibrationOffsetUnit = "cm"
        s.calibrationOffsetX = 0
        s.calibrationOffsetY = 0
        s.calibrationOffsetZ = 0
        s.gnssLeverArmReference = "imu"
        s.gnssLeverArmX = 0
        s.gnssLeverArmY = 0
        s.gnssLeverArmZ = 0
        s.deviceHostIp = ""
        s.deviceDataPort = 57000
        s.deviceImuPort = 58000
        s.deviceDiscoveryTimeoutMs = 10000
        s.gnssCorrectionSource = "standalone"
        s.gnssNtripCaster = ""
        s.gnssNtripMountpoint = ""
        s.gnssNtripUser = ""
        s.gnssNtripPassword = ""
        Fixture.renew()
    }

    Component { id: calibrationComponent; CalibrationScreen {} }
    Component { id: deviceComponent; DeviceConfigPanel { width: 257 } }
    Component { id: gnssComponent; GnssConfigPanel { width: 257 } }
    Component { id: homeComponent; HomeScreen {} }

    function find(item, name) {
        const found = findChild(item, name)
        verify(found, "no item " + name)
        return found
    }

    // The form under test: the item that holds it, its boxes in reading order and what it saved.
    function makeForm(form) {
        const s = Fixture.captureSession
        switch (form) {
        case "lever arm": {
            const screen = createTemporaryObject(calibrationComponent, testCase, {
                captureSession: s, width: testCase.width, height: testCase.height, flow: 1})
            return {root: screen, scroller: screen.scroller,
                    fields: ["leverArmX", "leverArmY", "leverArmZ"],
                    saved: () => [s.gnssLeverArmX, s.gnssLeverArmY, s.gnssLeverArmZ]}
        }
        case "mount offsets": {
            const screen = createTemporaryObject(calibrationComponent, testCase, {
                captureSession: s, width: testCase.width, height: testCase.height, flow: 0})
            return {root: screen, scroller: screen.scroller,
                    fields: ["cameraOffsetX", "cameraOffsetY", "cameraOffsetZ"],
                    saved: () => [s.calibrationOffsetX, s.calibrationOffsetY, s.calibrationOffsetZ]}
        }
        case "Sequoia mount": {
            const screen = createTemporaryObject(calibrationComponent, testCase, {
                captureSession: s, width: testCase.width, height: testCase.height, flow: 4})
            const page = screen.sequoiaPage
            return {root: screen, scroller: screen.scroller, fields: ["sequoiaX", "sequoiaY", "sequoiaZ"],
                    saved: () => [page.mountX, page.mountY, page.mountZ]}
        }
        case "device ports": {
            const panel = createTemporaryObject(deviceComponent, testCase, {captureSession: s})
            return {root: panel, scroller: null, fields: ["hostIpRow", "dataPortRow", "imuPortRow", "discoveryRow"],
                    saved: () => [s.deviceHostIp, s.deviceDataPort, s.deviceImuPort, s.deviceDiscoveryTimeoutMs]}
        }
        case "NTRIP": {
            s.gnssCorrectionSource = "ntrip"
            const panel = createTemporaryObject(gnssComponent, testCase, {captureSession: s})
            return {root: panel, scroller: null,
                    fields: ["gnssCasterRow", "gnssMountpointRow", "gnssUserRow", "gnssPasswordRow"],
                    saved: () => [s.gnssNtripCaster, s.gnssNtripMountpoint, s.gnssNtripUser,
                                  s.gnssNtripPasswordStored]}
        }
        }
        fail("no form " + form)
    }

    function boxOf(form, name) {
        return find(form.root, name).input
    }

    // The first box is clicked as the operator does, scrolled into view first.
    function clickInto(form, input) {
        waitForRendering(form.root)
        if (form.scroller !== null) {
            const top = input.mapToItem(form.scroller.contentItem, 0, 0).y
            const contentY = Math.max(0, Math.min(top - 40, form.scroller.contentHeight - form.scroller.height))
            // A scroll that leaves the form where it is draws nothing: a wait for a frame would
            // only run out.
            if (form.scroller.contentY !== contentY) {
                form.scroller.contentY = contentY
                waitForRendering(form.root)
            }
        }
        mouseClick(input)
        verify(input.activeFocus)
    }

    function typeText(text) {
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    function test_typed_through_with_tab_data() {
        return [
            {tag: "lever arm", typed: ["12.5", "-3", "45"], saved: [0.125, -0.03, 0.45],
             back: "7", savedBack: [0.125, 0.07, 0.45]},
            {tag: "mount offsets", typed: ["12.5", "-3", "45"], saved: [12.5, -3, 45],
             back: "7", savedBack: [12.5, 7, 45]},
            {tag: "Sequoia mount", typed: ["12.5", "-3", "45"], saved: [12.5, -3, 45],
             back: "7", savedBack: [12.5, 7, 45]},
            {tag: "device ports", typed: ["192.168.1.50", "56001", "57001", "5000"],
             saved: ["192.168.1.50", 56001, 57001, 5000], back: "57002",
             savedBack: ["192.168.1.50", 56001, 57002, 5000]},
            {tag: "NTRIP", typed: ["rtk.example.net:2101", "RTCM3", "surveyor", "secret"],
             saved: ["rtk.example.net:2101", "RTCM3", "surveyor", true], back: "operator",
             savedBack: ["rtk.example.net:2101", "RTCM3", "operator", true]}
        ]
    }
    function test_typed_through_with_tab(data) {
        const form = makeForm(data.tag)
        const boxes = form.fields.map(name => boxOf(form, name))
        clickInto(form, boxes[0])
        for (let i = 0; i < boxes.length; ++i) {
            verify(boxes[i].activeFocus, form.fields[i] + " has the keyboard")
            typeText(data.typed[i])
            if (i + 1 < boxes.length)
                keyClick(Qt.Key_Tab)
        }
        keyClick(Qt.Key_Return)
        compare(form.saved(), data.saved)

        // Shift+Tab goes back one box, whose text is then replaced by what is typed.
        const last = boxes.length - 1
        boxes[last].forceActiveFocus()
        keyClick(Qt.Key_Backtab)
        verify(boxes[last - 1].activeFocus, form.fields[last - 1] + " is before " + form.fields[last])
        typeText(data.back)
        keyClick(Qt.Key_Enter)
        compare(form.saved(), data.savedBack)
    }

    // The coordinate system and the new project's name typed by keyboard: Enter saves the code,
    // Tab walks on through the project's buttons to the name and back, and each box reached by it
    // selects what it holds. Enter in the name box creates the project.
    function test_new_project_form_by_keyboard() {
        const parent = Fixture.freshFolder("forms-" + (++folderCount))
        verify(Fixture.homeProject.newProject(parent, "Forms"), Fixture.homeProject.lastError)
        const screen = createTemporaryObject(homeComponent, testCase, {
            project: Fixture.homeProject, captureSession: Fixture.captureSession,
            width: testCase.width, height: testCase.height})
        mouseClick(find(screen, "newProjectButton"))
        verify(screen.creating)
        const form = {root: screen, scroller: null}
        const crs = screen.projectPanel.crsField.input
        const name = screen.projectPanel.nameField.input
        // The coordinate system is written by Enter; the project's three buttons stand between
        // its box and the form's in the Tab chain.
        const between = 3
        clickInto(form, crs)
        typeText("EPSG:32633")
        keyClick(Qt.Key_Return)
        compare(Fixture.homeProject.crs, "EPSG:32633")
        for (let i = 0; i <= between; ++i)
            keyClick(Qt.Key_Tab)
        verify(name.activeFocus)
        typeText("North Annex")
        for (let i = 0; i <= between; ++i)
            keyClick(Qt.Key_Backtab)
        verify(crs.activeFocus)
        compare(crs.selectedText, "EPSG:32633")
        for (let i = 0; i <= between; ++i)
            keyClick(Qt.Key_Tab)
        compare(name.selectedText, "North Annex")
        keyClick(Qt.Key_End)
        typeText(" survey")
        keyClick(Qt.Key_Return)
        verify(!screen.creating)
        compare(find(screen, "projectTitle").text, "North Annex survey")
    }

    // The New project form is walked whole by Tab: Name, then Change…, Create and Cancel, each
    // showing that it has the keyboard, and Space presses the button that has it.
    function test_new_project_form_tab_chain() {
        const screen = createTemporaryObject(homeComponent, testCase, {
            project: Fixture.homeProject, captureSession: Fixture.captureSession,
            width: testCase.width, height: testCase.height})
        mouseClick(find(screen, "newProjectButton"))
        verify(screen.creating)
        const name = screen.projectPanel.nameField.input
        verify(name.activeFocus)
        typeText("Annex")
        const chain = ["changeParentButton", "createButton", "cancelCreateButton"].map(n => find(screen, n))
        for (const button of chain) {
            keyClick(Qt.Key_Tab)
            verify(button.activeFocus, button.objectName + " is next in the Tab chain")
            verify(Qt.colorEqual(button.border.color, button.accent ? Theme.textBright : Theme.accent),
                   button.objectName + " shows that it has the keyboard")
        }
        keyClick(Qt.Key_Backtab)
        verify(chain[1].activeFocus, "Shift+Tab goes back to Create")
        keyClick(Qt.Key_Backtab)
        keyClick(Qt.Key_Backtab)
        verify(name.activeFocus, "and back to the name")
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Tab)
        verify(chain[2].activeFocus)
        keyClick(Qt.Key_Space)
        verify(!screen.creating, "Space pressed Cancel")
    }
}
