pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Controls

// The colour camera's photometric calibration: an exposure bracket for the response curve and a
// flat field for the vignetting, both taken from live frames by the bridge, held for review and
// accepted into the rig file or discarded.
Column {
    id: page

    required property CaptureSessionBridge session

    spacing: 14

    Rectangle {
        objectName: "photometricBox"
        width: page.width
        height: photometricColumn.height + 22
        color: Theme.bgNote
        border.width: 1
        border.color: Theme.border

        Column {
            id: photometricColumn
            x: 12
            y: 11
            width: parent.width - 24
            spacing: 7

            MonoValue {
                text: "PHOTOMETRIC RESPONSE"
                color: Theme.textDim
                font.letterSpacing: 1.5
            }
            BodyText {
                width: photometricColumn.width
                wrapMode: Text.Wrap
                text: "1. With the camera running and the rig still, point it at a scene with both shadows and bright "
                      + "areas, then measure the response (about ten seconds). 2. Optionally fill the view with an "
                      + "evenly lit white wall or diffuser and capture the flat field for vignetting."
                color: Theme.textPrimary
                font.pixelSize: Theme.fontSizeXl
            }
            MonoValue {
                objectName: "photometricStored"
                text: page.session.photometricStoredText
                color: Theme.textDim
            }
            Row {
                height: 28
                spacing: 8

                Repeater {
                    model: [{ label: "Measure response", action: "bracket" },
                        { label: "Capture flat field", action: "flat" },
                        { label: "Cancel", action: "cancel" }]

                    DecisionButton {
                        id: captureButton
                        required property var modelData
                        objectName: "photometric_" + modelData.action
                        width: 150
                        text: modelData.label
                        active: modelData.action === "cancel" ? page.session.photometricBusy
                                                              : !page.session.photometricBusy
                        onClicked: {
                            if (modelData.action === "bracket")
                                page.session.startPhotometricBracket()
                            else if (modelData.action === "flat")
                                page.session.captureFlatField()
                            else
                                page.session.cancelPhotometricCapture()
                        }
                    }
                }
            }
            BodyText {
                objectName: "photometricRefusal"
                width: photometricColumn.width
                wrapMode: Text.Wrap
                visible: text.length > 0
                text: page.session.photometricRefusal
                color: Theme.warnText
                font.pixelSize: Theme.fontSizeXl
            }
            BodyText {
                objectName: "photometricStatus"
                width: photometricColumn.width
                wrapMode: Text.Wrap
                visible: text.length > 0
                text: page.session.photometricStatusText
                color: page.session.photometricPending && !page.session.photometricAcceptable ? Theme.warnText
                                                                                              : Theme.textPrimary
                font.pixelSize: Theme.fontSizeXl
            }
            Row {
                objectName: "photometricDecision"
                height: 28
                spacing: 8
                visible: page.session.photometricPending

                DecisionButton {
                    objectName: "acceptPhotometric"
                    width: 150
                    text: "Accept and save"
                    primary: true
                    visible: page.session.photometricAcceptable
                    onClicked: page.session.acceptPhotometricCalibration()
                }
                DecisionButton {
                    objectName: "discardPhotometric"
                    width: 100
                    text: "Discard"
                    onClicked: page.session.discardPhotometricCalibration()
                }
            }
            BodyText {
                objectName: "photometricSaveError"
                width: photometricColumn.width
                wrapMode: Text.Wrap
                visible: text.length > 0
                text: page.session.photometricSaveError
                color: Theme.warnText
            }
        }
    }
}
