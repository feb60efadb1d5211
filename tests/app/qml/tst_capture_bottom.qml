import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Screens.Capture
import Zavrin.Testing
import "../../../apps/zavrin-desktop/qml/screens/capture/CaptureTexts.js" as CaptureTexts

// The capture workspace's bottom strip (timeline, diagnostics, jobs and console tabs) and health
// column, over the real bridges.
TestCase {
    id: testCase
    name: "CaptureBottomAndHealth"
    when: windowShown
    visible: true
    width: 1134
    height: 666

    function init() {
        Fixture.renew()
    }
    function cleanup() {
        Fixture.releaseSiteCloudBuild()
    }

    Component {
        id: workspaceComponent
        CaptureWorkspace {
            width: 1134
            height: 666
        }
    }

    function makeWorkspace(properties) {
        const w = createTemporaryObject(workspaceComponent, testCase, Object.assign({
            captureSession: Fixture.captureSession, sequoia: Fixture.sequoia,
            replaySession: Fixture.replaySession, staticCloud: Fixture.staticCloud,
            project: Fixture.closedProject, appLog: Fixture.log, autoJobs: Fixture.autoJobs,
            startArguments: ["zavrin-desktop", "capture"]
        }, properties || {}))
        verify(w)
        waitForRendering(w)
        return w
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function rectIn(base, item) {
        const p = item.mapToItem(base, 0, 0)
        return [Math.round(p.x), Math.round(p.y), Math.round(item.width), Math.round(item.height)]
    }

    function test_time_text_data() {
        return [{s: 0, t: "00:00"}, {s: -7, t: "00:00"}, {s: 59.4, t: "00:59"}, {s: 59.5, t: "01:00"},
                {s: 3599.4, t: "59:59"}, {s: 3599.5, t: "01:00:00"}, {s: 360000, t: "100:00:00"}]
    }
    function test_time_text(data) {
        compare(CaptureTexts.timeText(data.s), data.t)
    }

    function test_console_colour_by_level_field_data() {
        return [{line: "2026-12-31 12:00:00.000  WARN   disk slow", role: "warn"},
                {line: "2026-12-31 12:00:00.000  ERROR  failed", role: "error"},
                {line: "2026-12-31 12:00:00.000  FATAL  gone", role: "error"},
                {line: "2026-12-31 12:00:00.000  INFO   started", role: "textSecondary"},
                {line: "2026-12-31 12:00:00.000  DEBUG  tick", role: "textSecondary"},
                // A message that quotes another level does not recolour its line.
                {line: "2026-12-31 12:00:00.000  INFO   peer said  ERROR x", role: "textSecondary"},
                {line: "2026-12-31 12:00:00.000  ERROR  after  WARN  y", role: "error"},
                {line: "2026-12-31 12:00:00.000  DEBUG  a  WARN b", role: "textSecondary"},
                // A line of the time of day alone is not read as one with a level.
                {line: "12:00:00.000  WARN   disk slow", role: "textSecondary"},
                {line: "no level  WARN here", role: "textSecondary"}, {line: "", role: "textSecondary"}]
    }
    function test_console_colour_by_level_field(data) {
        compare(CaptureTexts.consoleRole(data.line), data.role)
    }

    function test_list_change_data() {
        return [{tag: "append", a: ["1", "2"], b: ["1", "2", "3"], want: {removeFront: 0, removeBack: 0, prepend: [], append: ["3"]}},
                {tag: "append at the limit", a: ["1", "2", "3"], b: ["2", "3", "4"],
                 want: {removeFront: 1, removeBack: 0, prepend: [], append: ["4"]}},
                {tag: "newest first", a: ["b", "a"], b: ["c", "b", "a"], want: {removeFront: 0, removeBack: 0, prepend: ["c"], append: []}},
                {tag: "newest first at the limit", a: ["c", "b", "a"], b: ["e", "d", "c"],
                 want: {removeFront: 0, removeBack: 2, prepend: ["e", "d"], append: []}},
                {tag: "repeated lines", a: ["x", "x", "y"], b: ["x", "y", "z"], want: {removeFront: 1, removeBack: 0, prepend: [], append: ["z"]}},
                {tag: "unrelated", a: ["1", "2"], b: ["8", "9"], want: null},
                {tag: "from empty", a: [], b: ["1"], want: {removeFront: 0, removeBack: 0, prepend: [], append: ["1"]}}]
    }
    function test_list_change(data) {
        compare(JSON.stringify(CaptureTexts.listChange(data.a, data.b)), JSON.stringify(data.want))
    }

    function test_lever_arm_text() {
        compare(CaptureTexts.leverArmText(0.125, -0.03, 0.402), "(+12.5, -3.0, +40.2) cm")
        compare(CaptureTexts.leverArmText(0, -0.0001, 0.1), "(+0.0, -0.0, +10.0) cm")
    }

    function test_strip_layout() {
        const w = makeWorkspace()
        const s = w.bottomStrip
        compare(rectIn(s, s.tabs), [0, 1, 554, 27])
        compare(rectIn(s, s.timeline), [0, 28, 554, 160])
        compare(rectIn(s, s.transport), [0, 188, 554, 30])
        compare(rectIn(s, s.consoleList), [6, 34, 542, 178])
        compare(s.color, Theme.bgPanel)
        compare(s.transport.color, Theme.bgToolbar)
        compare(child(s, "transportMode").text, "live-tail \u00b7 preview")
        compare(child(s, "transportCounters").text, "0 packets \u00b7 0 kB written \u00b7 dropped 0")
        compare(child(s, "transportCounters").color, Theme.textDim)
        compare(s.tabs.tabs.map(t => t.key).join(","), "timeline,diagnostics,jobs,console")
        // The lanes of an edition without GNSS and camera, the diagnostics lane last.
        compare(s.laneModel.map(l => l.name).join(","), "Points (raw),IMU,Map updates,Diagnostics")
        compare(s.laneModel[3].rate, "evt")
        compare(s.timeline.diagnosticsIndex, 3)
        compare(s.timeline.durationSeconds, 1)
        compare(child(s.timeline, "rulerLabel0").text, "00:00")
        compare(child(s.timeline, "rulerLabel8").text, "00:01")
    }

    // Each second of the ruler is read once, however short the span: cells that round to the
    // second before them show no label.
    function test_ruler_reads_each_second_once_data() {
        return [
            {tag: "one second", seconds: 1, shown: ["00:00", "00:01"]},
            {tag: "three seconds", seconds: 3, shown: ["00:00", "00:01", "00:02", "00:03"]},
            {tag: "eighteen seconds", seconds: 18,
             shown: ["00:00", "00:02", "00:04", "00:06", "00:08", "00:10", "00:12", "00:14", "00:16"]}
        ]
    }
    function test_ruler_reads_each_second_once(data) {
        const s = makeWorkspace().bottomStrip
        s.timeline.durationSeconds = data.seconds
        const shown = []
        for (let i = 0; i < 9; ++i) {
            const label = child(s.timeline, "rulerLabel" + i)
            if (label.visible)
                shown.push(label.text)
        }
        compare(shown.join(" "), data.shown.join(" "))
    }

    function test_lanes_of_a_full_edition() {
        const w = makeWorkspace({buildHasGnss: true, buildHasRealSense: true})
        compare(w.bottomStrip.laneModel.map(l => l.name).join(","), "Points (raw),IMU,GNSS,Camera,Map updates,Diagnostics")
        compare(w.bottomStrip.laneModel[3].rate, "off")
        verify(w.healthColumn.health.children[2].visible, "GEODESY")
    }

    function test_tab_click_switches_the_page() {
        const w = makeWorkspace()
        const s = w.bottomStrip
        const consoleTab = s.tabs.tabRow.children[3]
        mouseClick(consoleTab)
        compare(w.activeTab, "console")
        verify(s.consoleList.visible)
        verify(!child(s, "timelinePage").visible)
        compare(s.tabs.current, "console")
    }

    function test_health_column_layout_and_idle_texts() {
        const w = makeWorkspace()
        const h = w.healthColumn
        compare(rectIn(w, h), [828, 0, 306, 666])
        compare(rectIn(h, h.flick), [1, 0, 305, 666])
        compare(h.health.children[0].title, "DEVICE HEALTH")
        compare(h.health.children[0].state, "SIMULATED")
        compare(h.health.children[3].title, "RECORDER")
        verify(!h.health.children[2].visible, "no GEODESY without GNSS in the edition")
        verify(!h.health.children[4].visible, "no CAMERA without a camera")
        compare(child(h, "continuityRow").value, "100.000%")
        compare(child(h, "imuRateRow").value, "\u2014")
        compare(child(h, "writeRateRow").value, "\u2014")
        compare(child(h, "sessionSizeRow").value, "0 kB")
        verify(!child(h, "mappingBehindRow").visible)
        // The sections fit or scroll; they never lie under the scroll bar.
        compare(h.health.width, h.flick.width - (h.healthScroll.visible ? h.healthScroll.width : 0))
    }

    // During a synthetic capture the telemetry reaches the lanes and the health column, events
    // reach the diagnostics page as rows at the top, and its scroll position is kept.
    function test_live_capture_fills_lanes_health_and_events() {
        const w = makeWorkspace()
        const s = w.bottomStrip
        const cs = Fixture.captureSession
        cs.useSyntheticSource()
        cs.startCapture()
        tryVerify(() => w.tel.seconds >= 2, 20000)
        tryVerify(() => s.laneModel[0].segments.length > 0, 10000)
        verify(s.laneModel[0].rate.endsWith("k"))
        compare(child(s, "transportMode").text, "live-tail \u00b7 recording")
        compare(w.healthColumn.health.children[3].state, "RECORDING")
        verify(child(w.healthColumn, "pointRateRow").value.endsWith("/s"))
        // While recording the free space also says how long it lasts at this rate: the sentence
        // wraps in the 306 px column instead of losing its end.
        const freeSpace = child(w.healthColumn, "freeSpaceRow")
        tryVerify(() => freeSpace.value.indexOf(" h") >= 0 || freeSpace.value.indexOf(" min") >= 0, 10000,
                  freeSpace.value)
        waitForItemPolished(w.healthColumn.health)
        verify(!freeSpace.valueItem.truncated, freeSpace.value)
        verify(freeSpace.valueItem.y + freeSpace.valueItem.height <= freeSpace.height, "the lines lie inside the row")
        const labelEnd = freeSpace.labelItem.x + freeSpace.labelItem.contentWidth
        verify(labelEnd <= freeSpace.valueItem.x, "the label ends before the value starts")
        w.activeTab = "diagnostics"
        tryVerify(() => cs.recentEvents.length > 0, 10000)
        tryCompare(s.diagnosticsPage, "count", cs.recentEvents.length)
        verify(!child(s, "noEvents").visible)
        const first = s.diagnosticsPage.itemAtIndex(0)
        compare(first.line, cs.recentEvents[0])
        // More events than the page holds; scrolled down to older ones, the view stays on the
        // same event while new ones arrive on top.
        for (let i = 0; i < 30; ++i)
            cs.noteEvent("operator event " + i)
        tryVerify(() => s.diagnosticsPage.count === cs.recentEvents.length && s.diagnosticsPage.count > 30, 10000)
        waitForRendering(s)
        s.diagnosticsPage.positionViewAtIndex(20, ListView.Beginning)
        const topLine = () => s.diagnosticsPage.itemAtIndex(s.diagnosticsPage.indexAt(10, s.diagnosticsPage.contentY + 10)).line
        const keptLine = topLine()
        const before = cs.recentEvents.length
        cs.stopCapture()
        tryVerify(() => !cs.isCapturing, 20000)
        tryVerify(() => cs.recentEvents.length > before, 10000)
        tryVerify(() => s.diagnosticsPage.count === cs.recentEvents.length, 10000)
        waitForRendering(s)
        compare(topLine(), keptLine)
        // The new events are the top rows.
        s.diagnosticsPage.positionViewAtBeginning()
        waitForRendering(s)
        compare(s.diagnosticsPage.itemAtIndex(0).line, cs.recentEvents[0])
    }

    function test_event_rows_split_time_and_message() {
        const w = makeWorkspace()
        const parts = CaptureTexts.eventParts("[12:03:04] Capture started")
        compare(parts.time, "12:03:04")
        compare(parts.message, "Capture started")
        compare(CaptureTexts.eventParts("]odd").message, "]odd")
        compare(CaptureTexts.eventParts("no time").time, "")
        verify(child(w.bottomStrip, "noEvents").text === "No events yet.")
    }

    // The console follows its tail while shown, also once the log is at its 1000-line limit where
    // each batch pushes out as many old lines as it adds.
    function test_console_follows_the_tail_past_the_limit() {
        const w = makeWorkspace()
        const s = w.bottomStrip
        w.activeTab = "console"
        Fixture.writeLogLines(1100, 0, "console fill line")
        compare(Fixture.log.lines.length, 1000)
        tryCompare(s.consoleList, "count", 1000)
        waitForRendering(s)
        s.consoleList.positionViewAtBeginning()
        verify(s.consoleList.atYBeginning)
        // A batch at the limit: as many old lines go as new ones come, the count stays.
        Fixture.writeLogLines(3, 1, "after the limit")
        tryVerify(() => s.consoleList.atYEnd, 5000)
        compare(s.consoleList.count, 1000)
        waitForRendering(s)
        const last = s.consoleList.itemAtIndex(999)
        verify(last.text.indexOf("after the limit 2") >= 0, last.text)
        compare(last.color, Theme.warn)
        compare(s.consoleList.itemAtIndex(990).color, Theme.textSecondary)
    }

    function test_jobs_page_empty_and_site_cloud_job() {
        const w = makeWorkspace()
        const s = w.bottomStrip
        w.activeTab = "jobs"
        compare(s.jobs.length, 0)
        const empty = child(s, "nothingRunning")
        verify(empty.visible)
        compare(rectIn(s.jobsPage, empty).slice(0, 2), [10, 8])
        Fixture.holdSiteCloudBuild()
        Fixture.autoJobs.rebuildSiteCloud()
        tryCompare(s.jobs, "length", 1)
        compare(s.jobs[0].name, "Site cloud")
        compare(s.jobs[0].cancel, "")
        tryVerify(() => !empty.visible)
        const card = child(s, "jobCard")
        compare(rectIn(s.jobsPage, card), [10, 8, 534, 36])
        verify(!child(card, "jobCancel").visible)
        const detail = child(card, "jobDetail")
        compare(Math.round(card.width - detail.x - detail.width), 9)
        verify(!child(card, "jobBar").visible)
        Fixture.releaseSiteCloudBuild()
        tryVerify(() => !Fixture.autoJobs.siteCloudBuilding, 10000)
        tryCompare(s.jobs, "length", 0, 10000)
    }

    // "Cancel" on the background job in progress stops that job only: the recording waiting
    // behind it starts at once and stays listed.
    function test_background_job_cancelled_while_another_waits() {
        const path = Fixture.recordedSession()
        verify(path.length > 0)
        const w = makeWorkspace()
        const s = w.bottomStrip
        w.activeTab = "jobs"
        const jobs = Fixture.autoJobs
        jobs.onRecordingStopped(path, true)
        jobs.onRecordingStopped(path, true)
        tryVerify(() => jobs.running, 10000)
        compare(jobs.queueLength, 1)
        tryVerify(() => s.jobs.length >= 1 && s.jobs[0].cancel === "autoprocess")
        verify(s.jobs[0].name.startsWith("Process ") && s.jobs[0].name.endsWith(" (background)"))
        waitForRendering(s)
        const card = child(s, "jobCard")
        const cancel = child(card, "jobCancel")
        verify(cancel.visible)
        const detail = child(card, "jobDetail")
        compare(Math.round(card.width - detail.x - detail.width), 64)
        // A click just outside the text is inside the enlarged hit area.
        mouseClick(cancel, -4, cancel.height / 2)
        compare(jobs.queueLength, 0)
        verify(jobs.running, "the waiting recording runs")
        tryVerify(() => s.jobs.length >= 1 && s.jobs[0].cancel === "autoprocess")
        waitForRendering(s)
        mouseClick(child(child(s, "jobCard"), "jobCancel"))
        tryVerify(() => !jobs.running, 30000)
        tryVerify(() => s.jobs.every(j => j.cancel !== "autoprocess"))
    }

    // A job card's cancel key stops its own operation; no other key stops anything, so a card
    // that cannot be cancelled never reaches an export or a remap by accident.
    function test_cancel_targets_data() {
        return [
            {tag: "remap", key: "remap", target: "remap"},
            {tag: "background processing", key: "autoprocess", target: "autoprocess"},
            {tag: "export", key: "export", target: "export"},
            {tag: "no key", key: "", target: ""},
            {tag: "unknown key", key: "anything", target: ""},
            {tag: "letter case", key: "Export", target: ""}
        ]
    }
    function test_cancel_targets(data) {
        compare(CaptureTexts.cancelTarget(data.key), data.target)
    }

    function test_only_known_cancel_keys_cancel() {
        const w = makeWorkspace()
        const s = w.bottomStrip
        const path = Fixture.recordedSession()
        const jobs = Fixture.autoJobs
        jobs.onRecordingStopped(path, true)
        tryVerify(() => jobs.running, 10000)
        s.cancelJob("")
        s.cancelJob("anything")
        verify(jobs.running)
        s.cancelJob("autoprocess")
        tryVerify(() => !jobs.running, 30000)
    }
}
