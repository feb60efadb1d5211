import QtQuick
import Zavrin.Controls
import "CaptureTexts.js" as CaptureTexts

// The capture workspace's one status banner: the most serious active condition (a rejected rig
// calibration, then an actionable scan-quality problem, then degraded GNSS), or nothing and no
// height. It reads no bridge: its user binds the eight inputs.
Rectangle {
    id: banner

    property string calibrationError: ""
    property bool scanQualityActionable: false
    property string scanQuality: "good"
    property string scanQualityAdvice: ""
    property string scanQualityEvidence: ""
    property bool gnssDegraded: false
    property string gnssFixLabel: ""
    property string gnssRejectReason: ""

    readonly property string kind: CaptureTexts.bannerKind(calibrationError, scanQualityActionable, gnssDegraded)
    readonly property bool severe: kind === "calibration" || (kind === "quality" && scanQuality !== "thin")
    readonly property color markColor: severe ? Theme.error : Theme.warn
    readonly property alias adviceText: adviceText
    readonly property alias evidenceText: evidenceText
    readonly property alias inspect: inspect

    signal inspectRequested

    visible: kind.length > 0
    height: visible ? bannerContent.implicitHeight + 12 : 0
    color: severe ? Theme.errorBg : "#2b210c"

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.border
    }
    Rectangle {
        objectName: "severityStripe"
        x: 0
        y: 0
        width: 3
        height: parent.height
        color: banner.markColor
    }

    Column {
        id: bannerContent
        x: 12
        y: 6
        width: banner.width - 24
        spacing: 3

        Item {
            width: parent.width
            height: 20

            Text {
                id: bannerIcon
                objectName: "bannerIcon"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: "\u26a0"
                font.pixelSize: Theme.fontSizeXl + 1
                color: banner.markColor
            }
            BodyText {
                id: adviceText
                objectName: "adviceText"
                anchors.left: bannerIcon.right
                anchors.leftMargin: 9
                anchors.right: inspect.left
                anchors.rightMargin: 9
                anchors.verticalCenter: parent.verticalCenter
                font.pixelSize: Theme.fontSizeXl
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                color: banner.severe ? Theme.errorFg : Theme.warnText
                text: banner.kind === "calibration"
                      ? "Rig calibration rejected \u2014 mapping continues on the uncalibrated default"
                      : banner.kind === "quality" ? banner.scanQualityAdvice
                      : banner.kind === "gnss" ? "GNSS degraded \u2014 global constraints withheld" : ""
            }
            Rectangle {
                id: inspect
                objectName: "inspect"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: inspectText.implicitWidth + 16
                height: 20
                color: inspectArea.containsMouse ? "#3b2e10" : "transparent"
                border.width: 1
                border.color: Theme.warnBorderStrong

                BodyText {
                    id: inspectText
                    anchors.centerIn: parent
                    text: "Inspect"
                    color: Theme.warnText
                }
                MouseArea {
                    id: inspectArea
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.LeftButton
                    cursorShape: Qt.PointingHandCursor
                    onClicked: banner.inspectRequested()
                }
            }
        }
        BodyText {
            id: evidenceText
            objectName: "evidenceText"
            width: parent.width
            wrapMode: Text.WordWrap
            color: banner.severe ? Theme.errorFg : Theme.warnTextDim
            text: banner.kind === "calibration" ? banner.calibrationError
                  : banner.kind === "quality" ? banner.scanQualityEvidence
                  : banner.kind === "gnss" ? CaptureTexts.gnssEvidence(banner.gnssFixLabel, banner.gnssRejectReason) : ""
        }
    }
}
