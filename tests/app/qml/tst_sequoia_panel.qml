import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Testing
import Zavrin.Screens.Capture
import "../../../apps/zavrin-desktop/qml/screens/capture/DeviceTexts.js" as DeviceTexts

// The Sequoia's panel over the edition's Sequoia bridge (no camera driver: never attached) and
// the real capture bridge: the rows, their colours, the lock while capturing, and the texts of
// a recording's progress and of its saved stills.
TestCase {
    id: testCase
    name: "SequoiaConfigPanel"
    width: 400
    height: 500
    when: windowShown
    visible: true

    function init() {
        Fixture.renew()
    }

    Component {
        id: panelComponent
        SequoiaConfigPanel {
            width: 257
        }
    }

    function makePanel() {
        const panel = createTemporaryObject(panelComponent, testCase, {
            sequoia: Fixture.sequoia, captureSession: Fixture.captureSession
        })
        verify(panel)
        waitForItemPolished(panel)
        return panel
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function test_recording_text_data() {
        return [
            {tag: "downloading with refusals", t: 12, r: 2, phase: "downloading", p: 0.456,
             text: "12 stills, 2 refused (busy) \u00b7 saving 46%"},
            {tag: "no refusal", t: 12, r: 0, phase: "downloading", p: 0.5, text: "12 stills \u00b7 saving 50%"},
            {tag: "capturing", t: 3, r: 1, phase: "capturing", p: 0.9, text: "3 stills, 1 refused (busy)"}
        ]
    }
    function test_recording_text(data) {
        compare(DeviceTexts.sequoiaRecordingText(data.t, data.r, data.phase, data.p), data.text)
    }

    function test_saved_text_data() {
        return [
            {tag: "backslashes", folder: "D:\\scans\\site-3", text: "40 files \u00b7 site-3"},
            {tag: "slashes", folder: "/home/op/scans/site-3", text: "40 files \u00b7 site-3"},
            {tag: "bare name", folder: "site-3", text: "40 files \u00b7 site-3"}
        ]
    }
    function test_saved_text(data) {
        compare(DeviceTexts.sequoiaSavedText(40, data.folder), data.text)
    }

    function test_interval_text_data() {
        return [{tag: "1.5", v: 1.5, text: "1.5 s"}, {tag: "10", v: 10, text: "10.0 s"}, {tag: "2", v: 2, text: "2.0 s"}]
    }
    function test_interval_text(data) {
        compare(DeviceTexts.intervalText(data.v), data.text)
    }

    // The edition's bridge: nothing attached, the status says so, Connect on and Test still off.
    function test_rows_with_the_editions_bridge() {
        const panel = makePanel()
        const sequoia = Fixture.sequoia
        const camera = child(panel, "sequoiaCameraRow")
        compare(camera.value, "not attached")
        verify(Qt.colorEqual(camera.valueColor, Theme.textDim))
        const clock = child(panel, "sequoiaClockRow")
        compare(clock.value, sequoia.clockText)
        verify(Qt.colorEqual(clock.valueColor, sequoia.clockSynced ? Theme.ok : Theme.warn))
        const status = child(panel, "sequoiaStatusRow")
        compare(status.value, sequoia.statusText)
        verify(Qt.colorEqual(status.valueColor,
                             sequoia.lastError !== "" && sequoia.statusText === sequoia.lastError
                             ? Theme.warn : Theme.textSecondary))
        const record = child(panel, "sequoiaRecordRow")
        compare(record.checked, sequoia.enabled)
        compare(record.caption, sequoia.enabled ? "a still every " + DeviceTexts.intervalText(sequoia.intervalSeconds) : "off")
        compare(child(panel, "sequoiaIntervalRow").valueText, DeviceTexts.intervalText(sequoia.intervalSeconds))
        compare(child(panel, "sequoiaRecordingRow").visible, sequoia.triggers > 0 || sequoia.phase !== "idle")
        compare(child(panel, "sequoiaSavedRow").visible, sequoia.lastSessionFolder !== "")
        verify(panel.editable)
        compare(child(panel, "sequoiaConnectButton").text, "Connect")
        verify(child(panel, "sequoiaConnectButton").enabled)
        verify(!child(panel, "sequoiaTestButton").enabled)
        compare(panel.spacing, 2)
    }

    // While capturing: both buttons off, the flag ignores clicks, the slider does not move.
    function test_locked_while_capturing() {
        const panel = makePanel()
        const session = Fixture.captureSession
        const sequoia = Fixture.sequoia
        session.startCapture()
        tryVerify(() => session.isCapturing, 10000)
        verify(!panel.editable)
        verify(!child(panel, "sequoiaConnectButton").enabled)
        verify(!child(panel, "sequoiaTestButton").enabled)
        const was = sequoia.enabled
        mouseClick(child(panel, "sequoiaRecordRow"))
        compare(sequoia.enabled, was)
        const interval = sequoia.intervalSeconds
        child(panel, "sequoiaIntervalRow").moved(9.5)
        compare(sequoia.intervalSeconds, interval)
        session.stopCapture()
        tryVerify(() => !session.isCapturing, 20000)
        verify(panel.editable)
    }
}
