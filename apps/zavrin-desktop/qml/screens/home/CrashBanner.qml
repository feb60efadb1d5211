import QtQuick
import Zavrin.Bridges
import Zavrin.Controls

// The one-time word that the previous run crashed, with the way to its report. Dismissing it
// lasts for this run only; the next start offers no report it has offered before.
Rectangle {
    id: banner

    required property ProjectBridge project
    property string report: ""
    property bool crashDismissed: false

    visible: report.length > 0 && !crashDismissed
    height: 58
    color: Theme.warnBg
    border.width: 1
    border.color: Theme.warnBorder

    Column {
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3

        BodyText {
            objectName: "crashTitle"
            text: "Obrelle Capture closed unexpectedly last time."
            color: Theme.warnText
            font.pixelSize: Theme.fontSizeHeading
            font.weight: Font.DemiBold
        }
        BodyText {
            objectName: "crashDetail"
            width: banner.width - 220
            text: "A scan being recorded is kept and listed as Interrupted. A crash report was saved for support: "
                  + banner.report
            color: Theme.warnTextDim
            font.pixelSize: Theme.fontSizeL
            elide: Text.ElideMiddle
        }
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        ActionButton {
            objectName: "showReportButton"
            text: "Show report"
            onClicked: banner.project.showInExplorer(banner.report)
        }
        ActionButton {
            objectName: "dismissButton"
            text: "Dismiss"
            onClicked: banner.crashDismissed = true
        }
    }
}
