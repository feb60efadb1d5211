import QtQuick
import QtTest
import Zavrin.Controls

TestCase {
    id: testCase
    name: "PropertyRows"
    width: 400
    height: 300
    when: windowShown
    visible: true

    Component { id: sliderComponent; SliderRow { width: 258 } }
    Component { id: flagComponent; FlagRow {} }
    Component { id: spyComponent; SignalSpy {} }
    Component { id: looseSlider; SliderRow {} }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, {target: target, signalName: signalName})
    }

    function test_slider_geometry_and_default_text() {
        const row = createTemporaryObject(sliderComponent, testCase, {label: "EDL strength", value: 0})
        compare(row.height, 24)
        compare(row.track.width, 99)
        compare(row.valueText, "0.0")
        const loose = createTemporaryObject(looseSlider, null)
        compare(loose.width, 258)
    }

    function test_slider_fraction_data() {
        return [
            {tag: "inside", from: 0, to: 2, value: 0.5, fraction: 0.25},
            {tag: "below", from: 2, to: 60, value: 1, fraction: 0},
            {tag: "above", from: 2, to: 60, value: 70, fraction: 1},
            {tag: "empty range", from: 5, to: 5, value: 5, fraction: 0},
            {tag: "reversed range", from: 8, to: 1, value: 4, fraction: 0}
        ]
    }
    function test_slider_fraction(data) {
        const row = createTemporaryObject(sliderComponent, testCase, {from: data.from, to: data.to,
                                                                      value: data.value})
        compare(row.fraction, data.fraction)
        compare(findChild(row, "thumb").x, row.track.width * data.fraction - 3)
    }

    function test_slider_press_requests_a_value_data() {
        return [
            {tag: "left end", from: 2, to: 60, step: 1, x: 0, value: 2},
            {tag: "right end", from: 2, to: 60, step: 1, x: 99, value: 60},
            {tag: "middle rounded", from: 2, to: 60, step: 1, x: 50, value: 31},
            {tag: "no step", from: 0, to: 1, step: 0, x: 49.5, value: 0.5},
            {tag: "step from zero", from: 0.25, to: 1, step: 0.5, x: 0, value: 0.5},
            {tag: "equal ends", from: 3, to: 3, step: 0, x: 70, value: 3}
        ]
    }
    function test_slider_press_requests_a_value(data) {
        const row = createTemporaryObject(sliderComponent, testCase, {from: data.from, to: data.to,
                                                                       stepSize: data.step})
        const moved = spy(row, "moved")
        row.set(data.x)
        compare(moved.count, 1)
        fuzzyCompare(moved.signalArguments[0][0], data.value, 1e-9)
        compare(row.value, 0, "the row never writes its own value")
    }

    function test_slider_drag_keeps_reporting_past_the_ends() {
        const row = createTemporaryObject(sliderComponent, testCase, {from: 2, to: 60, stepSize: 1})
        const moved = spy(row, "moved")
        mousePress(row.trackArea, 10, 8)
        mouseMove(row.trackArea, 500, 8)
        mouseMove(row.trackArea, 501, 8)
        mouseRelease(row.trackArea, 501, 8)
        verify(moved.count >= 3)
        compare(moved.signalArguments[moved.count - 1][0], 60)
        compare(moved.signalArguments[moved.count - 2][0], 60, "the same value is reported again")
        const count = moved.count
        mouseMove(row.trackArea, 20, 8)
        compare(moved.count, count, "hovering reports nothing")
    }

    // A row too narrow for a track (its column not laid out yet) must not ask for NaN.
    function test_slider_without_a_track_width_requests_nothing() {
        const row = createTemporaryObject(sliderComponent, testCase, {width: 0, from: 0, to: 10})
        verify(!(row.track.width > 0), "the track has no width at a row width of 0")
        const moved = spy(row, "moved")
        row.set(0)
        row.set(5)
        compare(moved.count, 0)
    }

    function test_slider_step_tenths_show_one_decimal() {
        const row = createTemporaryObject(sliderComponent, testCase, {from: 0, to: 2, stepSize: 0.1})
        const moved = spy(row, "moved")
        row.set(row.track.width * 0.15)
        compare(moved.signalArguments[0][0], 3 * 0.1)
        row.value = moved.signalArguments[0][0]
        compare(row.valueText, "0.3")
    }

    function test_flag_row_states_data() {
        return [{tag: "off", checked: false, fill: "bgInput", border: "textDisabled", caption: "disabled"},
                {tag: "on", checked: true, fill: "accent", border: "accent", caption: "enabled"}]
    }
    function test_flag_row_states(data) {
        const row = createTemporaryObject(flagComponent, testCase, {label: "LOD", checked: data.checked})
        compare(row.width, 400)
        compare(row.box.x, 104)
        compare(row.box.color, Theme[data.fill])
        compare(row.box.border.color, Theme[data.border])
        compare(row.box.children[0].visible, data.checked)
        compare(findChild(row, "caption").text, data.caption)
        compare(findChild(row, "caption").x, 121)
    }

    // In a narrow sidebar a caption is read whole: it wraps beside the box and the row grows.
    function test_flag_row_caption_wraps_in_a_narrow_row() {
        const row = createTemporaryObject(flagComponent, testCase,
                                          {label: "LOD", checked: true, caption: "on — screen-size detail"})
        row.width = 230
        const caption = findChild(row, "caption")
        verify(!caption.truncated)
        verify(caption.lineCount > 1, "the caption takes a second line")
        verify(row.height >= caption.y + caption.contentHeight, "the row holds its caption")
        row.width = 400
        compare(row.height, 24)
    }

    function test_flag_row_asks_for_the_opposite_anywhere_on_the_row() {
        const row = createTemporaryObject(flagComponent, testCase, {label: "EDL"})
        const toggled = spy(row, "toggled")
        mouseClick(row, 10, 12)
        mouseClick(row, 300, 12)
        compare(toggled.count, 2)
        compare([toggled.signalArguments[0][0], toggled.signalArguments[1][0]], [true, true])
        verify(!row.checked, "without the owner's write-back nothing changes")
        row.checked = true
        mouseClick(row.box)
        compare(toggled.signalArguments[2][0], false)
        row.editable = false
        compare(row.box.opacity, 0.5)
        mouseClick(row, 10, 12)
        compare(toggled.count, 3)
        row.caption = "on — eye-dome lighting"
        row.checked = false
        compare(findChild(row, "caption").text, "on — eye-dome lighting",
                "an owner's caption replaces the default")
    }
}
