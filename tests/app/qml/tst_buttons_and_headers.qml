import QtQuick
import QtTest
import Zavrin.Controls

TestCase {
    id: testCase
    name: "ButtonsAndHeaders"
    width: 400
    height: 300
    when: windowShown
    // A test case is hidden unless told otherwise; the items made in it need a shown parent.
    visible: true

    Component { id: buttonComponent; ActionButton {} }
    Component { id: headerComponent; PanelHeader { width: 300 } }
    Component { id: spyComponent; SignalSpy {} }
    Component { id: probeComponent; Text { font.family: Theme.sansFont; font.pixelSize: 12 } }

    function test_theme_fonts_are_the_embedded_plex_faces() {
        const families = Qt.fontFamilies()
        verify(families.indexOf("IBM Plex Sans") >= 0)
        verify(families.indexOf("IBM Plex Mono") >= 0)
        const sans = createTemporaryObject(probeComponent, testCase, {text: "Capture"})
        compare(sans.fontInfo.family, "IBM Plex Sans")
        const mono = createTemporaryObject(probeComponent, testCase, {
            text: "0.2.2", "font.family": Theme.monoFont, "font.weight": Font.DemiBold})
        compare(mono.fontInfo.family, "IBM Plex Mono")
        compare(mono.fontInfo.weight, Font.DemiBold)
    }

    function test_button_width_follows_its_label_data() {
        return [{tag: "empty", text: ""}, {tag: "short", text: "Cancel"}, {tag: "long",
                                                                           text: "Process → deliverables"}]
    }
    function test_button_width_follows_its_label(data) {
        const probe = createTemporaryObject(probeComponent, testCase, {text: data.text})
        const button = createTemporaryObject(buttonComponent, testCase, {text: data.text})
        compare(button.width, Math.max(72, probe.implicitWidth + 24))
        compare(button.height, 26)
    }

    function test_button_looks_data() {
        return [
            {tag: "plain", accent: false, danger: false, fill: "bgInput", border: "border",
             hoverBorder: "borderLight",
             label: "textPrimary"},
            {tag: "danger", accent: false, danger: true, fill: "bgInput", border: "border",
             hoverBorder: "borderLight",
             label: "error"},
            {tag: "accent", accent: true, danger: false, fill: "accentBtnBg", border: "accentBtnBg",
             hoverBorder: "accentBtnBg", label: "accentBtnFg"},
            {tag: "accent wins over danger", accent: true, danger: true, fill: "accentBtnBg",
             border: "accentBtnBg",
             hoverBorder: "accentBtnBg", label: "accentBtnFg"}
        ]
    }
    function test_button_looks(data) {
        const button = createTemporaryObject(buttonComponent, testCase, {text: "Go", accent: data.accent,
                                                                          danger: data.danger})
        compare(button.color, Theme[data.fill])
        compare(button.border.color, Theme[data.border])
        compare(button.children[0].color, Theme[data.label])
        mouseMove(button, 10, 10)
        tryCompare(button.border, "color", Theme[data.hoverBorder])
        mouseMove(testCase, 390, 290)
        tryCompare(button.border, "color", Theme[data.border])
    }

    function test_button_clicks_only_while_enabled() {
        const button = createTemporaryObject(buttonComponent, testCase, {text: "Delete"})
        const clicked = createTemporaryObject(spyComponent, testCase, {target: button, signalName: "clicked"})
        mouseClick(button)
        compare(clicked.count, 1)
        button.enabled = false
        compare(button.opacity, 0.45)
        mouseMove(button, 5, 5)
        compare(button.border.color, Theme.border)
        mouseClick(button)
        compare(clicked.count, 1)
        mouseClick(button, 5, 5, Qt.RightButton)
        button.enabled = true
        mouseClick(button, 5, 5, Qt.RightButton)
        compare(clicked.count, 1, "only the left button clicks")
    }

    function test_panel_header_read_out_shows_only_with_text() {
        const header = createTemporaryObject(headerComponent, testCase, {text: "SOURCES & LAYERS"})
        compare(header.height, 26)
        compare(header.color, Theme.bgPanelHeader)
        const trailing = findChild(header, "trailing")
        verify(!trailing.visible)
        verify(!findChild(header, "topLine").visible)
        header.trailingText = " "
        verify(trailing.visible)
        compare(trailing.color, Theme.textMuted)
        compare(trailing.x + trailing.width, 300 - 8)
        header.trailingColor = Theme.ok
        compare(trailing.color, Theme.ok)
        header.trailingText = ""
        verify(!trailing.visible)
    }
}
