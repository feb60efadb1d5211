import QtQuick
import QtTest
import Zavrin.Controls

TestCase {
    id: testCase
    name: "SelectBox"
    width: 800
    height: 600
    when: windowShown
    visible: true

    Component { id: boxComponent; SelectBox { x: 20; y: 20; width: 120 } }
    Component { id: rowComponent; SelectRow {} }
    Component { id: spyComponent; SignalSpy {} }

    readonly property var modes: ["0|Non-repetitive|Fills the field of view over time.",
                                  "1|Repetitive|", "bare", "|Automatic|Find the receiver on any port"]

    function makeBox(properties) {
        return createTemporaryObject(boxComponent, testCase, Object.assign({options: modes,
                                                                            display: "Repetitive"},
                                                                           properties || {}))
    }

    function openList(box) {
        mouseClick(box)
        tryVerify(() => box.list.opened)
    }

    // The option rows in list order (the column also holds their repeater).
    function rowAt(box, i) {
        const rows = []
        for (let c = 0; c < box.optionColumn.children.length; ++c) {
            const child = box.optionColumn.children[c]
            if (child.key !== undefined)
                rows.push(child)
        }
        return rows[i]
    }

    function test_option_entries_read_as_key_label_detail() {
        const box = makeBox()
        openList(box)
        const expected = [["0", "Non-repetitive", "Fills the field of view over time.", false],
                          ["1", "Repetitive", "", true], ["bare", "bare", "", false],
                          ["", "Automatic", "Find the receiver on any port", false]]
        for (let i = 0; i < expected.length; ++i) {
            const row = rowAt(box, i)
            compare([row.key, row.label, row.detail, row.current], expected[i], "entry " + i)
        }
        const plain = rowAt(box, 1)
        compare(plain.height, plain.children[1].children[0].implicitHeight + 10)
        box.list.close()
    }

    function test_click_on_an_option_closes_and_reports_its_key_data() {
        return [{tag: "key", index: 0, key: "0"}, {tag: "bare entry", index: 2, key: "bare"},
                {tag: "empty key", index: 3, key: ""}, {tag: "current again", index: 1, key: "1"}]
    }
    function test_click_on_an_option_closes_and_reports_its_key(data) {
        const box = makeBox()
        const picked = createTemporaryObject(spyComponent, testCase, {target: box, signalName: "picked"})
        openList(box)
        mouseClick(rowAt(box, data.index))
        tryVerify(() => !box.list.visible)
        compare(picked.count, 1)
        compare(picked.signalArguments[0][0], data.key)
        compare(box.display, "Repetitive", "the box does not change what it shows")
    }

    function test_open_look_and_toggle_by_the_box() {
        const box = makeBox()
        compare(box.border.color, Theme.borderLight)
        openList(box)
        compare(box.border.color, Theme.accent)
        compare(box.list.width, 300)
        compare(box.list.y, box.height)
        mouseClick(box)
        tryVerify(() => !box.list.visible, 1000, "a click on the box closes its open list")
        compare(box.border.color, Theme.borderLight)
        openList(box)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !box.list.visible)
        openList(box)
        mouseClick(testCase, 700, 500)
        tryVerify(() => !box.list.visible, 1000, "a press outside closes the list")
    }

    function test_wide_box_and_empty_list() {
        const wide = makeBox({width: 400})
        openList(wide)
        compare(wide.list.width, 400)
        wide.list.close()
        const empty = makeBox({options: []})
        openList(empty)
        compare(empty.list.height, 2)
        compare(empty.list.y, empty.height)
        empty.list.close()
    }

    function test_tall_list_scrolls_within_360() {
        const many = []
        for (let i = 0; i < 40; ++i)
            many.push(i + "|Option " + i)
        const box = makeBox({options: many})
        openList(box)
        verify(box.list.wanted > 360)
        compare(box.list.height, 360)
        box.list.close()
    }

    function test_list_opens_above_without_room_below() {
        const box = makeBox({y: 560})
        openList(box)
        verify(box.list.roomBelow < Math.min(box.list.wanted, 360))
        compare(box.list.y, -box.list.height)
        box.list.close()
    }

    function test_display_marks_every_equal_label_and_prompt_marks_none() {
        const box = makeBox({options: ["a|Same", "b|Same", "c|Other"], display: "Same"})
        openList(box)
        compare([rowAt(box, 0).current, rowAt(box, 1).current, rowAt(box, 2).current], [true, true, false])
        box.display = "choose a class…"
        compare([rowAt(box, 0).current, rowAt(box, 1).current], [false, false])
        box.list.close()
    }

    function test_not_editable_ignores_clicks() {
        const box = makeBox({editable: false})
        compare(box.color, Theme.bgPanel)
        compare(box.children[0].color, Theme.textDim)
        mouseClick(box)
        wait(50)
        verify(!box.list.visible)
    }

    function test_select_row_passes_through_and_re_emits() {
        const row = createTemporaryObject(rowComponent, testCase, {label: "Size mode", options: ["1|fixed px",
                                                                   "0|perspective"], display: "perspective"})
        compare(row.width, 800)
        compare(row.height, 24)
        compare(row.box.x, 104)
        compare(row.box.width, 800 - 104)
        const picked = createTemporaryObject(spyComponent, testCase, {target: row, signalName: "picked"})
        mouseClick(row.box)
        tryVerify(() => row.box.list.opened)
        mouseClick(rowAt(row.box, 1))
        compare(picked.signalArguments[0][0], "0")
        row.editable = false
        mouseClick(row.box)
        wait(50)
        verify(!row.box.list.visible)
    }
}
