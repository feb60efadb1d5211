import QtQuick
import QtQuick.Dialogs
import Zavrin.Bridges

// Picks a recorded session to replay; opens in the project's sessions folder.
FileDialog {
    id: dialog

    required property ProjectBridge project

    title: "Open an Obrelle Capture session"
    fileMode: FileDialog.OpenFile
    currentFolder: dialog.project.sessionsFolder
    nameFilters: ["Obrelle Capture session (*.mcap)", "All files (*)"]
}
