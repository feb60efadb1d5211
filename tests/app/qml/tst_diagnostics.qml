import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Screens.Diagnostics
import Zavrin.Testing

TestCase {
    id: testCase
    name: "DiagnosticsScreen"
    when: windowShown
    visible: true
    width: 1134
    height: 666

    // Qt's message types, as the log takes them.
    readonly property int debugMessage: 0
    readonly property int warningMessage: 1
    readonly property int criticalMessage: 2
    readonly property int fatalMessage: 3
    readonly property int infoMessage: 4

    Component {
        id: screenComponent
        DiagnosticsScreen {}
    }

    function init() {
        Fixture.renew()
    }

    // The screen over the fresh capture bridge and the project; with `withLog` false it shows no
    // log lines, so that what it lists is only what the test notes.
    function makeScreen(withLog) {
        return createTemporaryObject(screenComponent, testCase, {
            captureSession: Fixture.captureSession,
            appLog: withLog ? Fixture.log : null,
            project: Fixture.siteProject,
            width: testCase.width,
            height: testCase.height
        })
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    // The list's delegate of the row, once the list has laid out the rows just added.
    function rowItem(screen, index) {
        tryVerify(() => {
            const item = screen.list.itemAtIndex(index)
            return item !== null && item.text === screen.table.rowAt(index).text
        }, 5000)
        return screen.list.itemAtIndex(index)
    }

    function shownTexts(screen) {
        const texts = []
        for (let i = 0; i < screen.table.count; ++i)
            texts.push(screen.table.rowAt(i).text)
        return texts
    }

    function test_layout_data() {
        return [
            {tag: "strip", name: "severityStrip", x: 0, y: 0, w: 1134, h: 33},
            {tag: "chips", name: "chips", x: 12, y: -1, w: -1, h: -1},
            {tag: "counter band", name: "counterBand", x: 0, y: 33, w: 1134, h: 64},
            {tag: "first card", name: "card0", x: 0, y: 0, w: (1134 - 5) / 6, h: 64},
            {tag: "second card", name: "card1", x: (1134 - 5) / 6 + 1, y: 0, w: (1134 - 5) / 6, h: 64},
            {tag: "table header", name: "tableHeader", x: 0, y: 97, w: 1134, h: 24},
            {tag: "host time", name: "header_HOST TIME", x: 0, y: -1, w: 92, h: -1},
            {tag: "level", name: "header_LEVEL", x: 102, y: -1, w: 62, h: -1},
            {tag: "module", name: "header_MODULE", x: 174, y: -1, w: 104, h: -1},
            {tag: "event", name: "header_EVENT", x: 288, y: -1, w: -1, h: -1},
            {tag: "list", name: "logList", x: 0, y: 121, w: 1134, h: 666 - 121}
        ]
    }

    function test_layout(data) {
        const screen = makeScreen(false)
        const item = child(screen, data.name)
        if (data.x >= 0) fuzzyCompare(item.x, data.x, 0.01)
        if (data.y >= 0) fuzzyCompare(item.y, data.y, 0.01)
        if (data.w >= 0) fuzzyCompare(item.width, data.w, 0.01)
        if (data.h >= 0) fuzzyCompare(item.height, data.h, 0.01)
    }

    function test_chip_look() {
        const screen = makeScreen(false)
        const all = child(screen, "chip_ALL")
        const warn = child(screen, "chip_WARN")
        compare(all.height, 20)
        compare(all.color, Theme.bgSelected)
        compare(all.border.color, Theme.accent)
        compare(warn.color, Theme.bgInput)
        compare(warn.border.color, Theme.borderLight)
        compare(child(all, "chipLabel").color, Theme.accentBtnFg)
        compare(child(warn, "chipLabel").color, Theme.textSecondary)
        compare(child(warn, "chipLabel").font.pixelSize, 10)
        compare(child(warn, "chipLabel").font.family, Theme.monoFont)
        mouseClick(warn)
        compare(screen.severity, "WARN")
        compare(warn.color, Theme.bgSelected)
        compare(all.color, Theme.bgInput)
        const link = child(screen, "logLink")
        compare(link.font.pixelSize, 10)
        compare(link.text, "open log folder")
        fuzzyCompare(link.x + link.width, 1134 - 12, 0.5)
        const caption = child(screen, "caption")
        fuzzyCompare(caption.x + caption.width, link.x - 12, 0.5)
        compare(caption.text, "session events + application log \u00b7 last 200 / 1000")
    }

    function test_empty_table_says_so() {
        const screen = makeScreen(false)
        mouseClick(child(screen, "chip_DEBUG"))
        compare(screen.table.count, 0)
        compare(child(child(screen, "chip_DEBUG"), "chipCount").text, "0")
        const empty = child(screen, "emptyText")
        verify(empty.visible)
        compare(empty.text, "No DEBUG events.")
        compare(empty.x, 12)
        compare(empty.y, 10)
        screen.severity = "ALL"
        if (screen.table.count === 0)
            compare(empty.text, "No events yet.")
    }

    function test_counter_cards() {
        const screen = makeScreen(false)
        const titles = ["PACKETS (PREVIEW)", "PACKETS DROPPED", "LIVE QUEUE DROPPED", "PREVIEW DROPPED",
                        "SCANS REJECTED", "LOOPS CLOSED"]
        const subs = ["00:00:00", "loss 0.000%", "before the recorder", "viewport only \u2014 recording unaffected",
                      "0 accepted", "0 keyframes"]
        const colours = [Theme.textPrimary, Theme.ok, Theme.ok, Theme.ok, Theme.ok, Theme.accent]
        for (let i = 0; i < 6; ++i) {
            const card = child(screen, "card" + i)
            compare(child(card, "cardTitle").text, titles[i])
            compare(child(card, "cardTitle").font.pixelSize, 10)
            compare(child(card, "cardValue").text, "0")
            compare(child(card, "cardValue").font.pixelSize, 17)
            compare(child(card, "cardValue").font.weight, Font.Medium)
            compare(child(card, "cardValue").color, colours[i])
            compare(child(card, "cardSub").text, subs[i])
            compare(child(card, "cardSub").color, Theme.textOff)
        }
    }

    // In the run whose clock starts shortly before midnight, waits until the date has turned:
    // what was noted before then is of the old day, what follows of the new one.
    function passMidnightWhenAsked() {
        if (!Fixture.acrossMidnightRun())
            return
        const day = new Date().getDate()
        verify(new Date().getHours() === 23, "the case began before midnight")
        tryVerify(() => new Date().getDate() !== day, 60000)
    }

    function test_events_and_log_lines_interleave_newest_first() {
        const screen = makeScreen(true)
        Fixture.writeLog(warningMessage, "older line")
        wait(5)
        Fixture.noteEvent("Capture started")
        wait(5)
        passMidnightWhenAsked()
        Fixture.writeLog(fatalMessage, "newest line")
        const top = [screen.table.rowAt(0), screen.table.rowAt(1), screen.table.rowAt(2)]
        compare(top.map(r => r.text), ["newest line", "Capture started", "older line"])
        compare(top[0].level, "ERROR")
        compare(top[0].module, "app")
        compare(top[2].level, "WARN")
        const row = rowItem(screen, 0)
        compare(child(row, "levelText").color, Theme.error)
        compare(child(row, "levelText").font.weight, Font.DemiBold)
        compare(child(row, "timeText").text, top[0].t)
        compare(child(row, "moduleText").text, "app")
        compare(child(row, "eventText").x, 288)
        compare(child(row, "eventText").width, 1134 - 310)
        compare(row.height, 21)
        // Under ERROR the FATAL line stands alone among this test's rows; ALL still counts all.
        mouseClick(child(screen, "chip_ERROR"))
        verify(shownTexts(screen).indexOf("newest line") >= 0)
        verify(shownTexts(screen).indexOf("older line") < 0)
        for (let i = 0; i < screen.table.count; ++i)
            compare(screen.table.rowAt(i).level, "ERROR")
        compare(child(child(screen, "chip_ERROR"), "chipCount").text, String(screen.table.count))
        verify(screen.counts.ALL >= 3)
        compare(child(child(screen, "chip_ALL"), "chipCount").text, String(screen.counts.ALL))
    }

    function test_long_message_wraps_and_row_grows() {
        const screen = makeScreen(false)
        Fixture.noteEvent("word ".repeat(400))
        const row = rowItem(screen, 0)
        const text = child(row, "eventText")
        verify(text.lineCount > 1)
        compare(row.height, text.implicitHeight + 6)
    }

    function test_hover_tints_the_row_and_the_link() {
        const screen = makeScreen(false)
        Fixture.noteEvent("hover me")
        const row = rowItem(screen, 0)
        mouseMove(row, 400, 10)
        tryCompare(row, "color", Theme.bgInput)
        const link = child(screen, "logLink")
        mouseMove(link, 5, 5)
        tryCompare(link, "color", Theme.accent)
        verify(link.font.underline)
        compare(row.color, Qt.rgba(0, 0, 0, 0))
        mouseMove(screen, 600, 60)
        tryCompare(link, "color", Theme.textMuted)
        verify(!link.font.underline)
    }

    // The fault this guards: a table handed a new array at every change notice jumps back to the
    // top many times a second during a capture, so nobody can read an older row.
    function test_scroll_position_survives_new_rows() {
        const screen = makeScreen(false)
        for (let i = 0; i < 120; ++i)
            Fixture.noteEvent("event " + i)
        const list = screen.list
        list.contentY = list.originY + 600
        // The row at the top of the view, once the list has laid itself out there.
        const topRow = () => {
            const index = list.indexAt(10, list.contentY + 1)
            const item = list.itemAtIndex(index)
            return {index: index, text: screen.table.rowAt(index).text, y: item ? item.y - list.contentY : NaN}
        }
        tryVerify(() => topRow().index > 0 && topRow().y === topRow().y, 5000)
        wait(50)
        const before = topRow()
        for (let i = 0; i < 10; ++i) {
            wait(2)
            Fixture.noteEvent("later " + i)
        }
        wait(50)
        compare(screen.table.rowAt(0).text, "later 9")
        compare(topRow().text, before.text)
        compare(topRow().y, before.y)
    }

    function test_severity_survives_hiding() {
        const screen = makeScreen(false)
        mouseClick(child(screen, "chip_INFO"))
        screen.visible = false
        screen.visible = true
        compare(screen.severity, "INFO")
    }
}
