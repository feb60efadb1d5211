import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Testing
import Zavrin.Screens.Capture

// The colour camera's panel over the real capture bridge (no camera attached): the chips and
// number fields write the bridge's settings, rows follow the settings they depend on, the
// picture controls sort into their sections, and the read-outs and notes follow the bridge.
TestCase {
    id: testCase
    name: "CameraConfigPanel"
    width: 420
    height: 1400
    when: windowShown
    visible: true

    // The camera settings outlive a bridge: start every test from a known state.
    function init() {
        Fixture.renew()
        const session = Fixture.captureSession
        session.cameraAutoExposure = true
        session.cameraStreamInfrared = false
        session.cameraExposureUs = 10000
        session.cameraFrameRateHz = 30
        session.cameraResolution = "640x480"
        session.resetCameraPictureControls()
        session.cameraPowerlineHz = 50
        session.cameraAutoWhiteBalance = true
        session.cameraWhiteBalanceK = 4600
        session.setCameraEnabled(false)
    }

    Component {
        id: panelComponent
        CameraConfigPanel {
            width: 257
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

    function typeInto(field, text, finish) {
        field.input.forceActiveFocus()
        field.input.selectAll()
        keyClick(Qt.Key_Backspace)
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
        if (finish === "enter")
            keyClick(Qt.Key_Return)
        else
            field.input.focus = false
    }

    function test_chips_write_settings_data() {
        return [
            {tag: "resolution", chip: "resolution_848x480", prop: "cameraResolution", expect: "848x480"},
            {tag: "frame rate", chip: "fps_15", prop: "cameraFrameRateHz", expect: 15},
            {tag: "mains 50", chip: "mains_50", prop: "cameraPowerlineHz", expect: 50},
            {tag: "manual exposure", chip: "exposureManualChip", prop: "cameraAutoExposure", expect: false},
            {tag: "infrared", chip: "infraredChip", prop: "cameraStreamInfrared", expect: true}
        ]
    }
    function test_chips_write_settings(data) {
        const panel = makePanel()
        const chip = child(panel, data.chip)
        compare(chip.height, 22)
        mouseClick(chip)
        compare(Fixture.captureSession[data.prop], data.expect)
        verify(chip.selected)
        verify(Qt.colorEqual(chip.color, Theme.accent))
    }

    // Exposure and gain are absent under auto-exposure; the field commits once, in range only.
    function test_manual_exposure_rows_and_commit_rule() {
        const panel = makePanel()
        const session = Fixture.captureSession
        verify(!child(panel, "cameraExposureRow").visible)
        verify(!child(panel, "cameraGainRow").visible)
        mouseClick(child(panel, "exposureManualChip"))
        verify(child(panel, "cameraExposureRow").visible)
        const field = child(panel, "exposureField")
        compare(field.input.text, "10000")
        typeInto(field, "50", "enter")
        compare(session.cameraExposureUs, 10000)
        const spy = createTemporaryObject(spyComponent, testCase,
                                          {target: session, signalName: "cameraSettingsChanged"})
        typeInto(field, "20000", "leave")
        compare(session.cameraExposureUs, 20000)
        compare(spy.count, 1, "one commit, not one per keystroke")
    }

    function test_picture_controls_sort_into_sections() {
        const panel = makePanel()
        for (const key of ["backlightCompensation", "autoExposurePriority"]) {
            verify(child(panel, "pictureSwitch_" + key).visible, key)
            verify(!child(panel, "pictureNumber_" + key).visible, key)
        }
        for (const key of ["brightness", "contrast", "saturation", "gamma", "sharpness", "hue"]) {
            verify(!child(panel, "pictureSwitch_" + key).visible, key)
            verify(child(panel, "pictureNumber_" + key).visible, key)
        }
        const switchRow = child(panel, "pictureSwitch_backlightCompensation")
        verify(child(switchRow, "default").selected)
        mouseClick(child(switchRow, "on"))
        const again = child(panel, "pictureSwitch_backlightCompensation")
        verify(child(again, "on").selected)
        verify(!child(again, "default").selected)
    }

    function test_numeric_picture_control_default_chip() {
        const panel = makePanel()
        let row = child(panel, "pictureNumber_brightness")
        let field = child(row, "field")
        verify(field.unset)
        verify(field.placeholder.visible)
        compare(field.placeholder.text, "default")
        verify(!child(row, "default").visible)
        compare(child(child(panel, "pictureNumber_hue"), "field").unit, "-180 to 180")
        compare(field.unit, "-64 to 64")
        typeInto(field, "12", "enter")
        row = child(panel, "pictureNumber_brightness")
        field = child(row, "field")
        verify(!field.unset)
        compare(field.input.text, "12")
        verify(child(row, "default").visible)
        mouseClick(child(row, "default"))
        row = child(panel, "pictureNumber_brightness")
        verify(child(row, "field").unset)
        compare(child(row, "field").input.text, "")
    }

    // While recording every chip but Rescan and every field lock; the note says so.
    function test_locked_while_recording() {
        const panel = makePanel({editable: false})
        const session = Fixture.captureSession
        compare(child(panel, "cameraApplyNote").text, "Settings are locked while recording.")
        const chip = child(panel, "fps_6")
        compare(chip.opacity, 0.5)
        mouseClick(chip)
        compare(session.cameraFrameRateHz, 30)
        mouseClick(child(panel, "cameraSwitchChip"))
        verify(!session.cameraEnabled)
        compare(child(panel, "cameraRescanChip").opacity, 1.0)
    }

    function test_read_outs_without_a_camera() {
        const panel = makePanel()
        const session = Fixture.captureSession
        compare(child(panel, "cameraApplyNote").text,
                "Exposure and colour apply to the running camera at once; stream changes restart it.")
        verify(!child(panel, "cameraDeviceRow").visible, "no picker for one camera or none")
        verify(!child(panel, "cameraViewfinder").visible, "no empty viewfinder box")
        verify(!child(panel, "cameraRecordedRow").visible)
        verify(child(panel, "cameraExtrinsicRow").visible)
        compare(child(panel, "cameraExtrinsicRow").value,
                session.cameraCalibrated ? "measured, from rig-calibration.txt"
                                         : "UNCALIBRATED placeholder \u2014 colouring would be wrong")
        for (const name of ["cameraDeviceDropsRow", "cameraUndecodableRow", "cameraQueueDropsRow"])
            verify(!child(panel, name).visible, name)
        // This edition has no camera driver: switched off the line says so in the warning colour of
        // the driver's error, and switched on it gives the driver's sentence.
        const status = child(panel, "cameraStatusLine")
        compare(session.cameraError, "Intel RealSense D455 support was not compiled into this build")
        compare(status.text, "Camera off. The LiDAR path is unchanged.")
        verify(Qt.colorEqual(status.color, Theme.warn))
        compare(status.font.pixelSize, 9)
        session.setCameraEnabled(true)
        verify(child(panel, "cameraRecordedRow").visible)
        compare(child(panel, "cameraRecordedRow").value, "0 frames")
        compare(child(panel, "cameraSwitchChip").text, "ON")
        compare(status.text, "Intel RealSense D455 support was not compiled into this build. Reconnect it and press Rescan.")
        verify(Qt.colorEqual(status.color, Theme.warn))
    }

    // A refusal always hides the advice, which comes back once the refusal clears.
    function test_a_refusal_hides_the_advice() {
        const panel = makePanel()
        const session = Fixture.captureSession
        const refusal = child(panel, "cameraRefusal")
        const advice = child(panel, "cameraAdvice")
        verify(!refusal.visible && !advice.visible)
        session.cameraAutoExposure = false
        session.cameraExposureUs = 12000
        verify(session.cameraSettingsWarning !== "")
        verify(advice.visible)
        compare(advice.text, session.cameraSettingsWarning)
        compare(advice.color, Theme.textDim)
        session.cameraAutoWhiteBalance = false
        session.cameraWhiteBalanceK = 100
        verify(session.cameraSettingsError !== "" && session.cameraSettingsWarning !== "")
        verify(refusal.visible)
        compare(refusal.text, session.cameraSettingsError)
        compare(refusal.color, Theme.warnText)
        verify(!advice.visible, "the refusal wins")
        session.cameraWhiteBalanceK = 4600
        verify(!refusal.visible)
        verify(advice.visible)
        session.cameraExposureUs = 10000
        verify(!advice.visible)
    }

    // Each place of loss keeps its own line, and the controls the camera did not take are said.
    function test_loss_lines_and_controls_not_taken() {
        const panel = makePanel()
        const session = Fixture.captureSession
        Fixture.attachFakeCamera(1)
        tryVerify(() => session.cameraDevices.length === 1, 10000)
        Fixture.scriptFakeCamera(3, "gain 300 (the camera stops at 248)")
        session.setCameraEnabled(true)
        tryVerify(() => session.cameraStreaming, 15000)
        Fixture.feedFakeCamera(3)
        const drops = child(panel, "cameraDeviceDropsRow")
        tryVerify(() => drops.visible, 10000, "the device's drops are told")
        compare(drops.label, "Camera drops")
        compare(drops.value, "3 \u2014 the device's own queue overflowed")
        verify(!child(panel, "cameraUndecodableRow").visible)
        verify(!child(panel, "cameraQueueDropsRow").visible)
        session.cameraGain = session.cameraGain + 1
        const note = child(panel, "cameraControlsNote")
        tryVerify(() => note.visible, 10000, "the note on the applied controls is told")
        compare(note.text, "The camera did not take: gain 300 (the camera stops at 248)")
        compare(note.color, Theme.warnText)
        session.setCameraEnabled(false)
        tryVerify(() => !session.cameraStreaming, 10000)
    }

    // The stand-in camera streams: the viewfinder shows its newest frame (64 x 48 synthetic
    // pixels) in a 4:3 box, and the device picker offers both attached cameras.
    function test_viewfinder_shows_the_fake_cameras_frames() {
        const panel = makePanel()
        const session = Fixture.captureSession
        Fixture.attachFakeCamera(2)
        tryVerify(() => session.cameraDevices.length === 2, 10000)
        const picker = child(panel, "cameraDeviceRow")
        verify(picker.visible)
        session.setCameraEnabled(true)
        tryVerify(() => session.cameraStreaming, 15000)
        compare(session.cameraFrameId, "")
        verify(!child(panel, "cameraViewfinder").visible, "no box before the first preview")
        Fixture.feedFakeCamera(5)
        tryVerify(() => session.cameraStreaming && session.cameraFrameId !== "", 15000,
                  "the stand-in camera delivers a preview")
        const viewfinder = child(panel, "cameraViewfinder")
        verify(viewfinder.visible)
        compare(viewfinder.width, 257)
        compare(viewfinder.height, 257 * 3 / 4)
        compare(String(viewfinder.source), "image://livecamera/" + session.cameraFrameId)
        tryVerify(() => viewfinder.status === Image.Ready && viewfinder.sourceSize.width === 64, 10000)
        compare(viewfinder.sourceSize.height, 48)
        const first = session.cameraFrameId
        // The bridge hands on at most one preview per 66 ms: keep frames coming until it does.
        tryVerify(() => {
            Fixture.feedFakeCamera(1)
            return session.cameraFrameId !== first
        }, 10000, "each preview comes with a new id")
        verify(child(panel, "cameraFrameRow").visible)
        tryVerify(() => child(panel, "cameraRecordedRow").visible)
        session.setCameraEnabled(false)
        tryVerify(() => !viewfinder.visible, 10000, "no viewfinder once the camera stops")
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }
}
