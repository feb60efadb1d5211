import QtQuick
import QtQuick.Dialogs
import Zavrin.Bridges

// Names the file the georeferenced map or trajectory is written to.
FileDialog {
    id: dialog

    required property ProjectBridge project

    title: "Export the georeferenced map or trajectory"
    fileMode: FileDialog.SaveFile
    currentFolder: dialog.project.exportsFolder
    defaultSuffix: "laz"
    nameFilters: [
        "Georeferenced LAZ, in the project's coordinate system (*.laz)",
        "Georeferenced LAS, in the project's coordinate system (*.las)",
        "Georeferenced E57, in the project's coordinate system (*.e57)",
        "Georeferenced point cloud, local ENU PLY (*.ply)",
        "Georeferenced trajectory, CSV (*.csv)"
    ]
}
