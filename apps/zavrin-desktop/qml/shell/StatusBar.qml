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
    // A session bridge that this build does not have is null; its segments then read as a
    // session that has not started.
    property var captureSession: null
    property var replaySession: null
    property ProjectBridge project: null
    readonly property var session: replay ? replaySession : captureSession
    property bool buildHasGnss: false
    property bool buildHasRealSense: false
    property int framesThisSecond: 0
    property int uiFps: 0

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

    height: 24
    color: Theme.bgToolbar

    component Seg: Text {
        anchors.verticalCenter: parent.verticalCenter
        font.family: Theme.monoFont
        font.pixelSize: 10
        color: Theme.textDim
    }

    component Sep: Text {
        anchors.verticalCenter: parent.verticalCenter
        text: "│"
        color: "#3a4149"
        font.family: Theme.monoFont
        font.pixelSize: 10
    }

    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: Theme.border
    }

    Row {
        id: leftSide
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 9

        Seg {
            id: stateSeg
            color: Theme.textSecondary
            text: {
                if (bar.replay) {
                    if (!bar.replaySession || !bar.replaySession.loaded)
                        return "Replay · no file"
                    return "Replay · " + (bar.replaySession.playing ? "playing" : "paused")
                }
                return bar.captureSession ? bar.captureSession.statusText : ""
            }
        }
        Sep {}
        Seg {
            id: fileSeg
            text: {
                if (bar.replay) {
                    const path = bar.replaySession ? bar.replaySession.filePath : ""
                    return "file " + (path.length > 0 ? ShellTexts.fileNameOf(path) : "—")
                }
                return "source " + (bar.captureSession ? bar.captureSession.sourceLabel : "")
            }
        }
        Sep {}
        Seg {
            id: framesSeg
            text: "frames " + ShellTexts.frameChain(bar.session ? bar.session.fixedFrame : 0)
        }
        Sep {}
        Seg {
            id: mapSeg
            readonly property bool failed: bar.session ? bar.session.mappingFailed : false
            readonly property bool tracking: bar.session ? bar.session.tracking : false
            text: ShellTexts.mapText(failed, tracking, bar.session ? bar.session.mappingLagSeconds : 0)
            color: failed ? Theme.error : (tracking ? Theme.ok : Theme.textDim)
        }
        Sep { visible: bar.buildHasGnss }
        Seg {
            id: gnssSeg
            visible: bar.buildHasGnss
            text: {
                if (bar.replay) {
                    const r = bar.replaySession
                    if (!r || !r.hasGnssFixes)
                        return "gnss none recorded"
                    return "gnss " + r.gnssFixLabel
                            + (r.georeferenced ? " · georeferenced" : " · not georeferenced")
                }
                const c = bar.captureSession
                if (!c || !c.gnssEnabled)
                    return "gnss off"
                return "gnss " + c.gnssFixLabel
                        + (c.gnssGeoreferenced ? " · georeferenced" : " · no global blend")
            }
            color: {
                if (bar.replay)
                    return bar.replaySession && bar.replaySession.georeferenced ? Theme.ok : Theme.textDim
                const c = bar.captureSession
                if (!c || !c.gnssEnabled)
                    return Theme.textDim
                if (c.gnssGeoreferenced)
                    return Theme.ok
                return c.gnssDegraded ? Theme.warn : Theme.textDim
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
            readonly property string storage: bar.captureSession ? bar.captureSession.captureStorageText : ""
            width: Math.max(0, Math.min(implicitWidth,
                                        bar.width - leftSide.implicitWidth - rightTail.implicitWidth - 60))
            elide: Text.ElideMiddle
            text: bar.project && bar.project.isOpen ? bar.project.root + " · " + storage : storage
            color: !bar.captureSession || bar.captureSession.captureStorageSufficient ? Theme.textDim
                                                                                        : Theme.warn
        }
        Row {
            id: rightTail
            anchors.verticalCenter: parent.verticalCenter
            spacing: 9

            Sep { visible: bar.buildHasRealSense }
            Seg {
                id: calibrationSeg
                visible: bar.buildHasRealSense
                text: bar.captureSession && bar.captureSession.cameraCalibrated ? "cal rig validated"
                                                                                 : "cal none"
            }
            Sep { visible: bar.buildHasRealSense }
            Seg {
                id: fpsSeg
                text: "UI " + bar.uiFps + " fps"
                color: bar.uiFps >= 30 ? Theme.ok : Theme.warn
            }
        }
    }

    Connections {
        target: bar.Window.window
        function onFrameSwapped() { bar.framesThisSecond += 1 }
    }

    Timer {
        interval: 1000
        running: true
        repeat: true
        onTriggered: {
            bar.uiFps = bar.framesThisSecond
            bar.framesThisSecond = 0
        }
    }
}
