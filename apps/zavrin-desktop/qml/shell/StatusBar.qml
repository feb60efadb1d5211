import QtQuick
import Zavrin.Bridges
import Zavrin.Controls
import "ShellTexts.js" as ShellTexts

// The strip along the window's bottom edge: one line of read-outs of the session on screen, the
// project folder with its free space, and the interface's own frame rate. Every segment is a
// binding; the only timer counts frames.
Rectangle {
    id: bar

    property string mode: "capture"
    readonly property bool replay: mode === "replay"
    required property CaptureSessionBridge captureSession
    required property ReplaySessionBridge replaySession
    required property ProjectBridge project
    property bool buildHasGnss: false
    property bool buildHasRealSense: false
    property int framesThisSecond: 0
    property int uiFps: 0
    // The frame that shows a new reading of any frame-rate read-out is not counted
    // (FrameReadings); this is the number of reading changes already passed over.
    property int readingChangesSeen: 0
    onUiFpsChanged: FrameReadings.readingChanged()

    readonly property alias stateText: stateSeg.text
    readonly property alias fileText: fileSeg.text
    readonly property alias framesText: framesSeg.text
    readonly property alias mapText: mapSeg.text
    readonly property alias mapColor: mapSeg.color
    readonly property alias gnssText: gnssSeg.text
    readonly property alias gnssColor: gnssSeg.color
    readonly property alias gnssShown: gnssSeg.visible
    readonly property alias storageText: storageSeg.text
    readonly property alias storageColor: storageSeg.color
    readonly property alias storageWidth: storageSeg.width
    readonly property alias calibrationText: calibrationSeg.text
    readonly property alias calibrationShown: calibrationSeg.visible
    readonly property alias fpsText: fpsSeg.text
    readonly property alias fpsColor: fpsSeg.color
    readonly property alias fpsTick: fpsTick

    height: 24

    // The chain of frames the map is drawn through.
    function frameChain(fixedFrame: int): string {
        if (fixedFrame === ShellEnums.Sensor)
            return "lidar"
        if (fixedFrame === ShellEnums.Odometry)
            return "odom→base_link→lidar"
        return "map→base_link→lidar"
    }
    color: Theme.bgToolbar

    component Seg: MonoValue {
        anchors.verticalCenter: parent.verticalCenter
        color: Theme.textDim
    }

    component Sep: MonoValue {
        anchors.verticalCenter: parent.verticalCenter
        text: "│"
        color: Theme.statusSeparator
    }

    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: Theme.border
    }

    Row {
        id: leftSide
        objectName: "readOuts"
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 9

        Seg {
            id: stateSeg
            objectName: "stateSegment"
            // A long sentence (a refusal, what a capture that recorded nothing lacked) gives way to
            // the read-outs after it and to the frame rate, rather than running under them.
            width: Math.max(0, Math.min(implicitWidth, bar.width - leftSide.anchors.leftMargin - leftSide.spacing
                                        - leftRest.implicitWidth - rightTail.implicitWidth - 30))
            elide: Text.ElideRight
            color: Theme.textSecondary
            text: {
                if (bar.replay) {
                    if (!bar.replaySession.loaded)
                        return "Replay · no file"
                    return "Replay · " + (bar.replaySession.playing ? "playing" : "paused")
                }
                return bar.captureSession.statusText
            }
        }
        Row {
            id: leftRest
            anchors.verticalCenter: parent.verticalCenter
            spacing: 9

            Sep {}
            Seg {
                id: fileSeg
                text: {
                    if (bar.replay) {
                        const path = bar.replaySession.filePath
                        return "file " + (path.length > 0 ? ShellTexts.fileNameOf(path) : "—")
                    }
                    return "source " + bar.captureSession.sourceLabel
                }
            }
            Sep {}
            Seg {
                id: framesSeg
                text: "frames " + bar.frameChain(bar.replay ? bar.replaySession.fixedFrame
                                                           : bar.captureSession.fixedFrame)
            }
            Sep {}
            Seg {
                id: mapSeg
                // The capture's line is the bridge's, in its verdict's order; Replay maps a recording at
                // its own pace, with no silent stream and no live map to fall behind.
                readonly property string role: bar.replay
                    ? ShellTexts.mapRole(bar.replaySession.mappingFailed, bar.replaySession.tracking)
                    : bar.captureSession.mappingSummaryRole
                text: bar.replay ? ShellTexts.mapText(bar.replaySession.mappingFailed, bar.replaySession.tracking,
                                                      bar.replaySession.mappingLagSeconds)
                                 : bar.captureSession.mappingSummary
                color: role === "error" ? Theme.error : role === "warn" ? Theme.warn : role === "ok" ? Theme.ok
                     : Theme.textDim
            }
            Sep { visible: bar.buildHasGnss }
            Seg {
                id: gnssSeg
                visible: bar.buildHasGnss
                text: {
                    if (bar.replay) {
                        const r = bar.replaySession
                        return ShellTexts.replayGnssText(r.hasGnssFixes, r.gnssFixLabel, r.georeferenced)
                    }
                    const c = bar.captureSession
                    return ShellTexts.captureGnssText(c.gnssEnabled, c.gnssFixLabel, c.gnssGeoreferenced)
                }
                color: {
                    const c = bar.captureSession
                    const state = bar.replay ? ShellTexts.replayGnssState(bar.replaySession.georeferenced)
                                             : ShellTexts.captureGnssState(c.gnssEnabled, c.gnssGeoreferenced,
                                                                           c.gnssDegraded)
                    return state === "ok" ? Theme.ok : (state === "warn" ? Theme.warn : Theme.textDim)
                }
            }
        }
    }

    Row {
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 9

        Seg {
            id: storageSeg
            readonly property string storage: bar.captureSession.captureStorageText
            width: Math.max(0, Math.min(implicitWidth,
                                        bar.width - leftSide.implicitWidth - rightTail.implicitWidth - 60))
            elide: Text.ElideMiddle
            text: bar.project.isOpen ? bar.project.root + " · " + storage : storage
            color: bar.captureSession.captureStorageSufficient ? Theme.textDim : Theme.warn
        }
        Row {
            id: rightTail
            anchors.verticalCenter: parent.verticalCenter
            spacing: 9

            Sep { visible: bar.buildHasRealSense }
            Seg {
                id: calibrationSeg
                visible: bar.buildHasRealSense
                text: bar.captureSession.cameraCalibrated ? "cal rig validated" : "cal none"
            }
            Sep { visible: bar.buildHasRealSense }
            Seg {
                id: fpsSeg
                objectName: "frameRate"
                text: "UI " + bar.uiFps + " fps"
                color: bar.uiFps >= 30 ? Theme.ok : Theme.warn
            }
        }
    }

    Connections {
        target: bar.Window.window
        function onFrameSwapped() {
            if (bar.readingChangesSeen !== FrameReadings.changes)
                bar.readingChangesSeen = FrameReadings.changes
            else
                bar.framesThisSecond += 1
        }
    }

    Timer {
        id: fpsTick
        interval: 1000
        running: true
        repeat: true
        onTriggered: {
            bar.uiFps = bar.framesThisSecond
            bar.framesThisSecond = 0
        }
    }
}
