import QtQuick
import QtQuick.Dialogs
import Zavrin.Bridges

// The platform's own file dialog behind a FileAsk, made only on a platform that has one.
FileDialog {
    id: dialog

    required property FileAsk ask

    function show(folder: url, name: string) {
        currentFolder = folder
        selectedFile = name.length > 0 ? LocalFileUrls.fileIn(folder, name) : ""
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
