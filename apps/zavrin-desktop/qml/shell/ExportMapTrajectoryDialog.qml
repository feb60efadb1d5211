import QtQuick
import Zavrin.Bridges
import Zavrin.Components

// Names the file the map or the trajectory is written to; the name's ending chooses the format.
// Opens in the project's exports folder, else in the folder of the session on screen.
FileAsk {
    id: dialog

    required property ProjectBridge project
    property string sessionPath: ""

    title: "Export the map or the trajectory"
    fileMode: FileChooser.SaveFile
    startFolders: [dialog.project.exportsFolder, LocalFileUrls.folderOf(dialog.sessionPath)]
    defaultSuffix: "ply"
    nameFilters: [
        "Polygon file, binary (*.ply)",
        "Point Cloud Data, binary (*.pcd)",
        "LAS 1.4, point format 7 (*.las)",
        "LAZ 1.4, compressed LAS (*.laz)",
        "E57 (*.e57)",
        "Trajectory, TUM format (*.tum)"
    ]
}
