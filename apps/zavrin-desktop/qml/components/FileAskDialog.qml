pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Zavrin.Bridges
import Zavrin.Controls

// The application's own file dialog, for platforms that offer none: the folder on view with its
// folders and the files of the chosen filter, a name field and the filter. The name field is the
// answer: Enter in it, the accept button and a double click on a file all accept what it holds,
// resolved against the folder on view by the chooser. The dialog keeps nothing between two asks.
Popup {
    id: dialog

    property string title: ""
    property string acceptLabel: "Open"
    // A sentence shown above the buttons whatever the chooser says (the platform's dialog could
    // not be used, for instance).
    property string note: ""
    // The ask this dialog shows: its folder, entries, name, filter and answer.
    required property FileChooser chooser
    readonly property alias nameInput: nameInput
    readonly property alias entryList: entryList
    readonly property alias filterBox: filterBox
    readonly property alias acceptButton: acceptButton
    readonly property alias cancelButton: cancelButton
    readonly property alias messageText: messageText
    property bool answered: false

    signal chosen()
    signal cancelled()

    function ask(startFolders: list<url>, proposedName: string) {
        answered = false
        chooser.start(startFolders, proposedName)
        entryList.currentIndex = -1
        open()
    }

    function acceptTyped() {
        if (!chooser.accept())
            return
        answered = true
        close()
        chosen()
    }

    // The name without its extension is selected, so typing replaces the name and keeps the
    // extension of the chosen format.
    function selectBaseName() {
        const name = nameInput.text
        const dot = name.lastIndexOf(".")
        nameInput.select(0, dot > 0 ? dot : name.length)
    }

    function activate(entry: var, adding: bool) {
        if (entry.folder && chooser.mode !== FileChooser.Folder)
            return
        chooser.pick(entry.name, adding)
    }

    function enterOrAccept(entry: var) {
        if (entry.folder) {
            chooser.enter(entry.name)
            entryList.currentIndex = -1
        } else {
            chooser.pick(entry.name, false)
            acceptTyped()
        }
    }

    objectName: "fileAskDialog"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(760, parent ? parent.width - 48 : 760)
    height: Math.min(520, parent ? parent.height - 48 : 520)
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    T.Overlay.modal: Rectangle {
        color: "#99000000"
    }
    onOpened: {
        nameInput.forceActiveFocus()
        selectBaseName()
    }
    onClosed: {
        if (!answered)
            cancelled()
    }

    background: Rectangle {
        color: Theme.bgPanel
        border.width: 1
        border.color: Theme.borderLight
    }

    // The popup's content: the title bar, the place row, the list, the name row, the message and
    // the filter and buttons, each laid out against the content item.
    Item {
        anchors.fill: parent

        Rectangle {
            id: header
            width: parent.width
            height: 34
            color: Theme.bgPanelHeader

            BodyText {
                objectName: "fileAskTitle"
                anchors.left: parent.left
                anchors.leftMargin: 14
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                text: dialog.title
                color: Theme.textPrimary
                font.pixelSize: Theme.fontSizeHeading
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
        }

        Row {
            id: placeRow
            anchors.top: header.bottom
            anchors.topMargin: 10
            x: 14
            width: parent.width - 28
            height: 26
            spacing: 8

            ActionButton {
                objectName: "fileAskUp"
                text: "\u2191 Up"
                onClicked: dialog.chooser.up()
            }
            ActionButton {
                objectName: "fileAskHome"
                text: "Home"
                onClicked: dialog.chooser.goHome()
            }
            MonoValue {
                objectName: "fileAskFolder"
                width: placeRow.width - x
                anchors.verticalCenter: parent.verticalCenter
                text: dialog.chooser.folderPath
                color: Theme.textSecondary
                elide: Text.ElideMiddle
            }
        }

        Rectangle {
            id: listFrame
            anchors.top: placeRow.bottom
            anchors.topMargin: 8
            anchors.bottom: nameRow.top
            anchors.bottomMargin: 10
            x: 14
            width: parent.width - 28
            color: Theme.bgApp
            border.width: 1
            border.color: Theme.border

            ListView {
                id: entryList
                objectName: "fileAskEntries"
                anchors.fill: parent
                anchors.margins: 1
                anchors.bottomMargin: listNote.visible ? 26 : 1
                clip: true
                model: dialog.chooser.entries
                boundsBehavior: Flickable.StopAtBounds
                currentIndex: -1
                keyNavigationEnabled: true
                Keys.onReturnPressed: {
                    if (currentIndex >= 0)
                        dialog.enterOrAccept(dialog.chooser.entries[currentIndex])
                }
                Keys.onEnterPressed: {
                    if (currentIndex >= 0)
                        dialog.enterOrAccept(dialog.chooser.entries[currentIndex])
                }

                delegate: Rectangle {
                    id: entryRow

                    required property var modelData
                    required property int index

                    objectName: "fileAskEntry_" + modelData.name
                    width: ListView.view.width
                    height: 24
                    color: ListView.isCurrentItem ? Theme.bgSelected
                                                  : (entryArea.containsMouse ? Theme.bgHover : "transparent")

                    MonoValue {
                        id: glyph
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: entryRow.modelData.folder ? "\u25b8" : "\u00b7"
                        color: entryRow.modelData.folder ? Theme.warn : Theme.textDim
                    }
                    BodyText {
                        anchors.left: glyph.right
                        anchors.leftMargin: 8
                        anchors.right: detail.left
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: entryRow.modelData.name
                        color: Theme.textPrimary
                        elide: Text.ElideMiddle
                    }
                    MonoValue {
                        id: detail
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: entryRow.modelData.detail
                        color: Theme.textDim
                    }
                    MouseArea {
                        id: entryArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: mouse => {
                            entryList.currentIndex = entryRow.index
                            dialog.activate(entryRow.modelData, (mouse.modifiers & Qt.ControlModifier) !== 0)
                        }
                        onDoubleClicked: dialog.enterOrAccept(entryRow.modelData)
                    }
                }
            }
            BodyText {
                id: listNote
                objectName: "fileAskListNote"
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 6
                x: 10
                width: parent.width - 20
                visible: text.length > 0
                text: dialog.chooser.entriesLeftOut > 0
                      ? dialog.chooser.entriesLeftOut + " more entries are not listed; type a name to reach them."
                      : (dialog.chooser.entries.length === 0 ? "Nothing here under this filter." : "")
                color: Theme.textDim
                elide: Text.ElideRight
            }
        }

        Row {
            id: nameRow
            anchors.bottom: messageText.top
            anchors.bottomMargin: 8
            x: 14
            width: parent.width - 28
            height: 26
            spacing: 10

            BodyText {
                width: 52
                anchors.verticalCenter: parent.verticalCenter
                text: dialog.chooser.mode === FileChooser.Folder ? "Folder" : "Name"
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeXl
            }
            Rectangle {
                width: nameRow.width - 62
                height: 26
                color: Theme.bgInput
                border.width: 1
                border.color: nameInput.activeFocus ? Theme.accent : Theme.borderLight

                TextInput {
                    id: nameInput
                    objectName: "fileAskName"
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    verticalAlignment: TextInput.AlignVCenter
                    color: Theme.textPrimary
                    selectionColor: Theme.accentBtnBg
                    selectedTextColor: Theme.accentBtnFg
                    font.family: Theme.sansFont
                    font.pixelSize: Theme.fontSizeXl
                    selectByMouse: true
                    clip: true
                    text: dialog.chooser.fileName
                    onTextEdited: dialog.chooser.fileName = text
                    Keys.onReturnPressed: dialog.acceptTyped()
                    Keys.onEnterPressed: dialog.acceptTyped()
                    Keys.onDownPressed: {
                        if (entryList.count > 0) {
                            entryList.currentIndex = 0
                            entryList.forceActiveFocus()
                        }
                    }
                }
            }
        }

        BodyText {
            id: messageText
            objectName: "fileAskMessage"
            anchors.bottom: buttonRow.top
            anchors.bottomMargin: 8
            x: 14
            width: parent.width - 28
            height: 16
            text: dialog.chooser.refusal.length > 0 ? dialog.chooser.refusal : dialog.note
            color: Theme.warn
            elide: Text.ElideMiddle
        }
        Item {
            id: buttonRow
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 12
            x: 14
            width: parent.width - 28
            height: 26

            SelectBox {
                id: filterBox
                objectName: "fileAskFilter"
                anchors.left: parent.left
                anchors.right: buttons.left
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                visible: dialog.chooser.mode !== FileChooser.Folder
                options: dialog.chooser.filterChoices
                display: dialog.chooser.nameFilters.length > dialog.chooser.filterIndex
                         ? dialog.chooser.nameFilters[dialog.chooser.filterIndex] : ""
                onPicked: key => {
                    dialog.chooser.filterIndex = parseInt(key)
                    nameInput.forceActiveFocus()
                }
            }
            Row {
                id: buttons
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                ActionButton {
                    id: cancelButton
                    objectName: "fileAskCancel"
                    text: "Cancel"
                    onClicked: dialog.close()
                }
                ActionButton {
                    id: acceptButton
                    objectName: "fileAskAccept"
                    text: dialog.acceptLabel
                    accent: true
                    onClicked: dialog.acceptTyped()
                }
            }
        }
    }
}
