pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Controls

// RECENT PROJECTS: the recently used project folders other than the open one; a click opens
// one. Everything shown comes ready-made from the project bridge's recent list.
Column {
    id: section

    required property ProjectBridge project
    required property CaptureSessionBridge captureSession
    readonly property list<real> fractions: [0.26, 0.2, 0.08, 0.1, 0.36]
    readonly property real usableWidth: width - 24
    readonly property alias table: table
    readonly property alias rows: rows

    // Shown whenever some entry is not the open project, whatever the length of the list.
    visible: {
        const recent = section.project.recentProjects
        for (let i = 0; i < recent.length; ++i) {
            if (!recent[i].current)
                return true
        }
        return false
    }
    spacing: 6

    SectionLabel {
        text: "RECENT PROJECTS"
    }
    Rectangle {
        id: table
        objectName: "recentTable"
        width: section.width
        height: tableColumn.implicitHeight
        color: Theme.bgPanel
        border.width: 1
        border.color: Theme.border

        Column {
            id: tableColumn
            width: parent.width

            Rectangle {
                objectName: "recentHeader"
                width: parent.width
                height: 26
                color: Theme.bgPanelHeader

                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: Theme.border
                }
                Row {
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter

                    Repeater {
                        model: ["PROJECT", "COORDINATE SYSTEM", "SCANS", "SIZE", "LOCATION"]

                        BodyText {
                            required property string modelData
                            required property int index
                            objectName: "recentTitle" + index
                            width: section.usableWidth * section.fractions[index]
                            text: modelData
                            color: Theme.textMuted
                            font.pixelSize: Theme.fontSizeS
                            font.letterSpacing: 0.7
                        }
                    }
                }
            }
            Repeater {
                id: rows
                model: section.project.recentProjects

                Rectangle {
                    id: projectRow

                    required property var modelData
                    required property int index
                    readonly property list<real> f: section.fractions
                    readonly property real w: section.usableWidth

                    objectName: "recentRow" + index
                    visible: !projectRow.modelData.current
                    width: parent.width
                    height: visible ? 32 : 0
                    color: rowArea.containsMouse ? Theme.bgRowHover : "transparent"

                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: Theme.bgInput
                    }
                    Row {
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter

                        BodyText {
                            objectName: "recentName"
                            width: projectRow.w * projectRow.f[0]
                            text: projectRow.modelData.name
                            elide: Text.ElideRight
                            color: Theme.textPrimary
                            font.pixelSize: Theme.fontSizeXl
                        }
                        MonoValue {
                            objectName: "recentCrs"
                            width: projectRow.w * projectRow.f[1]
                            text: projectRow.modelData.crs
                            elide: Text.ElideRight
                            color: Theme.textSecondary
                        }
                        MonoValue {
                            objectName: "recentScans"
                            width: projectRow.w * projectRow.f[2]
                            text: String(projectRow.modelData.scans)
                            color: Theme.textSecondary
                        }
                        MonoValue {
                            objectName: "recentSize"
                            width: projectRow.w * projectRow.f[3]
                            text: projectRow.modelData.size
                            color: Theme.textSecondary
                        }
                        MonoValue {
                            objectName: "recentLocation"
                            width: projectRow.w * projectRow.f[4]
                            text: projectRow.modelData.path
                            elide: Text.ElideMiddle
                            color: Theme.textDim
                        }
                    }
                    MouseArea {
                        id: rowArea
                        objectName: "rowArea"
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        enabled: !section.captureSession.isCapturing
                        onClicked: section.project.openProject(projectRow.modelData.path)
                    }
                }
            }
        }
    }
}
