pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Controls
import "EditorTexts.js" as EditorTexts

// The right panel's STITCH SCANS section: merges several georeferenced scans chosen in the screen's
// file dialog into one file, shows the job's progress, its sentence and one line per placed scan.
// A stitched file that was not opened because the open cloud has edits is offered here.
Column {
    id: section

    // The static-cloud bridge (`staticCloud`).
    required property StaticCloudBridge staticCloud
    // Whether the stitch refines each scan's placement with ICP; the screen keeps it for its life.
    property bool refine: true

    // The operator asked to choose scans; the screen opens its file dialog and hands the chosen
    // files to the bridge with the refine choice.
    signal chooseScans()
    // The refine chip was clicked; the screen flips the choice it keeps.
    signal refineToggled()

    readonly property bool stitching: staticCloud.stitching
    readonly property string status: staticCloud.stitchStatus
    readonly property var summary: staticCloud.stitchSummary
    readonly property string offer: staticCloud.stitchOffer

    component Chip: Rectangle {
        id: chip
        property string text: ""
        property bool selected: false
        property bool available: true
        signal clicked()
        implicitWidth: chipLabel.implicitWidth + 16
        height: 22
        color: selected ? Theme.accentSelectedBg : Theme.bgInput
        border.width: 1
        border.color: selected ? Theme.accentSelectedBorder : Theme.borderLight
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
                    onClicked: section.refineToggled()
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
                        // A scan that was not refined has nothing to report.
                        visible: text.length > 0
                        width: body.width
                        text: EditorTexts.stitchLine(modelData)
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
                              + EditorTexts.fileName(section.offer) + " now and drop them?"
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
