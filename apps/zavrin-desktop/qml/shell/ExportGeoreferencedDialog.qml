import QtQuick
import Zavrin.Bridges
import Zavrin.Components

// Names the file the georeferenced map or trajectory is written to; opens in the project's
// exports folder, else in the live session's folder.
FileAsk {
    id: dialog

    required property ProjectBridge project
    property string sessionPath: ""

    title: "Export the georeferenced map or trajectory"
    fileMode: FileChooser.SaveFile
    startFolders: [dialog.project.exportsFolder, LocalFileUrls.folderOf(dialog.sessionPath)]
    defaultSuffix: "laz"
    nameFilters: [
        "Georeferenced LAZ, in the project's coordinate system (*.laz)",
        "Georeferenced LAS, in the project's coordinate system (*.las)",
        "Georeferenced E57, in the project's coordinate system (*.e57)",
        "Georeferenced point cloud, local ENU PLY (*.ply)",
        "Georeferenced trajectory, CSV (*.csv)"
    ]
}
