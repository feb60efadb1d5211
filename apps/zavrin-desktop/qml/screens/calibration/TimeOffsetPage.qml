import QtQuick
import Zavrin.Bridges
import Zavrin.Controls

// The camera time offset: measured from a recording in which the rig turns, held by the bridge
// for review, then accepted into the rig file or discarded. Measuring is offered only through a
// calibrated extrinsic. The recording is chosen in the screen's time-offset file dialog.
Column {
    id: page

    required property CaptureSessionBridge session
    readonly property bool refused: session.timeOffsetPending && !session.timeOffsetAcceptable
    readonly property bool measureActive: !session.timeOffsetMeasuring && session.cameraCalibrated
    readonly property alias measureButton: measureButton

    signal chooseRecording()

    spacing: 14

    Rectangle {
        objectName: "timeOffsetBox"
        width: page.width
        height: offsetColumn.height + 22
        color: page.refused ? Theme.warnBg : Theme.bgNote
        border.width: 1
        border.color: Theme.border

        Column {
            id: offsetColumn
            x: 12
            y: 11
            width: parent.width - 24
            spacing: 7

            MonoValue {
                text: "CAMERA TIME OFFSET"
                color: Theme.textDim
                font.letterSpacing: 1.5
            }
            BodyText {
                width: offsetColumn.width
                wrapMode: Text.Wrap
                text: "Record 10-20 s with camera and LiDAR while rotating the rig by hand in a textured room, then "
                      + "measure it here."
                color: Theme.textPrimary
                font.pixelSize: Theme.fontSizeXl
            }
            MonoValue {
                objectName: "timeOffsetStored"
                text: page.session.timeOffsetStoredText
                color: Theme.textDim
            }
            Row {
                height: 28
                spacing: 8

                DecisionButton {
                    id: measureButton
                    objectName: "measureOffset"
                    width: 200
                    text: page.session.timeOffsetMeasuring ? "Measuring..." : "Measure from recording..."
                    active: page.measureActive
                    onClicked: page.chooseRecording()
                }
                MonoValue {
                    objectName: "timeOffsetProgress"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: page.session.timeOffsetMeasuring
                    text: page.session.timeOffsetProgressText
                    color: Theme.textDim
                }
            }
            BodyText {
                objectName: "extrinsicFirst"
                width: offsetColumn.width
                wrapMode: Text.Wrap
                visible: !page.session.cameraCalibrated
                text: "Validate the camera extrinsic first: an offset measured through a wrong extrinsic absorbs its error."
                color: Theme.warnText
            }
            BodyText {
                objectName: "timeOffsetSummary"
                width: offsetColumn.width
                wrapMode: Text.Wrap
                visible: page.session.timeOffsetPending
                text: page.session.timeOffsetSummary
                color: page.session.timeOffsetAcceptable ? Theme.textPrimary : Theme.warnText
                font.pixelSize: Theme.fontSizeXl
            }
            Row {
                objectName: "timeOffsetDecision"
                height: 28
                spacing: 8
                visible: page.session.timeOffsetPending

                DecisionButton {
                    objectName: "acceptOffset"
                    width: 150
                    text: "Accept and save"
                    primary: true
                    visible: page.session.timeOffsetAcceptable
                    onClicked: page.session.acceptCameraTimeOffset()
                }
                DecisionButton {
                    objectName: "discardOffset"
                    width: 100
                    text: "Discard"
                    onClicked: page.session.discardCameraTimeOffset()
                }
            }
            BodyText {
                objectName: "timeOffsetSaveError"
                width: offsetColumn.width
                wrapMode: Text.Wrap
                visible: text.length > 0
                text: page.session.timeOffsetSaveError
                color: Theme.warnText
            }
        }
    }
}
