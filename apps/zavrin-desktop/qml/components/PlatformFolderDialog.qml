import QtQuick
import QtQuick.Dialogs

// The platform's own folder dialog behind a FileAsk, made only on a platform that has one.
FolderDialog {
    id: dialog

    required property FileAsk ask

    function show(folder: url, name: string, filterIndex: int) {
        currentFolder = folder
        ask.platformShown = true
        open()
    }

    title: ask.title
    onAccepted: {
        ask.platformShown = false
        ask.answer([selectedFolder], 0)
    }
    onRejected: {
        ask.platformShown = false
        ask.rejected()
    }
}
