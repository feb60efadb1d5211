pragma ComponentBehavior: Bound
import QtQuick
import Zavrin.Bridges

// How every screen asks for a file or a folder: the platform's own dialog where the platform
// has one, the application's dialog (FileAskDialog) everywhere else, and also where the
// platform's dialog cannot be loaded, with a sentence saying what is missing. Either way the
// answer is an absolute local file URL (`selectedFile`, `selectedFiles`) and `accepted()` is
// emitted once the dialog has closed; cancelling emits `rejected()` and changes nothing.
Item {
    id: ask

    // Nothing of the ask takes room where it is declared: its dialog shows over the window.
    visible: false

    property string title: ""
    property alias fileMode: askChooser.mode
    property alias nameFilters: askChooser.nameFilters
    // Where the dialog opens: the first of these that is an existing local folder, the user's home
    // folder when none is (never the file-system root or the process's working folder).
    property list<url> startFolders: []
    // Added to a name saved without an extension; empty adds that of the chosen filter, if any.
    property alias defaultSuffix: askChooser.defaultSuffix
    // Asking for a folder, a typed name of a folder that is not there makes it.
    property alias createsFolders: askChooser.createsFolders

    // The answer of the last accepted ask. Asking for a folder, `selectedFile` is that folder.
    property url selectedFile
    property list<url> selectedFiles: []
    property int selectedFilterIndex: 0
    // The file name the last open proposed.
    property string proposedName: ""
    // Why the platform's dialog was not used although the platform has one; empty otherwise.
    property string platformProblem: ""
    readonly property bool shown: ownDialog.opened || platformShown
    property bool platformShown: false
    readonly property alias ownDialog: ownDialog

    signal accepted()
    signal rejected()

    // Opens the dialog; `proposedName` is the file name it proposes (a folder part is dropped:
    // the dialog opens in its start folder).
    function open(proposedName) {
        const name = typeof proposedName === "string" ? proposedName : ""
        ask.proposedName = name
        if (askChooser.platformDialogs && openPlatform(name))
            return
        ownDialog.ask(startFolders, name)
    }

    function close() {
        ownDialog.close()
    }

    function answer(files: list<url>, filterIndex: int) {
        selectedFiles = files
        selectedFile = files.length > 0 ? files[0] : ""
        selectedFilterIndex = filterIndex
        accepted()
    }

    property var platformDialog: null
    function openPlatform(name: string): bool {
        if (!platformDialog) {
            const component = Qt.createComponent(fileMode === FileChooser.Folder ? "PlatformFolderDialog.qml"
                                                                                  : "PlatformFileDialog.qml")
            if (component.status !== Component.Ready) {
                platformProblem = "The system's file dialog could not be loaded (" + component.errorString().trim()
                        + "); this dialog stands in for it."
                ownDialog.note = platformProblem
                return false
            }
            platformDialog = component.createObject(ask, {ask: ask})
        }
        platformDialog.show(askChooser.startFolder(startFolders), name)
        return true
    }

    FileChooser {
        id: askChooser
    }

    FileAskDialog {
        id: ownDialog
        chooser: askChooser
        title: ask.title
        acceptLabel: ask.fileMode === FileChooser.SaveFile ? "Save"
                                                            : (ask.fileMode === FileChooser.Folder ? "Choose" : "Open")
        onChosen: ask.answer(askChooser.chosen, askChooser.filterIndex)
        onCancelled: ask.rejected()
    }
}
