import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Testing
import Zavrin.Screens.Capture
import "../../../apps/zavrin-desktop/qml/screens/capture/DeviceTexts.js" as DeviceTexts

// The GNSS receiver's panel over the real capture bridge: rows per correction source, the
// validators' commit rule, the masked caster password, flags, the connect gate and the caster
// browse against RTKLIB's str2str on loopback.
TestCase {
    id: testCase
    name: "GnssConfigPanel"
    width: 420
    height: 900
    when: windowShown
    visible: true

    // The GNSS settings outlive a bridge: start every test from a known state.
    function init() {
        Fixture.renew()
        const session = Fixture.captureSession
        session.gnssCorrectionSource = "standalone"
        session.gnssNtripMountpoint = ""
        session.gnssNtripPassword = ""
        session.gnssBaudRate = 38400
        session.gnssRateHz = 10
    }

    Component {
        id: panelComponent
        GnssConfigPanel {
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

    function makePanel(properties) {
        const panel = createTemporaryObject(panelComponent, testCase, Object.assign(
                                                {captureSession: Fixture.captureSession}, properties || {}))
        verify(panel)
        waitForItemPolished(panel)
        return panel
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function typeInto(row, text, finish) {
        row.input.forceActiveFocus()
        row.input.selectAll()
        keyClick(Qt.Key_Backspace)
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
        if (finish === "enter")
            keyClick(Qt.Key_Return)
        else
            row.input.focus = false
    }

    function test_serial_port_options_data() {
        return [
            {tag: "no ports", ports: [], options: ["|auto-detect u-blox|The first port whose driver reports a u-blox device."]},
            {tag: "described port", ports: ["/dev/ttyACM0 \u2014 u-blox GNSS receiver"],
             second: "/dev/ttyACM0|/dev/ttyACM0 \u2014 u-blox GNSS receiver|"},
            {tag: "bare port", ports: ["/dev/ttyUSB1"], second: "/dev/ttyUSB1|/dev/ttyUSB1|"},
            {tag: "dash without blanks stays whole", ports: ["/dev/ttyUSB1\u2014x"], second: "/dev/ttyUSB1\u2014x|/dev/ttyUSB1\u2014x|"}
        ]
    }
    function test_serial_port_options(data) {
        const options = DeviceTexts.serialPortOptions(data.ports)
        compare(options.length, data.ports.length + 1)
        compare(options[0], "|auto-detect u-blox|The first port whose driver reports a u-blox device.")
        if (data.second !== undefined)
            compare(options[1], data.second)
    }

    function test_mountpoint_lines_data() {
        return [
            {tag: "both flags", entry: "VRS1|Net|RTCM 3.2|needs your position, needs a login",
             first: "VRS1   RTCM 3.2", second: "Net  \u00b7  needs your position, needs a login", warn: true},
            {tag: "no flags", entry: "GMSD7|GMSD|RTCM 3.1|", first: "GMSD7   RTCM 3.1", second: "GMSD", warn: false}
        ]
    }
    function test_mountpoint_lines(data) {
        const parts = DeviceTexts.mountpointParts(data.entry)
        compare(parts.mountpoint + "   " + parts.format, data.first)
        compare(DeviceTexts.mountpointSecondLine(parts), data.second)
        compare(parts.flags !== "", data.warn)
    }

    // Which rows each correction source shows. With the receiver off there is no link whose age
    // could be told, so no correction line stands under any choice, not even a bare "-", and only
    // the standalone choice explains itself.
    function test_rows_per_correction_source_data() {
        const ntripRows = ["gnssCasterRow", "gnssMountpointRow", "gnssUserRow", "gnssPasswordRow",
                           "gnssBrowseRow", "gnssSendPositionRow"]
        const serialRows = ["gnssBasePortRow", "gnssBaseBaudRow"]
        return [
            {tag: "standalone", source: "standalone", shown: [], age: false, explained: true},
            {tag: "direct", source: "direct", shown: [], age: false, explained: false},
            {tag: "serial", source: "serial", shown: serialRows, age: false, explained: false},
            {tag: "ntrip", source: "ntrip", shown: ntripRows, age: false, explained: false}
        ]
    }
    function test_rows_per_correction_source(data) {
        const panel = makePanel()
        Fixture.captureSession.gnssCorrectionSource = data.source
        compare(Fixture.captureSession.gnssCorrectionSource, data.source)
        for (const name of ["gnssBasePortRow", "gnssBaseBaudRow", "gnssCasterRow", "gnssMountpointRow",
                            "gnssUserRow", "gnssPasswordRow", "gnssBrowseRow", "gnssSendPositionRow"])
            compare(child(panel, name).visible, data.shown.indexOf(name) >= 0, name)
        compare(child(panel, "gnssCorrectionAge").visible, data.age)
        const detail = child(panel, "gnssCorrectionDetail")
        compare(detail.visible, data.explained)
        compare(detail.text.startsWith("Standalone:"), data.explained)
        for (const name of ["gnssPortRow", "gnssBaudRow", "gnssRateRow", "gnssConfigureRow",
                            "gnssCorrectionsRow", "gnssFixFilterRow", "gnssAccuracyRow",
                            "gnssAntennaHeightRow", "gnssAntennaTypeRow", "gnssLeverArmLine",
                            "gnssLeverArmNote", "gnssAnchorRow", "gnssTightRow", "gnssButtonRow",
                            "gnssStatusLine"])
            verify(child(panel, name).visible, name)
        compare(child(panel, "gnssCorrectionsRow").display, Fixture.captureSession.gnssCorrectionSourceLabel)
    }

    // Only text the row's validator takes is committed; the bridge's value is shown back.
    function test_validated_fields_data() {
        return [
            {tag: "baud 300 left", row: "gnssBaudRow", type: "300", finish: "leave", prop: "gnssBaudRate", same: true},
            {tag: "baud 4799", row: "gnssBaudRow", type: "4799", finish: "enter", prop: "gnssBaudRate", same: true},
            {tag: "baud 115200", row: "gnssBaudRow", type: "115200", finish: "enter", prop: "gnssBaudRate", expect: 115200},
            {tag: "rate 0", row: "gnssRateRow", type: "0", finish: "enter", prop: "gnssRateHz", same: true},
            {tag: "rate 21", row: "gnssRateRow", type: "21", finish: "enter", prop: "gnssRateHz", same: true},
            {tag: "rate 5", row: "gnssRateRow", type: "5", finish: "enter", prop: "gnssRateHz", expect: 5},
            {tag: "accuracy 0.0005", row: "gnssAccuracyRow", type: "0.0005", finish: "enter", prop: "gnssMaxHorizontalAccuracy", same: true},
            {tag: "accuracy 0.001", row: "gnssAccuracyRow", type: "0.001", finish: "enter", prop: "gnssMaxHorizontalAccuracy", expect: 0.001, shown: "0.001"},
            {tag: "accuracy 100", row: "gnssAccuracyRow", type: "100", finish: "enter", prop: "gnssMaxHorizontalAccuracy", expect: 100, shown: "100.000"},
            {tag: "antenna height 2.5", row: "gnssAntennaHeightRow", type: "2.5", finish: "enter", prop: "gnssAntennaHeight", expect: 2.5, shown: "2.5000"},
            {tag: "antenna height 10.5", row: "gnssAntennaHeightRow", type: "10.5", finish: "enter", prop: "gnssAntennaHeight", same: true},
            {tag: "base baud 9600", row: "gnssBaseBaudRow", source: "serial", type: "9600", finish: "enter", prop: "gnssCorrectionBaudRate", expect: 9600}
        ]
    }
    function test_validated_fields(data) {
        const panel = makePanel()
        const session = Fixture.captureSession
        if (data.source !== undefined)
            session.gnssCorrectionSource = data.source
        const before = session[data.prop]
        const row = child(panel, data.row)
        typeInto(row, data.type, data.finish)
        if (data.same)
            compare(session[data.prop], before)
        else
            fuzzyCompare(session[data.prop], data.expect, 1e-9)
        if (data.shown !== undefined)
            compare(row.input.text, data.shown)
    }

    // The caster password: typed text is drawn masked and committed as typed (blanks kept); the
    // stored one never comes back, and is drawn as the same eight marks whatever its length.
    function test_password_is_masked_and_never_read_back() {
        const panel = makePanel()
        const session = Fixture.captureSession
        session.gnssCorrectionSource = "ntrip"
        const row = child(panel, "gnssPasswordRow")
        compare(row.input.echoMode, TextInput.Password)
        compare(row.input.text, "")
        compare(row.placeholderItem.text, "", "no mask before one is stored")
        typeInto(row, " s3cret ", "enter")
        verify(session.gnssNtripPasswordStored)
        compare(row.input.text, "", "the typed password leaves the field once committed")
        compare(row.placeholderItem.text, DeviceTexts.storedSecretMask)
        row.input.focus = false
        verify(row.placeholderItem.visible)
        const mask = row.placeholderItem.text
        typeInto(row, "a much longer password than before", "enter")
        compare(row.placeholderItem.text, mask, "the mask does not follow the length")
        // Passing through the field without typing keeps the stored password.
        row.input.forceActiveFocus()
        child(panel, "gnssUserRow").input.forceActiveFocus()
        verify(session.gnssNtripPasswordStored)
        // Nothing the operator sees or the event list holds carries the typed text.
        verify(session.eventLog.every(e => JSON.stringify(e).indexOf("s3cret") < 0))
        verify(session.recentEvents.every(e => e.indexOf("s3cret") < 0))
    }

    function test_flags_follow_the_bridge_data() {
        return [
            {tag: "configure", row: "gnssConfigureRow", prop: "gnssConfigureReceiver",
             on: "set message rates (RAM only)", off: "use existing output"},
            {tag: "anchor", row: "gnssAnchorRow", prop: "gnssAnchorPoseGraph",
             on: "accepted fixes constrain the graph", off: "georeference only, map unaltered"},
            {tag: "tight", row: "gnssTightRow", prop: "gnssTightCoupling",
             on: "raw satellites fused with LiDAR at final solve", off: "receiver fixes only"},
            {tag: "send position", row: "gnssSendPositionRow", prop: "gnssNtripSendPosition", source: "ntrip",
             on: "required by VRS / network-RTK mountpoints", off: "off - a network-RTK mountpoint will send nothing"}
        ]
    }
    function test_flags_follow_the_bridge(data) {
        const panel = makePanel()
        const session = Fixture.captureSession
        if (data.source !== undefined)
            session.gnssCorrectionSource = data.source
        const row = child(panel, data.row)
        const was = session[data.prop]
        compare(row.checked, was)
        compare(row.captionItem.text, was ? data.on : data.off)
        verify(Qt.colorEqual(row.box.color, was ? Theme.accent : Theme.bgInput))
        // A click on the label toggles like one on the box.
        mouseClick(row, 10, 12)
        compare(session[data.prop], !was)
        compare(row.checked, !was)
        compare(row.captionItem.text, !was ? data.on : data.off)
        compare(row.box.width, 11)
        compare(row.captionItem.font.pixelSize, 10)
        // Both captions can be read whole in the sidebar: a long one wraps inside the row, whose
        // height grows with it, and ends inside the panel.
        for (const caption of [data.on, data.off]) {
            session[data.prop] = caption === data.on
            waitForItemPolished(panel)
            verify(!row.captionItem.truncated, caption)
            verify(row.captionItem.height <= row.height, caption)
            const end = row.captionItem.mapToItem(panel, row.captionItem.contentWidth, 0).x
            verify(end <= panel.width, caption + " ends at " + end)
        }
    }

    function test_tight_status_shows_only_with_tight_coupling() {
        const panel = makePanel()
        const session = Fixture.captureSession
        session.gnssTightCoupling = false
        verify(!child(panel, "gnssTightStatus").visible)
        session.gnssTightCoupling = true
        verify(child(panel, "gnssTightStatus").visible)
    }

    // Not editable: fields, pickers and flags lock; the buttons still work.
    function test_not_editable_locks_rows_not_buttons() {
        const panel = makePanel({editable: false})
        const session = Fixture.captureSession
        const baud = child(panel, "gnssBaudRow")
        verify(!baud.input.enabled)
        verify(Qt.colorEqual(baud.box.color, Theme.bgPanel))
        verify(Qt.colorEqual(baud.input.color, Theme.textDim))
        const fix = child(panel, "gnssFixFilterRow")
        mouseClick(fix.box)
        verify(!fix.box.list.opened)
        const anchor = child(panel, "gnssAnchorRow")
        const was = session.gnssAnchorPoseGraph
        mouseClick(anchor)
        compare(session.gnssAnchorPoseGraph, was)
        const spy = createTemporaryObject(spyComponent, testCase,
                                          {target: session, signalName: "gnssSettingsChanged"})
        mouseClick(child(panel, "gnssRescanButton"))
        verify(spy.count >= 1, "Rescan lists the ports again")
    }

    // Settings that cannot connect say why before anyone tries, and dim Connect; a receiver that
    // is on can always be switched off. Cases: off and valid, off with an NTRIP link but no
    // caster, and on when the link's settings are taken away afterwards.
    function test_settings_error_gates_connect_data() {
        const noCaster = "Enter the NTRIP caster and mountpoint your correction provider gave you."
        return [
            {tag: "off, standalone", source: "standalone", on: false, error: "", caption: "Connect",
             opacity: 1.0, clickTurns: true, status: "GNSS is off. The map is in its own local frame, with no datum."},
            {tag: "off, NTRIP without a caster", source: "ntrip", on: false, error: noCaster, caption: "Connect",
             opacity: 0.4, clickTurns: false,
             status: "GNSS is off. The map is in its own local frame, with no datum."},
            {tag: "on, NTRIP without a caster", source: "ntrip", on: true, error: noCaster, caption: "Disconnect",
             opacity: 1.0, clickTurns: true,
             status: "Receiver not started: the settings above are not complete. It starts once they are."}
        ]
    }
    function test_settings_error_gates_connect(data) {
        const panel = makePanel()
        const session = Fixture.captureSession
        const button = child(panel, "gnssConnectButton")
        const error = child(panel, "gnssSettingsError")
        compare(button.width, 96)
        compare(button.height, 24)
        compare(child(panel, "gnssRescanButton").width, 74)
        session.gnssNtripCaster = ""
        if (data.on)
            session.connectGnss()
        session.gnssCorrectionSource = data.source
        compare(session.gnssEnabled, data.on)
        compare(session.gnssSettingsError, data.error)
        compare(error.visible, data.error !== "")
        if (data.error !== "") {
            compare(error.text, data.error)
            verify(Qt.colorEqual(error.color, Theme.warn))
            compare(error.font.pixelSize, 10)
        }
        compare(button.caption.text, data.caption)
        compare(button.opacity, data.opacity)
        const status = child(panel, "gnssStatusLine")
        compare(status.text, data.status)
        verify(Qt.colorEqual(status.color, Theme.textMuted))
        verify(!child(panel, "gnssCorrectionAge").visible, "no receiver, no link age")
        compare(child(panel, "gnssCorrectionDetail").visible, data.source === "standalone")
        mouseClick(button)
        compare(session.gnssEnabled, data.clickTurns ? !data.on : data.on)
        session.disconnectGnss()
        session.gnssCorrectionSource = "standalone"
        compare(session.gnssSettingsError, "")
        verify(!error.visible)
        compare(button.opacity, 1.0)
    }

    // Corrections expected from a caster that refuses the connection: the age line turns amber,
    // the link's diagnosis shows (not amber: the link is down, not unusable), and the lines that
    // have nothing to say ("-") take no room. Standalone hides the link's lines again.
    function test_a_link_that_is_down_is_a_warning() {
        const panel = makePanel()
        const session = Fixture.captureSession
        session.gnssCorrectionSource = "ntrip"
        session.gnssNtripCaster = "127.0.0.1:9"
        session.gnssNtripMountpoint = "MP"
        session.connectGnss()
        const age = child(panel, "gnssCorrectionAge")
        const detail = child(panel, "gnssCorrectionDetail")
        tryVerify(() => detail.visible && detail.text.indexOf("could not connect") >= 0, 45000)
        verify(session.gnssCorrectionsConfigured && !session.gnssCorrectionsConnected)
        verify(age.visible)
        compare(age.text, session.gnssCorrectionAgeText)
        verify(Qt.colorEqual(age.color, Theme.warn))
        compare(age.font.family, Theme.monoFont)
        compare(age.font.pixelSize, 10)
        verify(Qt.colorEqual(detail.color, Theme.textDim))
        compare(detail.font.family, Theme.sansFont)
        for (const name of ["gnssCorrectionMessages", "gnssBaseline", "gnssRawObservations"]) {
            const line = child(panel, name)
            compare(line.text, "-", name)
            verify(!line.visible, name)
        }
        session.gnssCorrectionSource = "standalone"
        verify(!age.visible)
        session.disconnectGnss()
    }

    // Browse the caster on loopback, pick its mountpoint, and connect with it.
    function test_browse_a_local_caster_and_pick_a_mountpoint() {
        const port = Fixture.startLocalCaster()
        if (port === 0)
            skip("str2str cannot serve here: " + Fixture.casterProblem())
        const panel = makePanel()
        const session = Fixture.captureSession
        session.gnssCorrectionSource = "ntrip"
        // The NTRIP rows have just appeared: the column places them at its next polish, and a
        // click before it would land where they are not yet.
        waitForItemPolished(panel)
        const caster = child(panel, "gnssCasterRow")
        // (A caster stored by an earlier test stays: the settings outlive the bridge.)
        compare(caster.placeholderItem.visible, caster.input.text === "")
        compare(caster.placeholderItem.text, "rtk.example.net:2101")
        verify(!caster.placeholderItem.truncated && caster.placeholderItem.implicitWidth + 6 <= caster.box.width,
               "the example address fits its box")
        typeInto(caster, "127.0.0.1:" + port, "enter")
        compare(caster.input.text, "127.0.0.1:" + port)
        const button = child(panel, "gnssBrowseButton")
        compare(button.width, 150)
        waitForItemPolished(panel)
        mouseClick(button)
        mouseClick(button)
        // The browse runs in the background: wait for its answer, not for the busy flag, which
        // may not have risen yet when the wait begins.
        tryCompare(session, "gnssCasterBrowseStatus", "1 mountpoints. Pick one; the address is filled in for you.",
                   20000)
        verify(!session.gnssCasterBrowsing)
        const list = child(panel, "gnssMountpointList")
        verify(list.visible)
        const entry = child(panel, "gnssMountpoint_0")
        compare(child(entry, "mountpointFirstLine").text, "GMSD7   RTCM 3.1")
        compare(child(entry, "mountpointSecondLine").text, "GMSD  \u00b7  needs your position, needs a login")
        verify(Qt.colorEqual(child(entry, "mountpointSecondLine").color, Theme.warn))
        compare(entry.height, 30)
        waitForItemPolished(panel)
        mouseClick(entry)
        compare(session.gnssNtripMountpoint, "GMSD7")
        compare(child(panel, "gnssMountpointRow").input.text, "GMSD7")
        compare(session.gnssSettingsError, "")
        waitForItemPolished(panel)
        mouseClick(child(panel, "gnssConnectButton"))
        verify(session.gnssEnabled)
        verify(session.gnssCorrectionsConfigured)
        tryVerify(() => session.gnssCorrectionsConnected, 20000, "the caster link comes up")
        mouseClick(child(panel, "gnssConnectButton"))
        verify(!session.gnssEnabled)
    }

    // The dock shows the panel for the receiver's node only when the build has the receiver.
    function test_dock_shows_the_panel_with_the_build_value_data() {
        return [{tag: "edition without", has: false}, {tag: "build with", has: true}]
    }
    function test_dock_shows_the_panel_with_the_build_value(data) {
        const workspace = createTemporaryObject(workspaceComponent, testCase, {
            captureSession: Fixture.captureSession, sequoia: Fixture.sequoia,
            replaySession: Fixture.replaySession, staticCloud: Fixture.staticCloud,
            project: Fixture.closedProject, appLog: Fixture.log, autoJobs: Fixture.autoJobs,
            startArguments: ["zavrin-desktop", "capture", "gnss"], buildHasGnss: data.has
        })
        verify(workspace)
        const panel = child(workspace.leftPanel, "gnssConfigPanel")
        compare(panel.visible, data.has)
        verify(panel.editable)
        workspace.selectedNode = "live"
        verify(!panel.visible)
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }
}
