import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Screens.Calibration
import Zavrin.Testing
import "../../../apps/zavrin-desktop/qml/screens/calibration/CalibrationTexts.js" as Texts

TestCase {
    id: testCase
    name: "CalibrationScreen"
    width: 1134
    height: 666
    when: windowShown
    visible: true

    readonly property string defaultLocale: Qt.locale().name

    // Every test starts from session bridges as fresh as at start-up, with the shared settings
    // and the rig file back at their defaults.
    function init() {
        Fixture.renew()
        Fixture.blockRigFile(false)
        Fixture.setDefaultLocale(defaultLocale)
        const s = Fixture.captureSession
        s.calibrationOffsetUnit = "cm"
        s.calibrationMountPreset = "forward"
        s.calibrationOffsetX = 0
        s.calibrationOffsetY = 0
        s.calibrationOffsetZ = 0
        s.calibrationCannyLow = 10
        s.calibrationCannyHigh = 30
        s.gnssLeverArmReference = "imu"
        s.gnssLeverArmX = 0
        s.gnssLeverArmY = 0
        s.gnssLeverArmZ = 0
        Fixture.renew()
    }
    function cleanup() {
        Fixture.setDefaultLocale(defaultLocale)
        Fixture.blockRigFile(false)
    }

    Component { id: screenComponent; CalibrationScreen {} }
    Component { id: fieldComponent; NumberField {} }

    function makeScreen(flow) {
        const screen = createTemporaryObject(screenComponent, testCase, {
            captureSession: Fixture.captureSession, width: testCase.width, height: testCase.height,
            flow: flow || 0})
        verify(screen)
        waitForRendering(screen)
        return screen
    }
    // A click on an item of the screen, the body scrolled first so that the item is in view.
    function tap(screen, item) {
        // Rows and columns place a child that just appeared on their next polish.
        for (let up = item.parent; up !== null && up !== screen; up = up.parent)
            waitForItemPolished(up)
        const scroller = screen.scroller
        const top = item.mapToItem(scroller.contentItem, 0, 0).y
        if (top < scroller.contentY || top + item.height > scroller.contentY + scroller.height) {
            scroller.contentY = Math.max(0, Math.min(top - 40, scroller.contentHeight - scroller.height))
        }
        mouseClick(item)
    }
    // The screen as it stands, scrolled to `item`, for a person to look at (build/tests/app).
    function keepPicture(screen, item, name) {
        const scroller = screen.scroller
        scroller.contentY = Math.max(0, Math.min(item.mapToItem(scroller.contentItem, 0, 0).y - 40,
                                                 scroller.contentHeight - scroller.height))
        waitForRendering(screen)
        grabImage(screen).save(Fixture.screenshotFolder + "/calib-" + name + "-1134x666.png")
    }
    function find(item, name) {
        const found = findChild(item, name)
        verify(found, "no item " + name)
        return found
    }
    function typeInto(field, text) {
        const input = field.input
        input.forceActiveFocus()
        input.selectAll()
        keyClick(Qt.Key_Delete)
        for (let i = 0; i < text.length; ++i)
            keySequence(text[i] === " " ? "Space" : text[i])
        return input
    }
    function events() {
        return Fixture.captureSession.recentEvents.map(line => line.substring(line.indexOf("] ") + 2))
    }

    // --- The number field ---

    function test_number_field_commits_only_finished_acceptable_text_data() {
        return [
            {tag: "cm one decimal", unit: "cm", typed: "12.5", finish: "enter", committed: [12.5], shown: "12.5"},
            // A second decimal is refused as it stands, never dropped to read 12.5.
            {tag: "cm refuses a second decimal", unit: "cm", typed: "12.55", finish: "enter", committed: [],
             shown: "12.55"},
            {tag: "in two decimals", unit: "in", typed: "12.55", finish: "enter", committed: [12.55]},
            {tag: "negative", unit: "cm", typed: "-3", finish: "focus", committed: [-3]},
            {tag: "above the maximum", unit: "cm", typed: "500.1", finish: "enter", committed: []},
            {tag: "the maximum", unit: "cm", typed: "500", finish: "focus", committed: [500]},
            {tag: "empty", unit: "cm", typed: "", finish: "enter", committed: []},
            {tag: "lone minus", unit: "cm", typed: "-", finish: "focus", committed: []},
            {tag: "typing alone", unit: "cm", typed: "42", finish: "none", committed: []},
            // A comma is neither a decimal point nor a group separator: "12,5" is refused as it
            // stands, never read as 125.
            {tag: "comma", unit: "cm", typed: "12,5", finish: "enter", committed: [], shown: "12,5"},
            {tag: "group separator", unit: "in", typed: "1,000", finish: "focus", committed: []},
        ]
    }
    function test_number_field_commits_only_finished_acceptable_text(data) {
        const field = createTemporaryObject(fieldComponent, testCase, {unit: data.unit, value: 0})
        const other = createTemporaryObject(fieldComponent, testCase, {y: 40})
        const seen = []
        field.committed.connect(number => seen.push(number))
        typeInto(field, data.typed)
        compare(seen, [], "a keystroke commits nothing")
        if (data.shown !== undefined)
            compare(field.input.text, data.shown)
        if (data.finish === "enter")
            keyClick(Qt.Key_Return)
        else if (data.finish === "focus")
            other.input.forceActiveFocus()
        compare(seen, data.committed)
    }

    // The operator's system may use a comma for decimals: the box still shows and reads a point,
    // and a comma never passes for another number.
    function test_number_field_ignores_the_locale_data() {
        return [{tag: "German", locale: "de_DE"}, {tag: "French", locale: "fr_FR"}, {tag: "English", locale: "en_US"}]
    }
    function test_number_field_ignores_the_locale(data) {
        Fixture.setDefaultLocale(data.locale)
        const field = createTemporaryObject(fieldComponent, testCase, {unit: "in", value: 12.5})
        compare(field.input.text, "12.50")
        const seen = []
        field.committed.connect(number => seen.push(number))
        typeInto(field, "3.25")
        keyClick(Qt.Key_Return)
        typeInto(field, "7,5")
        compare(field.input.text, "7,5", "a comma stays as typed, to be refused")
        keyClick(Qt.Key_Return)
        typeInto(field, "1000")
        keyClick(Qt.Key_Return)
        compare(seen, [3.25], "neither 7,5 nor 1000, which is above the maximum, is committed")
    }

    // Visiting a box without typing writes nothing back, so a stored value finer than the
    // display keeps its digits.
    function test_an_unedited_field_writes_nothing() {
        const s = Fixture.captureSession
        s.calibrationOffsetX = 12.34
        const screen = makeScreen(0)
        const x = find(screen, "cameraOffsetX")
        compare(x.input.text, "12.3")
        x.input.forceActiveFocus()
        keyClick(Qt.Key_Return)
        find(screen, "cameraOffsetY").input.forceActiveFocus()
        compare(s.calibrationOffsetX, 12.34)
        typeInto(x, "12.3")
        keyClick(Qt.Key_Return)
        compare(s.calibrationOffsetX, 12.3)
    }

    function test_fields_show_the_value_again_when_it_or_the_unit_changes() {
        const s = Fixture.captureSession
        const screen = makeScreen(0)
        const x = find(screen, "cameraOffsetX")
        typeInto(x, "77")
        s.calibrationOffsetX = 25.4
        compare(x.input.text, "25.4", "typed text that was never committed is replaced")
        tap(screen, find(screen.extrinsicPage, "unit_in"))
        compare(s.calibrationOffsetUnit, "in")
        compare(x.input.text, "10.00")
        compare(s.calibrationOffsetX, 10)
    }

    // --- The rail and the frame ---

    function test_rail_records_follow_the_bridge() {
        const s = Fixture.captureSession
        const screen = makeScreen(0)
        const rail = screen.rail
        const names = []
        for (let i = 0; i < 5; ++i)
            names.push(find(find(rail, "calibrationFlow" + i), "flowTitle").text)
        compare(names, Texts.flowTitles)
        compare(find(find(rail, "calibrationFlow0"), "flowSub").text, "not calibrated")
        compare(find(find(rail, "calibrationFlow1"), "flowSub").text, "0.000, 0.000, 0.000 m (x fwd, y left, z up)")
        compare(find(find(rail, "calibrationFlow2"), "flowSub").text, "not measured")
        compare(find(find(rail, "calibrationFlow4"), "flowSub").text, "not described")
        s.calibrationSessionPaths = []
        s.solveCalibration([])
        const first = find(rail, "calibrationFlow0")
        compare(find(first, "flowSub").text, "refused: see why")
        compare(find(first, "flowSub").color, Theme.warn)
        compare(find(first, "badgeText").text, "1")
        compare(find(first, "badge").border.color, Theme.warn)
        s.gnssLeverArmZ = 0.25
        const second = find(rail, "calibrationFlow1")
        compare(find(second, "badgeText").text, "\u2713")
        compare(find(second, "badgeText").color, Theme.ok)
        compare(find(second, "flowSub").text, "0.000, 0.000, 0.250 m (x fwd, y left, z up)")
        tap(screen, find(rail, "calibrationFlow2"))
        compare(screen.flow, 2)
        compare(find(screen, "pageTitle").text, "Camera time offset")
        verify(find(rail, "calibrationFlow2").color === Theme.bgRowHover)
        verify(screen.timeOffsetPage.visible && !screen.extrinsicPage.visible)
    }

    // The rail's words for the two measured flows: a waiting result reads as one to review only
    // when it may be accepted.
    function test_measured_flow_words_data() {
        return [
            {tag: "nothing", pending: false, acceptable: false, measured: false, sub: "not measured"},
            {tag: "in effect", pending: false, acceptable: false, measured: true, sub: "measured"},
            {tag: "acceptable", pending: true, acceptable: true, measured: false, sub: "measured: review and accept"},
            {tag: "refused", pending: true, acceptable: false, measured: false, sub: "refused: see why"},
            {tag: "refused over one in effect", pending: true, acceptable: false, measured: true,
             sub: "refused: see why"}
        ]
    }
    function test_measured_flow_words(data) {
        const s = {gnssLeverArmX: 0, gnssLeverArmY: 0, gnssLeverArmZ: 0, gnssLeverArmText: "",
                   cameraCalibrated: false, calibrationPending: false, calibrationSolveOk: false,
                   timeOffsetPending: data.pending, timeOffsetAcceptable: data.acceptable,
                   cameraTimeOffsetMeasured: data.measured, photometricPending: data.pending,
                   photometricAcceptable: data.acceptable, photometricMeasured: data.measured,
                   sequoiaMounted: false, sequoiaMountFacing: ""}
        const records = Texts.flowRecords(s)
        compare(records[2].sub, data.sub, "time offset")
        compare(records[3].sub, data.sub, "photometric")
        compare(records[2].pending, data.pending)
    }

    function test_frame_layout_data() {
        return [{tag: "1134x666", width: 1134, height: 666}, {tag: "1920x1080", width: 1920, height: 1080}]
    }
    function test_frame_layout(data) {
        const screen = makeScreen(0)
        screen.width = data.width
        screen.height = data.height
        const bodyWidth = Math.min(data.width - 250 - 56, 960)
        const checks = [
            [screen.rail.width, 250], [screen.rail.height, data.height], [screen.scroller.x, 250],
            [screen.body.x, 28], [screen.body.y, 24], [screen.body.width, bodyWidth],
            [find(screen.rail, "calibrationFlow0").height, 52], [find(screen.rail, "calibrationFlow0").width, 249],
            [find(find(screen.rail, "calibrationFlow0"), "badge").x, 16],
            [find(screen.rail, "rigFilePath").width, 218],
            [find(screen, "inEffectPanel").width, (bodyWidth - 12) / 2],
            [find(screen, "readinessPanel").width, (bodyWidth - 12) / 2],
            [find(screen, "cameraOffsetX").box.width, 82], [find(screen, "cameraOffsetX").box.height, 24],
            [find(screen, "cameraOffsetX").width, 104],
            [find(screen, "solveButton").width, 120], [find(screen, "chooseButton").width, 150],
            [find(screen, "pageTitle").font.pixelSize, 18], [find(screen, "pageTitle").font.weight, Font.DemiBold],
            [find(screen.rail, "railTitle").height, 40],
        ]
        for (let i = 0; i < checks.length; ++i)
            compare(checks[i][0], checks[i][1], "check " + i)
        screen.flow = 1
        compare(screen.leverArmPage.width, Math.min(bodyWidth, 720))
        tryVerify(() => screen.leverArmPage.y === find(screen, "pageHeading").height + 14)
    }

    // --- Camera extrinsic: readiness, mount, thresholds ---

    function test_readiness_at_start_names_both_missing_sensors() {
        const screen = makeScreen(0)
        const panel = find(screen, "readinessPanel")
        compare(panel.color, Theme.warnBg)
        compare(panel.border.color, Theme.warnBorderStrong)
        compare(find(panel, "readinessVerdict").text, "NOT READY TO RECORD")
        const lidar = find(panel, "sensor_LiDAR")
        compare(find(lidar, "sensorMark").text, "\u2717")
        verify(find(lidar, "sensorMessage").text.startsWith("The SYNTHETIC FIXTURE is selected"))
        compare(find(find(panel, "sensor_Camera"), "sensorMessage").text,
                "No camera attached. Plug the D455 into a USB-A port and press Rescan on the Capture screen.")
        compare(find(find(panel, "sensor_Camera"), "sensorMessage").width, panel.width - 24 - 86)
    }

    function test_sensor_rows_data() {
        const base = {usingLiveSource: false, liveReady: false, livePhaseLabel: "\u2014", cameraAttached: false,
                      cameraEnabled: false, cameraStreaming: false}
        return [
            {tag: "handshaking", s: Object.assign({}, base, {usingLiveSource: true, livePhaseLabel: "Handshaking\u2026"}),
             lidar: "Avia selected but not ready \u2014 Handshaking\u2026. Press Connect on the Capture screen.", camera: false},
            {tag: "attached, off", s: Object.assign({}, base, {cameraAttached: true}), lidar: false,
             cameraText: "Attached but switched off. Click the Camera row on the Capture screen and turn Record camera ON."},
            {tag: "attached, on", s: Object.assign({}, base, {cameraAttached: true, cameraEnabled: true}), lidar: false,
             cameraText: "Attached but not streaming yet."},
            {tag: "ready", s: Object.assign({}, base, {usingLiveSource: true, liveReady: true, cameraAttached: true,
                                                         cameraStreaming: true}),
             lidar: "Livox Avia connected and ready.", cameraText: "D455 streaming."},
        ]
    }
    function test_sensor_rows(data) {
        const rows = Texts.sensorRecords(data.s)
        if (data.lidar)
            compare(rows[0].ok ? rows[0].good : rows[0].bad, data.lidar)
        if (data.cameraText)
            compare(rows[1].ok ? rows[1].good : rows[1].bad, data.cameraText)
    }

    function test_mount_description_reaches_the_bridge() {
        const s = Fixture.captureSession
        const screen = makeScreen(0)
        compare(find(screen, "facing_forward").color, Theme.accentSelectedBg)
        verify(!find(screen, "storedOffset").visible)
        tap(screen, find(screen, "facing_left"))
        compare(s.calibrationMountPreset, "left")
        compare(find(screen, "facing_left").border.color, Theme.accentSelectedBorder)
        compare(find(screen, "facing_forward").x, 0)
        compare(find(screen, "cameraFacings").x, 130)
        tap(screen, find(screen, "unit_in"))
        typeInto(find(screen, "cameraOffsetX"), "10")
        keyClick(Qt.Key_Return)
        compare(find(screen, "cameraOffsetX").input.text, "10.00")
        compare(find(screen, "storedOffset").text, "Stored as x 25.4  y 0.0  z 0.0 cm")
        typeInto(find(screen, "cameraOffsetZ"), "-2")
        keyClick(Qt.Key_Return)
        compare(find(screen, "storedOffset").text, "Stored as x 25.4  y 0.0  z -5.1 cm")
        // All three toggles drive one unit.
        screen.flow = 1
        compare(find(screen.leverArmPage, "unit_in").color, Theme.accentSelectedBg)
        tap(screen, find(screen.leverArmPage, "unit_cm"))
        screen.flow = 0
        compare(find(screen, "cameraOffsetX").input.text, "25.4")
        verify(!find(screen, "storedOffset").visible)
    }

    function test_edge_thresholds_open_and_commit() {
        const s = Fixture.captureSession
        const screen = makeScreen(0)
        const toggle = screen.extrinsicPage.advancedToggle
        compare(toggle.text, "\u25b8  Edge detection thresholds")
        verify(!find(screen, "thresholdRow").visible)
        tap(screen, toggle)
        verify(find(screen, "thresholdRow").visible)
        compare(find(screen, "cannyLow").input.text, "10.0")
        compare(find(screen, "cannyHigh").input.text, "30.0")
        typeInto(find(screen, "cannyLow"), "20")
        keyClick(Qt.Key_Return)
        compare(s.calibrationCannyLow, 20)
        compare(s.calibrationCannyHigh, 30)
        typeInto(find(screen, "cannyHigh"), "1000.5")
        keyClick(Qt.Key_Return)
        compare(s.calibrationCannyHigh, 30)
        // The thresholds are no lengths: inches leave their decimals as they are.
        tap(screen, find(screen.extrinsicPage, "unit_in"))
        compare(s.calibrationOffsetUnit, "in")
        compare(find(screen, "cannyLow").input.text, "20.0")
    }

    // --- Camera extrinsic: solve and review ---

    function test_recordings_rule_data() {
        return [
            {tag: "none", paths: [], text: "No recording yet \u2014 record a still capture, or choose several still captures of different scenes."},
            {tag: "one", paths: ["C:/data/a.mcap"], text: "C:/data/a.mcap"},
            {tag: "two", paths: ["C:/data/a.mcap", "D:\\runs\\b.mcap"], text: "2 recordings: a.mcap, b.mcap"},
            {tag: "mixed", paths: ["C:/x\\y/z.mcap", "plain.mcap"], text: "2 recordings: z.mcap, plain.mcap"},
            {tag: "trailing", paths: ["a.mcap", "C:/dir/"], text: "2 recordings: a.mcap, "},
        ]
    }
    function test_recordings_rule(data) {
        compare(Texts.recordingsText(data.paths), data.text)
    }

    function test_a_solve_without_recordings_is_refused_at_once() {
        const s = Fixture.captureSession
        s.calibrationSessionPaths = []
        const screen = makeScreen(0)
        verify(!screen.extrinsicPage.solveArea.enabled)
        verify(!screen.extrinsicPage.review.visible)
        s.solveCalibration([])
        const review = screen.extrinsicPage.review
        verify(review.visible)
        compare(find(review, "verdictWord").text, "REFUSED")
        compare(find(review, "verdictBox").color, Theme.warnBg)
        verify(find(review, "verdictSummary").text.startsWith("Refused: no recording chosen."))
        verify(!find(review, "headlineCards").visible && !find(review, "gatesTable").visible)
        verify(!review.acceptButton.visible)
        verify(find(review, "evidenceText").visible, "a refusal opens its evidence")
        tap(screen, review.discardButton)
        verify(!review.visible)
    }

    // "Solve details" follows the verdict until the operator clicks it; from then on the choice
    // holds, through a discard and the results that follow.
    function test_solve_details_keep_the_operators_choice() {
        const s = Fixture.captureSession
        s.calibrationSessionPaths = []
        const screen = makeScreen(0)
        const review = screen.extrinsicPage.review
        s.solveCalibration([])
        verify(review.evidenceToggle.expanded, "a refusal opens its evidence")
        tap(screen, review.evidenceToggle)
        verify(!review.evidenceToggle.expanded)
        verify(!find(review, "evidenceText").visible)
        tap(screen, review.discardButton)
        s.solveCalibration([])
        verify(review.visible)
        verify(!review.evidenceToggle.expanded, "the next refusal keeps them closed")
        compare(review.evidenceToggle.text, "\u25b8  Solve details")
        tap(screen, review.evidenceToggle)
        verify(find(review, "evidenceText").visible)
    }

    // At the smallest window a result lands below the fold: the page scrolls to its review.
    function test_a_held_result_is_scrolled_into_view() {
        const s = Fixture.captureSession
        s.calibrationSessionPaths = []
        const screen = makeScreen(0)
        const scroller = screen.scroller
        compare(scroller.contentY, 0)
        s.solveCalibration([])
        const review = screen.extrinsicPage.review
        verify(review.visible)
        waitForItemPolished(screen.extrinsicPage)
        waitForItemPolished(screen.body)
        const top = review.mapToItem(scroller.contentItem, 0, 0).y
        verify(top > scroller.height, "the review starts below the fold at " + top)
        verify(top >= scroller.contentY && top + 40 <= scroller.contentY + scroller.height,
               "review at " + top + ", view from " + scroller.contentY)
    }

    // A solve whose job fails (an unreadable recording) ends as a held refusal: the screen is
    // usable again and says why.
    function test_a_failed_solve_leaves_the_screen_usable() {
        const s = Fixture.captureSession
        s.calibrationSessionPaths = [Fixture.scratchFolder + "/missing.mcap"]
        const screen = makeScreen(0)
        tap(screen, find(screen, "solveButton"))
        tryVerify(() => s.calibrationPending, 60000)
        verify(!screen.busy)
        verify(screen.extrinsicPage.solveArea.enabled && screen.extrinsicPage.chooseArea.enabled)
        compare(find(screen, "verdictWord").text, "REFUSED")
        verify(find(screen, "verdictSummary").text.startsWith("Refused: "))
        verify(!find(screen, "cameraOffsetX").input.readOnly && find(screen, "cameraOffsetX").input.enabled)
    }

    // Recorded still captures of the synthetic room: readiness to accept, with a failed save on
    // the way.
    function test_extrinsic_from_recordings_to_accept() {
        const s = Fixture.captureSession
        const rooms = Fixture.roomSessions()
        compare(rooms.length, 3)
        const offset = Fixture.roomCameraOffsetCm()
        s.calibrationOffsetX = offset[0]
        s.calibrationOffsetY = offset[1]
        s.calibrationOffsetZ = offset[2]
        const screen = makeScreen(0)
        s.calibrationSessionPaths = rooms
        compare(find(screen, "recordingsText").text, "3 recordings: " + rooms.map(Texts.fileName).join(", "))
        compare(find(screen, "recordingsText").color, Theme.textPrimary)
        verify(screen.extrinsicPage.solveArea.enabled)
        tap(screen, find(screen, "solveButton"))
        verify(screen.busy)
        compare(find(screen, "solveLabel").text, "Solving\u2026")
        verify(!screen.extrinsicPage.solveArea.enabled && !screen.extrinsicPage.chooseArea.enabled)
        verify(!find(screen, "cameraOffsetX").input.enabled)
        verify(find(screen, "solveProgress").visible)
        tryVerify(() => !screen.busy, 240000)
        const review = screen.extrinsicPage.review
        tryVerify(() => review.visible, 5000)
        compare(find(review, "verdictWord").text, "SOLVED", find(review, "verdictSummary").text)
        verify(find(review, "verdictSummary").text.startsWith("VALIDATED against captures it was not fitted to."))
        verify(!find(review, "evidenceText").visible, "a solved result keeps its evidence closed")
        const gates = s.calibrationGates
        compare(gates.length, 6)
        const table = find(review, "gatesTable")
        // The table fills its rows once the gates reach it.
        tryCompare(table, "height", 25 + 28 * 6)
        const cards = Texts.headlineGates(gates)
        compare(cards.map(g => g.name), ["Held-out residual", "Rotation uncertainty", "Null-test margin", "Repeatability"])
        const card = find(review, "gateCard")
        compare(card.width, (review.width - 30) / 4)
        compare(card.height, 86)
        compare(find(review, "acceptFileNote").text, "Accept writes " + s.calibrationFilePath + ".")
        keepPicture(screen, review, "extrinsic-solved")

        // The rig file cannot be written: the review stays and says so.
        Fixture.blockRigFile(true)
        tap(screen, review.acceptButton)
        verify(review.visible)
        compare(find(review, "extrinsicSaveError").text,
                "Could not write " + s.calibrationFilePath + " -- the calibration was NOT saved")
        verify(review.acceptButton.visible && review.discardButton.visible)
        keepPicture(screen, review.acceptButton, "extrinsic-save-failed")
        compare(find(find(screen.rail, "calibrationFlow0"), "flowSub").text, "solved: review and accept")

        Fixture.blockRigFile(false)
        tap(screen, review.acceptButton)
        verify(!review.visible)
        verify(s.cameraCalibrated)
        compare(find(find(screen.rail, "calibrationFlow0"), "flowSub").text, "validated")
        compare(find(find(screen.rail, "calibrationFlow0"), "badgeText").text, "\u2713")
        compare(s.calibrationArtifact[0].v, "validated")
    }

    function test_gate_states_data() {
        return [
            {tag: "not measured", gate: {measured: false, pass: true, value: "\u2014", unit: "px"},
             mark: "\u2013", word: "NOT MEASURED", text: "\u2014"},
            {tag: "pass", gate: {measured: true, pass: true, value: "1.20", unit: "px"}, mark: "\u2713", word: "PASS",
             text: "1.20 px"},
            {tag: "fail", gate: {measured: true, pass: false, value: "0.80", unit: "\u00b0"}, mark: "\u2717",
             word: "FAIL", text: "0.80 \u00b0"},
            {tag: "no unit", gate: {measured: true, pass: true, value: "412", unit: ""}, mark: "\u2713", word: "PASS",
             text: "412"},
        ]
    }
    function test_gate_states(data) {
        compare(Texts.gateMark(data.gate), data.mark)
        compare(Texts.gateWord(data.gate), data.word)
        compare(Texts.gateValueText(data.gate), data.text)
    }

    // --- GNSS antenna lever arm ---

    function test_lever_arm_in_either_unit() {
        const s = Fixture.captureSession
        const screen = makeScreen(1)
        const page = screen.leverArmPage
        compare(find(page, "reference_imu").border.color, Theme.accent)
        verify(!find(page, "leverArmAxes").visible)
        compare(find(page, "leverArmResolved").text, "Used as given: 0.0000, 0.0000, 0.0000 m in the body frame.")
        verify(!find(page, "leverArmSignificance").visible)
        typeInto(find(page, "leverArmX"), "12.5")
        keyClick(Qt.Key_Return)
        compare(s.gnssLeverArmX, 0.125)
        tap(screen, find(page, "unit_in"))
        typeInto(find(page, "leverArmY"), "10")
        keyClick(Qt.Key_Return)
        compare(s.gnssLeverArmY, 0.254)
        compare(find(page, "leverArmX").input.text, "4.92")
        tap(screen, find(page, "reference_lidar"))
        compare(s.gnssLeverArmReference, "lidar")
        verify(find(page, "leverArmAxes").visible)
        compare(find(page, "reference_lidar").color, Theme.bgHover)
        compare(find(page, "leverArmBox").height, page.children[0].children[0].height + 22)
    }

    // --- Camera time offset ---

    function test_time_offset_waits_for_a_calibrated_extrinsic() {
        const screen = makeScreen(2)
        const page = screen.timeOffsetPage
        verify(!Fixture.captureSession.cameraCalibrated)
        verify(find(page, "extrinsicFirst").visible)
        compare(page.measureButton.opacity, 0.5)
        verify(!page.measureButton.area.enabled)
        compare(find(page, "timeOffsetStored").text, "In effect: 0.0 ms, not measured on this rig")
    }

    function test_time_offset_refused_shows_discard_only() {
        const s = Fixture.captureSession
        const screen = makeScreen(2)
        s.measureCameraTimeOffset(Fixture.scratchFolder + "/missing.mcap")
        tryVerify(() => s.timeOffsetPending, 60000)
        const page = screen.timeOffsetPage
        compare(find(page, "timeOffsetBox").color, Theme.warnBg)
        compare(find(page, "timeOffsetSummary").color, Theme.warnText)
        verify(!find(page, "acceptOffset").visible)
        compare(find(page, "discardOffset").x, 0)
        const rail = find(screen.rail, "calibrationFlow2")
        compare(find(rail, "flowSub").text, "refused: see why")
        compare(find(rail, "flowSub").color, Theme.warn)
        tap(screen, find(page, "discardOffset"))
        verify(!find(page, "timeOffsetDecision").visible)
        compare(find(rail, "flowSub").text, "not measured")
    }

    // While a measurement runs the button says so and takes no click, its stage stands beside
    // it, and a result that was waiting is gone until the new one arrives.
    function test_time_offset_while_measuring() {
        const s = Fixture.captureSession
        const screen = makeScreen(2)
        const page = screen.timeOffsetPage
        Fixture.holdMeasuredTimeOffset(0.0123)
        verify(find(page, "timeOffsetSummary").visible)
        Fixture.holdTimeOffsetMeasurement()
        s.measureCameraTimeOffset(Fixture.scratchFolder + "/turning.mcap")
        verify(s.timeOffsetMeasuring)
        compare(find(page.measureButton, "buttonLabel").text, "Measuring...")
        compare(page.measureButton.opacity, 0.5)
        verify(!page.measureButton.area.enabled)
        const progress = find(page, "timeOffsetProgress")
        verify(progress.visible)
        tryCompare(progress, "text", "Reading the recording...", 5000)
        compare(s.timeOffsetProgressText, progress.text)
        verify(!find(page, "timeOffsetSummary").visible)
        verify(!find(page, "timeOffsetDecision").visible)
        compare(find(page, "timeOffsetBox").color, Theme.bgNote)
        // Another click while it measures starts nothing.
        tap(screen, page.measureButton)
        verify(!screen.timeOffsetFileDialog.visible)
        Fixture.releaseTimeOffsetMeasurement()
        tryVerify(() => s.timeOffsetPending, 30000)
        verify(!s.timeOffsetMeasuring)
        verify(!progress.visible)
        compare(find(page.measureButton, "buttonLabel").text, "Measure from recording...")
        verify(find(page, "timeOffsetDecision").visible)
        verify(find(page, "timeOffsetSummary").text.indexOf("held by the test") >= 0,
               find(page, "timeOffsetSummary").text)
    }

    function test_time_offset_accept_and_a_failed_save() {
        const s = Fixture.captureSession
        const screen = makeScreen(2)
        const page = screen.timeOffsetPage
        Fixture.holdMeasuredTimeOffset(0.0123)
        compare(find(page, "timeOffsetBox").color, Theme.bgNote)
        verify(find(page, "timeOffsetSummary").text.startsWith("Camera time offset 12.3 ms ("))
        compare(find(find(screen.rail, "calibrationFlow2"), "flowSub").text, "measured: review and accept")
        Fixture.blockRigFile(true)
        tap(screen, find(page, "acceptOffset"))
        verify(s.timeOffsetPending)
        compare(find(page, "timeOffsetSaveError").text,
                "Could not write " + s.calibrationFilePath + " -- the time offset was NOT saved")
        verify(find(page, "timeOffsetSaveError").visible)
        keepPicture(screen, page, "timeoffset-save-failed")
        Fixture.blockRigFile(false)
        tap(screen, find(page, "acceptOffset"))
        verify(!s.timeOffsetPending)
        verify(!find(page, "timeOffsetSaveError").visible)
        compare(find(page, "timeOffsetStored").text, "In effect: 12.3 ms, measured")
        compare(find(find(screen.rail, "calibrationFlow2"), "flowSub").text, "measured")
    }

    // --- Sequoia mount ---

    function test_sequoia_mount_saved_refused_and_cleared() {
        const s = Fixture.captureSession
        const screen = makeScreen(4)
        const page = screen.sequoiaPage
        compare(find(page, "mountState").text,
                "Not described. Recordings keep their Sequoia stills, but processing cannot place the bands until this is saved.")
        compare(find(page, "sequoiaState").color, Theme.warnBg)
        verify(!find(page, "clearSequoiaMount").enabled)
        compare(find(page, "sequoiaX").input.text, "0.0")
        tap(screen, find(page, "sequoiaFacing_left"))
        compare(s.sequoiaMounted, false, "a facing click writes nothing")
        typeInto(find(page, "sequoiaX"), "400")
        keyClick(Qt.Key_Return)
        typeInto(find(page, "sequoiaY"), "400")
        keyClick(Qt.Key_Return)
        tap(screen, find(page, "saveSequoiaMount"))
        compare(find(page, "sequoiaMessage").text, "An offset of more than 5 m is not a sensor on this rig.")
        typeInto(find(page, "sequoiaX"), "12")
        keyClick(Qt.Key_Return)
        typeInto(find(page, "sequoiaY"), "-3")
        keyClick(Qt.Key_Return)
        typeInto(find(page, "sequoiaZ"), "8")
        keyClick(Qt.Key_Return)
        Fixture.blockRigFile(true)
        tap(screen, find(page, "saveSequoiaMount"))
        compare(find(page, "sequoiaMessage").text, "Could not write " + s.calibrationFilePath)
        Fixture.blockRigFile(false)
        tap(screen, find(page, "saveSequoiaMount"))
        verify(!find(page, "sequoiaMessage").visible)
        compare(find(page, "mountState").text,
                "In effect: faces left, lens at 12.0, -3.0, 8.0 cm from the LiDAR window (measured, not solved)")
        compare(find(find(screen.rail, "calibrationFlow4"), "flowSub").text, "faces left, measured")
        verify(find(page, "clearSequoiaMount").enabled)
        tap(screen, find(page, "clearSequoiaMount"))
        verify(!s.sequoiaMounted)
        compare(find(page, "sequoiaX").input.text, "12.0", "a committed coordinate stays the operator's")
    }

    // --- Photometric response ---

    // Without a camera neither capture starts, and the page says why under the buttons pressed.
    function test_photometric_without_a_camera_says_why() {
        const screen = makeScreen(3)
        const page = screen.photometricPage
        const needsCamera = "Photometric calibration needs the camera running and no calibration in progress"
        compare(find(page, "photometricStored").text, "In effect: no photometric calibration; frames are used as decoded")
        verify(!find(page, "photometricRefusal").visible)
        tap(screen, find(page, "photometric_bracket"))
        verify(events().indexOf(needsCamera) >= 0)
        verify(find(page, "photometricRefusal").visible)
        compare(find(page, "photometricRefusal").text, needsCamera)
        compare(find(page, "photometricRefusal").color, Theme.warnText)
        verify(!find(page, "photometricStatus").visible)
        verify(!Fixture.captureSession.photometricBusy)
        compare(find(page, "photometric_cancel").opacity, 0.5)
        const before = Fixture.captureSession.recentEvents.length
        tap(screen, find(page, "photometric_flat"))
        compare(find(page, "photometricRefusal").text, needsCamera)
        compare(Fixture.captureSession.recentEvents.length, before)
    }

    function test_photometric_from_bracket_to_accept() {
        const s = Fixture.captureSession
        verify(Fixture.startStandInCamera())
        const screen = makeScreen(3)
        const page = screen.photometricPage
        tap(screen, find(page, "photometric_bracket"))
        verify(s.photometricBusy)
        compare(find(page, "photometricStatus").text, "Bracket step 1 of 8 at 0.25 ms exposure...")
        compare(find(page, "photometric_bracket").opacity, 0.5)
        compare(find(page, "photometric_cancel").opacity, 1.0)
        tryVerify(() => !s.photometricBusy, 60000)
        verify(s.photometricPending)
        verify(s.photometricAcceptable, s.photometricStatusText)
        verify(find(page, "photometricStatus").text.startsWith("Response: "))
        compare(find(page, "photometricStatus").color, Theme.textPrimary)
        keepPicture(screen, page, "photometric-waiting")
        Fixture.blockRigFile(true)
        tap(screen, find(page, "acceptPhotometric"))
        verify(s.photometricPending)
        compare(find(page, "photometricSaveError").text,
                "Could not write " + s.calibrationFilePath + " -- the photometric calibration was NOT saved")
        Fixture.blockRigFile(false)
        tap(screen, find(page, "acceptPhotometric"))
        verify(!s.photometricPending)
        verify(!find(page, "photometricSaveError").visible)
        compare(find(page, "photometricStored").text, "In effect: measured response; vignetting not measured")
        compare(find(find(screen.rail, "calibrationFlow3"), "flowSub").text, "measured")
    }

    // --- Cost on the GUI thread ---

    // While a capture runs at the Avia's rate with the screen bound, each notification of the
    // capture bridge costs the GUI thread little, and the thread never stalls.
    // A load measurement: the soak run (zavrin_qml_screen_cost_*) takes it, the ordinary run skips it.
    function test_notification_cost_at_the_avia_rate() {
        if (!Fixture.soakRun())
            skip("a load measurement; the soak run takes it")
        Fixture.renewAtAviaRate()
        const screen = makeScreen(0)
        // What earlier tests left for the collector is not this screen's cost.
        gc()
        const figures = Fixture.measureCapture(5000)
        console.log("calibration screen, capture at the Avia's rate: " + JSON.stringify(figures))
        verify(figures.pointsPerSecond >= 200000, "points/s " + figures.pointsPerSecond)
        verify(figures.notifications >= 200, "notifications " + figures.notifications)
        // A sanitizer build runs the thread several times slower.
        const slowdown = Fixture.checkedBuildSlowdown
        verify(figures.p95Ms <= 2 * slowdown, "p95 " + figures.p95Ms + " ms")
        verify(figures.maxStallMs <= 100 * slowdown, "longest stall " + figures.maxStallMs + " ms")
        verify(screen.visible)
    }
}
