import QtQuick
import Zavrin.Bridges
import Zavrin.Components

// Picks a recorded session to replay; opens in the project's sessions folder, else in the folder
// of the session on screen.
FileAsk {
    id: dialog

    required property ProjectBridge project
    property string sessionPath: ""

    title: "Open an Obrelle Capture session"
    fileMode: FileChooser.OpenFile
    startFolders: [dialog.project.sessionsFolder, LocalFileUrls.folderOf(dialog.sessionPath)]
    nameFilters: ["Obrelle Capture session (*.mcap)", "All files (*)"]
}
