import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Screens.Editor

TestCase {
    id: testCase
    name: "StitchSection"
    width: 400
    height: 700
    when: windowShown
    visible: true

    Component { id: cloudDouble; StaticCloudDouble {} }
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
                StitchScansSection { id: panelSection; width: 279; x: 1 }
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

    function test_button_follows_the_job_data() {
        return [
            {tag: "idle", stitching: false, progress: 0, text: "Stitch scans\u2026", enabled: true},
            {tag: "checking", stitching: true, progress: 0, text: "Stitching 0%", enabled: false},
            {tag: "writing", stitching: true, progress: 0.456, text: "Stitching 46%", enabled: false}
        ]
    }
    function test_button_follows_the_job(data) {
        const cloud = createTemporaryObject(cloudDouble, testCase, {stitching: data.stitching,
                                                                      stitchProgress: data.progress})
        const section = createTemporaryObject(sectionComponent, testCase, {staticCloud: cloud})
        const button = find(section, "stitchButton")
        compare(button.text, data.text)
        compare(button.enabled, data.enabled)
        let asked = 0
        section.chooseScans.connect(function() { ++asked })
        mouseClick(button)
        compare(asked, data.enabled ? 1 : 0)
    }

    function test_chosen_files_go_to_the_bridge_with_the_refine_switch() {
        const cloud = createTemporaryObject(cloudDouble, testCase)
        const section = createTemporaryObject(sectionComponent, testCase, {staticCloud: cloud})
        const chip = find(section, "refineChip")
        verify(chip.selected)
        section.stitchChosen(["file:///data/site/west.las", "file:///data/site/east%20b.laz"])
        mouseClick(chip)
        verify(!section.refine)
        section.stitchChosen(["file:///a.las", "file:///b.las"])
        compare(cloud.calls, ["stitchScans /data/site/west.las,/data/site/east b.laz true",
                              "stitchScans /a.las,/b.las false"])
    }

    function test_status_and_one_line_per_scan() {
        const cloud = createTemporaryObject(cloudDouble, testCase)
        const section = createTemporaryObject(sectionComponent, testCase, {staticCloud: cloud})
        verify(!find(section, "stitchStatus").visible)
        cloud.stitchStatus = "Wrote 120000 points to /data/site/west-stitched.laz"
        cloud.stitchSummary = [placed, unplaced]
        const shown = texts(section, [])
        verify(shown.indexOf("Wrote 120000 points to /data/site/west-stitched.laz") >= 0)
        verify(shown.indexOf("\u2713 0.722 m / 1.50\u00b0 corrected, residual 0.008 m over 4210 pts") >= 0, shown)
        // A failed scan names its file without the folder.
        verify(shown.indexOf("\u2717 far.las: too little overlap with the reference") >= 0, shown)
    }

    function test_an_offered_result_opens_or_is_dismissed() {
        const cloud = createTemporaryObject(cloudDouble, testCase)
        const section = createTemporaryObject(sectionComponent, testCase, {staticCloud: cloud})
        verify(!find(section, "stitchOffer").visible)
        cloud.stitchOffer = "/data/site/west-stitched.laz"
        verify(find(section, "stitchOffer").visible)
        mouseClick(find(section, "keepEditing"))
        mouseClick(find(section, "openOffer"))
        compare(cloud.calls, ["dismissStitchOffer", "openStitchOffer"])
    }

    function test_screenshots_at_the_minimum_and_a_large_size_data() {
        return [{tag: "minimum", size: [1200, 760], running: true},
                {tag: "large", size: [1920, 1080], running: false}]
    }
    function test_screenshots_at_the_minimum_and_a_large_size(data) {
        const cloud = createTemporaryObject(cloudDouble, testCase, {
            stitching: data.running, stitchProgress: 0.37,
            stitchStatus: data.running ? "Checking coordinate systems\u2026"
                                       : "Wrote 120000 points to /data/site/west-stitched.laz",
            stitchSummary: data.running ? [] : [placed, unplaced],
            stitchOffer: data.running ? "" : "/data/site/west-stitched.laz"})
        const window = createTemporaryObject(windowComponent, testCase, {width: data.size[0], height: data.size[1]})
        window.section.staticCloud = cloud
        waitForRendering(window.contentItem)
        const image = grabImage(window.contentItem)
        compare(image.width, data.size[0])
        image.save(screenshotFolder + "/zavrin-stitch-section-" + data.tag + ".png")
    }
}
