import QtQuick

// A stand-in for the background jobs' QML surface (`autoJobs`), under the object's names.
QtObject {
    property var calls: []
    property bool enabled: true
    property bool running: false
    property string statusText: ""
    property string scanName: ""
    property real progress: 0
    property int queueLength: 0
    property bool siteCloudBuilding: false
    property string siteCloudStatus: ""
    property var siteCloudOutcomes: []
    function cancel() { calls = calls.concat(["cancel"]) }
}
