import QtQuick

// A stand-in for the static-cloud bridge's stitching members as the editor's panels use them.
QtObject {
    property var calls: []
    function record(name) { calls = calls.concat([name]) }

    property bool stitching: false
    property double stitchProgress: 0
    property string stitchStatus: ""
    property var stitchSummary: []
    property string stitchOffer: ""

    function toLocalPath(url) {
        const text = url.toString()
        return text.startsWith("file://") ? decodeURIComponent(text.substring(7)) : ""
    }
    function stitchScans(paths, refine) { record("stitchScans " + paths.join(",") + " " + refine) }
    function openStitchOffer() { record("openStitchOffer") }
    function dismissStitchOffer() { record("dismissStitchOffer") }
}
