import QtQuick
import QtQuick.Dialogs
import Zavrin.Bridges

// The platform's own file dialog behind a FileAsk, made only on a platform that has one.
FileDialog {
    id: dialog

    required property FileAsk ask

    // The folder goes in after the file: a file left empty moves the dialog to the process's
    // working folder.
    function show(folder: url, name: string, filterIndex: int) {
        selectedFile = name.length > 0 ? LocalFileUrls.fileIn(folder, name) : ""
        currentFolder = folder
        selectedNameFilter.index = filterIndex
        ask.platformShown = true
        open()
    }

    title: ask.title
    nameFilters: ask.nameFilters
    defaultSuffix: ask.defaultSuffix
    fileMode: ask.fileMode === FileChooser.SaveFile ? FileDialog.SaveFile
                                                     : (ask.fileMode === FileChooser.OpenFiles ? FileDialog.OpenFiles
                                                                                               : FileDialog.OpenFile)
    onAccepted: {
        ask.platformShown = false
        ask.answer(selectedFiles, selectedNameFilter.index)
    }
    onRejected: {
        ask.platformShown = false
        ask.rejected()
    }
}
