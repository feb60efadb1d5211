import QtQuick
import Zavrin.Bridges

// The point-cloud view of a session's scene, filling its parent: the one way a screen shows the
// cloud of the capture or replay bridge it is given.
Item {
    id: root

    // The bridge whose scene the view draws (none: an empty view).
    property QtObject session: null
    readonly property alias view: view

    PointCloudGpuView {
        id: view
        anchors.fill: parent
        sessionBridge: root.session
    }
}
