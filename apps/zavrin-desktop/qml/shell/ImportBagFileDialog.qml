import QtQuick
import QtQuick.Dialogs

// Picks a ROS 2 recording that is one MCAP file.
FileDialog {
    title: "Import a ROS 2 rosbag2 recording (single .mcap chunk)"
    fileMode: FileDialog.OpenFile
    nameFilters: ["rosbag2 MCAP (*.mcap)", "All files (*)"]
}
