pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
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

    // The bridges the menus act on.
    required property CaptureSessionBridge captureSession
    required property ReplaySessionBridge replaySession
    required property ProjectBridge project
    property bool buildHasGnss: false
    property bool buildHasRealSense: false
    property bool buildHasSequoia: false
    // The window's screens; View items of those this build cannot show stay disabled.
    required property ScreenTable screens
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
    readonly property alias openSessionDialog: openSessionDialog
    readonly property alias importBagDialog: importBagDialog
    readonly property alias importBagFolderDialog: importBagFolderDialog
    readonly property alias exportMapTrajDialog: exportMapTrajDialog
    readonly property alias exportGeoDialog: exportGeoDialog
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
            return replaySession.filePath
        return captureSession.sessionPath
    }

    // The window's table may go before the bar when the window closes; no screen is offered then.
    function screenAvailable(key: string): bool {
        return screens !== null && screens.available(key)
    }

    // A file written from a session read in part reads in warn, as a failure does.
    function showExportResult(written: string, reason: string, inPart: bool) {
        exportResultFailed = written.length === 0 || inPart
        exportResultText = written.length > 0 ? (inPart ? "Exported in part to " : "Exported to ") + written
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
        const baseName = onReplay ? replaySession.suggestedExportBaseName : captureSession.suggestedExportBaseName
        return LocalFileUrls.fileBeside(sessionPathInForce, baseName + ".ply")
    }

    function exportMapTrajectoryAccepted(file: url) {
        const path = onReplay ? replaySession.toLocalPath(file) : captureSession.toLocalPath(file)
        const trajectory = path.toLowerCase().endsWith(".tum")
        if (onReplay) {
            const written = trajectory ? replaySession.exportTrajectory(path) : replaySession.exportMap(path)
            showExportResult(written, replaySession.lastExportError, replaySession.lastExportInPart.length > 0)
        } else {
            const written = trajectory ? captureSession.exportTrajectory(path) : captureSession.exportMap(path)
            showExportResult(written, captureFailureReason(), false)
        }
    }

    function exportGeoreferencedFile(): url {
        return LocalFileUrls.fromLocalFile(captureSession.suggestedExportPath("enu.ply"))
    }

    function exportGeoreferencedAccepted(file: url) {
        const path = captureSession.toLocalPath(file)
        const written = path.toLowerCase().endsWith(".csv")
                ? captureSession.exportGeoreferencedTrajectory(path)
                : captureSession.exportGeoreferencedMap(path, project.crs)
        showExportResult(written, captureFailureReason(), false)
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

        BodyText {
            id: labelText
            anchors.centerIn: parent
            text: menuLabel.label
            color: Theme.textSecondary
            font.pixelSize: Theme.fontSizeXl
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

        // Whether the item is offered at all (an item of hardware this build lacks is not).
        property bool shown: true

        implicitWidth: 250
        implicitHeight: 25
        // A hidden item leaves no empty row in its menu. It is hidden by its own condition, never by
        // the effective visibility: an item is not visible while its menu is closed, and a height
        // that followed that would open the menu with rows of no height, an empty strip.
        visible: shown
        height: shown ? implicitHeight : 0
        padding: 0
        spacing: 0
        contentItem: BodyText {
            leftPadding: 12
            rightPadding: 12
            text: itemDelegate.text
            verticalAlignment: Text.AlignVCenter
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

    // The menus, each with its own items declared in it: an item belongs to its menu and lives as
    // long as the menu, so no garbage collection can empty a menu that is still on the bar.
    ThemedMenu {
        id: fileMenu
        x: menuRow.x + fileLabel.x
        y: root.height

        ThemedMenuItem {
            text: "Open Session…"
            enabled: !root.replaySession.remapActive
            onTriggered: openSessionDialog.open()
        }
        ThemedMenuItem {
            text: "Import ROS 2 Bag (file)…"
            enabled: !root.replaySession.remapActive
            onTriggered: importBagDialog.open()
        }
        ThemedMenuItem {
            text: "Import ROS 2 Bag (folder)…"
            enabled: !root.replaySession.remapActive
            onTriggered: importBagFolderDialog.open()
        }
        ThemedSeparator {}
        ThemedMenuItem {
            text: "Export Map + Trajectory…"
            enabled: root.onReplay ? root.replaySession.mappingPointCount > 0 && !root.replaySession.remapActive
                                  : root.captureSession.mappingPointCount > 0
            onTriggered: exportMapTrajDialog.open(LocalFileUrls.toLocalFile(root.exportMapTrajectoryFile()))
        }
        ThemedMenuItem {
            text: "Export Georeferenced…"
            enabled: !root.onReplay && root.captureSession.gnssGeoreferenced
            onTriggered: exportGeoDialog.open(LocalFileUrls.toLocalFile(root.exportGeoreferencedFile()))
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

        // The screens in the table's menu order, a rule before the second group; the rule is the
        // only item until the instantiator places the screens around it.
        ThemedSeparator {}

        Instantiator {
            model: root.screens?.menuEntries ?? []
            delegate: ThemedMenuItem {
                required property int index
                readonly property ScreenEntry entry: root.screens?.menuEntries[index] ?? null
                text: entry?.menuTitle ?? ""
                enabled: entry !== null && root.screenAvailable(entry.key)
                onTriggered: root.screenRequested(entry.key)
            }
            onObjectAdded: (index, object) => {
                const entry = root.screens.menuEntries[index]
                viewMenu.insertItem(entry.menuSecondGroup ? index + 1 : index, object)
            }
            onObjectRemoved: (index, object) => viewMenu.removeItem(object)
        }
    }

    ThemedMenu {
        id: captureMenu
        x: menuRow.x + captureLabel.x
        y: root.height

        ThemedMenuItem {
            text: root.captureSession.isCapturing ? "Stop Capture" : "Start Capture"
            onTriggered: {
                if (root.captureSession.isCapturing)
                    root.captureSession.stopCapture()
                else
                    root.captureSession.startCapture()
            }
        }
        ThemedMenuItem {
            text: root.captureSession.isPaused ? "Resume Capture" : "Pause Capture"
            enabled: root.captureSession.isCapturing
            onTriggered: {
                if (root.captureSession.isPaused)
                    root.captureSession.resumeCapture()
                else
                    root.captureSession.pauseCapture()
            }
        }
        ThemedSeparator {}
        ThemedMenuItem {
            text: root.captureSession.usingLiveSource ? "Reconnect Livox Avia" : "Connect Livox Avia"
            onTriggered: {
                if (root.captureSession.usingLiveSource)
                    root.captureSession.reconnectLiveSource()
                else
                    root.captureSession.useLiveAviaSource()
            }
        }
        ThemedMenuItem {
            text: root.captureSession.gnssEnabled ? "Disconnect GNSS Receiver" : "Connect GNSS Receiver"
            shown: root.buildHasGnss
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
            shown: root.buildHasRealSense
            enabled: root.screenAvailable("calib")
            onTriggered: root.calibrationRequested(ShellEnums.CameraExtrinsic)
        }
        ThemedMenuItem {
            text: "GNSS antenna lever arm"
            shown: root.buildHasGnss
            enabled: root.screenAvailable("calib")
            onTriggered: root.calibrationRequested(ShellEnums.AntennaLeverArm)
        }
        ThemedMenuItem {
            text: "Camera time offset"
            shown: root.buildHasRealSense
            enabled: root.screenAvailable("calib")
            onTriggered: root.calibrationRequested(ShellEnums.CameraTimeOffset)
        }
        ThemedMenuItem {
            text: "Photometric response"
            shown: root.buildHasRealSense
            enabled: root.screenAvailable("calib")
            onTriggered: root.calibrationRequested(ShellEnums.PhotometricResponse)
        }
        ThemedMenuItem {
            text: "Sequoia mount"
            shown: root.buildHasSequoia
            enabled: root.screenAvailable("calib")
            onTriggered: root.calibrationRequested(ShellEnums.SequoiaMount)
        }
    }

    ThemedMenu {
        id: toolsMenu
        x: menuRow.x + toolsLabel.x
        y: root.height

        ThemedMenuItem {
            text: "Rescan GNSS Ports"
            shown: root.buildHasGnss
            enabled: root.captureSession.gnssEnabled
            onTriggered: root.captureSession.refreshGnssPorts()
        }
        ThemedMenuItem {
            text: "Remap to cursor (Replay)"
            enabled: root.replaySession.loaded && !root.replaySession.remapActive
            onTriggered: {
                root.screenRequested("replay")
                root.replaySession.remapToCurrentPosition()
            }
        }
        ThemedMenuItem {
            text: "Remap all (Replay)"
            enabled: root.replaySession.loaded && !root.replaySession.remapActive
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

        ThemedMenuItem {
            text: "Minimize"
            onTriggered: root.minimizeRequested()
        }
        ThemedMenuItem {
            text: "Maximize / Restore"
            onTriggered: root.maximizeRequested()
        }
        ThemedSeparator {}
        ThemedMenuItem {
            text: "Close"
            onTriggered: root.closeRequested()
        }
    }

    ThemedMenu {
        id: helpMenu
        x: menuRow.x + helpLabel.x
        y: root.height

        ThemedMenuItem {
            text: "About Obrelle Capture…"
            onTriggered: aboutPopup.open()
        }
    }

    OpenSessionDialog {
        id: openSessionDialog
        objectName: "openSessionDialog"
        project: root.project
        sessionPath: root.sessionPathInForce
        onAccepted: root.openSessionAccepted(selectedFile)
    }

    ImportBagFileDialog {
        id: importBagDialog
        objectName: "importBagDialog"
        project: root.project
        sessionPath: root.sessionPathInForce
        onAccepted: root.importBagAccepted(selectedFile)
    }

    ImportBagFolderDialog {
        id: importBagFolderDialog
        objectName: "importBagFolderDialog"
        project: root.project
        sessionPath: root.sessionPathInForce
        onAccepted: root.importBagAccepted(selectedFile)
    }

    ExportMapTrajectoryDialog {
        id: exportMapTrajDialog
        objectName: "exportMapTrajDialog"
        project: root.project
        sessionPath: root.sessionPathInForce
        onAccepted: root.exportMapTrajectoryAccepted(selectedFile)
    }

    ExportGeoreferencedDialog {
        id: exportGeoDialog
        objectName: "exportGeoDialog"
        project: root.project
        sessionPath: root.captureSession.sessionPath
        onAccepted: root.exportGeoreferencedAccepted(selectedFile)
    }

    AboutBox { id: aboutPopup }

    MonoValue {
        id: centerLabel
        anchors.left: menuRow.right
        anchors.leftMargin: 16
        anchors.right: windowControlsRow.left
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignHCenter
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
            color: closeArea.containsMouse ? Theme.closeHover : "transparent"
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
