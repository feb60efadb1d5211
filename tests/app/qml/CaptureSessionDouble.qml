import QtQuick

// A stand-in for the capture bridge's QML surface: the members the window frame reads and calls,
// under the bridge's names. Calls are recorded in order; exports return what the test sets.
QtObject {
    property var calls: []
    function record(name) { calls = calls.concat([name]) }

    property string statusText: "Ready"
    property bool isCapturing: false
    property bool isPaused: false
    property bool captureComplete: false
    property string sessionPath: ""
    property string captureProfile: "outdoor"
    property string sourceLabel: "Synthetic fixture"
    property bool usingLiveSource: false
    property bool usingGnssOnlySource: false
    property var recentEvents: []
    property double mappingPointCount: 0
    property int fixedFrame: 0
    property bool tracking: false
    property bool mappingFailed: false
    property real mappingLagSeconds: 0
    property bool gnssEnabled: false
    property string gnssFixLabel: "—"
    property bool gnssGeoreferenced: false
    property bool gnssDegraded: false
    property string captureStorageText: "120.5 GB free"
    property bool captureStorageSufficient: true
    property bool cameraCalibrated: false
    property string suggestedExportBaseName: "zavrin-20261217-101500"
    property string exportResult: ""
    property string exportPathSeen: ""
    property string crsSeen: ""

    function startCapture() { record("startCapture") }
    function stopCapture() { record("stopCapture") }
    function pauseCapture() { record("pauseCapture") }
    function resumeCapture() { record("resumeCapture") }
    function useLiveAviaSource() { record("useLiveAviaSource") }
    function useSyntheticSource() { record("useSyntheticSource") }
    function useGnssOnlySource() { record("useGnssOnlySource") }
    function reconnectLiveSource() { record("reconnectLiveSource") }
    function connectGnss() { record("connectGnss") }
    function disconnectGnss() { record("disconnectGnss") }
    function refreshGnssPorts() { record("refreshGnssPorts") }
    function setCameraEnabled(on) { record("setCameraEnabled " + on) }
    function toLocalPath(url) {
        const text = url.toString()
        return text.startsWith("file://") ? decodeURIComponent(text.substring(7)) : ""
    }
    function suggestedExportPath(extension) {
        const cut = sessionPath.lastIndexOf("/")
        const name = suggestedExportBaseName + "." + extension
        return cut >= 0 ? sessionPath.substring(0, cut + 1) + name : name
    }
    function exportMap(path) { record("exportMap"); exportPathSeen = path; return exportResult }
    function exportTrajectory(path) { record("exportTrajectory"); exportPathSeen = path; return exportResult }
    function exportGeoreferencedMap(path, crs) {
        record("exportGeoreferencedMap")
        exportPathSeen = path
        crsSeen = crs
        return exportResult
    }
    function exportGeoreferencedTrajectory(path) {
        record("exportGeoreferencedTrajectory")
        exportPathSeen = path
        return exportResult
    }
}
