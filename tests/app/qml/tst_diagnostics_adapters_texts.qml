import QtQuick
import QtTest
import "qrc:/Zavrin/Screens/Diagnostics/DiagnosticsTexts.js" as DiagnosticsTexts
import "qrc:/Zavrin/Screens/Adapters/AdaptersTexts.js" as AdaptersTexts

// The text rules of the diagnostics and adapters screens, case by case.
TestCase {
    name: "DiagnosticsAndAdaptersTexts"

    function test_level_colours_data() {
        return [
            {tag: "error", level: "ERROR", role: "error"},
            {tag: "warn", level: "WARN", role: "warn"},
            {tag: "debug", level: "DEBUG", role: "textDim"},
            {tag: "info", level: "INFO", role: "accent"},
            {tag: "a word of its own", level: "TRACE", role: "accent"},
            {tag: "lower case", level: "error", role: "accent"}
        ]
    }
    function test_level_colours(data) {
        compare(DiagnosticsTexts.levelRole(data.level), data.role)
    }

    function test_counter_cards_data() {
        return [
            {tag: "preview", index: 0, c: {hasRecording: false, packetsRecorded: 0, elapsedText: "00:00:00"},
             card: {k: "PACKETS (PREVIEW)", v: "0", c: "textPrimary", sub: "00:00:00"}},
            {tag: "recording", index: 0, c: {hasRecording: true, packetsRecorded: 1234567, elapsedText: "01:02:03"},
             card: {k: "PACKETS RECORDED", v: "1234567", c: "textPrimary", sub: "01:02:03"}},
            {tag: "no loss", index: 1, c: {packetsDropped: 0, lossPercent: 0},
             card: {k: "PACKETS DROPPED", v: "0", c: "ok", sub: "loss 0.000%"}},
            {tag: "one dropped", index: 1, c: {packetsDropped: 1, lossPercent: 12.34567},
             card: {k: "PACKETS DROPPED", v: "1", c: "error", sub: "loss 12.346%"}},
            {tag: "queue drops", index: 2, c: {liveQueueDroppedPackets: 3},
             card: {k: "LIVE QUEUE DROPPED", v: "3", c: "warn", sub: "before the recorder"}},
            {tag: "preview drops", index: 3, c: {mappingDroppedCount: 0},
             card: {k: "PREVIEW DROPPED", v: "0", c: "ok", sub: "viewport only \u2014 recording unaffected"}},
            {tag: "rejected scans", index: 4, c: {mappingScansRejected: 2, mappingScansOk: 40},
             card: {k: "SCANS REJECTED", v: "2", c: "warn", sub: "40 accepted"}},
            {tag: "loops", index: 5, c: {loopsClosed: 0, keyframeCount: 11},
             card: {k: "LOOPS CLOSED", v: "0", c: "accent", sub: "11 keyframes"}}
        ]
    }
    function test_counter_cards(data) {
        compare(DiagnosticsTexts.counterCard(data.index, data.c), data.card)
    }

    function test_empty_table_and_chip_counts() {
        compare(DiagnosticsTexts.emptyText("ALL"), "No events yet.")
        compare(DiagnosticsTexts.emptyText("WARN"), "No WARN events.")
        compare(DiagnosticsTexts.chipCount({ALL: 3, WARN: 0}, "WARN"), "0")
        compare(DiagnosticsTexts.chipCount({ALL: 3}, "DEBUG"), "0")
        compare(DiagnosticsTexts.chipCount({ALL: 3}, "ALL"), "3")
    }

    function test_camera_offset_data() {
        return [
            {tag: "measured", text: "In effect: 12.5 ms, measured", shown: "12.5 ms, measured"},
            {tag: "not measured", text: "In effect: 0.0 ms, not measured on this rig",
             shown: "0.0 ms, not measured on this rig"},
            {tag: "only once", text: "In effect: In effect: 1 ms", shown: "In effect: 1 ms"},
            {tag: "not at the start", text: "x In effect: 1 ms", shown: "x In effect: 1 ms"}
        ]
    }
    function test_camera_offset(data) {
        compare(AdaptersTexts.cameraOffset(data.text), data.shown)
    }

    function test_policy_values_data() {
        const values = {gnssTimeSyncText: "\u2014", timeOffsetStoredText: "In effect: 0.0 ms, measured",
                        projectOpen: true, projectName: "Site A", projectRoot: "/srv/scans/Site A",
                        separator: "/", storageText: "1.0 GB free", storageSufficient: false}
        return [
            {tag: "project", values: values, card: 2, row: 0, cell: ["Project", "Site A", "textPrimary"]},
            {tag: "scans folder", values: values, card: 2, row: 1,
             cell: ["Scans folder", "/srv/scans/Site A/sessions", "textSecondary"]},
            {tag: "scans folder where the platform separates with backslashes", card: 2, row: 1,
             values: Object.assign({}, values, {projectRoot: "C:\\Scans\\Site A", separator: "\\"}),
             cell: ["Scans folder", "C:\\Scans\\Site A\\sessions", "textSecondary"]},
            {tag: "too little space", values: values, card: 2, row: 2, cell: ["Free space", "1.0 GB free", "warn"]},
            {tag: "no project", values: Object.assign({}, values, {projectOpen: false}), card: 2, row: 1,
             cell: ["Scans folder", "\u2014", "textSecondary"]},
            {tag: "gnss time unchanged", values: values, card: 1, row: 1, cell: ["GNSS time", "\u2014", "textPrimary"]}
        ]
    }
    function test_policy_values(data) {
        compare(AdaptersTexts.policyCards(3, data.values)[data.card].rows[data.row], data.cell)
    }

    function test_diff_line() {
        compare(AdaptersTexts.diffLine({key: "gnss/baudRate", oldValue: "(not set)", newValue: "9600"}),
                "gnss/baudRate: (not set) \u2192 9600")
    }

    function test_sequoia_state() {
        const rows = AdaptersTexts.adapters(false, false, true, true)
        compare(rows[2].name, "Parrot Sequoia")
        compare(rows[2].state, "CONNECTED")
        compare(AdaptersTexts.adapters(false, false, true, false)[2].state, "ENABLED")
    }
}
