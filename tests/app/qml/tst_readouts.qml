import QtQuick
import QtTest
import Zavrin.Controls

TestCase {
    id: testCase
    name: "ReadOuts"
    width: 400
    height: 600
    when: windowShown
    visible: true

    Component { id: sparkComponent; Sparkline {} }
    Component { id: rowComponent; KeyValueRow { width: 300 } }
    Component { id: looseRow; KeyValueRow {} }
    Component {
        id: sectionComponent
        HealthSection {
            title: "RECORDER"
            KeyValueRow { label: "Packets"; value: "12" }
            KeyValueRow { objectName: "hiddenRow"; label: "Lag"; value: "1.0 s"; visible: false }
            KeyValueRow { label: "Dropped"; value: "0" }
        }
    }
    Component { id: emptySection; HealthSection {} }
    Component { id: columnComponent; Column { width: 250 } }

    function bars(spark) {
        const result = []
        for (let i = 0; i < spark.children.length; ++i) {
            const child = spark.children[i]
            if (child.v !== undefined)
                result.push(child)
        }
        return result
    }

    function test_sparkline_bars_data() {
        return [
            {tag: "empty", values: [], peak: 0, heights: []},
            {tag: "zeros", values: [0, 0], peak: 0, heights: [1, 1]},
            {tag: "negatives", values: [-3, 0, -1], peak: 0, heights: [1, 1, 1]},
            {tag: "one positive", values: [0, 4, 0], peak: 4, heights: [1, 12, 1]},
            {tag: "scaled", values: [2, 8, -1], peak: 8, heights: [3, 12, 1]},
            {tag: "not a number", values: [1, NaN, 2], peak: NaN, heights: [1, 1, 1]}
        ]
    }
    function test_sparkline_bars(data) {
        const spark = createTemporaryObject(sparkComponent, testCase, {values: data.values})
        compare(spark.width, 54)
        compare(spark.height, 12)
        if (isNaN(data.peak))
            verify(isNaN(spark.peak))
        else
            compare(spark.peak, data.peak)
        const drawn = bars(spark)
        compare(drawn.length, data.values.length)
        for (const bar of drawn) {
            const element = drawn.length - 1 - bar.index
            fuzzyCompare(bar.height, data.heights[element], 1e-9)
            fuzzyCompare(bar.width, 41 / 14, 1e-9)
        }
    }

    function test_sparkline_newest_at_the_right_edge() {
        const spark = createTemporaryObject(sparkComponent, testCase, {values: [1, 2, 3]})
        const drawn = bars(spark)
        const newest = drawn.find(b => b.index === 0)
        fuzzyCompare(newest.x + newest.width, 54, 1e-6)
        compare(newest.v, 3)
        const full = createTemporaryObject(sparkComponent, testCase, {values: [1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                                               10, 11, 12, 13, 14]})
        const oldest = bars(full).find(b => b.index === 13)
        fuzzyCompare(oldest.x, 0, 1e-6)
    }

    function test_key_value_row_spark_and_caps_data() {
        return [
            {tag: "no series", spark: undefined, shown: false, cap: 186},
            {tag: "null", spark: null, shown: false, cap: 186},
            {tag: "empty", spark: [], shown: false, cap: 186},
            {tag: "zeros", spark: [0, 0, 0], shown: false, cap: 186},
            {tag: "negatives", spark: [-1, -2], shown: false, cap: 186},
            {tag: "one positive", spark: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5], shown: true, cap: 120}
        ]
    }
    function test_key_value_row_spark_and_caps(data) {
        const row = createTemporaryObject(rowComponent, testCase, {label: "Point rate", spark: data.spark,
                                                                    value: "x".repeat(200)})
        compare(row.hasSpark, data.shown)
        compare(row.sparkline.visible, data.shown)
        compare(row.valueItem.width, data.cap)
        compare(row.valueItem.elide, Text.ElideRight)
        const gap = data.shown ? 68 : 7
        fuzzyCompare(row.labelItem.x + row.labelItem.width, row.valueItem.x - gap, 1e-6)
        row.value = "7"
        compare(row.valueItem.width, row.valueItem.implicitWidth)
        compare(row.valueItem.x + row.valueItem.width, 300)
    }

    function test_key_value_row_size() {
        const loose = createTemporaryObject(looseRow, null)
        compare(loose.width, 280)
        compare(loose.height, 21)
        const column = createTemporaryObject(columnComponent, testCase)
        loose.parent = column
        compare(loose.width, 250)
        loose.visible = false
        compare(loose.height, 0)
    }

    function test_health_section_layout() {
        const bare = createTemporaryObject(emptySection, null)
        compare(bare.width, 306)
        compare(bare.height, 39)
        const section = createTemporaryObject(sectionComponent, testCase)
        compare(section.width, 400)
        compare(section.body.x, 8)
        compare(section.body.width, 384)
        compare(section.height, 26 + 5 + 21 + 21 + 8, "a hidden row leaves no gap")
        compare(findChild(section, "stateText").color, Theme.textMuted)
    }

    function test_health_section_note() {
        const section = createTemporaryObject(sectionComponent, testCase, {note: " "})
        const withoutNote = 26 + 5 + 42 + 8
        verify(section.noteBlock.visible)
        const lineHeight = section.noteBlock.height - 24
        compare(section.height, 26 + 5 + 42 + lineHeight + 24)
        compare(section.noteBlock.children[0].children[0].color, Theme.warn)
        // The column lays its children out again before the next frame.
        section.note = "word ".repeat(200)
        verify(section.noteBlock.height - 24 > 2 * lineHeight, "a long note wraps")
        tryCompare(section, "height", withoutNote + section.noteBlock.height - 24 + 16)
        section.note = ""
        tryCompare(section, "height", withoutNote)
    }
}
