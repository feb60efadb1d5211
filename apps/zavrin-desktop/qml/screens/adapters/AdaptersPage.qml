import QtQuick
import Zavrin.Bridges

// The adapters screen as the window's screen table makes it: the window's loader makes the page
// first and hands it the build values and the bridges, and the page makes the screen, which
// takes them as required properties, once it has all the bridges.
Item {
    id: page

    property CaptureSessionBridge captureSession: null
    property ProjectBridge project: null
    property SettingsBridge appSettings: null
    property SequoiaBridge sequoia: null
    property bool buildHasGnss: false
    property bool buildHasRealSense: false
    property bool buildHasSequoia: false
    property AdaptersScreen screen: null

    function make() {
        if (page.screen !== null || page.captureSession === null || page.project === null
                || page.appSettings === null || page.sequoia === null)
            return
        page.screen = screenComponent.createObject(page, {
            captureSession: page.captureSession,
            project: page.project,
            appSettings: page.appSettings,
            sequoia: page.sequoia,
            buildHasGnss: Qt.binding(() => page.buildHasGnss),
            buildHasRealSense: Qt.binding(() => page.buildHasRealSense),
            buildHasSequoia: Qt.binding(() => page.buildHasSequoia),
            width: Qt.binding(() => page.width),
            height: Qt.binding(() => page.height)
        }) as AdaptersScreen
    }

    onCaptureSessionChanged: make()
    onProjectChanged: make()
    onAppSettingsChanged: make()
    onSequoiaChanged: make()

    Component {
        id: screenComponent
        AdaptersScreen {}
    }
}
