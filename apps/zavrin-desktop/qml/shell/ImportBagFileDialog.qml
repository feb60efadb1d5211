import QtQuick
import Zavrin.Bridges
import Zavrin.Components

// Picks a ROS 2 recording that is one MCAP file; opens in the project's exports folder, else in
// the folder of the session on screen.
FileAsk {
    id: dialog

    required property ProjectBridge project
    property string sessionPath: ""

    title: "Import a ROS 2 rosbag2 recording (single .mcap chunk)"
    fileMode: FileChooser.OpenFile
    startFolders: [dialog.project.exportsFolder, LocalFileUrls.folderOf(dialog.sessionPath)]
    nameFilters: ["rosbag2 MCAP (*.mcap)", "All files (*)"]
}
