pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Zavrin.Bridges
import Zavrin.Controls
import "AdaptersTexts.js" as AdaptersTexts

// The application's settings: the distance unit, and the settings file's export and two-step
// import (preview, then apply or cancel). Everything it shows is the settings bridge's state;
// the file dialogs belong to the screen, which this card asks to open them.
Rectangle {
    id: card

    required property SettingsBridge appSettings

    readonly property alias unitBox: unitBox
    readonly property alias messageLine: messageLine
    readonly property alias pendingBlock: pendingBlock

    signal exportRequested()
    signal importRequested()

    height: visible ? settingsColumn.implicitHeight + 20 : 0
    color: Theme.bgPanel
    border.width: 1
    border.color: Theme.border

    Column {
        id: settingsColumn
        objectName: "settingsColumn"
        x: 14
        y: 10
        width: card.width - 28
        spacing: 14

        Column {
            width: parent.width
            spacing: 6

            BodyText {
                objectName: "unitHeading"
                text: "DISTANCE UNIT"
                font.pixelSize: Theme.fontSizeM
                font.weight: Font.DemiBold
                font.letterSpacing: 0.8
                color: Theme.textMuted
            }
            ComboBox {
                id: unitBox
                objectName: "unitBox"
                width: 240
                model: card.appSettings.lengthUnitOptions
                textRole: "label"
                valueRole: "key"
                // Read once: the box shows what it was set to until the next start.
                Component.onCompleted: currentIndex = indexOfValue(card.appSettings.lengthUnitKey)
                onActivated: card.appSettings.lengthUnitKey = currentValue
            }
            BodyText {
                width: parent.width
                wrapMode: Text.WordWrap
                text: "Applies to on-screen distances, measures and the Editor's statistics. File coordinates "
                      + "(LAS/LAZ/E57/CSV exports) always stay in metres."
                color: Theme.textDim
            }
        }

        Rectangle {
            width: parent.width
            height: 1
            color: Theme.border
        }

        Column {
            width: parent.width
            spacing: 8

            BodyText {
                text: "SETTINGS FILE"
                font.pixelSize: Theme.fontSizeM
                font.weight: Font.DemiBold
                font.letterSpacing: 0.8
                color: Theme.textMuted
            }
            Row {
                spacing: 8

                ActionButton {
                    objectName: "exportButton"
                    text: "Export\u2026"
                    onClicked: card.exportRequested()
                }
                ActionButton {
                    objectName: "importButton"
                    text: "Import\u2026"
                    onClicked: card.importRequested()
                }
            }
            BodyText {
                width: parent.width
                wrapMode: Text.WordWrap
                text: "Device, GNSS (not the NTRIP password), capture profile, display and camera settings."
                color: Theme.textDim
            }
            BodyText {
                id: messageLine
                objectName: "messageLine"
                visible: card.appSettings.lastMessage.length > 0
                width: parent.width
                wrapMode: Text.WordWrap
                text: card.appSettings.lastMessage
                color: card.appSettings.lastMessageIsError ? Theme.error : Theme.ok
            }
            Column {
                id: pendingBlock
                objectName: "pendingBlock"
                visible: card.appSettings.hasPendingImport
                width: parent.width
                spacing: 4

                Repeater {
                    model: card.appSettings.pendingImportDiff

                    MonoValue {
                        required property var modelData

                        objectName: "diffLine"
                        width: pendingBlock.width
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        text: AdaptersTexts.diffLine(modelData)
                        color: Theme.textSecondary
                    }
                }
                Row {
                    spacing: 8

                    ActionButton {
                        objectName: "applyButton"
                        text: "Apply import"
                        onClicked: card.appSettings.applyPendingImport()
                    }
                    ActionButton {
                        objectName: "cancelButton"
                        text: "Cancel"
                        onClicked: card.appSettings.cancelPendingImport()
                    }
                }
            }
        }
    }
}
