import QtQuick
import QtQuick.Controls.Basic
import Zavrin.Bridges
import Zavrin.Controls
import Zavrin.Screens.Placeholder

// The application's only top-level window. main hands it the bridges by name; each screen takes
// the ones it uses as typed required properties from here. Until the title bar, rail, status bar
// and the feature screens exist, every screen key shows the first-run placeholder.
ApplicationWindow {
    id: window

    required property ProjectBridge project
    required property SettingsBridge appSettings
    required property AppLog appLog
    required property SequoiaBridge sequoia

    property string currentScreen: Qt.application.arguments.length > 1 ? Qt.application.arguments[1] : "home"

    width: 1360
    height: 860
    minimumWidth: 1200
    minimumHeight: 760
    visible: true
    title: "Obrelle Capture"
    color: Theme.bgApp

    // Until the capture screen exists, its key shows the point-cloud view over a live synthetic
    // scene in the placeholder's place.
    Loader {
        anchors.fill: parent
        active: window.currentScreen === "capture"
        sourceComponent: PointCloudGpuView {
            sessionBridge: syntheticScene

            SyntheticScenePreview {
                id: syntheticScene
            }
        }
    }

    PlaceholderScreen {
        anchors.fill: parent
        visible: window.currentScreen !== "capture"
        screenTitle: window.currentScreen === "ai" ? "SAM 2 / Detection" : "First run"
        reason: window.currentScreen === "ai"
                ? "The camera is wired and streaming — what is missing is the SAM 2 segmentation model and the worker that would run it. Nothing here would be real until that exists, so nothing is shown."
                : "A guided first-run tour is not implemented yet. Use the left rail to reach Readiness, then Capture."
    }
}
