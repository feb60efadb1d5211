import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Screens.Readiness
import Zavrin.Testing

// The readiness screen over the real bridges with the synthetic source selected (the live link
// against the stand-in Avia is tests/app/qml_live/tst_readiness_live.qml).
TestCase {
    id: testCase
    name: "ReadinessScreen"
    when: windowShown
    visible: true
    width: 1134
    height: 666

    function init() {
        Fixture.renew()
    }

    Component {
        id: screenComponent
        ReadinessScreen {}
    }

    SignalSpy {
        id: goCaptureSpy
        signalName: "goCapture"
    }

    function makeScreen(properties) {
        const screen = createTemporaryObject(screenComponent, testCase, Object.assign({
            captureSession: Fixture.captureSession, project: Fixture.siteProject, sequoia: Fixture.sequoia,
            width: 1134, height: 666
        }, properties || {}))
        verify(screen)
        goCaptureSpy.clear()
        goCaptureSpy.target = screen
        waitForRendering(screen)
        return screen
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function cards(screen) {
        const column = child(screen, "gateColumn")
        const found = []
        for (let i = 0; i < column.children.length; ++i) {
            if (column.children[i].objectName.startsWith("gateCard_"))
                found.push(column.children[i])
        }
        return found
    }

    function card(screen, id) {
        return child(screen, "gateCard_" + id)
    }

    function checkValue(gateCard, index) {
        return child(child(gateCard, "check_" + index), "checkValue").text
    }

    function inspectorRows(screen) {
        const column = child(screen, "inspectorRows")
        const rows = []
        for (let i = 0; i < column.children.length; ++i) {
            const row = column.children[i]
            if (row.objectName.startsWith("inspectorRow_"))
                rows.push([child(row, "inspectorKey").text, child(row, "inspectorValue").text])
        }
        return rows
    }

    function test_frame_geometry_data() {
        return [
            {tag: "smallest window", width: 1134, height: 666, view: 834, block: 782},
            {tag: "large window", width: 1854, height: 1024, view: 1554, block: 1502}
        ]
    }
    function test_frame_geometry(data) {
        const screen = makeScreen({width: data.width, height: data.height})
        const view = child(screen, "gateView")
        compare(view.width, data.view)
        compare(view.height, data.height)
        verify(view.clip)
        const inspector = child(screen, "deviceInspector")
        compare(inspector.width, 300)
        compare(inspector.height, data.height)
        compare(inspector.mapToItem(screen, 0, 0).x, data.width - 300)
        const block = child(screen, "titleBlock")
        compare(block.width, data.block)
        compare(block.mapToItem(screen, 0, 0).x, 26)
        compare(block.mapToItem(screen, 0, 0).y, 26)
        const start = child(screen, "startButton")
        compare(start.width, 130)
        compare(start.height, 26)
        compare(start.x + start.width, block.width)
        // Centred on the block, to the whole pixel the anchors round to.
        fuzzyCompare(start.y + start.height / 2, block.height / 2, 0.5)
        compare(start.border.width, 1)
        const rerun = child(screen, "rerunButton")
        compare(rerun.x + rerun.width, start.x - 8)
        compare(rerun.height, 26)
        compare(rerun.width, rerun.implicitWidth)
        compare(child(screen, "description").width, 560)
        // The cards fill the padded width and stand 14 apart.
        const all = cards(screen)
        compare(all.length, 3)
        for (let i = 0; i < all.length; ++i) {
            compare(all[i].width, data.block)
            compare(all[i].x, 26)
        }
        compare(all[0].y, block.y + block.height + 14)
        compare(all[1].y, all[0].y + all[0].height + 14)
    }

    function test_title_texts_data() {
        return [
            {tag: "step", name: "stepLabel", text: "STEP 2 OF 3", size: 10, weight: Font.Normal,
             color: Theme.textDim, spacing: 1.5},
            {tag: "title", name: "screenTitle", text: "Device readiness gate", size: 21, weight: Font.DemiBold,
             color: Theme.textBright, spacing: 0},
            {tag: "description", name: "description",
             text: "Start Capture unlocks only when every blocking gate passes. Non-blocking failures disable "
                   + "the dependent feature, never the recording.",
             size: 12, weight: Font.Normal, color: Theme.textMuted, spacing: 0},
            {tag: "start label", name: "startLabel", text: "Start Capture", size: 12, weight: Font.DemiBold,
             color: Theme.textDisabled, spacing: 0}
        ]
    }
    function test_title_texts(data) {
        const screen = makeScreen()
        const text = child(screen, data.name)
        compare(text.text, data.text)
        compare(text.font.family, Theme.sansFont)
        compare(text.font.pixelSize, data.size)
        compare(text.font.weight, data.weight)
        compare(text.font.letterSpacing, data.spacing)
        compare(Qt.colorEqual(text.color, data.color), true, text.color + " vs " + data.color)
    }

    // Right after start the synthetic source is selected: the LiDAR gate fails and Start Capture
    // shows its blocking look and ignores clicks; Re-run with GNSS off changes nothing.
    function test_start_capture_blocked_without_the_live_link() {
        const screen = makeScreen()
        verify(!screen.lidarPass)
        verify(screen.lidarBlocking)
        const start = child(screen, "startButton")
        verify(Qt.colorEqual(start.color, Theme.bgInput))
        verify(Qt.colorEqual(start.border.color, Theme.border))
        compare(start.opacity, 0.5)
        verify(!child(screen, "startArea").enabled)
        mouseClick(start)
        compare(goCaptureSpy.count, 0)
        const path = Fixture.captureSession.sessionPath
        verify(!Fixture.captureSession.gnssEnabled)
        mouseClick(child(screen, "rerunButton"))
        compare(Fixture.captureSession.sessionPath, path)
        verify(!Fixture.captureSession.usingLiveSource)
    }

    function test_rerun_is_disabled_while_a_capture_runs() {
        const screen = makeScreen()
        const rerun = child(screen, "rerunButton")
        verify(rerun.enabled)
        Fixture.captureSession.startCapture()
        tryVerify(() => Fixture.captureSession.isCapturing, 10000)
        verify(!rerun.enabled)
        // It records before it stops: a capture that recorded nothing is not complete.
        tryVerify(() => Fixture.captureSession.packetsRecorded > 0, 20000, "the recording holds packets")
        Fixture.captureSession.stopCapture()
        tryVerify(() => !Fixture.captureSession.isCapturing, 20000)
        verify(rerun.enabled)
        // The finished capture closed its sink, but the next capture writes with a new one: the
        // recorder gate judges that one, so it still passes and asks nothing.
        compare(Fixture.captureSession.statusText, "Capture complete")
        tryVerify(() => child(card(screen, "GATE.RECORDER"), "statusText").text === "PASS", 10000)
        verify(screen.recorderPass)
        verify(!child(card(screen, "GATE.RECORDER"), "actionRow").visible)
    }

    function test_gates_of_this_edition_with_the_synthetic_source() {
        const screen = makeScreen()
        const all = cards(screen)
        compare(all.map(c => c.gate.name), ["Livox Avia link", "Avia IMU", "Session recorder"])
        const lidar = card(screen, "GATE.LIDAR")
        compare(child(lidar, "statusText").text, "NOT SELECTED")
        verify(Qt.colorEqual(lidar.gateColor, Theme.error))
        compare(child(lidar, "actionText").text,
                "Required action  \u00b7  Select Livox Avia (live) in the Capture workspace's Sources & Layers panel.")
        compare(checkValue(lidar, 0), "n/a")
        compare(checkValue(lidar, 1), "n/a")
        compare(checkValue(lidar, 2), "57000")
        compare(checkValue(lidar, 3), "Livox SDK1 (Avia)")
        const imu = card(screen, "GATE.IMU")
        compare(child(imu, "statusText").text, "NOT SELECTED")
        verify(Qt.colorEqual(imu.gateColor, Theme.warn))
        verify(!child(imu, "actionRow").visible)
        compare(child(imu, "actionRow").height, 0)
        compare(checkValue(imu, 1), "57001")
        compare(checkValue(imu, 2), "waiting")
        compare(checkValue(imu, 3), "mapping only")
        const recorder = card(screen, "GATE.RECORDER")
        compare(checkValue(recorder, 0), "MCAP, LZ4")
        compare(checkValue(recorder, 2), Fixture.siteProject.name)
        // Free space moves with whatever else writes to the disk, and the bridge tells of it only
        // now and then: the card is read again right after a notice.
        tryVerify(() => {
            Fixture.captureSession.storageChanged()
            return checkValue(recorder, 3) === Fixture.captureSession.captureStorageText
        }, 30000, checkValue(recorder, 3) + " / " + Fixture.captureSession.captureStorageText)
        // The scratch home is writable and the test machine keeps room for a recording.
        compare(child(recorder, "statusText").text, "PASS")
        verify(Qt.colorEqual(recorder.gateColor, Theme.ok))
        compare(checkValue(recorder, 1), "yes")
        verify(!child(recorder, "actionRow").visible)
        compare(child(lidar, "blockingLabel").text, "blocking")
        compare(child(imu, "blockingLabel").text, "non-blocking")
    }

    function test_recorder_without_a_project_reads_none() {
        const screen = makeScreen({project: Fixture.closedProject})
        compare(checkValue(card(screen, "GATE.RECORDER"), 2), "none")
    }

    // The card's parts in the sizes, fonts and colours they are drawn with.
    function test_card_geometry() {
        const screen = makeScreen()
        const lidar = card(screen, "GATE.LIDAR")
        compare(lidar.border.width, 1)
        verify(Qt.colorEqual(lidar.color, Theme.bgPanel))
        verify(Qt.colorEqual(lidar.border.color, Theme.border))
        const bar = child(lidar, "colourBar")
        compare(bar.width, 3)
        compare(bar.height, lidar.height)
        verify(Qt.colorEqual(bar.color, Theme.error))
        const header = child(lidar, "header")
        compare(header.height, 34)
        compare(header.width, lidar.width - 3)
        compare(header.mapToItem(lidar, 0, 0).x, 3)
        const name = child(lidar, "gateName")
        compare(name.font.pixelSize, 13)
        compare(name.font.weight, Font.DemiBold)
        compare(name.font.family, Theme.sansFont)
        compare(name.mapToItem(header, 0, 0).x, 12)
        const id = child(lidar, "gateId")
        compare(id.font.family, Theme.monoFont)
        compare(id.font.pixelSize, 10)
        compare(id.mapToItem(header, 0, 0).x, 12 + name.width + 10)
        const chip = child(lidar, "statusChip")
        const status = child(lidar, "statusText")
        compare(chip.height, 16)
        compare(chip.width, status.implicitWidth + 14)
        verify(Qt.colorEqual(chip.color, Qt.darker(Theme.error, 3.2)))
        verify(Qt.colorEqual(status.color, Theme.error))
        compare(status.font.family, Theme.monoFont)
        compare(status.font.weight, Font.DemiBold)
        const label = child(lidar, "blockingLabel")
        compare(label.mapToItem(header, 0, 0).x + label.width, header.width - 12)
        compare(label.mapToItem(header, 0, 0).x, chip.mapToItem(header, 0, 0).x + chip.width + 10)
        const grid = child(lidar, "checksGrid")
        compare(grid.y, 34)
        const cell = child(lidar, "check_1")
        compare(cell.width, grid.width / 4)
        compare(cell.padding, 10)
        const key = child(cell, "checkKey")
        compare(key.font.pixelSize, 10)
        verify(Qt.colorEqual(key.color, Theme.textDim))
        const value = child(cell, "checkValue")
        compare(value.font.pixelSize, 11)
        compare(value.font.family, Theme.monoFont)
        compare(value.width, cell.width - 20)
        compare(value.elide, Text.ElideRight)
        const action = child(lidar, "actionRow")
        const actionText = child(lidar, "actionText")
        compare(action.height, actionText.implicitHeight + 14)
        verify(Qt.colorEqual(action.color, Theme.bgNote))
        compare(actionText.x, 7)
        compare(actionText.width, action.width - 14)
        compare(actionText.font.pixelSize, 11)
        compare(lidar.height, 34 + grid.height + action.height)
        const imu = card(screen, "GATE.IMU")
        compare(imu.height, 34 + child(imu, "checksGrid").height)
    }

    // A narrow window makes the free-space words wider than their cell: the value ends in an
    // ellipsis, and the key stays whole.
    function test_wide_values_are_elided() {
        const screen = makeScreen({width: 700})
        const cell = child(card(screen, "GATE.RECORDER"), "check_3")
        const value = child(cell, "checkValue")
        verify(value.implicitWidth > value.width, "the value is wider than its cell at this width")
        verify(value.truncated)
        compare(child(cell, "checkKey").text, "Free space")
        compare(child(cell, "checkKey").width, child(cell, "checkKey").implicitWidth)
    }

    function test_editions_with_optional_hardware_show_six_gates() {
        const screen = makeScreen({buildHasGnss: true, buildHasRealSense: true, buildHasSequoia: true})
        compare(cards(screen).map(c => c.gate.id),
                ["GATE.LIDAR", "GATE.IMU", "GATE.RECORDER", "GATE.GNSS", "GATE.CAMERA", "GATE.SEQUOIA"])
        const gnss = card(screen, "GATE.GNSS")
        compare(child(gnss, "statusText").text, "OFF")
        verify(Qt.colorEqual(gnss.gateColor, Theme.warn))
        for (let i = 0; i < 4; ++i)
            compare(checkValue(gnss, i), "n/a")
        const camera = card(screen, "GATE.CAMERA")
        compare(child(camera, "statusText").text, "NOT ATTACHED")
        compare(checkValue(camera, 0), "none")
        compare(checkValue(camera, 3), "none")
        const sequoia = card(screen, "GATE.SEQUOIA")
        compare(child(sequoia, "statusText").text, "NOT ATTACHED")
        compare(checkValue(sequoia, 1), "")
        compare(checkValue(sequoia, 2), "2.0 s")
        compare(checkValue(sequoia, 3), "not described")
        // The view scrolls when the cards outgrow it; the title scrolls with them.
        const view = child(screen, "gateView")
        verify(view.contentHeight > view.height)
        view.contentY = 100
        compare(child(screen, "titleBlock").mapToItem(screen, 0, 0).y, 26 - 100)
    }

    function test_inspector_without_the_live_source() {
        const screen = makeScreen()
        const header = child(screen, "inspectorHeader")
        compare(header.text, "DEVICE INSPECTOR \u2014 LIVOX AVIA")
        compare(header.width, 300)
        compare(header.height, Theme.panelHeaderHeight)
        compare(inspectorRows(screen), [["Status", "no live source selected"]])
        const row = child(screen, "inspectorRow_0")
        compare(row.width, 282)
        compare(row.mapToItem(child(screen, "deviceInspector"), 0, 0).x, 9)
        compare(row.mapToItem(child(screen, "deviceInspector"), 0, 0).y, Theme.panelHeaderHeight + 9)
        const key = child(row, "inspectorKey")
        compare(key.width, 112)
        compare(key.font.pixelSize, 11)
        compare(key.font.family, Theme.sansFont)
        verify(Qt.colorEqual(key.color, Theme.textMuted))
        const value = child(row, "inspectorValue")
        compare(value.width, 162)
        compare(value.x, 120)
        compare(value.font.pixelSize, 10)
        compare(value.font.family, Theme.monoFont)
        compare(value.wrapMode, Text.WrapAnywhere)
        verify(Qt.colorEqual(value.color, Theme.textPrimary))
        const edge = child(screen, "edgeLine")
        compare(edge.width, 1)
        compare(edge.height, 666)
    }

    // Settings show in the inspector as soon as they change; the profile sets the LiDAR's modes.
    function test_gate_facts_follow_the_device_settings() {
        const screen = makeScreen()
        const session = Fixture.captureSession
        session.deviceDataPort = 57100
        session.deviceImuPort = 57101
        compare(checkValue(card(screen, "GATE.LIDAR"), 2), "57100")
        compare(checkValue(card(screen, "GATE.IMU"), 1), "57101")
        session.deviceDataPort = 57000
        session.deviceImuPort = 57001
    }
}
