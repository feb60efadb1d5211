import QtQuick
import Zavrin.Bridges

// The editor's viewport: the point renderer drawing the static cloud, with the mouse navigation
// the editor needs (left-drag orbits, right-drag pans, the wheel zooms, a double-click frames;
// a left click measures or inspects while the editor asks for it). It offers the members of the
// shared point-cloud view that the editor uses, so the screen does not depend on what is inside.
Item {
    id: view
    objectName: "editorViewport"

    // Set once: the view draws `staticBridge` rather than a session.
    property bool staticMode: true
    property StaticCloudBridge staticBridge: null
    property CaptureSessionBridge session: null
    property bool measuring: false
    property bool inspecting: false
    property alias highlightIsSelection: renderer.highlightIsSelection
    property alias colorMode: renderer.colorMode
    property alias orthographic: renderer.orthographic
    readonly property alias renderer: renderer
    readonly property alias measurementText: renderer.measurementText
    readonly property alias measurementCount: renderer.measurementCount
    readonly property alias inspectionText: renderer.inspectionText
    readonly property alias hasInspection: renderer.hasInspection
    readonly property alias inspectionPoint: renderer.inspectionPoint

    function setClipBox(minimum: vector3d, maximum: vector3d, enabled: bool) {
        renderer.setClipBox(minimum, maximum, enabled)
    }
    function frameBounds(minimum: vector3d, maximum: vector3d) { renderer.frameBounds(minimum, maximum) }
    function resetView() { renderer.resetView() }
    function clearMeasurement() { renderer.clearMeasurement() }
    function clearInspection() { renderer.clearInspection() }

    // The drawn cloud (no overlays) to an image file; `done` hears whether the file was written.
    function saveImage(path: string, done: var) {
        const started = renderer.grabToImage(result => done(result.saveToFile(path)))
        if (!started)
            done(false)
    }

    Rectangle {
        anchors.fill: parent
        color: "#101216"
    }

    PointCloudGpuView {
        id: renderer
        objectName: "editorCloudView"
        anchors.fill: parent
        sessionBridge: view.staticMode ? view.staticBridge : view.session
    }

    MouseArea {
        id: navigation
        property point last: Qt.point(0, 0)
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: view.measuring || view.inspecting ? Qt.CrossCursor : Qt.ArrowCursor
        onPressed: mouse => {
            last = Qt.point(mouse.x, mouse.y)
            if (mouse.button !== Qt.LeftButton)
                return
            if (view.measuring)
                renderer.measureAt(mouse.x, mouse.y)
            else if (view.inspecting)
                renderer.inspectAt(mouse.x, mouse.y)
        }
        onPositionChanged: mouse => {
            const dx = mouse.x - last.x
            const dy = mouse.y - last.y
            last = Qt.point(mouse.x, mouse.y)
            if (mouse.buttons & Qt.RightButton)
                renderer.pan(dx, dy)
            else if ((mouse.buttons & Qt.LeftButton) && !view.measuring && !view.inspecting)
                renderer.orbit(dx, dy)
        }
        onDoubleClicked: mouse => {
            if (mouse.button === Qt.LeftButton && !view.measuring && !view.inspecting)
                renderer.resetView()
        }
        onWheel: wheel => renderer.zoom(wheel.angleDelta.y)
    }
}
