import QtQuick
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls
import "CalibrationTexts.js" as Texts

// The calibration screen: the rail of the five rig calibrations and the scrolling page of the
// chosen one. The screen keeps view state only (the flow shown, which sections are open); every
// value and action goes through the capture session bridge, and nothing reaches the rig file
// until the operator accepts a result.
Item {
    id: root

    required property CaptureSessionBridge captureSession
    // The flow whose page is shown: 0 camera extrinsic, 1 GNSS antenna lever arm, 2 camera time
    // offset, 3 photometric response, 4 Sequoia mount.
    property int flow: 0
    // An extrinsic solve runs: the screen's number fields, unit boxes, camera facings and the
    // solve and choose buttons wait.
    readonly property bool busy: captureSession.calibrationSolving
    // Both real sensors (the live Avia and a streaming camera) are ready to record a capture.
    readonly property bool readyToRecord: captureSession.usingLiveSource && captureSession.liveReady
                                          && captureSession.cameraStreaming

    readonly property alias rail: rail
    readonly property alias scroller: scroller
    readonly property alias body: body
    readonly property alias extrinsicPage: extrinsicPage
    readonly property alias leverArmPage: leverArmPage
    readonly property alias timeOffsetPage: timeOffsetPage
    readonly property alias sequoiaPage: sequoiaPage
    readonly property alias photometricPage: photometricPage
    readonly property alias timeOffsetFileDialog: timeOffsetFileDialog

    // Whether an extrinsic result was held at the bridge's last word: a result that arrives while
    // its page is shown is scrolled into view, since at a small window it lands below the fold.
    property bool reviewHeld: false
    Component.onCompleted: reviewHeld = captureSession.calibrationPending

    function bringIntoView(item: Item) {
        revealed = item
        reveal()
    }

    // The item being brought into view: the review fills in after the result arrives, so the
    // page grows under it and is scrolled again until the operator scrolls it themselves.
    property Item revealed: null
    // Another flow's page knows nothing of that item.
    onFlowChanged: revealed = null
    function reveal() {
        if (revealed === null)
            return
        extrinsicPage.forceLayout()
        body.forceLayout()
        const top = revealed.mapToItem(scroller.contentItem, 0, 0).y
        if (top >= scroller.contentY && top + Math.min(revealed.height, scroller.height) <= scroller.contentY + scroller.height)
            return
        scroller.contentY = Math.max(0, Math.min(top - 24, scroller.contentHeight - scroller.height))
    }

    Connections {
        target: root.captureSession
        function onCalibrationChanged() {
            const held = root.captureSession.calibrationPending
            if (held && !root.reviewHeld && root.flow === 0)
                root.bringIntoView(root.extrinsicPage.review)
            root.reviewHeld = held
        }
    }

    FlowRail {
        id: rail
        objectName: "calibrationRail"
        height: root.height
        session: root.captureSession
        flow: root.flow
        onFlowChosen: chosen => root.flow = chosen
    }

    Flickable {
        id: scroller
        objectName: "calibrationBody"
        x: rail.width
        width: root.width - rail.width
        height: root.height
        contentWidth: width
        contentHeight: body.height + 56
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        onContentHeightChanged: root.reveal()
        onMovementStarted: root.revealed = null

        Column {
            id: body
            x: 28
            y: 24
            width: Math.min(scroller.width - 56, 960)
            spacing: 14

            readonly property real pageWidth: Math.min(width, 720)

            Column {
                objectName: "pageHeading"
                width: body.width
                spacing: 4

                BodyText {
                    objectName: "pageTitle"
                    text: Texts.flowTitles[root.flow] ?? ""
                    color: Theme.textBright
                    font.pixelSize: Theme.fontSizeTitle
                    font.weight: Font.DemiBold
                }
                BodyText {
                    objectName: "flowDescription"
                    width: Math.min(body.width, 720)
                    wrapMode: Text.Wrap
                    text: Texts.flowDescriptions[root.flow] ?? ""
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeXl
                }
            }

            ExtrinsicPage {
                id: extrinsicPage
                objectName: "extrinsicPage"
                width: body.width
                visible: root.flow === 0
                session: root.captureSession
                busy: root.busy
                readyToRecord: root.readyToRecord
            }
            LeverArmPage {
                id: leverArmPage
                objectName: "leverArmPage"
                width: body.pageWidth
                visible: root.flow === 1
                session: root.captureSession
                busy: root.busy
            }
            TimeOffsetPage {
                id: timeOffsetPage
                objectName: "timeOffsetPage"
                width: body.pageWidth
                visible: root.flow === 2
                session: root.captureSession
                onChooseRecording: timeOffsetFileDialog.open()
            }
            SequoiaMountPage {
                id: sequoiaPage
                objectName: "sequoiaPage"
                width: body.pageWidth
                visible: root.flow === 4
                session: root.captureSession
                busy: root.busy
            }
            PhotometricPage {
                id: photometricPage
                objectName: "photometricPage"
                width: body.pageWidth
                visible: root.flow === 3
                session: root.captureSession
            }

            FileAsk {
                id: timeOffsetFileDialog
                objectName: "timeOffsetFileDialog"
                title: "Choose a moving recording with camera and LiDAR"
                nameFilters: ["Obrelle Capture sessions (*.mcap)", "All files (*)"]
                fileMode: FileChooser.OpenFile
                startFolders: [LocalFileUrls.fileIn(LocalFileUrls.fromLocalFile(root.captureSession.captureDirectory),
                                                    "sessions"),
                               LocalFileUrls.folderOf(root.captureSession.sessionPath)]
                onAccepted: root.captureSession.measureCameraTimeOffset(
                                root.captureSession.toLocalPath(timeOffsetFileDialog.selectedFile))
            }
        }
    }
}
