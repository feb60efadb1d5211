pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Controls

// The right panel's STITCH SCANS section: merges several georeferenced scans chosen in the screen's
// file dialog into one file, shows the job's progress, its sentence and one line per placed scan.
// A stitched file that was not opened because the open cloud has edits is offered here.
Column {
    id: section

    // The static-cloud bridge (`staticCloud`).
    required property StaticCloudBridge staticCloud
    // Whether the stitch refines each scan's placement with ICP; kept for the life of the screen.
    property bool refine: true

    // The operator asked to choose scans; the screen opens its file dialog and hands the chosen
    // files to stitchChosen.
    signal chooseScans()

    readonly property bool stitching: staticCloud.stitching
    readonly property string status: staticCloud.stitchStatus
    readonly property var summary: staticCloud.stitchSummary
    readonly property string offer: staticCloud.stitchOffer

    function stitchChosen(urls) {
        const paths = []
        for (let i = 0; i < urls.length; ++i)
            paths.push(staticCloud.toLocalPath(urls[i]))
        staticCloud.stitchScans(paths, refine)
    }

    function fileName(path) {
        const text = String(path)
        return text.substring(Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\")) + 1)
    }

    function rowText(row) {
        if (row.ok)
            return "\u2713 " + Number(row.translationM).toFixed(3) + " m / " + Number(row.rotationDeg).toFixed(2)
                    + "\u00b0 corrected, residual " + Number(row.residualM).toFixed(3) + " m over "
                    + row.correspondences + " pts"
        return "\u2717 " + fileName(row.path) + ": " + row.failureReason
    }

    component Chip: Rectangle {
        id: chip
        property string text: ""
        property bool selected: false
        property bool available: true
        signal clicked()
        implicitWidth: chipLabel.implicitWidth + 16
        height: 22
        radius: 2
        color: selected ? Theme.accentSelectedBg : Theme.bgInput
        border.width: 1
        border.color: selected ? Theme.accentSelectedBorder : Theme.border
        opacity: available ? 1.0 : 0.4
        BodyText {
            id: chipLabel
            anchors.centerIn: parent
            text: chip.text
            color: chip.selected ? Theme.accent : Theme.textSecondary
        }
        MouseArea {
            anchors.fill: parent
            enabled: chip.available
            cursorShape: Qt.PointingHandCursor
            onClicked: chip.clicked()
        }
    }

    PanelHeader {
        width: section.width
        text: "STITCH SCANS"
    }

    Item {
        width: section.width
        height: body.implicitHeight + 8 + 12

        Column {
            id: body
            x: 8
            y: 8
            width: parent.width - 16
            spacing: 7

            BodyText {
                width: body.width
                text: "Merges several georeferenced survey passes of the same site into one file. Every source "
                      + "must share a coordinate system; refining aligns each scan after the first onto the overlap "
                      + "with ICP."
                wrapMode: Text.Wrap
                font.pixelSize: Theme.fontSizeM
                color: Theme.textSecondary
            }

            Row {
                spacing: 6
                ActionButton {
                    objectName: "stitchButton"
                    accent: true
                    enabled: !section.stitching
                    text: section.stitching
                          ? "Stitching " + Math.round(section.staticCloud.stitchProgress * 100) + "%"
                          : "Stitch scans\u2026"
                    onClicked: section.chooseScans()
                }
                Chip {
                    objectName: "refineChip"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Refine alignment (ICP)"
                    selected: section.refine
                    onClicked: section.refine = !section.refine
                }
            }

            MonoValue {
                objectName: "stitchStatus"
                width: body.width
                visible: section.status.length > 0
                text: section.status
                wrapMode: Text.Wrap
                font.pixelSize: Theme.fontSizeS
                color: Theme.textMuted
            }

            Column {
                width: body.width
                spacing: 4
                visible: section.summary.length > 0
                Repeater {
                    objectName: "stitchRows"
                    model: section.summary
                    MonoValue {
                        required property var modelData
                        width: body.width
                        text: section.rowText(modelData)
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.fontSizeS
                        color: modelData.ok ? Theme.textSecondary : Theme.warn
                    }
                }
            }

            Rectangle {
                objectName: "stitchOffer"
                width: body.width
                height: offerColumn.implicitHeight + 12
                visible: section.offer.length > 0
                color: Theme.warnBg
                Rectangle {
                    width: 2
                    height: parent.height
                    color: Theme.warn
                }
                Column {
                    id: offerColumn
                    x: 9
                    y: 6
                    width: parent.width - 15
                    spacing: 6
                    BodyText {
                        width: offerColumn.width
                        text: "The stitched file was not opened: the open cloud has unsaved edits. Open "
                              + section.fileName(section.offer) + " now and drop them?"
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.fontSizeM
                        color: Theme.warnText
                    }
                    Row {
                        spacing: 6
                        Chip {
                            objectName: "openOffer"
                            text: "Open stitched file"
                            onClicked: section.staticCloud.openStitchOffer()
                        }
                        Chip {
                            objectName: "keepEditing"
                            text: "Keep editing"
                            onClicked: section.staticCloud.dismissStitchOffer()
                        }
                    }
                }
            }
        }
    }
}
