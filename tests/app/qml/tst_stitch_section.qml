import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Screens.Editor
import Zavrin.Testing
import "../../../apps/zavrin-desktop/qml/screens/editor/EditorTexts.js" as EditorTexts

TestCase {
    id: testCase
    name: "StitchSection"
    width: 400
    height: 700
    when: windowShown
    visible: true

    // Every test starts from session bridges as fresh as at start-up.
    function init() {
        Fixture.renew()
    }

    Component { id: sectionComponent; StitchScansSection { width: 280 } }
    Component {
        id: windowComponent
        Window {
            id: window
            property alias section: panelSection
            visible: true
            color: Theme.bgApp
            Rectangle {
                anchors.right: parent.right
                width: 280
                height: parent.height
                color: Theme.bgPanel
                StitchScansSection { id: panelSection; width: 279; x: 1; staticCloud: Fixture.staticCloud }
            }
        }
    }

    readonly property var placed: ({path: "/data/site/east.laz", refined: true, ok: true, translationM: 0.72151,
                                    rotationDeg: 1.4962, residualM: 0.0084, correspondences: 4210,
                                    failureReason: ""})
    readonly property var unplaced: ({path: "C:\\survey\\north\\far.las", refined: true, ok: false,
                                      translationM: 0, rotationDeg: 0, residualM: 0, correspondences: 0,
                                      failureReason: "too little overlap with the reference"})

    function find(item, name) { return findChild(item, name) }
    function texts(item, out) {
        if (item.text !== undefined && item.visible && typeof item.text === "string")
            out.push(item.text)
        for (let i = 0; i < item.children.length; ++i)
            texts(item.children[i], out)
        return out
    }

    // The section with the screen's part: the refine choice is flipped where it is kept.
    function makeSection() {
        const section = createTemporaryObject(sectionComponent, testCase, {staticCloud: Fixture.staticCloud})
        section.refineToggled.connect(() => section.refine = !section.refine)
        return section
    }

    // Two copies of one real survey file in a folder of their own; the stitch writes beside the
    // first.
    function twinScans(folder) {
        const first = Fixture.copyTestData("las-laz/laspy/1_4_w_evlr.las", folder + "/first.las")
        const twin = Fixture.copyTestData("las-laz/laspy/1_4_w_evlr.laz", folder + "/b/twin.laz")
        verify(first.length > 0 && twin.length > 0)
        return [first, twin]
    }

    function stitch(section, paths) {
        const cloud = Fixture.staticCloud
        const button = find(section, "stitchButton")
        // What the screen's dialog does with the chosen files.
        cloud.stitchScans(paths, section.refine)
        verify(cloud.stitching)
        compare(section.stitching, true)
        verify(!button.enabled)
        // The job's progress moves on its own thread; the button shows what the last notice said.
        verify(/^Stitching \d+%$/.test(button.text), button.text)
        tryVerify(() => !cloud.stitching, 60000)
        compare(button.text, "Stitch scans…")
        verify(button.enabled)
    }

    function test_idle_button_asks_for_scans() {
        const section = makeSection()
        const button = find(section, "stitchButton")
        compare(button.text, "Stitch scans…")
        verify(button.enabled)
        let asked = 0
        section.chooseScans.connect(function() { ++asked })
        mouseClick(button)
        compare(asked, 1)
        verify(!find(section, "stitchStatus").visible)
        verify(!find(section, "stitchOffer").visible)
    }

    function test_chosen_files_stitch_with_the_refine_switch() {
        const cloud = Fixture.staticCloud
        const section = makeSection()
        const chip = find(section, "refineChip")
        verify(chip.selected)
        mouseClick(chip)
        verify(!section.refine)
        const paths = twinScans("plain")
        stitch(section, paths)
        const output = paths[0].replace("first.las", "first-stitched.laz")
        compare(cloud.stitchStatus, "Wrote 2000 points to " + output)
        verify(cloud.stitchSummary.length > 0)
        for (const row of cloud.stitchSummary)
            verify(!row.refined, "the switch was off")
        const shown = texts(section, [])
        verify(shown.indexOf(cloud.stitchStatus) >= 0, shown)
        // Scans that were not refined have nothing to report, so no line shows for them.
        for (const row of cloud.stitchSummary)
            compare(EditorTexts.stitchLine(row), "")
        verify(!shown.some(text => text.startsWith("✗")), shown)
        verify(!find(section, "stitchOffer").visible, "an unedited cloud is replaced, not offered")
        tryVerify(() => cloud.filePath === output, 30000)

        mouseClick(chip)
        verify(section.refine)
        stitch(section, twinScans("refined"))
        let refined = 0
        for (const row of cloud.stitchSummary)
            refined += row.refined ? 1 : 0
        verify(refined > 0, "the switch was on")
    }

    function test_one_line_per_scan_data() {
        return [
            {tag: "placed", row: placed, text: "✓ 0.722 m / 1.50° corrected, residual 0.008 m over 4210 pts"},
            // A failed scan names its file without the folder.
            {tag: "not placed", row: unplaced, text: "✗ far.las: too little overlap with the reference"}
        ]
    }
    function test_one_line_per_scan(data) {
        compare(EditorTexts.stitchLine(data.row), data.text)
    }

    function test_screenshots_at_the_minimum_and_a_large_size_data() {
        return [{tag: "minimum", size: [1200, 760]}, {tag: "large", size: [1920, 1080]}]
    }
    function test_screenshots_at_the_minimum_and_a_large_size(data) {
        const window = createTemporaryObject(windowComponent, testCase, {width: data.size[0], height: data.size[1]})
        stitch(window.section, twinScans("shot-" + data.tag))
        waitForRendering(window.contentItem)
        const image = grabImage(window.contentItem)
        compare(image.width, data.size[0])
        image.save(Fixture.screenshotFolder + "/zavrin-stitch-section-" + data.tag + ".png")
    }
}
