import QtQuick
import QtTest
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls
import Zavrin.Testing

TestCase {
    id: testCase
    name: "TabsAndDisplay"
    width: 600
    height: 400
    when: windowShown
    visible: true

    Component { id: stripComponent; TabStrip { width: 600 } }
    Component { id: spyComponent; SignalSpy {} }
    Component { id: labelProbe; Text { font.family: Theme.sansFont; font.pixelSize: 12 } }
    Component { id: viewComponent; PointCloudView { width: 1; height: 1 } }
    Component { id: displayComponent; DisplaySection {} }

    // A real view with known display settings (a fresh one reads them from the settings store).
    function makeView(settings) {
        return createTemporaryObject(viewComponent, testCase, Object.assign({
            lodEnabled: true, pointBudget: 8000000, fixedPixelMode: false, pointSizePx: 3,
            edlEnabled: false, edlStrength: 1.0}, settings || {}))
    }

    function tab(strip, key) {
        return findChild(strip, "tab_" + key)
    }

    function test_tabs_badges_and_widths() {
        const strip = createTemporaryObject(stripComponent, testCase, {current: "console",
                                                                       rightText: "12 lines", tabs: [
            {key: "timeline", label: "Timeline"},
            {key: "jobs", label: "Jobs", badge: 0},
            {key: "diag", label: "Diagnostics", badge: "0"},
            {key: "events", label: "Events", badge: ""},
            {key: "console", label: "Console", badge: 10, badgeColor: "#ef5f5f"},
            {key: "warn", label: "Warnings", badge: "3"}]})
        compare(strip.height, 27)
        for (const key of ["timeline", "jobs", "diag", "events"]) {
            const probe = createTemporaryObject(labelProbe, testCase, {text: tab(strip, key).modelData.label})
            verify(!findChild(tab(strip, key), "badge").visible, key)
            compare(tab(strip, key).width, probe.implicitWidth + 24, key)
        }
        const console = tab(strip, "console")
        verify(findChild(console, "badge").visible)
        compare(findChild(console, "badge").color, Qt.color("#ef5f5f"))
        compare(findChild(tab(strip, "warn"), "badge").color, Theme.accent)
        verify(console.active)
        compare(console.color, Theme.bgPanel)
        compare(findChild(console, "underline").color, Theme.accent)
        compare(console.labelColor, Theme.accentBtnFg)
        compare(tab(strip, "jobs").labelColor, Theme.textSecondary)
    }

    function test_tab_clicks_report_keys_and_hover_changes_only_the_label() {
        const strip = createTemporaryObject(stripComponent, testCase, {current: "a",
                                            tabs: [{key: "a", label: "Alpha"}, {key: "b", label: "Beta"}]})
        const selected = createTemporaryObject(spyComponent, testCase, {target: strip,
                                                                        signalName: "selected"})
        mouseClick(tab(strip, "b"))
        mouseClick(tab(strip, "a"))
        compare(selected.count, 2)
        compare([selected.signalArguments[0][0], selected.signalArguments[1][0]], ["b", "a"])
        verify(tab(strip, "a").active, "the strip changes nothing itself")
        mouseMove(tab(strip, "b"), 5, 5)
        tryCompare(tab(strip, "b"), "labelColor", Theme.textPrimary)
        compare(tab(strip, "b").color, Qt.color("transparent"))
        mouseMove(tab(strip, "a"), 5, 5)
        tryCompare(tab(strip, "a"), "labelColor", Theme.accentBtnFg)
        mouseClick(strip, 590, 10)
        compare(selected.count, 2, "the empty strip does not react")
        strip.current = "nothing"
        verify(!tab(strip, "a").active && !tab(strip, "b").active)
    }

    function test_display_rows_show_the_view() {
        const view = makeView({pointBudget: 2500000})
        const section = createTemporaryObject(displayComponent, testCase, {view: view})
        compare(section.height, 120)
        compare(section.budgetRow.value, 2.5)
        compare(section.budgetRow.valueText, "3 M")
        compare(section.lodRow.caption, "on — screen-size detail")
        compare(section.sizeModeRow.display, "perspective")
        compare(section.pointSizeRow.valueText, "3 px max")
        compare(section.edlRow.caption, "off")
        view.edlEnabled = true
        tryCompare(section, "height", 144)
        compare(section.edlStrengthRow.valueText, "1.0")
        view.pointBudget = 8000000
        fuzzyCompare(section.budgetRow.fraction, 6 / 58, 1e-9)
        compare(section.budgetRow.valueText, "8 M")
    }

    function test_display_rows_write_the_view() {
        const view = makeView({edlEnabled: true})
        const section = createTemporaryObject(displayComponent, testCase, {view: view})
        section.budgetRow.set(section.budgetRow.track.width)
        compare(view.pointBudget, 60000000)
        section.budgetRow.set(0)
        compare(view.pointBudget, 2000000)
        section.sizeModeRow.picked("1")
        verify(view.fixedPixelMode)
        section.sizeModeRow.picked("0")
        verify(!view.fixedPixelMode)
        section.pointSizeRow.set(section.pointSizeRow.track.width)
        compare(view.pointSizePx, 8)
        compare(section.pointSizeRow.valueText, "8 px max")
        section.edlStrengthRow.set(section.edlStrengthRow.track.width * 0.15)
        compare(view.edlStrength, 3 * 0.1)
        compare(section.edlStrengthRow.valueText, "0.3")
        section.lodRow.toggled(false)
        verify(!view.lodEnabled)
        section.edlRow.toggled(false)
        verify(!view.edlEnabled)
    }

    // The editor's cloud hears of a change only when the values it holds differ, so a second
    // update that changes nothing proves that it already holds the view's values.
    function test_display_section_keeps_the_provider_in_step() {
        const cloud = Fixture.staticCloud
        const changes = createTemporaryObject(spyComponent, testCase, {target: cloud, signalName: "changed"})
        const view = makeView()
        const section = createTemporaryObject(displayComponent, testCase, {view: view, cloudProvider: cloud})
        compare(changes.count, 1, "the provider takes the view's values at completion")
        section.updateProvider()
        compare(changes.count, 1)
        section.lodRow.toggled(false)
        compare(changes.count, 2)
        section.updateProvider()
        compare(changes.count, 2, "the provider holds the switch as the view does")
        section.budgetRow.set(section.budgetRow.track.width)
        compare(view.pointBudget, 60000000)
        compare(changes.count, 3)
        section.updateProvider()
        compare(changes.count, 3, "the provider holds the budget as the view does")
        view.pointSizePx = 5
        compare(changes.count, 3, "other display settings leave the provider alone")
    }

    function test_display_section_without_a_provider() {
        const view = makeView()
        const section = createTemporaryObject(displayComponent, testCase, {view: view})
        section.lodRow.toggled(false)
        verify(!view.lodEnabled)
    }
}
