import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Dialogs
import Zavrin.Bridges
import Zavrin.Controls
import "ShellTexts.js" as ShellTexts

// The bar across the top of the frameless window: brand mark, eight menus with their dialogs and
// exports, the session on screen (or an export's outcome) and the window buttons. It moves the
// window itself; everything else it asks of the window through its signals. The Basic style
// draws every menu and places it exactly where it is told.
Rectangle {
    id: root

    property string centerText: ""
    property string exportResultText: ""
    property bool exportResultFailed: false
    property string currentScreen: ""
    readonly property bool onReplay: currentScreen === "replay"

    // The bridges the menus act on. A session bridge that this build does not have is null, and
    // the items that need it stay disabled.
    property var captureSession: null
    property var replaySession: null
    property ProjectBridge project: null
    property bool buildHasGnss: false
    property bool buildHasRealSense: false
    property bool buildHasSequoia: false
    // Keys of the screens this build can show; View items of the others stay disabled.
    property var availableScreens: []
    property var startArguments: Qt.application.arguments

    readonly property alias fileMenu: fileMenu
    readonly property alias editMenu: editMenu
    readonly property alias viewMenu: viewMenu
    readonly property alias captureMenu: captureMenu
    readonly property alias calibrationMenu: calibrationMenu
    readonly property alias toolsMenu: toolsMenu
    readonly property alias windowMenu: windowMenu
    readonly property alias helpMenu: helpMenu
    readonly property alias aboutPopup: aboutPopup
    readonly property alias exportResultResetTimer: exportResultResetTimer
    readonly property alias centerLabel: centerLabel

    signal minimizeRequested()
    signal maximizeRequested()
    signal closeRequested()
    signal screenRequested(string screen)
    signal calibrationRequested(int flow)

    height: Theme.titlebarHeight
    color: Theme.bgTitlebar
    border.width: 0

    // The session path in force: the replayed file on the Replay screen, the capture's elsewhere.
    readonly property string sessionPathInForce: {
        if (onReplay)
            return replaySession ? replaySession.filePath : ""
        return captureSession ? captureSession.sessionPath : ""
    }

    function screenAvailable(key: string): bool {
        return availableScreens.indexOf(key) >= 0
    }

    function showExportResult(written: string, reason: string) {
        exportResultFailed = written.length === 0
        exportResultText = written.length > 0 ? "Exported to " + written
                                              : (reason.length > 0 ? reason : "Export failed")
        exportResultResetTimer.restart()
    }

    function captureFailureReason(): string {
        const events = captureSession.recentEvents
        return events.length > 0 ? events[0] : ""
    }

    // Pre-filled name of the map and trajectory export: the session's folder and the suggested
    // name of the bridge on screen.
    function exportMapTrajectoryFile(): url {
        const bridge = onReplay ? replaySession : captureSession
        return LocalFileUrls.fileBeside(sessionPathInForce, bridge.suggestedExportBaseName + ".ply")
    }

    function exportMapTrajectoryAccepted(file: url) {
        const bridge = onReplay ? replaySession : captureSession
        const path = bridge.toLocalPath(file)
        const written = path.toLowerCase().endsWith(".tum") ? bridge.exportTrajectory(path)
                                                            : bridge.exportMap(path)
        showExportResult(written, onReplay ? replaySession.lastExportError : captureFailureReason())
    }

    function exportGeoreferencedFile(): url {
        return LocalFileUrls.fromLocalFile(captureSession.suggestedExportPath("enu.ply"))
    }

    function exportGeoreferencedAccepted(file: url) {
        const path = captureSession.toLocalPath(file)
        const written = path.toLowerCase().endsWith(".csv")
                ? captureSession.exportGeoreferencedTrajectory(path)
                : captureSession.exportGeoreferencedMap(path, project ? project.crs : "")
        showExportResult(written, captureFailureReason())
    }

    function openSessionAccepted(file: url) {
        screenRequested("replay")
        replaySession.load(replaySession.toLocalPath(file))
    }

    function importBagAccepted(fileOrFolder: url) {
        screenRequested("replay")
        replaySession.importRos2Bag(replaySession.toLocalPath(fileOrFolder))
    }

    function revealFolderUrl(): url {
        return LocalFileUrls.folderOf(sessionPathInForce)
    }

    function openStartMenu() {
        const argument = ShellTexts.menuArgument(startArguments)
        if (argument.length === 0)
            return
        const menus = [["file", fileMenu], ["edit", editMenu], ["view", viewMenu], ["capture", captureMenu],
                       ["calibration", calibrationMenu], ["tools", toolsMenu], ["window", windowMenu],
                       ["help", helpMenu]]
        const word = argument.substring(5)
        for (let i = 0; i < menus.length; ++i) {
            if (menus[i][0] === word) {
                menus[i][1].open()
                return
            }
        }
        if (argument === "menu:about")
            aboutPopup.open()
    }

    Component.onCompleted: openStartMenu()

    component MenuLabel: Rectangle {
        id: menuLabel

        required property string label
        property bool menuOpen: false
        readonly property alias hovered: labelArea.containsMouse

        objectName: "menuLabel_" + label

        signal activated()

        height: Theme.titlebarHeight
        width: labelText.implicitWidth + 18
        color: labelArea.containsMouse || menuOpen ? Theme.bgHover : "transparent"

        Text {
            id: labelText
            anchors.centerIn: parent
            text: menuLabel.label
            color: Theme.textSecondary
            font.family: Theme.sansFont
            font.pixelSize: 12
        }
        MouseArea {
            id: labelArea
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.LeftButton
            onClicked: menuLabel.activated()
        }
    }

    component ThemedMenu: Menu {
        topPadding: 4
        bottomPadding: 4
        leftPadding: 0
        rightPadding: 0
        background: Rectangle {
            implicitWidth: 250
            color: Theme.bgPanelHeader
            border.width: 1
            border.color: Theme.borderLight
        }
    }

    component ThemedMenuItem: MenuItem {
        id: itemDelegate
        implicitWidth: 250
        implicitHeight: 25
        // A hidden item leaves no empty row in its menu.
        height: visible ? implicitHeight : 0
        padding: 0
        spacing: 0
        contentItem: Text {
            leftPadding: 12
            rightPadding: 12
            text: itemDelegate.text
            verticalAlignment: Text.AlignVCenter
            font.family: Theme.sansFont
            font.pixelSize: 11
            color: itemDelegate.enabled ? Theme.textPrimary : Theme.textDisabled
        }
        background: Rectangle {
            color: itemDelegate.highlighted ? Theme.bgHover : "transparent"
        }
    }

    component ThemedSeparator: MenuSeparator {
        topPadding: 3
        bottomPadding: 3
        contentItem: Rectangle {
            implicitHeight: 1
            color: Theme.border
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.border
    }

    MouseArea {
        id: dragArea
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        onPressed: mouse => {
            if (mouse.button === Qt.LeftButton && root.Window.window)
                root.Window.window.startSystemMove()
        }
        onDoubleClicked: root.maximizeRequested()
    }

    Row {
        id: brandRow
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter

        Image {
            width: 116
            height: 30
            anchors.verticalCenter: parent.verticalCenter
            source: "qrc:/icon/resources/obrelle-horizontal-transparent.png"
            sourceSize.width: 500
            sourceSize.height: 133
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
        }
    }

    Row {
        id: menuRow
        anchors.left: brandRow.right
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        height: parent.height

        MenuLabel { id: fileLabel; label: "File"; menuOpen: fileMenu.visible; onActivated: fileMenu.open() }
        MenuLabel { id: editLabel; label: "Edit"; menuOpen: editMenu.visible; onActivated: editMenu.open() }
        MenuLabel { id: viewLabel; label: "View"; menuOpen: viewMenu.visible; onActivated: viewMenu.open() }
        MenuLabel {
            id: captureLabel
            label: "Capture"
            menuOpen: captureMenu.visible
            onActivated: captureMenu.open()
        }
        MenuLabel {
            id: calibrationLabel
            label: "Calibration"
            menuOpen: calibrationMenu.visible
            onActivated: calibrationMenu.open()
        }
        MenuLabel {
            id: toolsLabel
            label: "Tools"
            menuOpen: toolsMenu.visible
            onActivated: toolsMenu.open()
        }
        MenuLabel {
            id: windowLabel
            label: "Window"
            menuOpen: windowMenu.visible
            onActivated: windowMenu.open()
        }
        MenuLabel { id: helpLabel; label: "Help"; menuOpen: helpMenu.visible; onActivated: helpMenu.open() }
    }

    ThemedMenu {
        id: fileMenu
        x: menuRow.x + fileLabel.x
        y: root.height

        ThemedMenuItem {
            text: "Open Session…"
            enabled: root.replaySession !== null && !root.replaySession.remapActive
            onTriggered: openSessionDialog.open()
        }
        ThemedMenuItem {
            text: "Import ROS 2 Bag (file)…"
            enabled: root.replaySession !== null && !root.replaySession.remapActive
            onTriggered: importBagDialog.open()
        }
        ThemedMenuItem {
            text: "Import ROS 2 Bag (folder)…"
            enabled: root.replaySession !== null && !root.replaySession.remapActive
            onTriggered: importBagFolderDialog.open()
        }
        ThemedSeparator {}
        ThemedMenuItem {
            text: "Export Map + Trajectory…"
            enabled: root.onReplay
                     ? root.replaySession !== null && root.replaySession.mappingPointCount > 0
                       && !root.replaySession.remapActive
                     : root.captureSession !== null && root.captureSession.mappingPointCount > 0
            onTriggered: {
                exportMapTrajDialog.selectedFile = root.exportMapTrajectoryFile()
                exportMapTrajDialog.open()
            }
        }
        ThemedMenuItem {
            text: "Export Georeferenced…"
            enabled: !root.onReplay && root.captureSession !== null && root.captureSession.gnssGeoreferenced
            onTriggered: {
                exportGeoDialog.selectedFile = root.exportGeoreferencedFile()
                exportGeoDialog.open()
            }
        }
        ThemedSeparator {}
        ThemedMenuItem {
            text: "Reveal Session File in Explorer"
            enabled: root.sessionPathInForce.length > 0
            onTriggered: Qt.openUrlExternally(root.revealFolderUrl())
        }
        ThemedSeparator {}
        ThemedMenuItem {
            text: "Exit"
            onTriggered: root.closeRequested()
        }
    }

    ThemedMenu {
        id: editMenu
        x: menuRow.x + editLabel.x
        y: root.height

        ThemedMenuItem {
            text: "Preferences (Sensor Adapters)…"
            enabled: root.screenAvailable("settings")
            onTriggered: root.screenRequested("settings")
        }
    }

    ThemedMenu {
        id: viewMenu
        x: menuRow.x + viewLabel.x
        y: root.height

        ThemedMenuItem {
            text: "Home"
            enabled: root.screenAvailable("home")
            onTriggered: root.screenRequested("home")
        }
        ThemedMenuItem {
            text: "Readiness"
            enabled: root.screenAvailable("readiness")
            onTriggered: root.screenRequested("readiness")
        }
        ThemedMenuItem {
            text: "Capture"
            enabled: root.screenAvailable("capture")
            onTriggered: root.screenRequested("capture")
        }
        ThemedMenuItem {
            text: "Replay"
            enabled: root.screenAvailable("replay")
            onTriggered: root.screenRequested("replay")
        }
        ThemedMenuItem {
            text: "Editor"
            enabled: root.screenAvailable("editor")
            onTriggered: root.screenRequested("editor")
        }
        ThemedMenuItem {
            text: "Diagnostics"
            enabled: root.screenAvailable("diag")
            onTriggered: root.screenRequested("diag")
        }
        ThemedMenuItem {
            text: "Adapters"
            enabled: root.screenAvailable("settings")
            onTriggered: root.screenRequested("settings")
        }
        ThemedSeparator {}
        ThemedMenuItem {
            text: "Calibration"
            enabled: root.screenAvailable("calib")
            onTriggered: root.screenRequested("calib")
        }
        ThemedMenuItem {
            text: "SAM 2 / Detection"
            enabled: root.screenAvailable("ai")
            onTriggered: root.screenRequested("ai")
        }
        ThemedMenuItem {
            text: "First Run"
            enabled: root.screenAvailable("onboard")
            onTriggered: root.screenRequested("onboard")
        }
    }

    ThemedMenu {
        id: captureMenu
        x: menuRow.x + captureLabel.x
        y: root.height

        // Text and action read the same property, so the action always matches the text shown.
        ThemedMenuItem {
            text: root.captureSession !== null && root.captureSession.isCapturing ? "Stop Capture"
                                                                                 : "Start Capture"
            enabled: root.captureSession !== null
            onTriggered: {
                if (root.captureSession.isCapturing)
                    root.captureSession.stopCapture()
                else
                    root.captureSession.startCapture()
            }
        }
        ThemedMenuItem {
            text: root.captureSession !== null && root.captureSession.isPaused ? "Resume Capture"
                                                                              : "Pause Capture"
            enabled: root.captureSession !== null && root.captureSession.isCapturing
            onTriggered: {
                if (root.captureSession.isPaused)
                    root.captureSession.resumeCapture()
                else
                    root.captureSession.pauseCapture()
            }
        }
        ThemedSeparator {}
        ThemedMenuItem {
            text: root.captureSession !== null && root.captureSession.usingLiveSource
                  ? "Reconnect Livox Avia" : "Connect Livox Avia"
            enabled: root.captureSession !== null
            onTriggered: {
                if (root.captureSession.usingLiveSource)
                    root.captureSession.reconnectLiveSource()
                else
                    root.captureSession.useLiveAviaSource()
            }
        }
        ThemedMenuItem {
            text: root.captureSession !== null && root.captureSession.gnssEnabled
                  ? "Disconnect GNSS Receiver" : "Connect GNSS Receiver"
            visible: root.buildHasGnss
            enabled: root.captureSession !== null
            onTriggered: {
                if (root.captureSession.gnssEnabled)
                    root.captureSession.disconnectGnss()
                else
                    root.captureSession.connectGnss()
            }
        }
    }

    ThemedMenu {
        id: calibrationMenu
        x: menuRow.x + calibrationLabel.x
        y: root.height

        ThemedMenuItem {
            text: "Camera extrinsic"
            visible: root.buildHasRealSense
            enabled: root.screenAvailable("calib")
            onTriggered: root.calibrationRequested(0)
        }
        ThemedMenuItem {
            text: "GNSS antenna lever arm"
            visible: root.buildHasGnss
            enabled: root.screenAvailable("calib")
            onTriggered: root.calibrationRequested(1)
        }
        ThemedMenuItem {
            text: "Camera time offset"
            visible: root.buildHasRealSense
            enabled: root.screenAvailable("calib")
            onTriggered: root.calibrationRequested(2)
        }
        ThemedMenuItem {
            text: "Photometric response"
            visible: root.buildHasRealSense
            enabled: root.screenAvailable("calib")
            onTriggered: root.calibrationRequested(3)
        }
        ThemedMenuItem {
            text: "Sequoia mount"
            visible: root.buildHasSequoia
            enabled: root.screenAvailable("calib")
            onTriggered: root.calibrationRequested(4)
        }
    }

    ThemedMenu {
        id: toolsMenu
        x: menuRow.x + toolsLabel.x
        y: root.height

        ThemedMenuItem {
            text: "Rescan GNSS Ports"
            visible: root.buildHasGnss
            enabled: root.captureSession !== null && root.captureSession.gnssEnabled
            onTriggered: root.captureSession.refreshGnssPorts()
        }
        ThemedMenuItem {
            text: "Remap to cursor (Replay)"
            enabled: root.replaySession !== null && root.replaySession.loaded
                     && !root.replaySession.remapActive
            onTriggered: {
                root.screenRequested("replay")
                root.replaySession.remapToCurrentPosition()
            }
        }
        ThemedMenuItem {
            text: "Remap all (Replay)"
            enabled: root.replaySession !== null && root.replaySession.loaded
                     && !root.replaySession.remapActive
            onTriggered: {
                root.screenRequested("replay")
                root.replaySession.remapAll()
            }
        }
    }

    ThemedMenu {
        id: windowMenu
        x: menuRow.x + windowLabel.x
        y: root.height

        ThemedMenuItem { text: "Minimize"; onTriggered: root.minimizeRequested() }
        ThemedMenuItem { text: "Maximize / Restore"; onTriggered: root.maximizeRequested() }
        ThemedSeparator {}
        ThemedMenuItem { text: "Close"; onTriggered: root.closeRequested() }
    }

    ThemedMenu {
        id: helpMenu
        x: menuRow.x + helpLabel.x
        y: root.height

        ThemedMenuItem { text: "About Obrelle Capture…"; onTriggered: aboutPopup.open() }
    }

    FileDialog {
        id: openSessionDialog
        title: "Open an Obrelle Capture session"
        fileMode: FileDialog.OpenFile
        currentFolder: root.project ? root.project.sessionsFolder : ""
        nameFilters: ["Obrelle Capture session (*.mcap)", "All files (*)"]
        onAccepted: root.openSessionAccepted(selectedFile)
    }

    FileDialog {
        id: importBagDialog
        title: "Import a ROS 2 rosbag2 recording (single .mcap chunk)"
        fileMode: FileDialog.OpenFile
        nameFilters: ["rosbag2 MCAP (*.mcap)", "All files (*)"]
        onAccepted: root.importBagAccepted(selectedFile)
    }

    FolderDialog {
        id: importBagFolderDialog
        title: "Import a ROS 2 rosbag2 recording (folder)"
        onAccepted: root.importBagAccepted(selectedFolder)
    }

    FileDialog {
        id: exportMapTrajDialog
        title: "Export the map or the trajectory"
        fileMode: FileDialog.SaveFile
        currentFolder: root.project ? root.project.exportsFolder : ""
        defaultSuffix: "ply"
        nameFilters: [
            "Polygon file, binary (*.ply)",
            "Point Cloud Data, binary (*.pcd)",
            "LAS 1.4, point format 7 (*.las)",
            "LAZ 1.4, compressed LAS (*.laz)",
            "E57 (*.e57)",
            "Trajectory, TUM format (*.tum)"
        ]
        onAccepted: root.exportMapTrajectoryAccepted(selectedFile)
    }

    FileDialog {
        id: exportGeoDialog
        title: "Export the georeferenced map or trajectory"
        fileMode: FileDialog.SaveFile
        currentFolder: root.project ? root.project.exportsFolder : ""
        defaultSuffix: "laz"
        nameFilters: [
            "Georeferenced LAZ, in the project's coordinate system (*.laz)",
            "Georeferenced LAS, in the project's coordinate system (*.las)",
            "Georeferenced E57, in the project's coordinate system (*.e57)",
            "Georeferenced point cloud, local ENU PLY (*.ply)",
            "Georeferenced trajectory, CSV (*.csv)"
        ]
        onAccepted: root.exportGeoreferencedAccepted(selectedFile)
    }

    Popup {
        id: aboutPopup
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: 340
        modal: true
        focus: true
        background: Rectangle {
            color: Theme.bgPanelHeader
            border.width: 1
            border.color: Theme.borderLight
        }

        contentItem: Column {
            padding: 16
            spacing: 8

            Image {
                width: 280
                height: 74
                source: "qrc:/icon/resources/obrelle-horizontal-transparent.png"
                sourceSize.width: 500
                sourceSize.height: 133
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
            }
            Text {
                text: "CAPTURE  ·  MAP  ·  DELIVER"
                color: Theme.textMuted
                font.family: Theme.sansFont
                font.pixelSize: 9
                font.letterSpacing: 1.6
            }
            Text {
                text: "Version " + Qt.application.version
                color: Theme.textDim
                font.family: Theme.monoFont
                font.pixelSize: 10
            }
            Text {
                width: aboutPopup.availableWidth - 32
                text: "LiDAR-inertial mapping: a tightly coupled error-state Kalman filter "
                      + "(the FAST-LIO2 formulation) with keyframe loop closure, pose-graph "
                      + "optimisation, GNSS georeferencing and forest inventory."
                color: Theme.textSecondary
                font.family: Theme.sansFont
                font.pixelSize: 11
                wrapMode: Text.WordWrap
            }
            Rectangle {
                width: 70
                height: 24
                color: Theme.bgInput
                border.width: 1
                border.color: Theme.borderLight

                Text {
                    anchors.centerIn: parent
                    text: "Close"
                    color: Theme.textPrimary
                    font.family: Theme.sansFont
                    font.pixelSize: 11
                }
                MouseArea {
                    objectName: "aboutCloseArea"
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: aboutPopup.close()
                }
            }
        }
    }

    Text {
        id: centerLabel
        anchors.left: menuRow.right
        anchors.leftMargin: 16
        anchors.right: windowControlsRow.left
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignHCenter
        font.family: Theme.monoFont
        font.pixelSize: 10
        elide: Text.ElideMiddle
        text: root.exportResultText.length > 0 ? root.exportResultText : root.centerText
        color: root.exportResultText.length > 0 ? (root.exportResultFailed ? Theme.warn : Theme.ok)
                                                : Theme.textDim
    }

    Timer {
        id: exportResultResetTimer
        interval: 6000
        repeat: false
        onTriggered: root.exportResultText = ""
    }

    Row {
        id: windowControlsRow
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom

        Rectangle {
            width: 44
            height: parent.height
            color: minimizeArea.containsMouse ? Theme.bgHover : "transparent"
            Rectangle {
                anchors.centerIn: parent
                width: 10
                height: 1
                color: Theme.textSecondary
            }
            MouseArea {
                id: minimizeArea
                objectName: "minimizeArea"
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.LeftButton
                onClicked: root.minimizeRequested()
            }
        }
        Rectangle {
            width: 44
            height: parent.height
            color: maximizeArea.containsMouse ? Theme.bgHover : "transparent"
            Rectangle {
                anchors.centerIn: parent
                width: 9
                height: 9
                color: "transparent"
                border.width: 1
                border.color: Theme.textSecondary
            }
            MouseArea {
                id: maximizeArea
                objectName: "maximizeArea"
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.LeftButton
                onClicked: root.maximizeRequested()
            }
        }
        Rectangle {
            width: 44
            height: parent.height
            color: closeArea.containsMouse ? "#e81123" : "transparent"
            Canvas {
                anchors.centerIn: parent
                width: 10
                height: 10
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.strokeStyle = Theme.textSecondary
                    ctx.lineWidth = 1
                    ctx.beginPath()
                    ctx.moveTo(0, 0)
                    ctx.lineTo(10, 10)
                    ctx.moveTo(10, 0)
                    ctx.lineTo(0, 10)
                    ctx.stroke()
                }
            }
            MouseArea {
                id: closeArea
                objectName: "closeArea"
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.LeftButton
                onClicked: root.closeRequested()
            }
        }
    }
}
