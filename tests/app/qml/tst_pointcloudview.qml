import QtQuick
import QtTest
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls
import Zavrin.Testing
import "../../../apps/zavrin-desktop/qml/components/ViewTexts.js" as ViewTexts

// The shared point-cloud view over the real bridges: navigation, view modes, the true-colour
// fall-back, the read-out chips, view buttons and legend, the scale bar and the axis gizmo.
TestCase {
    id: testCase
    name: "PointCloudView"
    width: 800
    height: 500
    when: windowShown
    visible: true

    Component {
        id: viewComponent
        PointCloudView { width: 800; height: 500 }
    }
    Component { id: spyComponent; SignalSpy {} }
    Component { id: chipComponent; HudChip {} }
    Component { id: monoProbe; MonoValue {} }
    Component { id: sansProbe; BodyText {} }

    function makeView(properties) {
        const view = createTemporaryObject(viewComponent, testCase, properties || {})
        verify(view !== null)
        // Known display state: the renderer reads the operator's last choices from the settings.
        renderer(view).colorMode = 0
        return view
    }
    function renderer(view) { return findChild(view, "gpuView") }
    function child(view, name) {
        const found = findChild(view, name)
        verify(found !== null, name)
        return found
    }
    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, {target: target, signalName: signalName})
    }

    function test_drags_orbit_and_pan_and_the_wheel_zooms() {
        const view = makeView({session: Fixture.captureSession})
        const gpu = renderer(view)
        const area = child(view, "dragArea")
        const yaw = gpu.yaw, pitch = gpu.pitch
        mousePress(area, 100, 100, Qt.LeftButton)
        compare([area.lastX, area.lastY, area.activeButton], [100, 100, Qt.LeftButton])
        compare(gpu.yaw, yaw, "a press only records where the drag starts")
        compare(area.cursorShape, Qt.ClosedHandCursor)
        mouseMove(area, 150, 120, -1, Qt.LeftButton)
        mouseRelease(area, 150, 120, Qt.LeftButton)
        fuzzyCompare(gpu.yaw, yaw - 50 * 0.006, 1e-9)
        fuzzyCompare(gpu.pitch, pitch + 20 * 0.005, 1e-9)
        compare([area.lastX, area.lastY], [150, 120])
        compare(area.cursorShape, Qt.OpenHandCursor)

        const camera = spy(gpu, "cameraChanged")
        const turned = [gpu.yaw, gpu.pitch]
        mousePress(area, 200, 200, Qt.RightButton)
        mouseMove(area, 260, 180, -1, Qt.RightButton)
        mouseRelease(area, 260, 180, Qt.RightButton)
        verify(camera.count > 0, "a right drag moves the orbit target")
        compare([gpu.yaw, gpu.pitch], turned, "a right drag does not turn the camera")

        // The middle button is not taken: no press handling, no drag.
        mousePress(area, 300, 300, Qt.MiddleButton)
        compare(area.activeButton, Qt.RightButton)
        mouseMove(area, 340, 340, -1, Qt.MiddleButton)
        mouseRelease(area, 340, 340, Qt.MiddleButton)
        compare([gpu.yaw, gpu.pitch], turned)
        compare(area.cursorShape, Qt.OpenHandCursor)

        const distance = gpu.distance
        mouseWheel(area, 400, 250, 0, 120)
        tryVerify(() => gpu.distance < distance, 5000, "a notch away from the user comes closer")
        tryVerify(() => Math.abs(gpu.distance - distance * Math.pow(0.999, 6)) < 1e-6 * distance, 5000)
        const near = gpu.distance
        mouseWheel(area, 400, 250, 120, 0)
        wait(50)
        compare(gpu.distance, near, "a horizontal turn zooms by 0")
    }

    function test_picking_modes_keep_left_clicks_and_pan_with_the_right() {
        const view = makeView({session: Fixture.captureSession, measuring: true, inspecting: true})
        const gpu = renderer(view)
        const area = child(view, "dragArea")
        compare(area.cursorShape, Qt.CrossCursor)
        const angles = [gpu.yaw, gpu.pitch]
        mousePress(area, 100, 100, Qt.LeftButton)
        mouseMove(area, 180, 160, -1, Qt.LeftButton)
        mouseRelease(area, 180, 160, Qt.LeftButton)
        compare([gpu.yaw, gpu.pitch], angles, "a left drag while measuring does not orbit")
        compare([area.lastX, area.lastY], [100, 100], "the stored position stays at the press")
        compare(area.cursorShape, Qt.CrossCursor)
        const camera = spy(gpu, "cameraChanged")
        mousePress(area, 100, 100, Qt.RightButton)
        mouseMove(area, 130, 100, -1, Qt.RightButton)
        mouseRelease(area, 130, 100, Qt.RightButton)
        verify(camera.count > 0, "a right drag pans while measuring")
        compare([area.lastX, area.lastY], [130, 100])
    }

    function test_view_modes_follow_the_renderer() {
        const view = makeView({session: Fixture.captureSession})
        const gpu = renderer(view)
        gpu.followSensor = false
        gpu.orthographic = false
        compare(view.viewMode, "orbit")
        view.setViewMode("follow")
        compare([view.viewMode, gpu.followSensor, gpu.orthographic], ["follow", true, false])
        view.setViewMode("top")
        compare([view.viewMode, gpu.followSensor, gpu.orthographic], ["top", false, true])
        // The camera glides to the top-down angles.
        tryVerify(() => Math.abs(gpu.yaw + 1.5707963) < 1e-3 && Math.abs(gpu.pitch - 1.5607) < 1e-3, 10000)
        for (const other of ["reset", "Orbit", ""]) {
            view.setViewMode(other)
            compare(view.viewMode, "top", other)
        }
        view.setViewMode("orbit")
        compare([view.viewMode, gpu.orthographic], ["orbit", false])
        // The editor's parallel projection, set directly, reads as the top view.
        view.orthographic = true
        compare(view.viewMode, "top")
        view.followSensor = true
        compare(view.viewMode, "follow")
    }

    function test_view_buttons_switch_modes_and_show_the_active_one() {
        const view = makeView({session: Fixture.captureSession})
        view.setViewMode("follow")
        const follow = child(view, "viewButton_follow")
        const top = child(view, "viewButton_top")
        const orbit = child(view, "viewButton_orbit")
        const labelProbe = createTemporaryObject(sansProbe, testCase, {text: "Follow"})
        compare([follow.width, follow.height], [labelProbe.implicitWidth + 16, 20])
        compare(findChild(follow, "viewLabel").font.pixelSize, 11)
        verify(follow.active)
        compare([follow.color, follow.border.color], [Theme.bgSelected, Theme.accent])
        compare(findChild(follow, "viewLabel").color, Theme.accentBtnFg)
        compare(top.border.color, Theme.border)
        compare(findChild(top, "viewLabel").color, Theme.textSecondary)
        compare(top.color, view.hudPlate)

        mouseMove(follow, 5, 5)
        compare(follow.color, Theme.bgSelected, "the active button keeps its colours under the pointer")
        mouseMove(orbit, 5, 5)
        tryCompare(orbit, "color", Theme.bgHover)
        mouseMove(child(view, "dragArea"), 400, 400)
        tryCompare(orbit, "color", view.hudPlate)

        mouseClick(top)
        compare(view.viewMode, "top")
        verify(top.active && !follow.active)
        compare(follow.color, view.hudPlate)
        // Only left clicks are taken: a right press over a button reaches the navigation area.
        mousePress(orbit, 5, 5, Qt.RightButton)
        compare(child(view, "dragArea").activeButton, Qt.RightButton)
        mouseRelease(orbit, 5, 5, Qt.RightButton)
        compare(view.viewMode, "top")

        const reset = child(view, "viewButton_reset")
        mouseClick(reset)
        verify(!reset.active)
        tryVerify(() => Math.abs(renderer(view).yaw - 0.6) < 1e-3, 10000)

        view.staticMode = true
        verify(findChild(view, "viewButton_follow") === null, "no Follow button in static mode")
        const row = child(view, "viewButtons")
        const keys = []
        for (let i = 0; i < row.children.length; ++i) {
            if (row.children[i].key !== undefined)
                keys.push(row.children[i].key)
        }
        compare(keys, ["orbit", "top", "reset"])
    }

    function test_double_click_resets_the_view() {
        const view = makeView({session: Fixture.captureSession})
        const gpu = renderer(view)
        gpu.orbit(100, 0)
        verify(Math.abs(gpu.yaw - 0.6) > 0.1)
        mouseDoubleClickSequence(child(view, "dragArea"), 300, 300)
        tryVerify(() => Math.abs(gpu.yaw - 0.6) < 1e-3 && Math.abs(gpu.pitch - 0.46) < 1e-3, 10000)
    }

    function test_bridge_drawn_follows_mode_and_bridges() {
        const view = makeView({session: Fixture.captureSession})
        const gpu = renderer(view)
        compare(gpu.sessionBridge, Fixture.captureSession)
        verify(!view.isReplay)
        view.session = Fixture.replaySession
        compare(gpu.sessionBridge, Fixture.replaySession)
        verify(view.isReplay)
        view.staticBridge = Fixture.staticCloud
        compare(gpu.sessionBridge, Fixture.replaySession, "the static bridge is drawn only in static mode")
        view.staticMode = true
        compare(gpu.sessionBridge, Fixture.staticCloud)
        view.session = Fixture.captureSession
        verify(!view.isReplay)
        compare(view.rgbColorAvailable, Fixture.captureSession.cameraAttached,
                "in static mode the camera still comes from the session")
        view.session = null
        verify(!view.isReplay && !view.rgbColorAvailable && !view.hasRecordedOdometry)
    }

    function loadReplay(path) {
        Fixture.replaySession.load(path)
        tryVerify(() => !Fixture.replaySession.loading && Fixture.replaySession.filePath === path, 30000)
        verify(Fixture.replaySession.loaded, path)
    }

    function test_true_colour_falls_back_to_intensity_when_the_camera_goes() {
        const withFrames = Fixture.recordSessionWithCameraFrame()
        const without = Fixture.recordedSession()
        verify(withFrames.length > 0 && without.length > 0)
        const view = makeView({session: Fixture.captureSession})
        verify(!view.rgbColorAvailable, "the synthetic capture has no camera")
        view.colorMode = 5
        compare(view.colorMode, 5, "nothing is checked when the mode is chosen")
        view.colorMode = 1
        loadReplay(withFrames)
        verify(Fixture.replaySession.hasCameraFrames)
        view.session = Fixture.replaySession
        verify(view.rgbColorAvailable)
        compare(view.colorMode, 1, "colours becoming available change no mode")
        loadReplay(without)
        verify(!view.rgbColorAvailable)
        compare(view.colorMode, 1, "only true colour falls back")
        loadReplay(withFrames)
        view.colorMode = 5
        loadReplay(without)
        compare(view.colorMode, 0, "true colour without a camera falls back to intensity")
        verify(!view.hasRecordedOdometry)
    }

    function test_count_texts_data() {
        return [
            {n: 0, text: "0"}, {n: 999, text: "999"}, {n: 1000, text: "1 k"}, {n: 2500, text: "3 k"},
            {n: 12345, text: "12 k"}, {n: 999999, text: "1000 k"}, {n: 1000000, text: "1.0 M"},
            {n: 1250000, text: "1.3 M"}, {n: 1450000, text: "1.4 M"}, {n: 1500000, text: "1.5 M"}]
    }
    function test_count_texts(data) {
        const view = makeView()
        compare(view.formatCount(data.n), data.text)
    }

    function test_hud_chip_sizes_itself_to_its_texts() {
        const chip = createTemporaryObject(chipComponent, testCase, {key: "fps"})
        const key = createTemporaryObject(monoProbe, testCase, {text: "fps"})
        compare([chip.width, chip.height], [key.implicitWidth + 14, 19])
        compare(chip.keyText.color, Theme.textSecondary)
        compare(chip.keyText.font.family, Theme.monoFont)
        compare(chip.keyText.font.pixelSize, 10)
        compare(chip.color, Qt.rgba(20 / 255, 22 / 255, 26 / 255, 0.82))
        compare([chip.border.width, chip.border.color], [1, Theme.border])
        verify(!chip.valueText.visible)
        chip.value = " "
        verify(chip.valueText.visible, "a single space is a value")
        const space = createTemporaryObject(monoProbe, testCase, {text: " "})
        verify(space.implicitWidth > 0)
        tryCompare(chip, "width", key.implicitWidth + 5 + space.implicitWidth + 14)
        chip.value = "1.5 M drawn"
        const value = createTemporaryObject(monoProbe, testCase, {text: "1.5 M drawn"})
        tryCompare(chip, "width", key.implicitWidth + 5 + value.implicitWidth + 14)
        compare(chip.height, 19)
        compare(chip.valueText.color, Theme.textPrimary)
        chip.keyColor = Theme.textDim
        compare(chip.keyText.color, Theme.textDim)
    }

    // The capture viewport at the smallest window is 554 px wide: the read-out chips wrap and never
    // run under the view buttons.
    function test_chips_stay_clear_of_the_view_buttons_in_a_narrow_view() {
        const view = makeView({session: Fixture.captureSession, width: 474})
        view.sessionChip = "2.0× · playing"
        const buttons = child(view, "viewButtons")
        const buttonsLeft = buttons.mapToItem(view, 0, 0).x
        const row = child(view, "chipRow")
        let wrapped = false
        for (const name of ["sessionChip", "fpsChip", "pointsChip", "returnModeChip", "lodChip"]) {
            const chip = child(view, name)
            if (!chip.visible)
                continue
            const right = chip.mapToItem(view, chip.width, 0).x
            verify(right <= buttonsLeft - 10, name + " ends at " + right + ", the buttons start at " + buttonsLeft)
            wrapped = wrapped || chip.y > 0
        }
        verify(wrapped, "at this width the chips take a second line")
        view.width = 1400
        for (const name of ["fpsChip", "pointsChip", "returnModeChip"])
            tryCompare(child(view, name), "y", 0, 2000, name + " on one line in a wide view")
    }

    function test_chips_of_capture_replay_and_static_views() {
        const view = makeView({session: Fixture.captureSession})
        const row = child(view, "chipRow")
        compare([row.parent.x, row.parent.y, row.parent.spacing, row.spacing], [10, 8, 5, 5])
        verify(!child(view, "sessionChip").visible)
        compare(child(view, "fpsChip").x, 0, "without a session chip the frame rate leads")
        compare(child(view, "fpsChip").value, "0", "no frame rate before the first tick")
        compare(child(view, "pointsChip").value, view.formatCount(view.renderedPointCount) + " drawn")
        const mode = child(view, "returnModeChip")
        verify(mode.visible)
        compare(mode.value, Fixture.captureSession.deviceReturnModeLabel)
        verify(mode.value.length > 0)
        const lod = child(view, "lodChip")
        verify(!lod.visible, "nothing is drawn offscreen")
        compare(lod.value, Math.round(view.displayResolutionM * 100) + " cm")
        const frame = child(view, "frameChip")
        compare(frame.keyColor, Theme.textDim)
        Fixture.captureSession.fixedFrame = 1
        compare(frame.value, "lidar")
        Fixture.captureSession.fixedFrame = 0
        compare(frame.value, "map → base_link → lidar")

        view.sessionChip = "2.0× · playing"
        const session = child(view, "sessionChip")
        verify(session.visible)
        compare([session.key, session.value, session.keyColor], ["2.0× · playing", "", Theme.textSecondary])
        tryVerify(() => session.width > 14 && child(view, "fpsChip").x === session.width + 5)

        view.session = Fixture.replaySession
        verify(!mode.visible, "the replay bridge has no return mode")
        Fixture.replaySession.fixedFrame = 2
        compare(frame.value, "odom → base_link → lidar")
        Fixture.replaySession.fixedFrame = 1
        compare(frame.value, "lidar")
        Fixture.replaySession.fixedFrame = 0
        compare(frame.value, "map → base_link → lidar")

        view.session = Fixture.captureSession
        view.staticMode = true
        verify(!mode.visible && !frame.visible, "static mode shows neither")
    }

    function test_lod_and_frame_texts_data() {
        return [
            {metres: 0.125, lod: "13 cm"}, {metres: 0.05, lod: "5 cm"}, {metres: 0.004, lod: "0 cm"},
            {metres: 1.235, lod: "124 cm"}]
    }
    function test_lod_and_frame_texts(data) {
        compare(ViewTexts.lodText(data.metres), data.lod)
        compare(ViewTexts.frameChain(false, 2), "map → base_link → lidar")
        compare(ViewTexts.frameChain(true, 2), "odom → base_link → lidar")
    }

    function test_legend_texts_data() {
        return [
            {tag: "static height shifted", mode: 1, staticMode: true, low: -2.3, high: 14.8, shift: 312,
             unit: "m elevation", title: "HEIGHT (m elevation)", values: ["310", "318", "327"]},
            {tag: "intensity quarter", mode: 0, staticMode: false, low: 3, high: 180, shift: 0,
             unit: "reflectivity", title: "INTENSITY (reflectivity)", values: ["3", "47", "180"]},
            {tag: "span of exactly 10", mode: 2, staticMode: false, low: 0, high: 10, shift: 0,
             unit: "m range", title: "RANGE (m range)", values: ["0", "5", "10"]},
            {tag: "span of 9.99", mode: 3, staticMode: false, low: 0, high: 9.99, shift: 0,
             unit: "s into session", title: "TIME (s into session)", values: ["0.0", "5.0", "10.0"]},
            {tag: "camera colour", mode: 5, staticMode: false, low: 0, high: 1, shift: 0, unit: "",
             title: "CAMERA COLOUR", values: ["0.0", "0.5", "1.0"]},
            {tag: "file rgb", mode: 5, staticMode: true, low: 0, high: 1, shift: 0, unit: "",
             title: "RGB", values: ["0.0", "0.5", "1.0"]},
            {tag: "unknown mode", mode: 9, staticMode: false, low: 0, high: 1, shift: 0, unit: "",
             title: "FLAT", values: ["0.0", "0.5", "1.0"]}]
    }
    function test_legend_texts(data) {
        compare(ViewTexts.legendTitle(data.mode, data.staticMode, data.unit), data.title)
        const digits = ViewTexts.legendDigits(data.low, data.high)
        const mid = ViewTexts.legendMid(data.mode, data.low, data.high)
        compare([(data.low + data.shift).toFixed(digits), (mid + data.shift).toFixed(digits),
                 (data.high + data.shift).toFixed(digits)], data.values)
    }

    // The legend as drawn, over a fixed ramp: its layout, title and values, unshifted outside
    // static height colouring.
    function test_legend_layout_and_values() {
        const view = makeView({session: Fixture.captureSession})
        verify(view.fixColorRange(3, 180))
        verify(!view.fixColorRange(5, 5), "a range that does not increase is refused")
        compare([view.colorRangeLow, view.colorRangeHigh, view.colorRangeFixed], [3, 180, true])
        const legend = child(view, "legend")
        compare([legend.width, legend.border.color], [148, Theme.border])
        compare(legend.color, Qt.rgba(20 / 255, 22 / 255, 26 / 255, 0.86))
        const column = child(view, "legendColumn")
        compare([column.x, column.y, column.width, column.spacing], [8, 6, 132, 4])
        compare(legend.height, column.implicitHeight + 12)
        const title = child(view, "legendTitle")
        compare([title.text, title.color, title.font.family, title.font.pixelSize],
                ["INTENSITY (reflectivity)", Theme.textDim, Theme.sansFont, 9])
        fuzzyCompare(title.font.letterSpacing, 0.8, 0.01)
        const ramp = child(view, "legendRamp")
        compare([ramp.width, ramp.height], [132, 7])
        compare([child(view, "legendLow").text, child(view, "legendMid").text, child(view, "legendHigh").text],
                ["3", "47", "180"])
        const values = child(view, "legendValues")
        compare([values.width, values.height, values.digits, values.shift], [132, 12, 0, 0])
        compare(child(view, "legendHigh").x + child(view, "legendHigh").width, 132)
        const topRight = child(view, "topRightColumn")
        compare([view.width - topRight.x - topRight.width, topRight.y, topRight.spacing], [10, 8, 6])

        view.colorMode = 1
        compare(title.text, "HEIGHT (m elevation)")
        compare(child(view, "legendMid").text, "92", "the middle of every other mode is the half")
        // A cloud far above sea level is drawn shifted down; the legend adds the shift back.
        const cloud = Fixture.staticCloud
        const path = Fixture.copyTestData("las-laz/laspy/autzen_trim.laz", "legend/autzen_trim.laz")
        verify(path.length > 0)
        cloud.load(path)
        tryVerify(() => cloud.loaded, 60000)
        verify(Math.abs(cloud.renderOriginZ) > 50, "the sample lies well above the render origin")
        view.staticMode = true
        view.staticBridge = cloud
        compare(values.shift, cloud.renderOriginZ)
        compare(child(view, "legendLow").text, (3 + cloud.renderOriginZ).toFixed(0))
        view.colorMode = 0
        compare(values.shift, 0, "only height is shifted")
        compare(child(view, "legendLow").text, "3")
        verify(view.colorRangeApplies)
        view.colorMode = 6
        verify(!view.colorRangeApplies)
        view.useAutomaticColorRange()
        verify(!view.colorRangeFixed)
    }

    function test_scale_bar_lengths_data() {
        return [
            {mpp: 0.05, metres: 5, width: 100, label: "5 m"},
            {mpp: 0.03, metres: 5, width: 166.667, label: "5 m"},
            {mpp: 0.2, metres: 20, width: 100, label: "20 m"},
            {mpp: 0.004, metres: 0.5, width: 125, label: "50 cm"},
            {mpp: 1 / 74, metres: 1, width: 74, label: "1 m"},
            {mpp: 2 / 74, metres: 2, width: 74, label: "2 m"},
            {mpp: 2.0001 / 74, metres: 5, width: 184.99, label: "5 m"},
            {mpp: 30, metres: 5000, width: 166.667, label: "5000 m"},
            {mpp: 0, metres: 1, width: 0, label: "1 m"}]
    }
    function test_scale_bar_lengths(data) {
        const metres = ViewTexts.scaleMetres(data.mpp)
        fuzzyCompare(metres, data.metres, 1e-9)
        if (data.mpp > 0)
            fuzzyCompare(metres / data.mpp, data.width, 0.01)
        compare(ViewTexts.scaleLabel(metres), data.label)
    }

    function test_scale_bar_layout_follows_the_renderer() {
        const view = makeView({session: Fixture.captureSession})
        const gpu = renderer(view)
        const bar = child(view, "scaleBar")
        compare(bar.visible, gpu.renderedPointCount > 0 && gpu.metresPerPixel > 0)
        verify(gpu.metresPerPixel > 0)
        compare(bar.metres, ViewTexts.scaleMetres(gpu.metresPerPixel))
        const line = child(view, "scaleBarBar")
        fuzzyCompare(line.width, bar.metres / gpu.metresPerPixel, 1e-6)
        verify(line.width >= 74 && line.width < 185)
        compare(line.height, 7)
        compare(child(view, "scaleBarLabel").text, ViewTexts.scaleLabel(bar.metres))
        compare(child(view, "scaleBarLabel").font.pixelSize, 10)
        compare([view.width - bar.x - bar.width, view.height - bar.y - bar.height, bar.spacing], [12, 10, 7])
    }

    function test_gizmo_axes_data() {
        return [
            {tag: "pitch 0.5", yaw: 0, pitch: 0.5,
             ends: [[24, 31.19], [39, 24], [24, 10.84]], letters: [[26, 39.19], [41, 23], [26, 9.84]]},
            {tag: "top view", yaw: -1.5707963, pitch: 1.5607,
             ends: [[39, 24], [24, 9], [24, 23.85]], letters: [[41, 32], [26, 8], [26, 22.85]]}]
    }
    function test_gizmo_axes(data) {
        const axes = ViewTexts.gizmoAxes(data.yaw, data.pitch, 48, 48)
        compare(axes.map(a => a.letter), ["x", "y", "z"])
        compare(axes.map(a => a.colour), ["#ef5f5f", "#45c49a", "#4da3ff"])
        for (let i = 0; i < 3; ++i) {
            fuzzyCompare(axes[i].endX, data.ends[i][0], 0.01)
            fuzzyCompare(axes[i].endY, data.ends[i][1], 0.01)
            fuzzyCompare(axes[i].letterX, data.letters[i][0], 0.01)
            fuzzyCompare(axes[i].letterY, data.letters[i][1], 0.01)
        }
        if (data.tag === "top view")
            verify(Math.hypot(axes[2].endX - 24, axes[2].endY - 24) < 1, "z is a stub")
    }

    function test_gizmo_repaints_only_when_the_camera_turns() {
        const view = makeView({session: Fixture.captureSession})
        const gpu = renderer(view)
        const gizmo = child(view, "gizmo")
        compare([gizmo.x, view.height - gizmo.y - gizmo.height, gizmo.width, gizmo.height], [10, 10, 48, 48])
        compare([gizmo.yaw, gizmo.pitch], [gpu.yaw, gpu.pitch])
        const painted = spy(gizmo, "paint")
        // The first paints may come late on a busy machine: start once 300 ms pass without one.
        tryVerify(() => {
            painted.clear()
            wait(300)
            return painted.count === 0
        }, 30000, "the gizmo settles")
        gpu.pan(40, 10)
        gpu.zoom(30)
        wait(100)
        compare(painted.count, 0, "panning and zooming do not repaint")
        gpu.orbit(20, 0)
        painted.wait(5000)
        verify(gizmo.axes[1].endX !== 39)
    }

    function test_frame_rate_counts_swaps_of_the_window() {
        const view = makeView({session: Fixture.captureSession})
        compare(view.fps, 0, "nothing is counted in the first second")
        tryVerify(() => view.fps > 0, 30000, "frames of the window are counted each second")
        view.visible = false
        compare(child(view, "fpsTick").running, false)
        const kept = view.fps
        wait(1200)
        compare(view.fps, kept, "a hidden view keeps its last reading")
    }

    function test_save_image_answers_every_call() {
        const view = makeView({session: Fixture.captureSession})
        const answers = []
        view.saveImage("", (ok, reason) => answers.push([ok, reason]))
        compare(answers.length, 1)
        compare(answers[0][0], false)
        verify(answers[0][1].length > 0)
        view.saveImage(Fixture.scratchFolder + "/no/such/folder/view.png", (ok, reason) => answers.push([ok, reason]))
        tryCompare(answers, "length", 2, 10000)
        compare(answers[1][0], false)
        verify(answers[1][1].indexOf("/no/such/folder/view.png") >= 0, answers[1][1])
        view.width = 0
        view.saveImage(Fixture.scratchFolder + "/empty.png", (ok, reason) => answers.push([ok, reason]))
        compare(answers.length, 3, "a grab that cannot start is answered at once")
        compare(answers[2][0], false)
        view.saveImage(Fixture.scratchFolder + "/nobody-listens.png", undefined)

        compare(ViewTexts.imagePath("/tmp/shot"), "/tmp/shot.png")
        compare(ViewTexts.imagePath("/tmp/shot."), "/tmp/shot.png")
        compare(ViewTexts.imagePath("/tmp/dir.v2/shot"), "/tmp/dir.v2/shot.png")
        compare(ViewTexts.imagePath("/tmp/shot.jpg"), "/tmp/shot.jpg")
        compare(ViewTexts.imagePath("C:\\data.d\\shot"), "C:\\data.d\\shot.png")
    }

    // The one rule for the file an image of the view goes to, which the editor's status names.
    function test_image_path_data() {
        return [{tag: "no suffix", path: "/tmp/view", out: "/tmp/view.png"},
                {tag: "png", path: "/tmp/view.png", out: "/tmp/view.png"},
                {tag: "other suffix kept", path: "/tmp/view.jpg", out: "/tmp/view.jpg"},
                {tag: "dot in folder", path: "/tmp/a.b/view", out: "/tmp/a.b/view.png"},
                {tag: "hidden name", path: "/tmp/.view", out: "/tmp/.view.png"},
                {tag: "name ending in a dot", path: "/tmp/view.", out: "/tmp/view.png"}]
    }
    function test_image_path(data) { compare(ViewTexts.imagePath(data.path), data.out) }
}
