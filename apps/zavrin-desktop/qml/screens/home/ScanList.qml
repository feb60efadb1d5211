pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Controls

// The SCANS section: the open project's scans, newest first, with their actions. The rows are
// the bridge's list; rename mode and the scan offered for deletion are the screen's.
Column {
    id: list

    required property ProjectBridge project
    required property CaptureSessionBridge captureSession
    required property HomeViewState view
    readonly property alias rows: rows
    // The file the running capture writes, by its canonical path; "" while none runs. Read once
    // per notification of the capture, not once per row.
    readonly property string recordingFile: captureSession.isCapturing
                                            ? project.canonicalPath(captureSession.sessionPath) : ""

    signal replayRequested(string path)
    signal trashRequested()

    // Kept out of the row: a successful rename rebuilds the rows while this runs.
    function saveName(path: string, text: string) {
        if (list.project.renameScan(path, text))
            list.view.renamingPath = ""
    }

    function offerForTrash(path: string, name: string) {
        list.view.trashPath = path
        list.view.trashName = name
        list.trashRequested()
    }

    visible: project.isOpen
    spacing: 6

    SectionLabel {
        objectName: "scansHeading"
        text: "SCANS (" + list.project.scans.length + ")"
    }
    Rectangle {
        objectName: "scansEmptyNote"
        visible: list.project.scans.length === 0
        width: list.width
        height: 50
        color: Theme.bgPanel
        border.width: 1
        border.color: Theme.border

        BodyText {
            anchors.centerIn: parent
            text: "No scans yet. Capture one, or import a ROS 2 bag on the Replay screen."
            color: Theme.textDim
            font.pixelSize: Theme.fontSizeXl
        }
    }
    Repeater {
        id: rows
        model: list.project.scans

        Rectangle {
            id: scanRow

            required property var modelData
            required property int index
            readonly property bool renaming: list.view.renamingPath === scanRow.modelData.path
            readonly property string path: scanRow.modelData.path
            readonly property string canonicalPath: list.project.canonicalPath(scanRow.modelData.path)

            objectName: "scanRow" + index
            width: list.width
            height: 40
            color: rowArea.containsMouse ? Theme.bgRowHover : Theme.bgPanel
            border.width: 1
            border.color: Theme.border

            MouseArea {
                id: rowArea
                objectName: "rowArea"
                anchors.fill: parent
                hoverEnabled: true
                onDoubleClicked: list.replayRequested(scanRow.path)
            }
            Row {
                objectName: "leftGroup"
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 16

                BodyText {
                    objectName: "scanName"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !scanRow.renaming
                    width: 260
                    text: scanRow.modelData.name
                    elide: Text.ElideRight
                    color: scanRow.modelData.named ? Theme.textPrimary : Theme.textMuted
                    font.pixelSize: Theme.fontSizeHeading
                }
                Field {
                    id: renameField
                    objectName: "renameField"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: scanRow.renaming
                    text: scanRow.modelData.named ? scanRow.modelData.name : ""
                    placeholder: "Scan name"
                    onVisibleChanged: {
                        if (visible)
                            renameField.focusInput()
                    }
                    onAccepted: list.saveName(scanRow.path, renameField.text)
                }
                MonoValue {
                    objectName: "scanStarted"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 150
                    text: scanRow.modelData.started
                    color: Theme.textSecondary
                    font.pixelSize: Theme.fontSizeL
                }
                MonoValue {
                    objectName: "scanSize"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 80
                    horizontalAlignment: Text.AlignRight
                    text: scanRow.modelData.size
                    color: Theme.textSecondary
                    font.pixelSize: Theme.fontSizeL
                }
                BodyText {
                    objectName: "scanMark"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: scanRow.modelData.interrupted
                    text: list.project.repairingPath === scanRow.path ? "Repairing…" : "Interrupted"
                    color: Theme.warnText
                    font.pixelSize: Theme.fontSizeXl
                }
            }
            Row {
                objectName: "rightGroup"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6

                ActionButton {
                    objectName: "repairButton"
                    visible: scanRow.modelData.interrupted
                    enabled: list.project.repairingPath === ""
                    text: "Repair"
                    onClicked: list.project.repairScan(scanRow.path)
                }
                ActionButton {
                    objectName: "replayButton"
                    text: "Replay"
                    onClicked: list.replayRequested(scanRow.path)
                }
                ActionButton {
                    objectName: "renameButton"
                    text: scanRow.renaming ? "Save" : "Rename"
                    onClicked: {
                        if (scanRow.renaming)
                            list.saveName(scanRow.path, renameField.text)
                        else
                            list.view.renamingPath = scanRow.path
                    }
                }
                ActionButton {
                    objectName: "showButton"
                    text: "Show in folder"
                    onClicked: list.project.showInExplorer(scanRow.path)
                }
                ActionButton {
                    objectName: "deleteButton"
                    text: "Delete"
                    danger: true
                    // Compared as files, whatever path text names them.
                    enabled: list.recordingFile === "" || list.recordingFile !== scanRow.canonicalPath
                    onClicked: list.offerForTrash(scanRow.path, scanRow.modelData.name)
                }
            }
        }
    }
}
