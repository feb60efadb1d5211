import QtQuick
import QtQuick.Dialogs
import Zavrin.Bridges

// Names the file the map or the trajectory is written to; the name's ending chooses the format.
FileDialog {
    id: dialog

    required property ProjectBridge project

    title: "Export the map or the trajectory"
    fileMode: FileDialog.SaveFile
    currentFolder: dialog.project.exportsFolder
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
