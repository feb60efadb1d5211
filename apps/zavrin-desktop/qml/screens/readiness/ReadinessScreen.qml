import QtQuick
import Zavrin.Bridges
import Zavrin.Controls

// The check before a capture: a title row with the way on to the capture screen, one card per
// gate below it, and the LiDAR link's inspector at the right. The gates are judged in C++
// (ReadinessModel); the screen only shows them and restarts the links on request.
Item {
    id: root

    // Set by the window when it makes the screen.
    property CaptureSessionBridge captureSession: null
    property ProjectBridge project: null
    property SequoiaBridge sequoia: null
    property bool buildHasGnss: false
    property bool buildHasRealSense: false
    property bool buildHasSequoia: false

    // Start Capture was clicked while the LiDAR link is ready.
    signal goCapture()

    readonly property bool lidarPass: gateModel.lidarPass
    readonly property bool lidarBlocking: !lidarPass
    readonly property bool recorderPass: gateModel.recorderPass
    // The gate records and the inspector's rows, as the model judged them.
    readonly property var gates: gateModel.gates
    readonly property var inspectorRows: gateModel.inspectorRows

    // Builds the live link anew (a new discovery, a new recording sink) and restarts the receiver
    // link; every gate then follows what the restarted devices report.
    function rerunChecks() {
        if (root.captureSession === null)
            return
        if (root.captureSession.usingLiveSource)
            root.captureSession.useLiveAviaSource()
        if (root.captureSession.gnssEnabled)
            root.captureSession.connectGnss()
    }

    ReadinessModel {
        id: gateModel
        captureSession: root.captureSession
        project: root.project
        sequoia: root.sequoia
        hasGnss: root.buildHasGnss
        hasRealSense: root.buildHasRealSense
        hasSequoia: root.buildHasSequoia
    }

    Row {
        anchors.fill: parent
        spacing: 0

        Flickable {
            id: gateView
            objectName: "gateView"
            width: root.width - inspector.width
            height: root.height
            contentWidth: width
            contentHeight: col.height
            clip: true
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: col
                objectName: "gateColumn"
                width: gateView.width
                padding: 26
                spacing: 14

                Item {
                    id: titleBlock
                    objectName: "titleBlock"
                    width: col.width - 52
                    height: Math.max(titleColumn.implicitHeight, 26)

                    Column {
                        id: titleColumn
                        objectName: "titleColumn"
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4

                        BodyText {
                            objectName: "stepLabel"
                            text: "STEP 2 OF 3"
                            color: Theme.textDim
                            font.pixelSize: Theme.fontSizeM
                            font.letterSpacing: 1.5
                        }
                        BodyText {
                            objectName: "screenTitle"
                            text: "Device readiness gate"
                            color: Theme.textBright
                            font.pixelSize: Theme.fontSizeDisplay
                            font.weight: Font.DemiBold
                        }
                        BodyText {
                            objectName: "description"
                            width: 560
                            wrapMode: Text.WordWrap
                            text: "Start Capture unlocks only when every blocking gate passes. Non-blocking "
                                  + "failures disable the dependent feature, never the recording."
                            color: Theme.textMuted
                            font.pixelSize: Theme.fontSizeXl
                        }
                    }

                    ActionButton {
                        objectName: "rerunButton"
                        anchors.right: startButton.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Re-run all checks"
                        enabled: root.captureSession !== null && !root.captureSession.isCapturing
                        onClicked: root.rerunChecks()
                    }

                    // Drawn here rather than as an ActionButton: its passing look has its own
                    // colours, and it has no hover look.
                    Rectangle {
                        id: startButton
                        objectName: "startButton"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 130
                        height: 26
                        border.width: 1
                        color: root.lidarBlocking ? Theme.bgInput : "#2b6cb0"
                        border.color: root.lidarBlocking ? Theme.border : Theme.accent
                        opacity: root.lidarBlocking ? 0.5 : 1.0

                        BodyText {
                            objectName: "startLabel"
                            anchors.centerIn: parent
                            text: "Start Capture"
                            color: root.lidarBlocking ? Theme.textDisabled : "#eaf3ff"
                            font.pixelSize: Theme.fontSizeXl
                            font.weight: Font.DemiBold
                        }
                        MouseArea {
                            objectName: "startArea"
                            anchors.fill: parent
                            enabled: !root.lidarBlocking
                            onClicked: root.goCapture()
                        }
                    }
                }

                // A gate that changes updates its card in place; the cards are made again only
                // when the list of gates changes.
                Repeater {
                    objectName: "gateCards"
                    model: gateModel.gateList

                    GateCard {
                        width: parent ? parent.width - 52 : 0
                    }
                }
            }
        }

        DeviceInspector {
            id: inspector
            height: root.height
            rows: root.inspectorRows
        }
    }
}
