import QtQuick

// A stand-in for the replay bridge's QML surface as the window frame uses it.
QtObject {
    property var calls: []
    function record(name) { calls = calls.concat([name]) }

    property string filePath: ""
    property bool loaded: false
    property bool playing: false
    property bool remapActive: false
    property double mappingPointCount: 0
    property int fixedFrame: 0
    property bool tracking: false
    property bool mappingFailed: false
    property real mappingLagSeconds: 0
    property bool hasGnssFixes: false
    property string gnssFixLabel: "—"
    property bool georeferenced: false
    property string lastExportError: ""
    property string suggestedExportBaseName: "zavrin-export"
    property string exportResult: ""
    property string exportPathSeen: ""

    function toLocalPath(url) {
        const text = url.toString()
        return text.startsWith("file://") ? decodeURIComponent(text.substring(7)) : ""
    }
    function load(path) { record("load " + path) }
    function importRos2Bag(path) { record("importRos2Bag " + path) }
    function remapToCurrentPosition() { record("remapToCurrentPosition") }
    function remapAll() { record("remapAll") }
    function exportMap(path) { record("exportMap"); exportPathSeen = path; return exportResult }
    function exportTrajectory(path) { record("exportTrajectory"); exportPathSeen = path; return exportResult }
}
