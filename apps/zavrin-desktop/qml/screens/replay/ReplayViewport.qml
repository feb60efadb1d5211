import QtQuick
import Zavrin.Bridges
import Zavrin.Controls

// The replay screen's point-cloud view: the renderer item over the replay session's scene, with
// the members the screen drives (session chip, colouring, decay, trajectory, grid, measuring)
// passed straight to it.
Item {
    id: root

    property ReplaySessionBridge session: null
    // Shown first at the view's top left while not empty.
    property string sessionChip: ""
    property alias colorMode: view.colorMode
    property alias decaySeconds: view.decaySeconds
    property alias showTrajectory: view.showTrajectory
    property alias showGrid: view.showGrid
    // While on, a left click picks a measurement point instead of orbiting.
    property bool measuring: false
    readonly property bool rgbColorAvailable: root.session !== null && root.session.hasCameraFrames
    readonly property alias measurementCount: view.measurementCount
    readonly property alias measurementText: view.measurementText
    readonly property alias view: view

    function clearMeasurement() {
        view.clearMeasurement()
    }

    // Camera colouring means nothing without camera frames: fall back to intensity.
    onRgbColorAvailableChanged: {
        if (!rgbColorAvailable && view.colorMode === 5)
            view.colorMode = 0
    }

    PointCloudGpuView {
        id: view
        anchors.fill: parent
        sessionBridge: root.session
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.measuring
        acceptedButtons: Qt.LeftButton
        cursorShape: Qt.CrossCursor
        onClicked: mouse => view.measureAt(mouse.x, mouse.y)
    }
    Rectangle {
        objectName: "sessionChip"
        x: 10
        y: 10
        visible: root.sessionChip.length > 0
        width: chipText.implicitWidth + 14
        height: 20
        color: Theme.bgInput
        border.width: 1
        border.color: Theme.borderLight

        MonoValue {
            id: chipText
            anchors.centerIn: parent
            text: root.sessionChip
            color: Theme.textSecondary
        }
    }
}
