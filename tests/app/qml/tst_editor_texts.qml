import QtQuick
import QtTest
import "../../../apps/zavrin-desktop/qml/screens/editor/EditorTexts.js" as EditorTexts

// The editor's text rules, case by case.
TestCase {
    name: "EditorTexts"

    function test_compact_count_data() {
        return [
            {tag: "0", value: 0, text: "0"}, {tag: "9999", value: 9999, text: "9999"},
            {tag: "10000", value: 10000, text: "10.0 k"}, {tag: "15000", value: 15000, text: "15.0 k"},
            {tag: "999949", value: 999949, text: "999.9 k"}, {tag: "999999", value: 999999, text: "1000.0 k"},
            {tag: "1000000", value: 1000000, text: "1.00 M"}, {tag: "1234567", value: 1234567, text: "1.23 M"},
            {tag: "12345", value: 12345, text: "12.3 k"}, {tag: "12350", value: 12350, text: "12.4 k"},
            {tag: "999999999", value: 999999999, text: "1000.00 M"},
            {tag: "1000000000", value: 1000000000, text: "1.00 G"},
            {tag: "12345678901", value: 12345678901, text: "12.35 G"}
        ]
    }
    function test_compact_count(data) { compare(EditorTexts.compactCount(data.value), data.text) }

    function test_group_digits_data() {
        return [
            {tag: "english", value: 1234567, locale: "en_US", text: "1,234,567"},
            {tag: "german", value: 1234567, locale: "de_DE", text: "1.234.567"},
            {tag: "small", value: 999, locale: "en_US", text: "999"},
            {tag: "fraction rounds", value: 1234.6, locale: "en_US", text: "1,235"}
        ]
    }
    function test_group_digits(data) { compare(EditorTexts.groupDigits(data.value, Qt.locale(data.locale)), data.text) }

    function test_percent_data() {
        return [{tag: "half up", f: 0.005, text: "1"}, {tag: "99", f: 0.994, text: "99"},
                {tag: "full", f: 0.995, text: "100"}, {tag: "none", f: 0, text: "0"}]
    }
    function test_percent(data) { compare(EditorTexts.percent(data.f), data.text) }

    function test_cloud_status_data() {
        return [
            {tag: "loading with stage", a: [true, "Indexing for out-of-core viewing…", false, "", "/a/b.las"],
             text: "Indexing for out-of-core viewing…"},
            {tag: "loading before a stage", a: [true, "", false, "", "/a/b.las"], text: "Reading point file…"},
            {tag: "scene filling", a: [false, "", true, "a page failed", "/a/b.las"], text: "Preparing viewport…"},
            {tag: "error", a: [false, "", false, "Open cancelled", "/a/b.las"], text: "Open cancelled"},
            {tag: "windows path", a: [false, "", false, "", "C:\\scans\\site.laz"], text: "site.laz"},
            {tag: "bare name", a: [false, "", false, "", "site.ply"], text: "site.ply"},
            {tag: "nothing", a: [false, "", false, "", ""], text: "No cloud open"}
        ]
    }
    function test_cloud_status(data) {
        compare(EditorTexts.cloudStatus(data.a[0], data.a[1], data.a[2], data.a[3], data.a[4]), data.text)
    }

    function test_shade_mode_data() {
        return [{tag: "rgb", s: "rgb", mode: 5}, {tag: "intensity", s: "intensity", mode: 0},
                {tag: "height", s: "height", mode: 1}, {tag: "flat", s: "flat", mode: 1}, {tag: "empty", s: "", mode: 1}]
    }
    function test_shade_mode(data) { compare(EditorTexts.shadeMode(data.s), data.mode) }

    // A typed number is taken whole or refused: a leading-number parse would run a tool with
    // "1" for "1e6" or with 2 for "2 m".
    function test_parse_number_data() {
        return [
            {tag: "exponent", text: "1e6", value: 1000000}, {tag: "decimal", text: "0.03", value: 0.03},
            {tag: "blanks", text: " 2.5 ", value: 2.5}, {tag: "leading point", text: ".5", value: 0.5},
            {tag: "negative", text: "-1.5E-2", value: -0.015}, {tag: "trailing point", text: "5.", value: 5},
            {tag: "unit", text: "2 m", value: NaN}, {tag: "garbage", text: "abc", value: NaN},
            {tag: "empty", text: "", value: NaN}, {tag: "comma", text: "0,5", value: NaN},
            {tag: "hex", text: "0x10", value: NaN}, {tag: "infinite", text: "1e999", value: NaN}
        ]
    }
    function test_parse_number(data) {
        const value = EditorTexts.parseNumber(data.text)
        if (isNaN(data.value))
            verify(isNaN(value), data.text + " gave " + value)
        else
            compare(value, data.value)
    }

    function test_parse_count_data() {
        return [{tag: "thousand", text: "1e3", value: 1000}, {tag: "plain", text: "20", value: 20},
                {tag: "fraction", text: "2.5", value: NaN}, {tag: "too big", text: "1e12", value: NaN}]
    }
    function test_parse_count(data) {
        const value = EditorTexts.parseCount(data.text)
        if (isNaN(data.value))
            verify(isNaN(value))
        else
            compare(value, data.value)
    }


    function test_tree_cells_data() {
        return [
            {tag: "no stem", tree: {id: 3, noStem: true, dbhCm: 31.2, heightM: 18.04, crownBaseM: 7.25,
                                    crownDiameterM: 4.0, volumeM3: 0.4567},
             cells: ["3", "—", "18.0", "7.3", "4.0", "0.457", "—", "—", "no trunk "]},
            {tag: "no diameter", tree: {id: 4, noStem: false, dbhCm: 0, heightM: 6, crownBaseM: 2,
                                        crownDiameterM: 1, volumeM3: 0, edge: true, small: true,
                                        lat: 48.123456789, lon: -9.5},
             cells: ["4", "—", "6.0", "2.0", "1.0", "0.000", "48.1234568", "-9.5000000", "edge small"]},
            {tag: "trunk", tree: {id: 5, dbhCm: 24.25, heightM: 20, crownBaseM: 8, crownDiameterM: 5,
                                  volumeM3: 0.5, lat: 48.1},
             cells: ["5", "24.3", "20.0", "8.0", "5.0", "0.500", "48.1000000", "—", ""]}
        ]
    }
    function test_tree_cells(data) {
        compare(EditorTexts.treeCells(data.tree), data.cells)
    }

    function test_stitch_lines_data() {
        return [
            {tag: "aligned", row: {ok: true, refined: true, translationM: 0.04213, rotationDeg: 0.1, residualM: 0.0126,
                                   correspondences: 1532, path: "/a/b.las"},
             text: "✓ 0.042 m / 0.10° corrected, residual 0.013 m over 1532 pts"},
            {tag: "failed, backslashes", row: {ok: false, refined: true, path: "C:\\scans\\east.laz",
                                               failureReason: "one of the scans has no points to align"},
             text: "✗ east.laz: one of the scans has no points to align"},
            {tag: "failed, slashes", row: {ok: false, refined: true, path: "/scans/east.laz", failureReason: "x"},
             text: "✗ east.laz: x"},
            {tag: "not refined", row: {ok: false, refined: false, path: "/scans/east.laz", failureReason: ""},
             text: ""}
        ]
    }
    function test_stitch_lines(data) {
        compare(EditorTexts.stitchLine(data.row), data.text)
    }


    function test_cluster_line_and_outlier_line() {
        compare(EditorTexts.clusterLine({index: 190, "class": 64, points: 1532, extent: {x: 1.25, y: 0.04, z: 12}}),
                "#190 class 64: 1532 pts, extent 1.3×0.0×12.0 m")
        compare(EditorTexts.outlierLine({ok: true, count: 37, checked: 120450}), "37 outliers of 120450 points")
        compare(EditorTexts.outlierLine({ok: false, message: "Draw a selection or set a crop first"}),
                "Draw a selection or set a crop first")
        compare(EditorTexts.outlierLine({}), "")
    }

    function test_fixed_and_mebibytes_data() {
        return [
            {tag: "area", value: 0.04321, decimals: 3, text: "0.043"},
            {tag: "stems", value: 254.6, decimals: 0, text: "255"},
            {tag: "basal", value: 31.26, decimals: 1, text: "31.3"},
            {tag: "missing", value: undefined, decimals: 1, text: "0.0"},
            {tag: "not a number", value: NaN, decimals: 3, text: "0.000"},
            {tag: "negative", value: -0.25, decimals: 2, text: "-0.25"}
        ]
    }
    function test_fixed_and_mebibytes(data) {
        compare(EditorTexts.fixed(data.value, data.decimals), data.text)
        compare(EditorTexts.mebibytes(524287), "0 MiB")
        compare(EditorTexts.mebibytes(524288), "1 MiB")
        compare(EditorTexts.mebibytes(3 * 1048576), "3 MiB")
    }
}
