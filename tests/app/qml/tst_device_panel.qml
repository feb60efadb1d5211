import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Testing
import Zavrin.Screens.Capture

// The LiDAR's settings panel over the real capture bridge: its rows and their geometry, the
// commit rule of the fields, the pickers, the lock while a capture runs, the settings error and
// the connect button's gate and caption.
TestCase {
    id: testCase
    name: "DeviceConfigPanel"
    width: 400
    height: 500
    when: windowShown
    visible: true

    // The device settings outlive a bridge: start every test from the defaults.
    function init() {
        Fixture.renew()
        const session = Fixture.captureSession
        session.deviceBroadcastCode = ""
        session.deviceHostIp = ""
        session.deviceDataPort = 57000
        session.deviceImuPort = 58000
        session.deviceDiscoveryTimeoutMs = 10000
        session.deviceReturnMode = "first"
        session.deviceScanPattern = "flower"
    }

    Component {
        id: panelComponent
        DeviceConfigPanel {
            width: 257
        }
    }
    Component {
        id: workspaceComponent
        CaptureWorkspace {
            width: 1134
            height: 666
        }
    }

    function makePanel() {
        const panel = createTemporaryObject(panelComponent, testCase,
                                            {captureSession: Fixture.captureSession})
        verify(panel)
        waitForItemPolished(panel)
        return panel
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function rectIn(panel, item) {
        const p = item.mapToItem(panel, 0, 0)
        return [p.x, p.y, item.width, item.height]
    }

    // Typed text, then Enter: what a finished edit does.
    function typeAndEnter(row, text) {
        const input = row.input
        input.forceActiveFocus()
        input.selectAll()
        if (text === "")
            keyClick(Qt.Key_Backspace)
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
        keyClick(Qt.Key_Return)
    }

    function test_rows_and_geometry_data() {
        return [
            {tag: "broadcast code", name: "broadcastCodeRow", rect: [0, 0, 257, 24], label: "Broadcast code"},
            {tag: "host ip", name: "hostIpRow", rect: [0, 30, 257, 24], label: "Host IP"},
            {tag: "data port", name: "dataPortRow", rect: [0, 60, 257, 24], label: "Data port"},
            {tag: "imu port", name: "imuPortRow", rect: [0, 90, 257, 24], label: "IMU port"},
            {tag: "discovery", name: "discoveryRow", rect: [0, 120, 257, 24], label: "Discovery (ms)"},
            {tag: "separator", name: "deviceSeparator", rect: [0, 150, 257, 1]},
            {tag: "return mode", name: "returnModeRow", rect: [0, 157, 257, 24], label: "Return mode"},
            {tag: "scan pattern", name: "scanPatternRow", rect: [0, 187, 257, 24], label: "Scan pattern"},
            // Both message lines are empty and take no room.
            {tag: "connect row", name: "connectRow", rect: [0, 217]}
        ]
    }
    function test_rows_and_geometry(data) {
        const panel = makePanel()
        const row = child(panel, data.name)
        const r = rectIn(panel, row)
        compare(r.slice(0, data.rect.length), data.rect.slice(0, Math.min(4, data.rect.length)))
        if (data.label !== undefined)
            compare(row.label, data.label)
        if (row.input !== undefined) {
            compare(rectIn(row, row.labelItem).slice(0, 3), [0, rectIn(row, row.labelItem)[1], 96])
            compare(row.labelItem.font.pixelSize, 11)
            compare(row.labelItem.font.family, Theme.sansFont)
            verify(Qt.colorEqual(row.labelItem.color, Theme.textMuted))
            compare(rectIn(row, row.box), [104, 1, 153, 22])
            verify(Qt.colorEqual(row.box.color, Theme.bgInput))
            verify(Qt.colorEqual(row.box.border.color, Theme.border))
            compare(rectIn(row.box, row.input), [6, 0, 141, 22])
            compare(row.input.font.family, Theme.monoFont)
            compare(row.input.font.pixelSize, 11)
            verify(Qt.colorEqual(row.input.color, Theme.textPrimary))
        }
        if (row.box !== undefined && row.input === undefined)
            compare(rectIn(row, row.box), [104, 1, 153, 22])
    }

    function test_values_and_placeholders_data() {
        return [
            {tag: "broadcast code", name: "broadcastCodeRow", text: "", placeholder: "any device"},
            {tag: "host ip", name: "hostIpRow", text: "", placeholder: "auto (OS route)"},
            {tag: "data port", name: "dataPortRow", text: "57000", placeholder: ""},
            {tag: "imu port", name: "imuPortRow", text: "58000", placeholder: ""},
            {tag: "discovery", name: "discoveryRow", text: "10000", placeholder: ""}
        ]
    }
    function test_values_and_placeholders(data) {
        const panel = makePanel()
        const row = child(panel, data.name)
        compare(row.input.text, data.text)
        compare(row.placeholderItem.visible, data.placeholder !== "")
        if (data.placeholder !== "") {
            compare(row.placeholderItem.text, data.placeholder)
            verify(Qt.colorEqual(row.placeholderItem.color, Theme.textOff))
            compare(row.placeholderItem.x, 6)
            row.input.forceActiveFocus()
            verify(!row.placeholderItem.visible, "focus hides the placeholder")
            verify(Qt.colorEqual(row.box.border.color, Theme.accent))
        }
    }

    // Only a finished edit with text the validator takes reaches the bridge.
    function test_commit_rule_data() {
        return [
            {tag: "data port 0", name: "dataPortRow", type: "0", prop: "deviceDataPort", expect: 57000},
            {tag: "data port 65536", name: "dataPortRow", type: "65536", prop: "deviceDataPort", expect: 57000},
            {tag: "data port emptied", name: "dataPortRow", type: "", prop: "deviceDataPort", expect: 57000},
            {tag: "data port 56001", name: "dataPortRow", type: "56001", prop: "deviceDataPort", expect: 56001},
            {tag: "imu port 65535", name: "imuPortRow", type: "65535", prop: "deviceImuPort", expect: 65535},
            {tag: "discovery raised to 500", name: "discoveryRow", type: "100", prop: "deviceDiscoveryTimeoutMs", expect: 500},
            {tag: "discovery 70000 refused", name: "discoveryRow", type: "70000", prop: "deviceDiscoveryTimeoutMs", expect: 10000},
            {tag: "host ip", name: "hostIpRow", type: "192.168.1.50", prop: "deviceHostIp", expect: "192.168.1.50"},
            {tag: "broadcast code", name: "broadcastCodeRow", type: "3WEDH7600101621", prop: "deviceBroadcastCode", expect: "3WEDH7600101621"}
        ]
    }
    function test_commit_rule(data) {
        const panel = makePanel()
        const session = Fixture.captureSession
        const row = child(panel, data.name)
        const spy = createTemporaryObject(signalSpyComponent, testCase,
                                          {target: session, signalName: "deviceSettingsChanged"})
        row.input.forceActiveFocus()
        row.input.selectAll()
        keyClick(Qt.Key_Backspace)
        for (let i = 0; i < data.type.length; ++i)
            keyClick(data.type[i])
        compare(spy.count, 0, "nothing is written while typing")
        keyClick(Qt.Key_Return)
        compare(session[data.prop], data.expect)
        // A commit shows what the bridge holds, not what was typed.
        if (row.input.acceptableInput)
            compare(row.input.text, String(data.expect))
    }

    function test_empty_code_commits_on_focus_loss() {
        const panel = makePanel()
        const session = Fixture.captureSession
        session.deviceBroadcastCode = "3WEDH7600101621"
        const row = child(panel, "broadcastCodeRow")
        compare(row.input.text, "3WEDH7600101621")
        row.input.forceActiveFocus()
        row.input.selectAll()
        keyClick(Qt.Key_Backspace)
        child(panel, "hostIpRow").input.forceActiveFocus()
        compare(session.deviceBroadcastCode, "")
        verify(row.placeholderItem.visible)
    }

    function test_pickers_write_keys_data() {
        return [
            {tag: "dual return", row: "returnModeRow", key: "dual", prop: "deviceReturnMode", label: "Dual return"},
            {tag: "band pattern", row: "scanPatternRow", key: "band", prop: "deviceScanPattern", label: "Repetitive (band)"}
        ]
    }
    function test_pickers_write_keys(data) {
        const panel = makePanel()
        const row = child(panel, data.row)
        compare(row.box.options.length, data.row === "returnModeRow" ? 4 : 2)
        mouseClick(row.box)
        tryVerify(() => row.box.list.opened)
        const option = findOption(row.box, data.label)
        verify(option, data.label)
        mouseClick(option)
        compare(Fixture.captureSession[data.prop], data.key)
        compare(row.display, data.label)
        tryVerify(() => !row.box.list.opened)
    }

    function findOption(box, label) {
        const column = box.optionColumn
        for (let i = 0; i < column.children.length; ++i) {
            if (column.children[i].label === label)
                return column.children[i]
        }
        return null
    }

    function test_settings_error_gates_connect() {
        const panel = makePanel()
        const session = Fixture.captureSession
        const error = child(panel, "deviceSettingsError")
        const button = child(panel, "connectButton")
        verify(!error.visible)
        compare(button.opacity, 1.0)
        typeAndEnter(child(panel, "imuPortRow"), String(session.deviceDataPort))
        compare(error.text, "Data and IMU ports must differ: they are two separate UDP streams.")
        verify(error.visible)
        verify(Qt.colorEqual(error.color, Theme.warn))
        compare(error.font.pixelSize, 10)
        waitForItemPolished(panel)
        compare(rectIn(panel, error)[1], 217)
        compare(rectIn(panel, child(panel, "connectRow"))[1], 217 + error.height + 6)
        compare(button.opacity, 0.4)
        mouseClick(button)
        verify(!session.usingLiveSource, "a dimmed button ignores clicks")
        typeAndEnter(child(panel, "imuPortRow"), "58001")
        verify(!error.visible)
        compare(button.opacity, 1.0)
    }

    function test_connect_button_when_not_connected() {
        const panel = makePanel()
        const session = Fixture.captureSession
        const button = child(panel, "connectButton")
        compare(rectIn(panel, button).slice(2), [118, 24])
        verify(Qt.colorEqual(button.color, Theme.bgInput))
        verify(Qt.colorEqual(button.border.color, Theme.borderLight))
        compare(child(panel, "connectCaption").text, "Connect")
        compare(child(panel, "connectArea").cursorShape, Qt.PointingHandCursor)
        const status = child(panel, "connectionStatus")
        compare(status.text, "not connected")
        verify(Qt.colorEqual(status.color, Theme.textMuted))
        compare(status.font.family, Theme.monoFont)
        compare(status.font.pixelSize, 10)
        compare(rectIn(panel, status)[0], 126)
        mouseClick(button)
        verify(session.usingLiveSource)
        compare(child(panel, "connectCaption").text, "Reconnect")
        compare(status.text, "Waiting for device broadcast\u2026")
        verify(Qt.colorEqual(status.color, Theme.textMuted))
        session.useSyntheticSource()
    }

    // While a capture runs every field, picker and the button lock; the status lines go on.
    function test_locked_while_capturing() {
        const panel = makePanel()
        const session = Fixture.captureSession
        session.startCapture()
        tryVerify(() => session.isCapturing, 10000)
        verify(!panel.editable)
        for (const name of ["broadcastCodeRow", "hostIpRow", "dataPortRow", "imuPortRow", "discoveryRow"]) {
            const row = child(panel, name)
            verify(!row.input.enabled, name)
            verify(Qt.colorEqual(row.box.color, Theme.bgPanel), name)
            verify(Qt.colorEqual(row.input.color, Theme.textDim), name)
            mouseClick(row.box)
            verify(!row.input.activeFocus, name)
        }
        for (const name of ["returnModeRow", "scanPatternRow"]) {
            const row = child(panel, name)
            verify(Qt.colorEqual(row.box.color, Theme.bgPanel), name)
            mouseClick(row.box)
            verify(!row.box.list.opened, name)
        }
        const button = child(panel, "connectButton")
        compare(button.opacity, 0.4)
        mouseClick(button)
        verify(!session.usingLiveSource)
        session.stopCapture()
        tryVerify(() => !session.isCapturing, 20000)
        tryVerify(() => panel.editable)
        compare(button.opacity, 1.0)
    }

    // The dock shows the panel while the Avia's node is selected, and only then.
    function test_dock_shows_the_panel_for_the_avia() {
        const workspace = createTemporaryObject(workspaceComponent, testCase, {
            captureSession: Fixture.captureSession, sequoia: Fixture.sequoia,
            replaySession: Fixture.replaySession, staticCloud: Fixture.staticCloud,
            project: Fixture.closedProject, appLog: Fixture.log, autoJobs: Fixture.autoJobs,
            startArguments: ["zavrin-desktop", "capture"]
        })
        verify(workspace)
        const panel = child(workspace.leftPanel, "deviceConfigPanel")
        const slot = child(workspace.leftPanel, "devicePanelSlot")
        compare(panel.parent, slot)
        verify(!panel.visible)
        workspace.selectedNode = "live"
        verify(panel.visible)
        compare(panel.width, workspace.leftPanel.propsColumn.width)
        compare(workspace.leftPanel.propsHeader.text, "PROPERTIES \u2014 LIVOX AVIA")
        workspace.selectedNode = "synthetic"
        verify(!panel.visible)
    }

    Component {
        id: signalSpyComponent
        SignalSpy {}
    }
}
