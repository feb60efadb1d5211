import QtQuick
import Zavrin.Controls

// The label before a typed parameter, centred on its row.
BodyText {
    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    color: Theme.textSecondary
}
