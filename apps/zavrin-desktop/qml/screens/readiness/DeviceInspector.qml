import QtQuick
import Zavrin.Controls

// The LiDAR link at a glance: its phase, the device that answered, the link settings it works
// with and the link's fixed constants, one key/value row each; read-only.
Rectangle {
    id: panel

    // {k, v} per row, in order.
    required property var rows

    objectName: "deviceInspector"
    width: 300
    color: Theme.bgPanel

    Rectangle {
        objectName: "edgeLine"
        width: 1
        height: panel.height
        color: Theme.border
    }

    Column {
        width: panel.width
        spacing: 0

        PanelHeader {
            objectName: "inspectorHeader"
            width: panel.width
            text: "DEVICE INSPECTOR \u2014 LIVOX AVIA"
        }
        Column {
            id: rowsColumn
            objectName: "inspectorRows"
            width: panel.width
            padding: 9
            spacing: 4

            Repeater {
                model: panel.rows

                Row {
                    id: row

                    required property var modelData
                    required property int index

                    objectName: "inspectorRow_" + row.index
                    // The rows column less its padding.
                    width: parent ? parent.width - 18 : 0
                    spacing: 8

                    BodyText {
                        objectName: "inspectorKey"
                        width: 112
                        text: row.modelData.k
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeL
                    }
                    MonoValue {
                        objectName: "inspectorValue"
                        width: row.width - 120
                        text: row.modelData.v
                        color: Theme.textPrimary
                        font.pixelSize: Theme.fontSizeM
                        wrapMode: Text.WrapAnywhere
                    }
                }
            }
        }
    }
}
