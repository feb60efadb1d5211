import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls
import "ShellTexts.js" as ShellTexts
import Zavrin.Screens.Adapters
import Zavrin.Screens.Calibration
import Zavrin.Screens.Capture
import Zavrin.Screens.Diagnostics
import Zavrin.Screens.Editor
import Zavrin.Screens.Home
import Zavrin.Screens.Placeholder
import Zavrin.Screens.Readiness
import Zavrin.Screens.Replay

// The application's only top-level window, frameless: title bar, a row of the navigation rail and
// the screen on view, and the status bar. main hands it the bridges; each part takes the ones it
// uses from here. The window owns the one piece of navigation state, the key of the screen on
// view, and the table of screens.
ApplicationWindow {
    id: window

    required property CaptureSessionBridge captureSession
    required property ReplaySessionBridge replaySession
    required property StaticCloudBridge staticCloud
    required property ProjectBridge project
    required property SettingsBridge appSettings
    required property AppLog appLog
    required property SequoiaBridge sequoia
    // The background deliverable jobs.
    required property AutoDeliverableJobs autoJobs

    property bool buildHasGnss: false
    property bool buildHasRealSense: false
    property bool buildHasSequoia: false
    property string buildCommit: ""
    // The newest crash report not offered before; empty when there is none.
    property string lastCrashReport: ""
    property var startArguments: Qt.application.arguments

    property string currentScreen: ShellTexts.firstScreen(startArguments.length,
                                                          startArguments.length > 1 ? startArguments[1] : "")

    readonly property alias screens: screens
    readonly property alias titleBar: titleBar
    readonly property alias rail: rail
    readonly property alias statusBar: statusBar
    readonly property alias screenArea: screenArea
    readonly property alias captureToolbar: captureToolbar

    // The title bar's Calibration menu asked for a flow; the calibration screen shows it.
    signal calibrationFlowRequested(int flow)

    width: 1360
    height: 860
    minimumWidth: 1200
    minimumHeight: 760
    visible: true
    title: "Obrelle Capture"
    color: Theme.bgApp
    flags: Qt.Window | Qt.FramelessWindowHint

    // A screen that is left gives up the keyboard: a box that kept it would go on blinking its
    // cursor, and the window on drawing frames for it, on a screen no one sees. Losing the
    // keyboard finishes the box's edit, as leaving it by a click does. Run once the switch has
    // hidden the screen that was left.
    onCurrentScreenChanged: focusRelease.restart()
    Timer {
        id: focusRelease
        interval: 0
        onTriggered: {
            const item = window.activeFocusItem
            // Its focus scope keeps the keyboard, drawing nothing.
            if (item !== null && !item.visible)
                item.focus = false
        }
    }

    readonly property string sessionPathOnScreen: {
        if (currentScreen === "replay")
            return replaySession.filePath
        if (currentScreen === "editor")
            return staticCloud.filePath
        if (captureSession.isCapturing || captureSession.captureComplete)
            return captureSession.sessionPath
        return ""
    }

    ScreenTable {
        id: screens
        captureComponent: captureScreen
        editorComponent: editorScreen
        readinessComponent: readinessScreen
        diagComponent: diagnosticsScreen
        settingsComponent: adaptersScreen
        replayComponent: replayScreen
        calibComponent: calibrationScreen
        homeComponent: homeScreen
    }

    // The capture screen, wired to the window's bridges. Qt 6.4's linter does not see the
    // window's id from inside a component, though the engine does.
    Component {
        id: captureScreen
        // qmllint disable unqualified
        CaptureWorkspace {
            objectName: "captureWorkspace"
            captureSession: window.captureSession
            sequoia: window.sequoia
            replaySession: window.replaySession
            staticCloud: window.staticCloud
            project: window.project
            appLog: window.appLog
            autoJobs: window.autoJobs
            buildHasGnss: window.buildHasGnss
            buildHasRealSense: window.buildHasRealSense
            buildHasSequoia: window.buildHasSequoia
            startArguments: window.startArguments
        }
        // qmllint enable unqualified
    }

    // The editor, made by the screen area's loader in the window's context: the linter cannot see
    // that context from inside the component.
    Component {
        id: editorScreen
        // qmllint disable unqualified
        EditorScreen {
            staticCloud: window.staticCloud
            project: window.project
            captureSession: window.captureSession
        }
        // qmllint enable unqualified
    }

    // The checks before a capture, over the bridges they judge; Start Capture opens the capture
    // screen.
    Component {
        id: readinessScreen
        // qmllint disable unqualified
        ReadinessScreen {
            captureSession: window.captureSession
            project: window.project
            sequoia: window.sequoia
            buildHasGnss: window.buildHasGnss
            buildHasRealSense: window.buildHasRealSense
            buildHasSequoia: window.buildHasSequoia
            onGoCapture: window.currentScreen = "capture"
        }
        // qmllint enable unqualified
    }

    // The capture's events merged with the application's log.
    Component {
        id: diagnosticsScreen
        // qmllint disable unqualified
        DiagnosticsScreen {
            captureSession: window.captureSession
            appLog: window.appLog
            project: window.project
        }
        // qmllint enable unqualified
    }

    // The driver adapters of this edition, the capture policies and the settings.
    Component {
        id: adaptersScreen
        // qmllint disable unqualified
        AdaptersScreen {
            captureSession: window.captureSession
            project: window.project
            appSettings: window.appSettings
            sequoia: window.sequoia
            buildHasGnss: window.buildHasGnss
            buildHasRealSense: window.buildHasRealSense
            buildHasSequoia: window.buildHasSequoia
        }
        // qmllint enable unqualified
    }

    // The replay screen: a recorded session played, mapped, exported and processed.
    Component {
        id: replayScreen
        // qmllint disable unqualified
        ReplayScreen {
            replaySession: window.replaySession
            captureSession: window.captureSession
            project: window.project
            buildHasGnss: window.buildHasGnss
        }
        // qmllint enable unqualified
    }

    // The calibration flows; the Calibration menu's choice of flow reaches the screen through the
    // window's signal.
    Component {
        id: calibrationScreen
        // qmllint disable unqualified
        CalibrationScreen {
            id: calibration
            captureSession: window.captureSession

            Connections {
                target: window
                function onCalibrationFlowRequested(flow: int) {
                    calibration.flow = flow
                }
            }
        }
        // qmllint enable unqualified
    }

    // The open project, its scans, the capture profiles and the recent projects.
    Component {
        id: homeScreen
        // qmllint disable unqualified
        HomeScreen {
            project: window.project
            captureSession: window.captureSession
            lastCrashReport: window.lastCrashReport
            onCaptureRequested: window.currentScreen = "capture"
            onOpenInReplay: path => {
                window.currentScreen = "replay"
                window.replaySession.load(path)
            }
        }
        // qmllint enable unqualified
    }

    // The screen of a key whose screen is not built yet.
    Component {
        id: placeholderScreen
        PlaceholderScreen {}
    }

    Column {
        anchors.fill: parent
        spacing: 0

        TitleBar {
            id: titleBar
            width: parent.width
            currentScreen: window.currentScreen
            centerText: ShellTexts.centerText(window.sessionPathOnScreen,
                                              window.captureSession.captureProfile, window.project.isOpen,
                                              window.project.name)
            captureSession: window.captureSession
            replaySession: window.replaySession
            project: window.project
            screens: screens
            buildHasGnss: window.buildHasGnss
            buildHasRealSense: window.buildHasRealSense
            buildHasSequoia: window.buildHasSequoia
            startArguments: window.startArguments
            onMinimizeRequested: window.showMinimized()
            onMaximizeRequested: {
                if (window.visibility === Window.Maximized)
                    window.showNormal()
                else
                    window.showMaximized()
            }
            onCloseRequested: window.close()
            onScreenRequested: screen => window.currentScreen = screen
            onCalibrationRequested: flow => {
                window.calibrationFlowRequested(flow)
                window.currentScreen = "calib"
            }
        }

        CaptureToolbar {
            id: captureToolbar
            objectName: "captureToolbar"
            width: parent.width
            visible: window.currentScreen === "capture"
            captureSession: window.captureSession
            project: window.project
            onProjectRequested: window.currentScreen = "home"
        }

        Row {
            width: parent.width
            // Below the capture toolbar with its notice band, which covers nothing.
            height: window.height - Theme.titlebarHeight - Theme.statusBarHeight
                    - (captureToolbar.visible ? captureToolbar.height : 0)

            IconRail {
                id: rail
                height: parent.height
                screens: screens
                currentScreen: window.currentScreen
                buildHasGnss: window.buildHasGnss
                buildHasRealSense: window.buildHasRealSense
                buildHasSequoia: window.buildHasSequoia
                buildCommit: window.buildCommit
                onScreenSelected: screen => window.currentScreen = screen
            }

            Item {
                id: screenArea
                width: parent.width - Theme.railWidth
                height: parent.height

                // Every screen of the table, made once with the window and kept while it lives:
                // a switch only changes which one is visible, so a hidden screen keeps its state
                // (tools, selections, scroll positions) and its bindings. A key that is in no
                // entry leaves the area empty.
                StackLayout {
                    anchors.fill: parent
                    currentIndex: screens.indexOf(window.currentScreen)
                    // The layout takes an index of -1 for its first screen.
                    visible: screens.indexOf(window.currentScreen) >= 0

                    Repeater {
                        model: screens.entries

                        Loader {
                            id: screenLoader

                            required property ScreenEntry modelData

                            objectName: "screen_" + screenLoader.modelData.key
                            sourceComponent: {
                                const entry = screenLoader.modelData
                                if (entry.component !== null)
                                    return entry.component
                                return entry.placeholderReason.length > 0 ? placeholderScreen : null
                            }
                            // A placeholder shows its own entry's words.
                            onLoaded: {
                                const placeholder = screenLoader.item as PlaceholderScreen
                                if (placeholder !== null) {
                                    const entry = screenLoader.modelData
                                    placeholder.screenTitle = Qt.binding(() => entry.screenTitle)
                                    placeholder.reason = Qt.binding(() => entry.placeholderReason)
                                }
                            }
                        }
                    }
                }
            }
        }

        StatusBar {
            id: statusBar
            width: parent.width
            mode: window.currentScreen === "replay" ? "replay" : "capture"
            captureSession: window.captureSession
            replaySession: window.replaySession
            project: window.project
            buildHasGnss: window.buildHasGnss
            buildHasRealSense: window.buildHasRealSense
        }
    }

    component ResizeEdge: MouseArea {
        property int edges: 0
        acceptedButtons: Qt.LeftButton
        cursorShape: {
            const topLeft = Qt.TopEdge | Qt.LeftEdge
            const bottomRight = Qt.BottomEdge | Qt.RightEdge
            const topRight = Qt.TopEdge | Qt.RightEdge
            const bottomLeft = Qt.BottomEdge | Qt.LeftEdge
            if (edges === topLeft || edges === bottomRight)
                return Qt.SizeFDiagCursor
            if (edges === topRight || edges === bottomLeft)
                return Qt.SizeBDiagCursor
            if (edges === Qt.LeftEdge || edges === Qt.RightEdge)
                return Qt.SizeHorCursor
            return Qt.SizeVerCursor
        }
        onPressed: Window.window.startSystemResize(edges)
    }

    ResizeEdge { edges: Qt.TopEdge; x: 0; y: 0; width: window.width; height: 4 }
    ResizeEdge { edges: Qt.BottomEdge; x: 0; y: window.height - 4; width: window.width; height: 4 }
    ResizeEdge { edges: Qt.LeftEdge; x: 0; y: 0; width: 4; height: window.height }
    ResizeEdge { edges: Qt.RightEdge; x: window.width - 4; y: 0; width: 4; height: window.height }
    ResizeEdge { edges: Qt.TopEdge | Qt.LeftEdge; x: 0; y: 0; width: 8; height: 8 }
    ResizeEdge { edges: Qt.TopEdge | Qt.RightEdge; x: window.width - 8; y: 0; width: 8; height: 8 }
    ResizeEdge { edges: Qt.BottomEdge | Qt.LeftEdge; x: 0; y: window.height - 8; width: 8; height: 8 }
    ResizeEdge {
        edges: Qt.BottomEdge | Qt.RightEdge
        x: window.width - 8
        y: window.height - 8
        width: 8
        height: 8
    }
}
