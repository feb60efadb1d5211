import QtQuick
import Zavrin.Bridges

// The diagnostics screen as the window's screen table makes it: the window's loader makes the
// page first and hands it the bridges, and the page makes the screen, which takes them as
// required properties, once it has them all.
Item {
    id: page

    property CaptureSessionBridge captureSession: null
    property AppLog appLog: null
    property ProjectBridge project: null
    property DiagnosticsScreen screen: null

    function make() {
        if (page.screen !== null || page.captureSession === null || page.appLog === null || page.project === null)
            return
        page.screen = screenComponent.createObject(page, {
            captureSession: page.captureSession,
            appLog: page.appLog,
            project: page.project,
            width: Qt.binding(() => page.width),
            height: Qt.binding(() => page.height)
        }) as DiagnosticsScreen
    }

    onCaptureSessionChanged: make()
    onAppLogChanged: make()
    onProjectChanged: make()

    Component {
        id: screenComponent
        DiagnosticsScreen {}
    }
}
