import QtQuick
import Zavrin.Bridges
import Zavrin.Components

// Picks a ROS 2 recording folder; opens in the project's exports folder, else in the folder of the
// session on screen.
FileAsk {
    id: dialog

    required property ProjectBridge project
    property string sessionPath: ""

    title: "Import a ROS 2 rosbag2 recording (folder)"
    fileMode: FileChooser.Folder
    startFolders: [dialog.project.exportsFolder, LocalFileUrls.folderOf(dialog.sessionPath)]
}
