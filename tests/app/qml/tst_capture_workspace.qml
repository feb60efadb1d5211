import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Testing
import Zavrin.Screens.Capture

// The capture workspace over the real capture bridge with the synthetic source below it: the
// frame's geometry and shared state, the sources tree and the properties dock.
TestCase {
    id: testCase
    name: "CaptureWorkspace"
    width: 1134
    height: 666
    when: windowShown
    visible: true

    function init() {
        Fixture.renew()
    }

    Component {
        id: workspaceComponent
        CaptureWorkspace {
            width: 1134
            height: 666
        }
    }

    function makeWorkspace(properties) {
        const workspace = createTemporaryObject(workspaceComponent, testCase, Object.assign({
            captureSession: Fixture.captureSession, sequoia: Fixture.sequoia,
            replaySession: Fixture.replaySession, staticCloud: Fixture.staticCloud,
            project: Fixture.closedProject, appLog: Fixture.log, autoJobs: Fixture.autoJobs,
            startArguments: ["zavrin-desktop", "capture"]
        }, properties || {}))
        verify(workspace)
        settle(workspace)
        return workspace
    }

    // Columns place their rows when the scene is next laid out.
    function settle(workspace) {
        waitForItemPolished(workspace.leftPanel.tree)
        waitForItemPolished(workspace.leftPanel.propsColumn)
        waitForItemPolished(workspace.centre)
    }

    function rowNamed(workspace, name) {
        const row = findChild(workspace.leftPanel, name)
        verify(row, name)
        return row
    }

    function shownLabels(workspace) {
        const labels = []
        const tree = workspace.leftPanel.tree
        for (let i = 0; i < tree.children.length; ++i) {
            if (tree.children[i].visible)
                labels.push(tree.children[i].label)
        }
        return labels
    }

    function rectIn(workspace, item) {
        const p = item.mapToItem(workspace, 0, 0)
        return [p.x, p.y, item.width, item.height]
    }

    // A sentence under a field of the device dock, which stands on the window's bottom, does not
    // grow the dock upward: the field it stands under keeps its place, so the click that comes
    // back to it lands on it and not on the sentence, and the field below still takes a click.
    // The dock scrolls while the sentence is up and is as it was once the box holds a number.
    function test_a_refusal_in_the_device_dock_moves_no_field_under_the_pointer() {
        const w = makeWorkspace()
        w.selectedNode = "live"
        settle(w)
        waitForRendering(w)
        const dock = w.leftPanel.propsFlick
        const dataPort = rowNamed(w, "dataPortRow"), imuPort = rowNamed(w, "imuPortRow")
        const dockTop = dock.mapToItem(w, 0, 0).y
        const dockHeight = dock.height
        const boxAt = dataPort.input.mapToItem(w, dataPort.input.width / 2, dataPort.input.height / 2)
        mouseClick(dataPort.input)
        for (const c of "70000")
            keyClick(c)
        mouseClick(imuPort.input)
        verify(imuPort.input.activeFocus, "the field below takes the click that ends the edit")
        verify(dataPort.refusalItem.visible, "the refusal is said under its field")
        settle(w)
        waitForRendering(w)
        compare(dock.mapToItem(w, 0, 0).y, dockTop, "the dock keeps its top")
        const boxNow = dataPort.input.mapToItem(w, dataPort.input.width / 2, dataPort.input.height / 2)
        compare(boxNow.y, boxAt.y, "the refused field keeps its place")
        mouseClick(w, boxAt.x, boxAt.y)
        verify(dataPort.input.activeFocus, "a click where the field was lands on it")
        mouseClick(imuPort.input)
        verify(imuPort.input.activeFocus, "the field below takes a click")
        mouseClick(dataPort.input)
        keyClick(Qt.Key_Delete)
        for (const c of "56001")
            keyClick(c)
        keyClick(Qt.Key_Return)
        compare(Fixture.captureSession.deviceDataPort, 56001)
        verify(!dataPort.refusalItem.visible, "a number taken ends the sentence")
        settle(w)
        compare(dock.height, dockHeight)
    }

    // The smallest window (1200x760) gives the workspace 1134x666, where the LiDAR's settings fit
    // the dock without a scroll bar. A sentence under a field brings the bar, which narrows the
    // column and so rewraps the sentence: the dock settles on one layout without a binding loop,
    // as the sentence comes, as the Livox Avia is selected again with it standing (its text then
    // laid out at the wider column), and as it goes.
    BodyText {
        id: measure
        visible: false
        wrapMode: Text.Wrap
        font.pixelSize: Theme.fontSizeM
        leftPadding: 104
    }
    function test_a_refusal_in_the_device_dock_lays_out_once() {
        failOnWarning(/Binding loop/)
        const w = makeWorkspace()
        mouseClick(rowNamed(w, "row_live"))
        settle(w)
        waitForRendering(w)
        const panel = w.leftPanel
        verify(!panel.propsScrolls, "the LiDAR's settings fit the dock")
        const dataPort = rowNamed(w, "dataPortRow"), imuPort = rowNamed(w, "imuPortRow")
        const sentence = dataPort.refusalItem
        const wide = dataPort.width
        mouseClick(dataPort.input)
        for (const c of "99999999")
            keyClick(c)
        mouseClick(imuPort.input)
        verify(sentence.visible, "the refusal is said")
        settle(w)
        waitForRendering(w)
        verify(panel.propsScrolls, "the dock scrolls while the sentence stands")
        const narrow = dataPort.width
        verify(narrow < wide, "the scroll bar narrows the column")
        // The case needs a sentence that takes another line beside the scroll bar.
        measure.text = sentence.text
        measure.width = wide
        const wideLines = measure.lineCount
        measure.width = narrow
        verify(measure.lineCount > wideLines, "the sentence rewraps beside the scroll bar")
        compare(sentence.width, narrow)
        compare(sentence.height, measure.height, "the sentence is laid out at the column it stands in")
        for (let round = 0; round < 2; ++round) {
            mouseClick(rowNamed(w, "row_cloud"))
            settle(w)
            mouseClick(rowNamed(w, "row_live"))
            settle(w)
            waitForRendering(w)
            verify(sentence.visible)
            verify(panel.propsScrolls)
            compare(sentence.width, narrow)
            compare(sentence.height, measure.height)
        }
        mouseClick(dataPort.input)
        keyClick(Qt.Key_Delete)
        for (const c of "56001")
            keyClick(c)
        keyClick(Qt.Key_Return)
        verify(!sentence.visible, "a number taken ends the sentence")
        settle(w)
        waitForRendering(w)
        verify(!panel.propsScrolls)
        compare(dataPort.width, wide)
    }

    // The three columns and the centre's banner, viewport and bottom strip, at the smallest window.
    function test_frame_geometry() {
        const w = makeWorkspace()
        compare(rectIn(w, w.leftPanel), [0, 0, 274, 666])
        compare(rectIn(w, w.centre), [274, 0, 554, 666])
        compare(rectIn(w, w.healthColumn), [828, 0, 306, 666])
        compare(w.banner.height, 0)
        compare(rectIn(w, w.viewport), [274, 0, 554, 448])
        compare(w.viewport.objectName, "captureViewport")
        compare(w.viewport.color, Theme.bgViewport)
        compare(rectIn(w, w.bottomStrip), [274, 448, 554, 218])
        compare(w.bottomStrip.objectName, "bottomStrip")
        compare(w.healthColumn.objectName, "healthColumn")
        compare(w.leftPanel.color, Theme.bgPanel)
        compare(rectIn(w, w.leftPanel.treeHeader), [0, 0, 273, 26])
        compare(w.leftPanel.treeHeader.text, "SOURCES & LAYERS")
    }

    // The viewport is the shared point-cloud view, filling the viewport and drawing the capture.
    function test_viewport_draws_the_capture_session() {
        const w = makeWorkspace()
        compare(rectIn(w, w.cloudView), [274, 0, 554, 448])
        verify(w.cloudView.session === Fixture.captureSession)
        verify(!w.cloudView.staticMode)
        verify(findChild(w.cloudView, "gpuView").sessionBridge === Fixture.captureSession)
        verify(findChild(w.leftPanel, "displaySection").view === w.cloudView)
    }

    function test_start_state_data() {
        return [
            {tag: "no word", args: ["p"], node: "cloud", device: false},
            {tag: "gnss after the screen", args: ["p", "capture", "gnss"], node: "gnss", device: true},
            {tag: "gnss in capitals", args: ["p", "capture", "GNSS"], node: "cloud", device: false},
            {tag: "gnss inside a longer word", args: ["p", "capture", "gnss2"], node: "cloud", device: false},
            // The device words select their node through the automation hooks, not here.
            {tag: "live Avia", args: ["p", "capture", "live"], node: "cloud", device: false},
            {tag: "camera", args: ["p", "capture", "camera"], node: "cloud", device: false}
        ]
    }
    function test_start_state(data) {
        const w = makeWorkspace({startArguments: data.args})
        compare(w.selectedNode, data.node)
        compare(w.deviceSelected, data.device)
        compare(w.activeTab, "timeline")
        compare(w.colorMapName, "intensity")
        compare(w.hasRecording, false)
        if (data.node === "gnss") {
            // The receiver is not in this edition: no row is lit and the dock is empty.
            compare(w.leftPanel.propsHeader.text, "PROPERTIES \u2014 GNSS RECEIVER")
            compare(w.leftPanel.propsFlick.height, 16)
            for (let i = 0; i < w.leftPanel.tree.children.length; ++i)
                verify(!w.leftPanel.tree.children[i].selected || !w.leftPanel.tree.children[i].visible)
        }
    }

    function test_formatters_data() {
        return [
            {tag: "rate 240000", call: "rate", v: 240000, unit: "/s", text: "240.0k/s"},
            {tag: "rate 1000", call: "rate", v: 1000, unit: "/s", text: "1.0k/s"},
            {tag: "rate 999.96", call: "rate", v: 999.96, unit: "/s", text: "1000.0 /s"},
            {tag: "rate 512", call: "rate", v: 512, unit: "/s", text: "512.0 /s"},
            {tag: "rate 9.999", call: "rate", v: 9.999, unit: "/s", text: "10.00 /s"},
            {tag: "rate 0", call: "rate", v: 0, unit: "/s", text: "0.00 /s"},
            {tag: "rate missing", call: "rate", v: undefined, unit: "/s", text: "\u2014"},
            {tag: "count 9999", call: "count", v: 9999, text: "9999"},
            {tag: "count 10000", call: "count", v: 10000, text: "10 k"},
            {tag: "count 12345", call: "count", v: 12345, text: "12 k"},
            {tag: "count 999999", call: "count", v: 999999, text: "1000 k"},
            {tag: "count 2500000", call: "count", v: 2500000, text: "2.5 M"},
            {tag: "bytes 0", call: "bytes", v: 0, text: "0 kB"},
            {tag: "bytes 999999", call: "bytes", v: 999999, text: "1000 kB"},
            {tag: "bytes 2500000", call: "bytes", v: 2500000, text: "2.5 MB"},
            {tag: "bytes 1e9", call: "bytes", v: 1e9, text: "1.00 GB"},
            {tag: "bytes 3.21e9", call: "bytes", v: 3.21e9, text: "3.21 GB"}
        ]
    }
    function test_formatters(data) {
        const w = makeWorkspace()
        if (data.call === "rate")
            compare(w.rateText(data.v, data.unit), data.text)
        else if (data.call === "count")
            compare(w.countText(data.v), data.text)
        else
            compare(w.bytesText(data.v), data.text)
    }

    function test_colour_map_names_follow_the_view() {
        const w = makeWorkspace()
        const names = ["intensity", "height", "range", "time", "flat", "camera RGB"]
        for (let mode = 0; mode < names.length; ++mode) {
            w.cloudView.colorMode = mode
            if (w.cloudView.colorMode === mode)
                compare(w.colorMapName, names[mode])
        }
        w.cloudView.colorMode = 0
        compare(rowNamed(w, "row_cloud").meta, "intensity")
    }

    // With no optional hardware built: the eight rows of the synthetic start, ten with the LiDAR.
    function test_tree_rows_of_this_edition() {
        const w = makeWorkspace()
        compare(shownLabels(w), ["LIVE SESSION", "Livox Avia", "Synthetic fixture", "LAYERS", "Live cloud",
                                 "Trajectory", "Ground grid", "Frame axes"])
        compare(w.leftPanel.treeFlick.contentHeight, 182)
        const synthetic = rowNamed(w, "row_synthetic")
        compare(synthetic.meta, "SIMULATED")
        compare(synthetic.chipColor, Theme.warn)
        compare(rowNamed(w, "row_live").meta, "inactive")
        compare(rowNamed(w, "row_live").chipColor, Theme.textDim)
        verify(rowNamed(w, "row_cloud").selected)

        mouseClick(rowNamed(w, "row_live"))
        tryCompare(Fixture.captureSession, "usingLiveSource", true)
        settle(w)
        compare(w.selectedNode, "live")
        compare(shownLabels(w).length, 10)
        compare(w.leftPanel.treeFlick.contentHeight, 226)
        const live = rowNamed(w, "row_live")
        verify(live.selected)
        compare(live.meta, Fixture.captureSession.livePhaseLabel)
        compare(live.chipColor, Fixture.captureSession.liveReady ? Theme.ok : Theme.warn)
        compare(rowNamed(w, "row_livePoints").label,
                "points \u00b7 " + Fixture.captureSession.deviceReturnModeLabel.toLowerCase())
        compare(rowNamed(w, "row_livePoints").meta, "\u2014")
        compare(rowNamed(w, "row_livePoints").chipColor, Theme.textDisabled)
        compare(rowNamed(w, "row_liveImu").label, "imu \u00b7 no data")
        compare(rowNamed(w, "row_synthetic").meta, "")
        compare(w.leftPanel.propsHeader.text, "PROPERTIES \u2014 LIVOX AVIA")

        // A stream row selects its device and calls nothing.
        mouseClick(rowNamed(w, "row_cloud"))
        const path = Fixture.captureSession.sessionPath
        mouseClick(rowNamed(w, "row_liveImu"))
        compare(w.selectedNode, "live")
        verify(!rowNamed(w, "row_liveImu").selected)
        compare(Fixture.captureSession.sessionPath, path)

        mouseClick(rowNamed(w, "row_synthetic"))
        tryCompare(Fixture.captureSession, "usingLiveSource", false)
        settle(w)
        compare(shownLabels(w).length, 8)
    }

    // The optional hardware's rows (6 to 12) in a build that has all three, against the real
    // bridges: the GNSS-only source, the receiver and its stream, the camera and its
    // contribution, the Sequoia and its stream.
    function test_optional_hardware_rows() {
        const w = makeWorkspace({buildHasGnss: true, buildHasRealSense: true, buildHasSequoia: true})
        const session = Fixture.captureSession
        compare(shownLabels(w), ["LIVE SESSION", "Livox Avia", "Synthetic fixture", "GNSS only (stationary)",
                                 "u-blox GNSS receiver", "RealSense camera", "Parrot Sequoia", "LAYERS",
                                 "Live cloud", "Trajectory", "Ground grid", "Frame axes"])
        const rows = ["row_gnssOnly", "row_gnss", "row_gnssStream", "row_camera", "row_cameraStream",
                      "row_sequoia", "row_sequoiaStream"].map(name => rowNamed(w, name))
        const [gnssOnly, receiver, receiverStream, camera, cameraStream, sequoia, sequoiaStream] = rows
        for (const row of rows)
            verify(!row.selected, row.objectName)

        // Row 6: the GNSS-only source, never lit itself; the receiver's row is.
        compare([gnssOnly.meta, gnssOnly.chipColor, gnssOnly.kind, gnssOnly.depth], ["", Theme.textDim, "device", 1])
        mouseClick(gnssOnly)
        compare(w.selectedNode, "gnss")
        verify(session.usingGnssOnlySource)
        compare([gnssOnly.meta, gnssOnly.metaColor, gnssOnly.chipColor], ["ACTIVE", Theme.warn, Theme.warn])
        verify(!gnssOnly.selected)
        verify(receiver.selected)
        compare(w.leftPanel.propsHeader.text, "PROPERTIES — GNSS RECEIVER")
        compare(rowNamed(w, "row_synthetic").meta, "")

        // Row 7 and 8: the receiver off, then on with settings that keep it from starting.
        compare([receiver.meta, receiver.chipColor, receiver.metaColor], ["OFF", Theme.textDisabled, Theme.textDim])
        verify(!receiverStream.visible)
        session.gnssCorrectionSource = "ntrip"
        session.gnssNtripCaster = ""
        session.connectGnss()
        verify(session.gnssEnabled)
        compare([receiver.meta, receiver.chipColor], ["NOT CONFIGURED", Theme.warn])
        verify(receiverStream.visible)
        compare(receiverStream.label, "ubx + nmea · " + session.gnssRateHz + " Hz")
        compare([receiverStream.meta, receiverStream.chipColor, receiverStream.kind, receiverStream.depth],
                ["0 / 0", Theme.textDisabled, "stream", 2])
        mouseClick(receiverStream)
        compare(w.selectedNode, "gnss")
        verify(!receiverStream.selected)
        session.disconnectGnss()
        session.gnssCorrectionSource = "standalone"
        compare(receiver.meta, "OFF")
        verify(!receiverStream.visible)

        // Rows 9 and 10: no camera, then the stand-in camera attached, switched on and streaming.
        compare([camera.meta, camera.metaColor, camera.chipColor, camera.dimmed],
                ["NOT ATTACHED", Theme.textOff, Theme.textDisabled, true])
        verify(!cameraStream.visible)
        mouseClick(camera)
        compare(w.selectedNode, "camera")
        verify(camera.selected && !receiver.selected)
        Fixture.attachFakeCamera(1)
        tryVerify(() => session.cameraAttached, 10000)
        compare([camera.meta, camera.metaColor, camera.chipColor, camera.dimmed], ["OFF", Theme.textOff, Theme.textMuted, false])
        verify(cameraStream.visible)
        compare([cameraStream.label, cameraStream.chipColor, cameraStream.meta], ["recorded only", Theme.textDisabled, ""])
        session.setCameraEnabled(true)
        tryVerify(() => session.cameraStreaming, 15000)
        compare([camera.meta, camera.metaColor, camera.chipColor], ["STREAMING", Theme.ok, Theme.ok])
        mouseClick(cameraStream)
        compare(w.selectedNode, "camera")
        verify(!cameraStream.selected)
        session.setCameraEnabled(false)
        tryVerify(() => !session.cameraStreaming, 15000)

        // Rows 11 and 12: this edition drives no Sequoia, so it is never attached.
        verify(!Fixture.sequoia.attached)
        compare([sequoia.meta, sequoia.metaColor, sequoia.chipColor, sequoia.dimmed],
                ["NOT ATTACHED", Theme.textOff, Theme.textDisabled, true])
        verify(!sequoiaStream.visible)
        mouseClick(sequoia)
        compare(w.selectedNode, "sequoia")
        verify(sequoia.selected && !camera.selected)
        compare(w.leftPanel.propsHeader.text, "PROPERTIES — PARROT SEQUOIA")
        session.useSyntheticSource()
    }

    // At the smallest window, with every optional device and a device's long settings docked, the
    // tree cannot show all its rows: a scroll bar is drawn beside them, not only while scrolling.
    function test_rows_out_of_view_show_a_drawn_scroll_bar() {
        const w = makeWorkspace({buildHasGnss: true, buildHasRealSense: true, buildHasSequoia: true})
        const panel = w.leftPanel
        const bar = findChild(panel, "treeScroll")
        verify(bar)
        verify(!bar.visible, "all rows fit under a layer's short dock")
        mouseClick(rowNamed(w, "row_gnss"))
        settle(w)
        verify(panel.treeFlick.contentHeight > panel.treeFlick.height, "the GNSS settings leave too little room")
        verify(bar.visible)
        verify(bar.contentItem.opacity > 0, "the bar is drawn at rest")
        // The rows make room for it: no meta text lies under the bar.
        compare(panel.tree.width, panel.treeFlick.width - bar.width)
        const meta = rowNamed(w, "row_camera").metaText
        verify(meta.mapToItem(panel.treeFlick, meta.width, 0).x <= bar.x, "the camera's meta ends before the bar")
        verify(panel.propsScrolls)
        verify(panel.propsScroll.contentItem.opacity > 0, "the dock's bar is drawn at rest too")
        // The last row can be scrolled into view.
        panel.treeFlick.contentY = panel.treeFlick.contentHeight - panel.treeFlick.height
        const axes = rowNamed(w, "row_axes")
        const bottom = axes.mapToItem(panel.treeFlick, 0, axes.height).y
        verify(bottom <= panel.treeFlick.height + 0.5, "Frame axes ends at " + bottom)
    }

    // The source in use is never rebuilt by a click: a paused recording stays paused and whole.
    function test_clicking_the_source_in_use_calls_no_bridge_method() {
        const w = makeWorkspace()
        const session = Fixture.captureSession
        session.startCapture()
        tryCompare(session, "isCapturing", true)
        session.pauseCapture()
        compare(session.isPaused, true)
        const path = session.sessionPath
        const events = session.recentEvents.length
        mouseClick(rowNamed(w, "row_synthetic"))
        compare(w.selectedNode, "synthetic")
        compare(session.isPaused, true)
        compare(session.sessionPath, path)
        compare(session.recentEvents.length, events)
        session.resumeCapture()
        // A capture that recorded nothing is no complete one: it records before it stops.
        tryVerify(() => session.packetsRecorded > 0, 20000, "the recording holds packets")
        session.stopCapture()
        tryCompare(session, "captureComplete", true)
    }

    function test_layer_eyes_and_header_rows() {
        const w = makeWorkspace()
        const trajectory = rowNamed(w, "row_trajectory")
        const before = w.cloudView.showTrajectory
        compare(trajectory.meta, before ? "shown" : "hidden")
        mouseClick(trajectory, 25, 11)
        compare(w.cloudView.showTrajectory, !before)
        compare(trajectory.meta, before ? "hidden" : "shown")
        compare(trajectory.eye.opacity, before ? 0.25 : 0.9)
        compare(w.selectedNode, "cloud", "the eye leaves the selection")
        mouseClick(rowNamed(w, "row_cloud"), 25, 11)
        compare(w.selectedNode, "cloud")
        compare(rowNamed(w, "row_cloud").shown, true)
        mouseClick(rowNamed(w, "row_layers"))
        mouseClick(rowNamed(w, "row_liveSession"))
        compare(w.selectedNode, "cloud")
        const grid = rowNamed(w, "row_grid")
        const gridBefore = w.cloudView.showGrid
        mouseClick(grid, 25, 11)
        compare(w.cloudView.showGrid, !gridBefore)
        const axes = rowNamed(w, "row_axes")
        const axesBefore = w.cloudView.showAxes
        mouseClick(axes, 25, 11)
        compare(w.cloudView.showAxes, !axesBefore)
    }

    // The dock's header, rows and height for each node, and the panel's split with the tree.
    function test_dock_by_node_data() {
        return [
            {tag: "trajectory", row: "row_trajectory", title: "TRAJECTORY", rows: ["trajectoryVisibleRow"], height: 40},
            {tag: "grid", row: "row_grid", title: "GROUND GRID", rows: ["gridVisibleRow"], height: 40},
            {tag: "axes", row: "row_axes", title: "FRAME AXES", rows: ["axesVisibleRow"], height: 40},
            {tag: "synthetic", row: "row_synthetic", title: "SYNTHETIC FIXTURE",
             rows: ["seedRow", "motionRow", "rateRow"], height: 79},
            {tag: "cloud", row: "row_cloud", title: "LIVE CLOUD",
             rows: ["displaySection", "colorMapRow", "decayRow", "fixedFrameRow", "liveScanRow", "measureRow"],
             height: -1}
        ]
    }
    function test_dock_by_node(data) {
        const w = makeWorkspace()
        mouseClick(rowNamed(w, data.row), 120, 11)
        settle(w)
        const panel = w.leftPanel
        compare(panel.propsHeader.text, "PROPERTIES \u2014 " + data.title)
        const column = panel.propsColumn
        const shown = []
        for (let i = 0; i < column.children.length; ++i) {
            if (column.children[i].visible && column.children[i].height > 0)
                shown.push(column.children[i].objectName)
        }
        compare(shown, data.rows)
        const cap = 666 * (w.deviceSelected ? 0.62 : 0.42)
        const expected = data.height > 0 ? data.height : Math.min(column.implicitHeight + 16, cap)
        compare(panel.propsFlick.height, expected)
        compare(panel.propsFlick.contentHeight, column.implicitHeight + 16)
        compare(column.x, 8)
        compare(column.y, 6)
        compare(column.width, 273 - 16 - (panel.propsScrolls ? panel.propsScroll.width : 0))
        // Header on the dock, tree between the two headers.
        compare(panel.propsHeader.y + panel.propsHeader.height, panel.propsFlick.y)
        compare(panel.propsFlick.y + panel.propsFlick.height, 666)
        compare(panel.treeFlick.y, 26)
        compare(panel.treeFlick.y + panel.treeFlick.height, panel.propsHeader.y)
        if (data.tag === "synthetic") {
            compare(findChild(column, "seedRow").value, "7")
            compare(findChild(column, "motionRow").value, "deterministic, seed-derived")
            compare(findChild(column, "rateRow").value, "16 packets / 15 ms tick")
        }
    }

    function test_cloud_rows_write_the_view_and_the_bridge() {
        const w = makeWorkspace()
        const column = w.leftPanel.propsColumn
        const colorMap = findChild(column, "colorMapRow")
        compare(colorMap.options.length, 5)
        compare(colorMap.display, "intensity")
        colorMap.picked("2")
        compare(w.cloudView.colorMode, 2)
        compare(colorMap.display, "range")
        colorMap.picked("0")

        const decay = findChild(column, "decayRow")
        decay.picked("3")
        compare(w.cloudView.decaySeconds, 3)
        compare(decay.display, "3 s")
        w.cloudView.decaySeconds = 2.5
        compare(decay.display, "2.5 s")
        decay.picked("0")
        compare(decay.display, "off (accumulate)")

        const frame = findChild(column, "fixedFrameRow")
        compare(frame.display, Fixture.captureSession.fixedFrame === 1 ? "sensor" : "map")
        frame.picked("1")
        compare(Fixture.captureSession.fixedFrame, 1)
        compare(frame.display, "sensor")
        frame.picked("0")
        compare(frame.display, "map")

        const liveScan = findChild(column, "liveScanRow")
        const highlighted = w.cloudView.highlightLiveScan
        liveScan.toggled(!highlighted)
        compare(w.cloudView.highlightLiveScan, !highlighted)
        compare(liveScan.caption, highlighted ? "not highlighted" : "highlighted")

        const measure = findChild(column, "measureRow")
        compare(measure.caption, "off")
        measure.toggled(true)
        compare(w.cloudView.measuring, true)
        compare(measure.caption, "click two surfaces")
        measure.toggled(false)
        compare(w.cloudView.measuring, false)

        mouseClick(rowNamed(w, "row_trajectory"), 120, 11)
        const visibleRow = findChild(column, "trajectoryVisibleRow")
        visibleRow.toggled(!w.cloudView.showTrajectory)
        compare(visibleRow.caption, w.cloudView.showTrajectory ? "enabled" : "disabled")
        compare(rowNamed(w, "row_trajectory").meta, w.cloudView.showTrajectory ? "shown" : "hidden")
    }

    function test_dock_cap_follows_the_panel_and_the_node() {
        const w = makeWorkspace({height: 300})
        const panel = w.leftPanel
        // The live cloud's rows are taller than 0.42 of a 300 px panel: the dock stops at the cap.
        verify(panel.propsColumn.implicitHeight + 16 > 300 * 0.42)
        fuzzyCompare(panel.propsFlick.height, 300 * 0.42, 1e-6)
        verify(panel.propsScrolls)
        compare(panel.propsColumn.width, 273 - 16 - panel.propsScroll.width)
        mouseClick(rowNamed(w, "row_synthetic"), 120, 11)
        settle(w)
        compare(panel.propsFlick.height, 79)
        verify(!panel.propsScrolls)
        compare(panel.propsColumn.width, 273 - 16)
    }

    function test_banner_wiring_and_inspect() {
        const w = makeWorkspace()
        compare(w.banner.calibrationError, Fixture.captureSession.calibrationError)
        compare(w.banner.scanQuality, Fixture.captureSession.scanQuality)
        compare(w.banner.gnssDegraded, Fixture.captureSession.gnssDegraded)
        w.activeTab = "timeline"
        w.banner.inspectRequested()
        compare(w.activeTab, "diagnostics")
    }

    function test_has_recording_through_a_capture() {
        const w = makeWorkspace()
        const session = Fixture.captureSession
        compare(w.hasRecording, false)
        session.startCapture()
        tryCompare(w, "hasRecording", true)
        tryVerify(() => w.tel.pointRate > 0, 10000, "the telemetry reports points")
        verify(w.sparks !== undefined)
        compare(rowNamed(w, "row_live").meta, "inactive")
        session.stopCapture()
        compare(w.hasRecording, true, "a completed recording still counts")
    }
}
