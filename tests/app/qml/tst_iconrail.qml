import QtQuick
import QtTest
import Zavrin
import Zavrin.Controls

TestCase {
    id: testCase
    name: "IconRail"
    width: 100
    height: 700
    when: windowShown
    // A test case is hidden unless told otherwise; the items made in it need a shown parent.
    visible: true

    ScreenTable { id: table }
    Component { id: railComponent; IconRail { height: 700; screens: table } }
    Component { id: spyComponent; SignalSpy {} }

    function entry(rail, key) {
        return findChild(rail, "rail_" + key)
    }

    function test_edition_shows_nine_entries_without_calibrate() {
        const rail = createTemporaryObject(railComponent, testCase, {buildCommit: "1a2b3c4+"})
        compare(rail.width, 66)
        verify(!entry(rail, "calib").visible)
        compare(entry(rail, "calib").height, 0)
        const last = entry(rail, "onboard")
        compare(last.mapToItem(rail, 0, last.height).y, 417)
        compare(entry(rail, "ai").mapToItem(rail, 0, 0).y, entry(rail, "replay").mapToItem(rail, 0, 46).y)
    }

    function test_footer_names_the_build() {
        const rail = createTemporaryObject(railComponent, testCase, {buildCommit: "1a2b3c4+"})
        const footer = findChild(rail, "footer")
        const lines = []
        for (let i = 0; i < footer.children.length; ++i) {
            if (footer.children[i].text !== undefined)
                lines.push(footer.children[i].text)
        }
        compare(lines, ["build", "0.2.2", "1a2b3c4+"])
    }

    function test_any_flag_shows_calibrate() {
        const rail = createTemporaryObject(railComponent, testCase, {buildHasSequoia: true})
        verify(entry(rail, "calib").visible)
        const last = entry(rail, "onboard")
        compare(last.mapToItem(rail, 0, last.height).y, 463)
    }

    function test_click_reports_the_key_and_marks_nothing_itself() {
        const rail = createTemporaryObject(railComponent, testCase, {currentScreen: "capture"})
        const selected = createTemporaryObject(spyComponent, testCase, {target: rail,
                                                                        signalName: "screenSelected"})
        mouseClick(entry(rail, "diag"))
        mouseClick(entry(rail, "capture"))
        compare(selected.count, 2)
        compare(selected.signalArguments[0][0], "diag")
        compare(selected.signalArguments[1][0], "capture")
        verify(entry(rail, "capture").active)
        verify(!entry(rail, "diag").active)
    }

    function test_unknown_or_hidden_key_marks_no_entry_data() {
        return [{tag: "misspelt", key: "Readiness"}, {tag: "hidden calib", key: "calib"}]
    }
    function test_unknown_or_hidden_key_marks_no_entry(data) {
        const rail = createTemporaryObject(railComponent, testCase, {currentScreen: data.key})
        for (const key of ["home", "readiness", "capture", "replay", "ai", "editor", "diag", "settings",
                           "onboard"])
            verify(!entry(rail, key).active, key)
    }

    function test_hover_fills_the_entry() {
        const rail = createTemporaryObject(railComponent, testCase)
        const home = entry(rail, "home")
        compare(home.color, Qt.color("transparent"))
        mouseMove(home, 10, 10)
        tryCompare(home, "color", Theme.bgHover)
        mouseMove(rail, 30, 690)
        tryCompare(home, "color", Qt.color("transparent"))
    }
}
