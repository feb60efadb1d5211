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
    // Whether the platform's own dialog is asked first, and the file it is made from. A test
    // stands in for a platform that has one.
    property bool platformDialogs: askChooser.platformDialogs
    property url platformDialogFile: fileMode === FileChooser.Folder ? Qt.resolvedUrl("PlatformFolderDialog.qml")
                                                                     : Qt.resolvedUrl("PlatformFileDialog.qml")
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
        if (platformDialogs && openPlatform(name))
            return
        ownDialog.ask(startFolders, name)
    }

    function close() {
        ownDialog.close()
    }

    // Either dialog's answer. A name saved without an extension takes that of the filter chosen
    // (or the default suffix) here too, whichever dialog it came from.
    function answer(files: list<url>, filterIndex: int) {
        const completed = []
        for (let i = 0; i < files.length; ++i)
            completed.push(askChooser.completedSaveFile(files[i], filterIndex))
        selectedFiles = completed
        selectedFile = completed.length > 0 ? completed[0] : ""
        selectedFilterIndex = filterIndex
        accepted()
    }

    property var platformDialog: null
    function openPlatform(name: string): bool {
        if (!platformDialog) {
            const component = Qt.createComponent(platformDialogFile)
            if (component.status !== Component.Ready) {
                platformProblem = "The system's file dialog could not be loaded (" + component.errorString().trim()
                        + "); this dialog stands in for it."
                ownDialog.note = platformProblem
                return false
            }
            platformDialog = component.createObject(ask, {ask: ask})
        }
        // As in this application's own dialog, the proposal's folder part is dropped (the dialog
        // opens in its start folder) and the dialog comes up under the filter of the file name:
        // a save proposed as .ply is not shown under the first filter's .laz.
        const fileName = name.substring(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1)
        const filter = fileName.length > 0 ? Math.max(0, askChooser.filterMatching(fileName)) : 0
        platformDialog.show(askChooser.startFolder(startFolders), fileName, filter)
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
