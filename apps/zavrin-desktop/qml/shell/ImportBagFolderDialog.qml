import QtQuick
import QtQuick.Dialogs

// Picks a ROS 2 recording folder.
FolderDialog {
    title: "Import a ROS 2 rosbag2 recording (folder)"
}
