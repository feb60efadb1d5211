import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Screens.Adapters
import Zavrin.Testing

TestCase {
    id: testCase
    name: "AdaptersScreen"
    when: windowShown
    visible: true
    width: 1134
    height: 666

    Component {
        id: screenComponent
        AdaptersScreen {}
    }

    function init() {
        Fixture.renew()
    }

    function makeScreen(options) {
        const o = options || {}
        return createTemporaryObject(screenComponent, testCase, {
            captureSession: Fixture.captureSession,
            project: o.project || Fixture.siteProject,
            appSettings: Fixture.settings,
            sequoia: Fixture.sequoia,
            buildHasGnss: !!o.all,
            buildHasRealSense: !!o.all,
            buildHasSequoia: !!o.all || !!o.sequoia,
            width: testCase.width,
            height: testCase.height
        })
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function rowNames(screen) {
        return screen.adapters.map(a => a.name)
    }

    function test_layout_data() {
        const pageWidth = 1134 - 208 - 48
        return [
            {tag: "navigation", name: "navColumn", x: 0, y: 0, w: 208, h: 666},
            {tag: "first entry", name: "nav0", x: 0, y: 0, w: 207, h: 28},
            {tag: "second entry", name: "nav1", x: 0, y: 28, w: 207, h: 28},
            {tag: "page view", name: "pageView", x: 208, y: 0, w: 1134 - 208, h: 666},
            {tag: "page", name: "page", x: 24, y: 20, w: pageWidth, h: -1},
            {tag: "table", name: "adapterTable", x: 0, y: -1, w: pageWidth, h: 26 + 4 * 34},
            {tag: "header strip", name: "adapterHeader", x: 0, y: 0, w: pageWidth, h: 26},
            {tag: "pri label", name: "adapterHeader_PRI", x: 0, y: -1, w: (pageWidth - 24) * 0.06, h: -1},
            {tag: "evidence label", name: "adapterHeader_EVIDENCE", x: (pageWidth - 24) * 0.63, y: -1,
             w: (pageWidth - 24) * 0.24, h: -1},
            {tag: "card", name: "policyCard0", x: 0, y: 0, w: (Math.min(900, pageWidth) - 14) / 2, h: 157},
            {tag: "second card", name: "policyCard1", x: (Math.min(900, pageWidth) - 14) / 2 + 14, y: 0,
             w: (Math.min(900, pageWidth) - 14) / 2, h: 157}
        ]
    }

    function test_layout(data) {
        const screen = makeScreen()
        const item = child(screen, data.name)
        if (data.x >= 0) fuzzyCompare(item.x, data.x, 0.01)
        if (data.y >= 0) fuzzyCompare(item.y, data.y, 0.01)
        if (data.w >= 0) fuzzyCompare(item.width, data.w, 0.01)
        if (data.h >= 0) fuzzyCompare(item.height, data.h, 0.01)
    }

    function test_this_edition_lists_four_adapters() {
        const screen = makeScreen()
        compare(rowNames(screen), ["Livox Avia", "ROS 2 bag import", "Livox MID-360", "Ouster / Hesai / Velodyne"])
        const mid = child(screen, "adapter_Livox MID-360")
        compare(mid.opacity, 0.55)
        compare(child(mid, "priCell").text, "\u2014")
        compare(child(mid, "adapterCell").text, "\u2014")
        compare(child(mid, "capsCell").text, "\u2014")
        compare(child(mid, "stateCell").text, "NOT INSTALLED")
        compare(child(mid, "stateCell").color, Theme.textDim)
        const avia = child(screen, "adapter_Livox Avia")
        compare(avia.opacity, 1)
        compare(avia.height, 34)
        compare(child(avia, "stateCell").color, Theme.ok)
        compare(child(avia, "stateCell").font.weight, Font.DemiBold)
        compare(child(avia, "nameCell").font.pixelSize, 12)
        compare(child(avia, "evidenceCell").font.pixelSize, 11)
        compare(child(avia, "evidenceCell").elide, Text.ElideRight)
        compare(child(avia, "priCell").font.family, Theme.monoFont)
    }

    function test_optional_hardware_rows() {
        compare(rowNames(makeScreen({all: true})), ["Livox Avia", "u-blox ZED-F9P", "Intel RealSense D455",
                                                    "ROS 2 bag import", "Parrot Sequoia", "Livox MID-360",
                                                    "Ouster / Hesai / Velodyne"])
        const screen = makeScreen({sequoia: true})
        compare(rowNames(screen), ["Livox Avia", "ROS 2 bag import", "Parrot Sequoia", "Livox MID-360",
                                   "Ouster / Hesai / Velodyne"])
        compare(screen.adapters[2].state, "ENABLED")
    }

    // At the smallest window no cell's text runs over the next column: a long one wraps to a
    // second line inside the row, and what still does not fit is cut with its whole text in the
    // cell's tool tip.
    function test_no_cell_runs_over_the_next_column() {
        const screen = makeScreen({all: true})
        waitForRendering(screen)
        const cells = ["priCell", "transportCell", "adapterCell", "capsCell", "evidenceCell", "stateCell"]
        for (const name of rowNames(screen)) {
            const row = child(screen, "adapter_" + name)
            for (const cellName of cells) {
                const cell = child(row, cellName)
                verify(cell.contentWidth <= cell.width - cell.rightPadding + 0.5,
                       name + " " + cellName + ": " + cell.text + " is " + cell.contentWidth + " wide in "
                       + cell.width)
                verify(cell.contentHeight <= row.height, name + " " + cellName)
            }
        }
        const caps = child(child(screen, "adapter_Parrot Sequoia"), "capsCell")
        compare(caps.text, "4 bands + rgb, trigger, clock")
        verify(caps.lineCount === 2 && !caps.truncated, "the Sequoia's capabilities wrap whole")
    }

    function test_sections_show_their_blocks_data() {
        return [
            {tag: "driver adapters", section: 0, title: "Driver adapters", table: true, cards: [true, true, false],
             settings: false},
            {tag: "capture", section: 1, title: "Capture & queues", table: false, cards: [true, false, false],
             settings: false},
            {tag: "clocks", section: 2, title: "Time & clocks", table: false, cards: [false, true, false],
             settings: false},
            {tag: "storage", section: 3, title: "Recording & storage", table: false, cards: [false, false, true],
             settings: false},
            {tag: "settings", section: 4, title: "Settings", table: false, cards: [false, false, false],
             settings: true}
        ]
    }

    function test_sections_show_their_blocks(data) {
        const screen = makeScreen()
        mouseClick(child(screen, "nav" + data.section))
        compare(screen.section, data.section)
        compare(child(screen, "pageTitle").text, data.title)
        compare(child(screen, "pageTitle").font.pixelSize, 19)
        compare(child(screen, "adapterTable").visible, data.table)
        for (let i = 0; i < 3; ++i)
            compare(child(screen, "policyCard" + i).visible, data.cards[i], "card " + i)
        compare(child(screen, "settingsCard").visible, data.settings)
        if (!data.settings)
            compare(child(screen, "settingsCard").height, 0)
        // A lone card stands in the grid's first cell.
        if (data.section >= 1 && data.section <= 3)
            tryCompare(child(screen, "policyCard" + (data.section - 1)), "x", 0)
        const entry = child(screen, "nav" + data.section)
        compare(entry.color, Theme.bgSelected)
        compare(child(entry, "navLabel").color, Theme.accentBtnFg)
    }

    function test_policy_values_follow_the_bridges() {
        const screen = makeScreen()
        const clocks = screen.cards[1].rows
        compare(clocks[1][1], Fixture.captureSession.gnssTimeSyncText)
        verify(!clocks[3][1].startsWith("In effect: "))
        compare("In effect: " + clocks[3][1], Fixture.captureSession.timeOffsetStoredText)
        mouseClick(child(screen, "nav3"))
        const storage = screen.cards[2].rows
        compare(storage[0][1], Fixture.siteProject.name)
        compare(storage[1][1], Fixture.siteProject.root + "/sessions")
        // Free space moves with whatever else writes to the disk, and the bridge tells of it only
        // now and then: the card is read again right after a notice.
        tryVerify(() => {
            Fixture.captureSession.storageChanged()
            return screen.cards[2].rows[2][1] === Fixture.captureSession.captureStorageText
        }, 30000, screen.cards[2].rows[2][1] + " / " + Fixture.captureSession.captureStorageText)
        compare(child(child(screen, "policyCard2"), "lineValue").color, Theme.textPrimary)
        const closed = makeScreen({project: Fixture.closedProject})
        compare(closed.cards[2].rows[0][1], "none")
        compare(closed.cards[2].rows[1][1], "\u2014")
    }

    function test_hover_and_section_survives_hiding() {
        const screen = makeScreen()
        const entry = child(screen, "nav2")
        mouseMove(entry, 20, 10)
        tryCompare(entry, "color", Theme.bgTreeHover)
        const row = child(screen, "adapter_Livox Avia")
        mouseMove(row, 30, 10)
        tryCompare(row, "color", Theme.bgInput)
        mouseClick(entry)
        screen.visible = false
        screen.visible = true
        compare(screen.section, 2)
    }
}
