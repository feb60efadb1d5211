pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Controls
import "CalibrationTexts.js" as Texts

// Step 4 of the camera extrinsic: the result the bridge holds, solved or refused, with its
// verdict and summary, the headline gates as cards and every gate in a table, the solve's
// evidence behind an expander, and accept or discard. Nothing reaches the rig file until the
// operator accepts; an accept that could not write the file is said here, under the actions.
Column {
    id: review

    required property CaptureSessionBridge session
    readonly property bool solved: session.calibrationSolveOk
    readonly property alias evidenceToggle: evidenceToggle
    readonly property alias acceptButton: acceptButton
    readonly property alias discardButton: discardButton

    spacing: 12
    visible: session.calibrationPending

    StepHeading { text: "4 \u2014 REVIEW" }

    Rectangle {
        objectName: "verdictBox"
        width: review.width
        height: verdictColumn.implicitHeight + 20
        color: review.solved ? Theme.bgNote : Theme.warnBg
        border.width: 1
        border.color: review.solved ? Theme.border : Theme.warnBorderStrong

        Column {
            id: verdictColumn
            x: 12
            y: 10
            width: parent.width - 24
            spacing: 5

            MonoValue {
                objectName: "verdictWord"
                text: review.solved ? "SOLVED" : "REFUSED"
                color: review.solved ? Theme.ok : Theme.warnText
                font.letterSpacing: 1.5
            }
            BodyText {
                objectName: "verdictSummary"
                width: verdictColumn.width
                wrapMode: Text.Wrap
                text: review.session.calibrationSolveSummary
                color: Theme.textPrimary
                font.pixelSize: Theme.fontSizeXl
            }
        }
    }

    Row {
        id: cards
        objectName: "headlineCards"
        width: review.width
        spacing: 10
        visible: review.solved

        Repeater {
            model: Texts.headlineGates(review.session.calibrationGates)

            Rectangle {
                id: card
                required property var modelData
                objectName: "gateCard"
                width: (cards.width - 30) / 4
                height: 86
                color: Theme.bgPanel
                border.width: 1
                border.color: Theme.border

                Column {
                    x: 12
                    y: 10
                    width: card.width - 24
                    spacing: 4

                    BodyText {
                        text: card.modelData.name.toUpperCase()
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeM
                        font.letterSpacing: 0.7
                    }
                    Row {
                        spacing: 4

                        MonoValue {
                            id: valueText
                            objectName: "cardValue"
                            text: card.modelData.value
                            color: review.gateColour(card.modelData)
                            font.pixelSize: Theme.fontSizeFigure
                        }
                        MonoValue {
                            objectName: "cardUnit"
                            anchors.baseline: valueText.baseline
                            text: card.modelData.measured ? card.modelData.unit : ""
                            color: Theme.textMuted
                            font.pixelSize: Theme.fontSizeL
                        }
                    }
                    BodyText {
                        width: parent.width
                        elide: Text.ElideRight
                        text: card.modelData.limit
                        color: Theme.textDim
                        font.pixelSize: Theme.fontSizeM
                    }
                }
            }
        }
    }

    Rectangle {
        objectName: "gatesTable"
        width: review.width
        height: gatesColumn.implicitHeight
        visible: review.solved
        color: Theme.bgPanel
        border.width: 1
        border.color: Theme.border

        Column {
            id: gatesColumn
            width: parent.width

            Rectangle {
                width: gatesColumn.width
                height: 25
                color: Theme.bgPanelHeader

                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: Theme.border
                }
                BodyText {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: "ACCEPTANCE GATES \u2014 HELD-OUT EVIDENCE"
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeM
                    font.weight: Font.DemiBold
                    font.letterSpacing: 0.8
                }
            }
            Repeater {
                model: review.session.calibrationGates

                Item {
                    id: gateRow
                    required property var modelData
                    objectName: "gateRow"
                    width: gatesColumn.width
                    height: 28

                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: Theme.bgInput
                    }
                    MonoValue {
                        objectName: "gateMark"
                        x: 12
                        width: 14
                        anchors.verticalCenter: parent.verticalCenter
                        text: Texts.gateMark(gateRow.modelData)
                        color: review.gateColour(gateRow.modelData)
                        font.pixelSize: Theme.fontSizeXl
                    }
                    BodyText {
                        x: 34
                        width: 0.28 * gateRow.width
                        anchors.verticalCenter: parent.verticalCenter
                        text: gateRow.modelData.name
                        color: Theme.textPrimary
                        font.pixelSize: Theme.fontSizeXl
                    }
                    MonoValue {
                        objectName: "gateValue"
                        x: 34 + 0.28 * gateRow.width
                        width: 0.16 * gateRow.width
                        anchors.verticalCenter: parent.verticalCenter
                        text: Texts.gateValueText(gateRow.modelData)
                        color: Theme.textPrimary
                        font.pixelSize: Theme.fontSizeL
                    }
                    BodyText {
                        x: 34 + 0.44 * gateRow.width
                        width: 0.38 * gateRow.width
                        anchors.verticalCenter: parent.verticalCenter
                        elide: Text.ElideRight
                        text: gateRow.modelData.limit
                        color: Theme.textDim
                    }
                    MonoValue {
                        objectName: "gateWord"
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: Texts.gateWord(gateRow.modelData)
                        color: review.gateColour(gateRow.modelData)
                        font.letterSpacing: 0.8
                    }
                }
            }
        }
    }

    BodyText {
        id: evidenceToggle

        // Follows the verdict until the operator chooses: open for a refusal, closed for a solve.
        property bool expanded: !review.session.calibrationSolveOk

        objectName: "evidenceToggle"
        text: (expanded ? "\u25be" : "\u25b8") + "  Solve details"
        color: Theme.textDim

        MouseArea {
            anchors.fill: parent
            onClicked: evidenceToggle.expanded = !evidenceToggle.expanded
        }
    }

    MonoValue {
        objectName: "evidenceText"
        width: review.width
        wrapMode: Text.Wrap
        visible: evidenceToggle.expanded
        text: review.session.calibrationSolveEvidence
        color: Theme.textDim
    }

    Row {
        spacing: 8

        ActionButton {
            id: acceptButton
            objectName: "acceptExtrinsic"
            text: "Accept and save"
            accent: true
            visible: review.solved
            onClicked: review.session.acceptCalibration()
        }
        ActionButton {
            id: discardButton
            objectName: "discardExtrinsic"
            text: "Discard"
            onClicked: review.session.discardCalibration()
        }
    }

    BodyText {
        objectName: "extrinsicSaveError"
        width: review.width
        wrapMode: Text.Wrap
        visible: text.length > 0
        text: review.session.calibrationSaveError
        color: Theme.warnText
    }

    BodyText {
        objectName: "acceptFileNote"
        width: review.width
        wrapMode: Text.Wrap
        visible: review.solved
        text: "Accept writes " + review.session.calibrationFilePath + "."
        color: Theme.textDim
    }

    function gateColour(gate) {
        const state = Texts.gateState(gate)
        return state === "pass" ? Theme.ok : (state === "fail" ? Theme.warn : Theme.textDim)
    }
}
