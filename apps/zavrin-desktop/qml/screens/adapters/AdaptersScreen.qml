pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls
import "AdaptersTexts.js" as AdaptersTexts

// The adapters page: a navigation column of five sections beside a scrolling page. Four
// sections state facts of this build (its driver adapters with the evidence behind their state,
// and the capture, clock and storage policies with live values); the fifth holds the
// application settings. The screen's own state is the section shown.
Item {
    id: root

    required property CaptureSessionBridge captureSession
    required property ProjectBridge project
    required property SettingsBridge appSettings
    required property SequoiaBridge sequoia
    required property bool buildHasGnss
    required property bool buildHasRealSense
    required property bool buildHasSequoia

    property int section: 0
    readonly property var sections: AdaptersTexts.sections
    readonly property var adapters: AdaptersTexts.adapters(root.buildHasGnss, root.buildHasRealSense,
                                                           root.buildHasSequoia, root.sequoia.connected)
    // The live values of the policy cards. The capture bridge notifies every pump tick; each
    // value passes a change on only when it changed, so the cards are made again only then.
    readonly property string gnssTimeSyncText: captureSession.gnssTimeSyncText
    readonly property string timeOffsetStoredText: captureSession.timeOffsetStoredText
    // The free space is measured anew at every read, which costs more than the rest of a notice
    // together; it is read only while its card is on view, and read afresh when the card comes
    // into view.
    readonly property bool storageOnView: root.visible && root.section === 3
    readonly property string captureStorageText: storageOnView ? captureSession.captureStorageText : ""
    readonly property bool captureStorageSufficient: storageOnView ? captureSession.captureStorageSufficient : true
    readonly property var cards: AdaptersTexts.policyCards(root.section, {
        gnssTimeSyncText: root.gnssTimeSyncText,
        timeOffsetStoredText: root.timeOffsetStoredText,
        projectOpen: root.project.isOpen,
        projectName: root.project.name,
        projectRoot: root.project.root,
        separator: Qt.platform.os === "windows" ? "\\" : "/",
        storageText: root.captureStorageText,
        storageSufficient: root.captureStorageSufficient
    })
    readonly property alias page: page
    readonly property alias settingsCard: settingsCard
    readonly property alias settingsExportDialog: settingsExportDialog
    readonly property alias settingsImportDialog: settingsImportDialog

    // The cells of the adapter table: a text that does not fit its column goes on to a second
    // line and is then cut, so it never runs over the next column; the row's tool tip then
    // holds the cut texts whole.
    component TableCell: MonoValue {
        rightPadding: 6
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
    component EvidenceCell: BodyText {
        rightPadding: 6
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }

    function themeColour(role: string): color {
        switch (role) {
        case "ok": return Theme.ok
        case "warn": return Theme.warn
        case "accent": return Theme.accent
        case "textDim": return Theme.textDim
        case "textSecondary": return Theme.textSecondary
        default: return Theme.textPrimary
        }
    }

    Row {
        anchors.fill: parent

        Rectangle {
            objectName: "navColumn"
            width: 208
            height: root.height
            color: Theme.bgPanel

            Rectangle {
                anchors.right: parent.right
                width: 1
                height: parent.height
                color: Theme.border
            }

            Column {
                y: 8
                width: 207

                Repeater {
                    model: root.sections

                    Rectangle {
                        id: entry

                        required property string modelData
                        required property int index
                        readonly property bool selected: entry.index === root.section

                        objectName: "nav" + entry.index
                        width: parent.width
                        height: 28
                        color: entry.selected ? Theme.bgSelected : (navArea.containsMouse ? Theme.bgTreeHover : "transparent")

                        Rectangle {
                            width: 2
                            height: parent.height
                            color: entry.selected ? Theme.accent : "transparent"
                        }
                        BodyText {
                            objectName: "navLabel"
                            x: 12
                            anchors.verticalCenter: parent.verticalCenter
                            text: entry.modelData
                            font.pixelSize: Theme.fontSizeXl
                            color: entry.selected ? Theme.accentBtnFg : Theme.textSecondary
                        }
                        MouseArea {
                            id: navArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.section = entry.index
                        }
                    }
                }
            }
        }

        Flickable {
            id: pageView
            objectName: "pageView"
            width: root.width - 208
            height: root.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: width
            contentHeight: page.implicitHeight + 60
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AsNeeded
            }

            Column {
                id: page
                objectName: "page"
                x: 24
                y: 20
                width: pageView.width - 48
                spacing: 16

                Column {
                    spacing: 4

                    BodyText {
                        objectName: "pageTitle"
                        text: root.sections[root.section]
                        font.pixelSize: Theme.fontSizePageTitle
                        font.weight: Font.DemiBold
                        color: Theme.textBright
                    }
                    BodyText {
                        objectName: "pageDescription"
                        width: Math.min(780, page.width)
                        wrapMode: Text.WordWrap
                        text: AdaptersTexts.description(root.section)
                        font.pixelSize: Theme.fontSizeXl
                        color: Theme.textMuted
                    }
                }

                Rectangle {
                    id: adapterTable
                    objectName: "adapterTable"

                    readonly property var fractions: AdaptersTexts.fractions

                    visible: root.section === 0
                    width: page.width
                    height: tableColumn.implicitHeight
                    color: Theme.bgPanel
                    border.width: 1
                    border.color: Theme.border

                    Column {
                        id: tableColumn
                        width: parent.width

                        Rectangle {
                            objectName: "adapterHeader"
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
                                    model: ["PRI", "DEVICE FAMILY", "TRANSPORT", "ADAPTER", "CAPABILITIES", "EVIDENCE",
                                        "STATE"]

                                    BodyText {
                                        required property string modelData
                                        required property int index

                                        objectName: "adapterHeader_" + modelData
                                        width: (page.width - 24) * adapterTable.fractions[index]
                                        text: modelData
                                        font.pixelSize: Theme.fontSizeS
                                        font.letterSpacing: 0.7
                                        color: Theme.textMuted
                                    }
                                }
                            }
                        }

                        Repeater {
                            model: root.adapters

                            Rectangle {
                                id: adapterRow

                                required property var modelData
                                readonly property var f: adapterTable.fractions
                                readonly property real w: page.width - 24
                                // The texts of the cells that had to be cut.
                                readonly property var cutTexts: {
                                    const cut = []
                                    for (let i = 0; i < cellRow.children.length; ++i) {
                                        const cell = cellRow.children[i] as Text
                                        if (cell !== null && cell.truncated)
                                            cut.push(cell.text)
                                    }
                                    return cut
                                }

                                objectName: "adapter_" + adapterRow.modelData.name
                                width: tableColumn.width
                                height: 34
                                color: rowArea.containsMouse ? Theme.bgInput : "transparent"
                                opacity: adapterRow.modelData.state === "NOT INSTALLED" ? 0.55 : 1

                                Rectangle {
                                    anchors.bottom: parent.bottom
                                    width: parent.width
                                    height: 1
                                    color: Theme.bgInput
                                }
                                MouseArea {
                                    id: rowArea
                                    objectName: "rowArea"
                                    anchors.fill: parent
                                    hoverEnabled: true
                                }
                                ToolTip.visible: rowArea.containsMouse && adapterRow.cutTexts.length > 0
                                ToolTip.delay: 400
                                ToolTip.text: adapterRow.cutTexts.join("\n")

                                Row {
                                    id: cellRow
                                    x: 12
                                    anchors.verticalCenter: parent.verticalCenter

                                    TableCell {
                                        objectName: "priCell"
                                        width: adapterRow.w * adapterRow.f[0]
                                        text: adapterRow.modelData.pri
                                        color: Theme.textDim
                                    }
                                    Item {
                                        width: adapterRow.w * adapterRow.f[1]
                                        height: nameRow.implicitHeight

                                        Row {
                                            id: nameRow
                                            spacing: 7

                                            Rectangle {
                                                objectName: "stateDot"
                                                anchors.verticalCenter: parent.verticalCenter
                                                width: 6
                                                height: 6
                                                color: root.themeColour(adapterRow.modelData.c)
                                            }
                                            BodyText {
                                                objectName: "nameCell"
                                                text: adapterRow.modelData.name
                                                font.pixelSize: Theme.fontSizeXl
                                                color: Theme.textPrimary
                                            }
                                        }
                                    }
                                    TableCell {
                                        objectName: "transportCell"
                                        width: adapterRow.w * adapterRow.f[2]
                                        text: adapterRow.modelData.transport
                                        color: Theme.textSecondary
                                    }
                                    TableCell {
                                        objectName: "adapterCell"
                                        width: adapterRow.w * adapterRow.f[3]
                                        text: adapterRow.modelData.adapter
                                        color: Theme.textSecondary
                                    }
                                    TableCell {
                                        objectName: "capsCell"
                                        width: adapterRow.w * adapterRow.f[4]
                                        text: adapterRow.modelData.caps
                                        color: Theme.textDim
                                    }
                                    EvidenceCell {
                                        objectName: "evidenceCell"
                                        width: adapterRow.w * adapterRow.f[5]
                                        text: adapterRow.modelData.evidence
                                        color: Theme.textDim
                                    }
                                    TableCell {
                                        objectName: "stateCell"
                                        width: adapterRow.w * adapterRow.f[6]
                                        text: adapterRow.modelData.state
                                        font.weight: Font.DemiBold
                                        color: root.themeColour(adapterRow.modelData.c)
                                    }
                                }
                            }
                        }
                    }
                }

                Grid {
                    id: cardGrid
                    objectName: "cardGrid"
                    columns: 2
                    spacing: 14
                    width: Math.min(900, page.width)
                    visible: root.section < 4

                    Repeater {
                        model: 3

                        Rectangle {
                            id: card

                            required property int index
                            readonly property var record: root.cards[card.index]

                            objectName: "policyCard" + card.index
                            visible: card.record.show
                            width: visible ? (Math.min(900, page.width) - 14) / 2 : 0
                            height: visible ? cardColumn.implicitHeight : 0
                            color: Theme.bgPanel
                            border.width: 1
                            border.color: Theme.border

                            Column {
                                id: cardColumn
                                width: parent.width

                                Rectangle {
                                    width: parent.width
                                    height: 25
                                    color: Theme.bgPanelHeader

                                    Rectangle {
                                        anchors.bottom: parent.bottom
                                        width: parent.width
                                        height: 1
                                        color: Theme.border
                                    }
                                    BodyText {
                                        objectName: "cardTitle"
                                        x: 10
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: card.record.title
                                        font.pixelSize: Theme.fontSizeM
                                        font.weight: Font.DemiBold
                                        font.letterSpacing: 0.8
                                        color: Theme.textMuted
                                    }
                                }
                                Column {
                                    x: 10
                                    width: parent.width - 20
                                    topPadding: 7
                                    bottomPadding: 10

                                    Repeater {
                                        model: 5

                                        Item {
                                            id: line

                                            required property int index
                                            readonly property var cells: card.record.rows[line.index]

                                            objectName: "cardLine"
                                            width: parent.width
                                            height: 23

                                            BodyText {
                                                objectName: "lineLabel"
                                                anchors.verticalCenter: parent.verticalCenter
                                                text: line.cells[0]
                                                color: Theme.textSecondary
                                            }
                                            MonoValue {
                                                objectName: "lineValue"
                                                anchors.right: parent.right
                                                anchors.verticalCenter: parent.verticalCenter
                                                width: Math.min(implicitWidth, 0.6 * line.width)
                                                horizontalAlignment: Text.AlignRight
                                                elide: Text.ElideRight
                                                text: line.cells[1]
                                                color: root.themeColour(line.cells[2])
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }

                SettingsCard {
                    id: settingsCard
                    objectName: "settingsCard"
                    visible: root.section === 4
                    width: Math.min(560, page.width)
                    appSettings: root.appSettings
                    onExportRequested: settingsExportDialog.open()
                    onImportRequested: settingsImportDialog.open()
                }
            }
        }
    }

    // Both open in the project's exports folder, else in the live session's folder; the bridge is
    // handed the chosen file's absolute local path.
    FileAsk {
        id: settingsExportDialog
        objectName: "settingsExportDialog"
        title: "Export settings to"
        fileMode: FileChooser.SaveFile
        nameFilters: ["JSON (*.json)"]
        startFolders: [root.project.exportsFolder, LocalFileUrls.folderOf(root.captureSession.sessionPath)]
        onAccepted: root.appSettings.exportToFile(LocalFileUrls.toLocalFile(selectedFile))
    }

    FileAsk {
        id: settingsImportDialog
        objectName: "settingsImportDialog"
        title: "Import settings from"
        fileMode: FileChooser.OpenFile
        nameFilters: ["JSON (*.json)"]
        startFolders: [root.project.exportsFolder, LocalFileUrls.folderOf(root.captureSession.sessionPath)]
        onAccepted: root.appSettings.previewImport(LocalFileUrls.toLocalFile(selectedFile))
    }
}
