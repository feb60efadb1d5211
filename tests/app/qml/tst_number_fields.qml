import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Testing
import Zavrin.Screens.Calibration
import Zavrin.Screens.Capture
import Zavrin.Screens.Editor

// Every number field of every form, typed into as an operator does: a click into the box, a
// number the form takes, then a number out of its range and a text that is no number. A box never
// shows a value that is not in effect: after a refusal it shows the stored value again, and a
// sentence beside it says why. A click into a box selects its text as Tab does, also when the box
// has the keyboard already, so what is typed replaces the value instead of running into it.
TestCase {
    id: testCase
    name: "NumberFields"
    width: 1134
    height: 666
    when: windowShown
    visible: true

    function init() {
        Fixture.renew()
        const s = Fixture.captureSession
        s.calibrationOffsetUnit = "cm"
        s.calibrationOffsetX = 0
        s.calibrationOffsetY = 0
        s.calibrationOffsetZ = 0
        s.calibrationCannyLow = 10
        s.calibrationCannyHigh = 30
        s.gnssLeverArmReference = "imu"
        s.gnssLeverArmX = 0
        s.gnssLeverArmY = 0
        s.gnssLeverArmZ = 0
        s.deviceDataPort = 57000
        s.deviceImuPort = 58000
        s.deviceDiscoveryTimeoutMs = 10000
        s.gnssCorrectionSource = "serial"
        s.gnssBaudRate = 38400
        s.gnssRateHz = 5
        s.gnssCorrectionBaudRate = 115200
        s.gnssMaxHorizontalAccuracy = 0.5
        s.gnssAntennaHeight = 0
        s.cameraAutoExposure = false
        s.cameraStreamInfrared = true
        s.cameraExposureUs = 10000
        s.cameraGain = 16
        s.cameraInfraredExposureUs = 8000
        s.cameraInfraredGain = 16
        s.cameraAutoWhiteBalance = false
        s.cameraWhiteBalanceK = 4600
        s.setCameraEnabled(false)
        Fixture.renew()
    }

    Component { id: calibrationComponent; CalibrationScreen {} }
    Component { id: deviceComponent; DeviceConfigPanel { width: 257 } }
    Component { id: gnssComponent; GnssConfigPanel { width: 257 } }
    Component { id: cameraComponent; CameraConfigPanel { width: 257 } }
    Component { id: editorComponent; EditorScreen { width: 1134; height: 666 } }

    function find(item, name) {
        const found = findChild(item, name)
        verify(found, "no item " + name)
        return found
    }

    // The form that holds a field: its root, the flickable it scrolls in (or null).
    function makeForm(form) {
        const s = Fixture.captureSession
        const flows = {"camera offset": 0, "edge thresholds": 0, "lever arm": 1, "Sequoia mount": 4}
        if (flows[form] !== undefined) {
            const screen = createTemporaryObject(calibrationComponent, testCase, {
                captureSession: s, width: testCase.width, height: testCase.height, flow: flows[form]})
            if (form === "edge thresholds")
                screen.extrinsicPage.advancedToggle.expanded = true
            return {root: screen, scroller: screen.scroller}
        }
        if (form === "device")
            return {root: createTemporaryObject(deviceComponent, testCase, {captureSession: s}), scroller: null}
        if (form === "GNSS")
            return {root: createTemporaryObject(gnssComponent, testCase, {captureSession: s}), scroller: null}
        if (form === "camera")
            return {root: createTemporaryObject(cameraComponent, testCase, {captureSession: s}), scroller: null}
        if (form.startsWith("editor ")) {
            const screen = createTemporaryObject(editorComponent, testCase, {
                staticCloud: Fixture.staticCloud, project: Fixture.closedProject, captureSession: s})
            const cloud = Fixture.staticCloud
            cloud.load(Fixture.dataFolder + "/las-laz/laspy/simple.las")
            tryVerify(() => cloud.loaded && !cloud.loading && !cloud.sceneLoading, 60000, "the cloud opens")
            screen.setTool(form.substring(7))
            return {root: screen, scroller: null}
        }
        fail("no form " + form)
    }

    // A scroll that moves the form draws it anew; one that leaves it where it is draws nothing, and
    // a wait for a frame then would only run out.
    function scrollTo(form, contentY) {
        if (form.scroller.contentY === contentY)
            return
        form.scroller.contentY = contentY
        waitForRendering(form.root)
    }

    function clickAt(form, input, x) {
        waitForRendering(form.root)
        if (form.scroller !== null) {
            const top = input.mapToItem(form.scroller.contentItem, 0, 0).y
            scrollTo(form, Math.max(0, Math.min(top - 80, form.scroller.contentHeight - form.scroller.height)))
        }
        mouseClick(input, x, input.height / 2)
    }

    function typeText(text) {
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    // The sentence beside a field: the line under its row.
    function refusalOf(form, field, data) {
        return data.line.length > 0 ? find(form.root, data.line) : field.refusalItem || field.hint
    }

    function numberFields() {
        const s = () => Fixture.captureSession
        const rows = []
        const add = (form, name, over, unreadable, good, shown, stored, line) => rows.push({
            tag: form + " " + name, form: form, name: name, over: over, unreadable: unreadable,
            good: good, shown: shown, stored: stored, line: line})
        for (const axis of ["X", "Y", "Z"]) {
            add("lever arm", "leverArm" + axis, "600", "-", "30", "30.0", () => s()["gnssLeverArm" + axis] * 100,
                "leverArmRefusal")
            add("camera offset", "cameraOffset" + axis, "-600", ".", "30", "30.0",
                () => s()["calibrationOffset" + axis], "cameraOffsetRefusal")
            // The mount's numbers are the page's until "Save mount".
            add("Sequoia mount", "sequoia" + axis, "500.5", "-", "30", "30.0", null, "sequoiaRefusal")
        }
        add("edge thresholds", "cannyLow", "1200", "-", "20", "20.0", () => s().calibrationCannyLow, "thresholdRefusal")
        add("edge thresholds", "cannyHigh", "-4", "", "40", "40.0", () => s().calibrationCannyHigh, "thresholdRefusal")
        add("device", "dataPortRow", "70000", "", "56001", "56001", () => s().deviceDataPort, "")
        add("device", "imuPortRow", "0", "", "56002", "56002", () => s().deviceImuPort, "")
        add("device", "discoveryRow", "99999", "", "5000", "5000", () => s().deviceDiscoveryTimeoutMs, "")
        add("GNSS", "gnssBaudRow", "100", "", "9600", "9600", () => s().gnssBaudRate, "")
        add("GNSS", "gnssRateRow", "30", "-", "10", "10", () => s().gnssRateHz, "")
        add("GNSS", "gnssBaseBaudRow", "2000000", "", "57600", "57600", () => s().gnssCorrectionBaudRate, "")
        add("GNSS", "gnssAccuracyRow", "250", ".", "2.5", "2.500", () => s().gnssMaxHorizontalAccuracy, "")
        add("GNSS", "gnssAntennaHeightRow", "12", "-", "1.5", "1.5000", () => s().gnssAntennaHeight, "")
        add("camera", "exposureField", "200000", "", "12000", "12000", () => s().cameraExposureUs, "")
        add("camera", "gainField", "129", "-", "32", "32", () => s().cameraGain, "")
        add("camera", "irExposureField", "50", "", "9000", "9000", () => s().cameraInfraredExposureUs, "")
        add("camera", "irGainField", "300", "", "40", "40", () => s().cameraInfraredGain, "")
        add("camera", "whiteBalanceField", "9000", "", "5000", "5000", () => s().cameraWhiteBalanceK, "")
        // The editor's parameters have no range of their own but the tree height, which is no
        // taller than a tree: the others refuse only text that is no number.
        for (const [tool, name, line] of [["crop", "editorBandFrom", "editorBandHint"],
                                          ["crop", "editorBandTo", "editorBandHint"],
                                          ["outliers", "editorSorK", "editorSorHint"],
                                          ["outliers", "editorSorSigma", "editorSorHint"],
                                          ["forest", "editorForestMinHeight", "editorForestHint"],
                                          ["plane", "editorPlaneThreshold", "editorPlaneHint"],
                                          ["cluster", "editorClusterTol", "editorClusterHint"],
                                          ["cluster", "editorClusterMin", "editorClusterHint"],
                                          ["cluster", "editorClusterMax", "editorClusterHint"]])
            add("editor " + tool, name, name === "editorForestMinHeight" ? "600" : "", "4,5", "7", "7", null, line)
        return rows
    }
    // A click selects what the box shows; a second click into the box that has the keyboard
    // selects it again instead of putting the cursor into it, so what is typed replaces it.
    function test_a_click_selects_the_text_data() {
        return numberFields()
    }
    function test_a_click_selects_the_text(data) {
        const form = makeForm(data.form)
        const input = find(form.root, data.name).input
        verify(input.visible, data.name + " is on screen")
        clickAt(form, input, input.width - 2)
        verify(input.activeFocus, data.name + " has the keyboard")
        compare(input.selectedText, input.text)
        keyClick(Qt.Key_Home)
        clickAt(form, input, 2)
        compare(input.selectedText, input.text, "a click into a box with the keyboard selects its text")
        typeText(data.good)
        keyClick(Qt.Key_Return)
        compare(input.text, data.shown, "what was typed replaced the value")
    }

    // A number out of range, or a text that is no number, is refused: the box shows the stored
    // value again, nothing is stored, and a sentence under the box says why until a number is
    // taken.
    function test_a_refused_number_leaves_the_stored_value_data() {
        return numberFields()
    }
    function test_a_refused_number_leaves_the_stored_value(data) {
        const form = makeForm(data.form)
        const field = find(form.root, data.name)
        const input = field.input
        verify(input.visible, data.name + " is on screen")
        const stored = data.stored !== null ? data.stored : () => field.value
        const enter = (text, finish) => {
            clickAt(form, input, 4)
            input.selectAll()
            keyClick(Qt.Key_Delete)
            typeText(text)
            keyClick(finish)
        }
        enter(data.good, Qt.Key_Return)
        compare(input.text, data.shown)
        const taken = stored()

        if (data.over.length > 0) {
            enter(data.over, Qt.Key_Return)
            compare(input.text, data.shown, "the box shows the value in effect again")
            compare(stored(), taken, "nothing was stored")
            const sentence = refusalOf(form, field, data)
            verify(sentence.visible, "the refusal is said")
            verify(sentence.text.indexOf(data.over + " is out of range") >= 0, sentence.text)
            waitForRendering(form.root)
            const boxBottom = input.mapToItem(form.root, 0, input.height).y
            const lineTop = sentence.mapToItem(form.root, 0, 0).y
            verify(lineTop >= boxBottom && lineTop <= boxBottom + 40, "the sentence stands under the box: "
                   + lineTop + " against " + boxBottom)
        }

        // Text that is no number, left by Tab.
        enter(data.unreadable, Qt.Key_Tab)
        compare(input.text, data.shown, "the box shows the value in effect again")
        compare(stored(), taken, "nothing was stored")
        const sentence = refusalOf(form, field, data)
        verify(sentence.visible, "the refusal is said")
        verify(sentence.text.indexOf("is not a") >= 0, sentence.text)

        // A number taken ends the refusal.
        enter(data.good, Qt.Key_Return)
        compare(input.text, data.shown)
        verify(!sentence.visible, "a number taken clears the refusal")
    }

    // A comma typed where the point belongs ("1,5" for 1.5, as many keyboards write it) reaches the
    // box and is refused with its sentence, instead of being dropped as it is typed and leaving
    // "15", ten times the number meant.
    function test_a_decimal_comma_is_refused_not_dropped_data() {
        return numberFields().filter(row => row.shown.indexOf(".") >= 0)
    }
    function test_a_decimal_comma_is_refused_not_dropped(data) {
        const form = makeForm(data.form)
        const field = find(form.root, data.name)
        const input = field.input
        verify(input.visible, data.name + " is on screen")
        const stored = data.stored !== null ? data.stored : () => field.value
        clickAt(form, input, 4)
        typeText(data.good)
        keyClick(Qt.Key_Return)
        compare(input.text, data.shown)
        const taken = stored()

        clickAt(form, input, 4)
        typeText("1,5")
        compare(input.text, "1,5", "the comma is not dropped as it is typed")
        keyClick(Qt.Key_Return)
        compare(input.text, data.shown, "the box shows the value in effect again")
        compare(stored(), taken, "nothing was stored")
        const sentence = refusalOf(form, field, data)
        verify(sentence.visible, "the refusal is said")
        verify(sentence.text.indexOf("\u201c1,5\u201d is not a number") >= 0, sentence.text)
    }

    function enterInto(form, input, text, finish) {
        clickAt(form, input, 4)
        input.selectAll()
        keyClick(Qt.Key_Delete)
        typeText(text)
        keyClick(finish)
    }

    // Every box reads the same text as the same number: an exponent is part of the number on
    // every screen ("3e1" is 30 on the calibration screen as in the editor, never 31), and a
    // number too large for any box is not one, never the digits that are left of it.
    function test_every_box_reads_an_exponent_as_the_same_number_data() {
        return numberFields()
    }
    function test_every_box_reads_an_exponent_as_the_same_number(data) {
        const form = makeForm(data.form)
        const field = find(form.root, data.name)
        const input = field.input
        verify(input.visible, data.name + " is on screen")
        const stored = data.stored !== null ? data.stored : () => Number(field.value)
        // The number the good text means, written with an exponent: "30" as "3e1".
        const written = String(Number(data.good) / 10) + "e1"
        enterInto(form, input, written, Qt.Key_Return)
        const sentence = refusalOf(form, field, data)
        verify(!sentence.visible, written + " is taken without a word: " + sentence.text)
        compare(Number(input.text), Number(data.good), "the box shows the number " + written + " means")
        compare(stored(), Number(data.good), written + " is stored as the number it means")

        enterInto(form, input, "1e400", Qt.Key_Tab)
        compare(Number(input.text), Number(data.good), "the box shows the value in effect again")
        compare(stored(), Number(data.good), "nothing was stored")
        verify(sentence.visible, "the refusal is said")
        verify(sentence.text.indexOf("\u201c1e400\u201d is not a") >= 0, sentence.text)
    }

    // A number the setting does not hold as typed is stored as the nearest one it holds, and the
    // box's sentence says so; the sentence goes once a number is stored as typed.
    function test_a_number_the_setting_changes_is_said() {
        const form = makeForm("device")
        const field = find(form.root, "discoveryRow")
        const input = field.input
        const sentence = field.refusalItem
        enterInto(form, input, "100", Qt.Key_Return)
        compare(Fixture.captureSession.deviceDiscoveryTimeoutMs, 500)
        compare(input.text, "500")
        verify(sentence.visible, "the change is said")
        compare(sentence.text, "100 was stored as 500, the nearest value this setting takes.")
        enterInto(form, input, "5000", Qt.Key_Return)
        compare(Fixture.captureSession.deviceDiscoveryTimeoutMs, 5000)
        verify(!sentence.visible, "a number stored as typed ends the sentence")
    }

    // Each edge threshold takes any number from 0 to 1000 whatever the other one holds: the edge
    // detector reads the larger of the two as its high threshold, so (10, 30) and (30, 10) find the
    // same edges. Raising or lowering both works in either order, and a pair typed the other way
    // round is stored as typed, with no sentence.
    function test_canny_thresholds_are_typed_in_either_order_data() {
        return [
            {tag: "raised, low first", typed: [["cannyLow", "50"], ["cannyHigh", "80"]], low: 50, high: 80},
            {tag: "raised, high first", typed: [["cannyHigh", "80"], ["cannyLow", "50"]], low: 50, high: 80},
            {tag: "lowered, low first", typed: [["cannyLow", "2"], ["cannyHigh", "5"]], low: 2, high: 5},
            {tag: "lowered, high first", typed: [["cannyHigh", "5"], ["cannyLow", "2"]], low: 2, high: 5},
            {tag: "swapped", typed: [["cannyLow", "30"], ["cannyHigh", "10"]], low: 30, high: 10}
        ]
    }
    function test_canny_thresholds_are_typed_in_either_order(data) {
        const s = Fixture.captureSession
        const form = makeForm("edge thresholds")
        const sentence = find(form.root, "thresholdRefusal")
        for (const [name, text] of data.typed) {
            const input = find(form.root, name).input
            enterInto(form, input, text, Qt.Key_Return)
            verify(!sentence.visible, name + " " + text + " is taken without a word: " + sentence.text)
            compare(input.text, Number(text).toFixed(1), "the box shows " + text)
        }
        compare(s.calibrationCannyLow, data.low)
        compare(s.calibrationCannyHigh, data.high)
    }
}
