pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls
import "CalibrationTexts.js" as Texts

// The camera-extrinsic flow: the calibration in effect beside whether both real sensors are
// ready, how to record a still capture, the mount description, the solve controls, the review of
// a held result and the edge-detection thresholds.
Column {
    id: page

    required property CaptureSessionBridge session
    property bool busy: false
    property bool readyToRecord: false
    readonly property alias review: review
    readonly property alias calibrationFileDialog: calibrationFileDialog
    readonly property alias advancedToggle: advancedToggle
    readonly property alias solveArea: solveArea
    readonly property alias chooseArea: chooseArea

    // The rows as text, so that the bridge's frequent `changed` rebuilds them only when they
    // really changed (an equal text notifies nothing).
    readonly property string artifactText: JSON.stringify(session.calibrationArtifact)
    readonly property string sensorText: JSON.stringify(Texts.sensorRecords(session))
    readonly property var artifactRows: JSON.parse(artifactText)
    readonly property var sensorRows: JSON.parse(sensorText)

    spacing: 14

    Row {
        id: topRow
        width: page.width
        spacing: 12

        // The rig calibration in effect, row by row as the bridge words it.
        Rectangle {
            objectName: "inEffectPanel"
            width: (topRow.width - 12) / 2
            height: inEffectColumn.height
            color: Theme.bgPanel
            border.width: 1
            border.color: Theme.border

            Column {
                id: inEffectColumn
                width: parent.width

                Rectangle {
                    width: parent.width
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
                        text: "IN EFFECT \u2014 RIG-CALIBRATION.TXT"
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeM
                        font.weight: Font.DemiBold
                        font.letterSpacing: 0.8
                    }
                }
                Item { width: 1; height: 6 }
                Repeater {
                    model: page.artifactRows.length

                    Item {
                        id: artifactRow
                        required property int index
                        readonly property var modelData: page.artifactRows[artifactRow.index]
                        objectName: "artifactRow"
                        x: 10
                        width: inEffectColumn.width - 20
                        height: 22

                        BodyText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: artifactRow.modelData.k
                            color: Theme.textSecondary
                        }
                        MonoValue {
                            objectName: "artifactValue"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, parent.width * 0.62)
                            horizontalAlignment: Text.AlignRight
                            elide: Text.ElideRight
                            text: artifactRow.modelData.v
                            color: artifactRow.modelData.tone === "ok"
                                   ? Theme.ok : (artifactRow.modelData.tone === "warn" ? Theme.warn
                                                                                        : Theme.textPrimary)
                        }
                    }
                }
                Item { width: 1; height: 8 }
            }
        }

        // Whether both real sensors are ready to record a calibration capture.
        Rectangle {
            id: readiness
            objectName: "readinessPanel"
            width: (topRow.width - 12) / 2
            height: prereqColumn.height + 20
            color: page.readyToRecord ? Theme.bgNote : Theme.warnBg
            border.width: 1
            border.color: page.readyToRecord ? Theme.border : Theme.warnBorderStrong

            Column {
                id: prereqColumn
                x: 12
                y: 10
                width: readiness.width - 24
                spacing: 5

                MonoValue {
                    objectName: "readinessVerdict"
                    text: page.readyToRecord ? "BOTH SENSORS READY" : "NOT READY TO RECORD"
                    color: page.readyToRecord ? Theme.ok : Theme.warnText
                    font.letterSpacing: 1.5
                }
                Repeater {
                    model: page.sensorRows.length

                    Row {
                        id: sensorRow
                        required property int index
                        readonly property var modelData: page.sensorRows[sensorRow.index]
                        objectName: "sensor_" + modelData.name
                        width: prereqColumn.width
                        spacing: 8

                        MonoValue {
                            objectName: "sensorMark"
                            width: 14
                            text: sensorRow.modelData.ok ? "\u2713" : "\u2717"
                            color: sensorRow.modelData.ok ? Theme.ok : Theme.warnText
                            font.pixelSize: Theme.fontSizeXl
                        }
                        BodyText {
                            width: 56
                            text: sensorRow.modelData.name
                            color: Theme.textMuted
                            font.pixelSize: Theme.fontSizeXl
                        }
                        BodyText {
                            objectName: "sensorMessage"
                            width: prereqColumn.width - 86
                            wrapMode: Text.Wrap
                            text: sensorRow.modelData.ok ? sensorRow.modelData.good : sensorRow.modelData.bad
                            color: sensorRow.modelData.ok ? Theme.textPrimary : Theme.warnText
                            font.pixelSize: Theme.fontSizeXl
                        }
                    }
                }
            }
        }
    }

    StepHeading { text: "1 \u2014 RECORD A STILL CAPTURE" }

    Column {
        width: page.width
        spacing: 6

        Repeater {
            model: Texts.guidance

            Row {
                id: guidanceRow
                required property string modelData
                width: page.width
                spacing: 8

                BodyText {
                    text: "\u2022"
                    color: Theme.textDim
                    font.pixelSize: Theme.fontSizeXl
                }
                BodyText {
                    width: page.width - 20
                    wrapMode: Text.Wrap
                    text: guidanceRow.modelData
                    color: Theme.textSecondary
                    font.pixelSize: Theme.fontSizeXl
                }
            }
        }
    }

    Rectangle {
        width: page.width
        height: whyColumn.height + 18
        color: Theme.bgNote
        border.width: 1
        border.color: Theme.borderPanel

        Column {
            id: whyColumn
            x: 12
            y: 9
            width: parent.width - 24
            spacing: 3

            MonoValue {
                text: "WHY SEVERAL DISTANCES"
                color: Theme.textDim
                font.pixelSize: Theme.fontSizeS
                font.letterSpacing: 1
            }
            BodyText {
                width: whyColumn.width
                wrapMode: Text.Wrap
                text: "One flat object at one distance leaves the camera's angle and its offset almost perfectly "
                      + "exchangeable, and the fit residual cannot tell them apart. Measured on the test rig: such "
                      + "a scene solved to 0.59 px \u2014 apparently excellent \u2014 while the answer was 2.3\u00b0 "
                      + "and 11 cm wrong. It is refused."
                color: Theme.textMuted
            }
        }
    }

    // --- 2: the mount ---

    StepHeading { text: "2 \u2014 DESCRIBE THE MOUNT" }

    Row {
        width: page.width
        height: 26
        spacing: 10

        BodyText {
            width: 120
            anchors.verticalCenter: parent.verticalCenter
            text: "Camera faces"
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeXl
        }
        Row {
            objectName: "cameraFacings"
            anchors.verticalCenter: parent.verticalCenter
            spacing: 5

            Repeater {
                model: page.session.calibrationMountPresets

                Rectangle {
                    id: presetBox
                    required property string modelData
                    readonly property bool selected: presetBox.modelData === page.session.calibrationMountPreset
                    objectName: "facing_" + modelData
                    width: presetLabel.implicitWidth + 18
                    height: 24
                    color: selected ? Theme.accentSelectedBg : Theme.bgInput
                    border.width: 1
                    border.color: selected ? Theme.accentSelectedBorder : Theme.border

                    MonoValue {
                        id: presetLabel
                        anchors.centerIn: parent
                        text: presetBox.modelData
                        color: presetBox.selected ? Theme.accent : Theme.textPrimary
                        font.pixelSize: Theme.fontSizeL
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: !page.busy
                        onClicked: page.session.calibrationMountPreset = presetBox.modelData
                    }
                }
            }
        }
    }

    BodyText {
        width: page.width
        wrapMode: Text.Wrap
        text: "Which way the camera looks, relative to the LiDAR. \"forward\" is the usual case: both aimed the same way."
        color: Theme.textDim
    }

    Row {
        width: page.width
        height: 26
        spacing: 10

        BodyText {
            width: 120
            anchors.verticalCenter: parent.verticalCenter
            text: "Offset"
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeXl
        }
        Row {
            objectName: "cameraOffsetFields"
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            NumberField {
                id: cameraOffsetX
                objectName: "cameraOffsetX"
                label: "x"
                value: page.session.calibrationOffsetX
                unit: page.session.calibrationOffsetUnit
                busy: page.busy
                onCommitted: number => page.session.calibrationOffsetX = number
            }
            NumberField {
                id: cameraOffsetY
                objectName: "cameraOffsetY"
                label: "y"
                value: page.session.calibrationOffsetY
                unit: page.session.calibrationOffsetUnit
                busy: page.busy
                onCommitted: number => page.session.calibrationOffsetY = number
            }
            NumberField {
                id: cameraOffsetZ
                objectName: "cameraOffsetZ"
                label: "z"
                value: page.session.calibrationOffsetZ
                unit: page.session.calibrationOffsetUnit
                busy: page.busy
                onCommitted: number => page.session.calibrationOffsetZ = number
            }
            UnitToggle {
                objectName: "cameraOffsetUnit"
                anchors.verticalCenter: parent.verticalCenter
                session: page.session
                busy: page.busy
            }
        }
    }

    RefusalLine {
        objectName: "cameraOffsetRefusal"
        width: page.width
        leftPadding: 130
        fields: [cameraOffsetX, cameraOffsetY, cameraOffsetZ]
    }

    MonoValue {
        objectName: "storedOffset"
        width: page.width
        visible: page.session.calibrationOffsetUnit !== "cm"
        text: "Stored as " + page.session.calibrationOffsetInCentimetres
        color: Theme.textDim
    }

    BodyText {
        width: page.width
        wrapMode: Text.Wrap
        text: "Measured from the centre of the LiDAR's front glass to the centre of the camera's front glass (the "
              + "Avia's own origin is its front window), in the LiDAR's axes: x FORWARD, y to its LEFT, z UP \u2014 so "
              + "a camera sitting behind, to the right and below has a negative x, y and z. Your measurement is "
              + "held exactly; only the tilt between the two sensors is solved for, so you do not have to measure it."
        color: Theme.textDim
    }

    // --- 3: the solve ---

    StepHeading { text: "3 \u2014 SOLVE" }

    Rectangle {
        width: page.width
        height: 34
        color: Theme.bgInput
        border.width: 1
        border.color: Theme.border

        MonoValue {
            objectName: "recordingsText"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            elide: Text.ElideMiddle
            text: Texts.recordingsText(page.session.calibrationSessionPaths)
            color: page.session.calibrationSessionPaths.length > 0 ? Theme.textPrimary : Theme.textDim
        }
    }

    Row {
        width: page.width
        height: 28
        spacing: 8

        Rectangle {
            objectName: "solveButton"
            width: 120
            height: 26
            opacity: solveArea.enabled ? 1.0 : 0.45
            color: solveArea.enabled ? (solveArea.containsMouse ? Theme.accent : Theme.accentBtnBg) : Theme.bgInput
            border.width: 1
            border.color: Theme.border

            MonoValue {
                objectName: "solveLabel"
                anchors.centerIn: parent
                text: page.busy ? "Solving\u2026" : "Solve extrinsic"
                color: solveArea.enabled ? Theme.accentBtnFg : Theme.textDim
                font.pixelSize: Theme.fontSizeL
            }
            MouseArea {
                id: solveArea
                anchors.fill: parent
                hoverEnabled: true
                enabled: !page.busy && !page.session.isCapturing && page.session.calibrationSessionPaths.length > 0
                onClicked: page.session.solveCalibration([])
            }
        }
        Rectangle {
            objectName: "chooseButton"
            width: 150
            height: 26
            opacity: chooseArea.enabled ? 1.0 : 0.45
            color: chooseArea.enabled && chooseArea.containsMouse ? Theme.bgHover : Theme.bgInput
            border.width: 1
            border.color: Theme.border

            MonoValue {
                anchors.centerIn: parent
                text: "Choose recordings\u2026"
                color: Theme.textPrimary
                font.pixelSize: Theme.fontSizeL
            }
            MouseArea {
                id: chooseArea
                anchors.fill: parent
                hoverEnabled: true
                enabled: !page.busy
                onClicked: calibrationFileDialog.open()
            }
        }
    }

    BodyText {
        width: page.width
        wrapMode: Text.Wrap
        text: "Validation needs at least two captures of different scenes \u2014 each recording is judged on the "
              + "others, and one recording has nothing to hold out against."
        color: Theme.textDim
    }

    BodyText {
        objectName: "captureWarning"
        width: page.width
        wrapMode: Text.Wrap
        visible: page.session.isCapturing
        text: "A capture is running. Stop it before solving \u2014 the solve reads the whole recording, and the "
              + "recorder has priority."
        color: Theme.warn
    }

    // Opens where the recordings are: the sessions folder of the folder captures go to.
    FileAsk {
        id: calibrationFileDialog
        objectName: "calibrationFileDialog"
        title: "Choose the stationary calibration recordings \u2014 several, of different scenes"
        nameFilters: ["Obrelle Capture sessions (*.mcap)", "All files (*)"]
        fileMode: FileChooser.OpenFiles
        startFolders: [LocalFileUrls.fileIn(LocalFileUrls.fromLocalFile(page.session.captureDirectory), "sessions"),
                       LocalFileUrls.folderOf(page.session.sessionPath)]
        onAccepted: {
            const paths = []
            for (let i = 0; i < selectedFiles.length; ++i)
                paths.push(page.session.toLocalPath(selectedFiles[i]))
            page.session.calibrationSessionPaths = paths
        }
    }

    MonoValue {
        objectName: "solveProgress"
        width: page.width
        wrapMode: Text.Wrap
        visible: page.busy
        text: page.session.calibrationProgressText
        color: Theme.textMuted
        font.pixelSize: Theme.fontSizeL
    }

    // --- 4: the review ---

    ExtrinsicReview {
        id: review
        width: page.width
        session: page.session
    }

    // --- Edge detection thresholds ---

    BodyText {
        id: advancedToggle

        property bool expanded: false

        objectName: "advancedToggle"
        text: (expanded ? "\u25be" : "\u25b8") + "  Edge detection thresholds"
        color: Theme.textDim

        MouseArea {
            anchors.fill: parent
            onClicked: advancedToggle.expanded = !advancedToggle.expanded
        }
    }

    Row {
        objectName: "thresholdRow"
        width: page.width
        height: 26
        spacing: 10
        visible: advancedToggle.expanded

        BodyText {
            width: 120
            anchors.verticalCenter: parent.verticalCenter
            text: "Canny low / high"
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeXl
        }
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            NumberField {
                id: cannyLow
                objectName: "cannyLow"
                label: "lo"
                value: page.session.calibrationCannyLow
                // Each threshold takes its own range, whatever the other holds: the edge detector
                // reads the larger of the two as the high one, so both can be raised in either order.
                minimum: 0
                maximum: 1000
                // A threshold is no length: the screen's unit does not change its decimals.
                length: false
                decimals: 1
                busy: page.busy
                onCommitted: number => page.session.calibrationCannyLow = number
            }
            NumberField {
                id: cannyHigh
                objectName: "cannyHigh"
                label: "hi"
                value: page.session.calibrationCannyHigh
                minimum: 0
                maximum: 1000
                length: false
                decimals: 1
                busy: page.busy
                onCommitted: number => page.session.calibrationCannyHigh = number
            }
        }
    }

    RefusalLine {
        objectName: "thresholdRefusal"
        width: page.width
        leftPadding: 130
        visible: advancedToggle.expanded && refusals.length > 0
        fields: [cannyLow, cannyHigh]
    }

    BodyText {
        objectName: "thresholdAdvice"
        width: page.width
        wrapMode: Text.Wrap
        visible: advancedToggle.expanded
        text: "How hard the camera looks for edges. Lower them for a dim scene; raise them when wallpaper and "
              + "carpet texture are being read as edges the LiDAR has no counterpart for. Defaults 10 / 30."
        color: Theme.textDim
    }
}
