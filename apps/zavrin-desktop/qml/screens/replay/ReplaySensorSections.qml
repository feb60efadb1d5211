pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Controls

// The side column's recorded sensors at the cursor, shown while a session is loaded: the CAMERA
// frame, the IMU read-out with its plot, and the GNSS fix in a build with the receiver.
Column {
    id: section

    required property ReplaySessionBridge replaySession
    required property bool buildHasGnss

    spacing: 0

    SideHeader {
        objectName: "cameraHeader"
        title: "CAMERA"
        visible: section.replaySession.loaded
    }
    Item {
        width: section.width
        height: cameraColumn.implicitHeight
        visible: section.replaySession.loaded
        Column {
            id: cameraColumn
            objectName: "cameraColumn"
            x: 9
            width: section.width - 18
            topPadding: 8
            bottomPadding: 10
            spacing: 6

            Image {
                objectName: "cameraImage"
                width: parent.width
                height: width * 9 / 16
                visible: section.replaySession.hasCameraFrames
                fillMode: Image.PreserveAspectFit
                asynchronous: false
                cache: false
                source: section.replaySession.hasCameraFrames
                        ? "image://camera/" + section.replaySession.cameraFrameId : ""
            }
            MonoValue {
                objectName: "cameraStatus"
                width: parent.width
                text: section.replaySession.cameraStatusText
                color: Theme.textDim
                wrapMode: Text.Wrap
            }
        }
    }

    SideHeader {
        objectName: "imuHeader"
        title: "IMU"
        visible: section.replaySession.loaded
    }
    Item {
        width: section.width
        height: imuColumn.implicitHeight
        visible: section.replaySession.loaded
        Column {
            id: imuColumn
            objectName: "imuColumn"
            x: 9
            width: section.width - 18
            topPadding: 8
            bottomPadding: 10
            spacing: 4

            MonoValue {
                objectName: "imuStatus"
                width: parent.width
                text: section.replaySession.hasImuSamples
                      ? section.replaySession.imuStatusText + " · " + section.replaySession.imuRateText
                      : section.replaySession.imuStatusText
                color: Theme.textDim
                wrapMode: Text.Wrap
            }
            MonoValue {
                objectName: "imuAccel"
                visible: section.replaySession.hasImuSamples
                text: "accel " + section.replaySession.imuAccelText
                color: Theme.textPrimary
            }
            MonoValue {
                objectName: "imuGyro"
                visible: section.replaySession.hasImuSamples
                text: "gyro  " + section.replaySession.imuGyroText
                color: Theme.textPrimary
            }
            Canvas {
                id: imuPlot
                objectName: "imuPlot"
                width: parent.width
                height: 40
                visible: section.replaySession.hasImuSamples
                property var trace: section.replaySession.imuTrace
                onTraceChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    // One copy per paint: every read of the bound list converts it anew.
                    const records = imuPlot.trace
                    if (!records || records.length < 2)
                        return
                    let maxAccel = 1e-6
                    let maxGyro = 1e-6
                    for (let i = 0; i < records.length; ++i) {
                        maxAccel = Math.max(maxAccel, records[i].accel)
                        maxGyro = Math.max(maxGyro, records[i].gyro)
                    }
                    const series = [["accel", maxAccel, Theme.accent], ["gyro", maxGyro, Theme.warn]]
                    for (let s = 0; s < series.length; ++s) {
                        const [name, peak, colour] = series[s]
                        ctx.strokeStyle = colour
                        ctx.lineWidth = 1.2
                        ctx.beginPath()
                        for (let i = 0; i < records.length; ++i) {
                            const x = records[i].u * width
                            const y = height - records[i][name] / peak * height
                            if (i === 0)
                                ctx.moveTo(x, y)
                            else
                                ctx.lineTo(x, y)
                        }
                        ctx.stroke()
                    }
                }
            }
        }
    }

    SideHeader {
        objectName: "gnssHeader"
        title: "GNSS"
        visible: section.buildHasGnss && section.replaySession.loaded
    }
    Item {
        width: section.width
        height: gnssColumn.implicitHeight
        visible: section.buildHasGnss && section.replaySession.loaded
        Column {
            id: gnssColumn
            objectName: "gnssColumn"
            x: 9
            width: section.width - 18
            topPadding: 8
            bottomPadding: 10
            spacing: 4

            MonoValue {
                objectName: "gnssStatus"
                width: parent.width
                text: section.replaySession.gnssStatusText
                color: Theme.textDim
                wrapMode: Text.Wrap
            }
            MonoValue {
                objectName: "gnssFix"
                width: parent.width
                visible: section.replaySession.hasGnssFixes
                text: section.replaySession.gnssFixLabel + " · " + section.replaySession.gnssSatellites
                      + " sats · fix " + section.replaySession.gnssTimeSinceFixText
                color: Theme.textPrimary
                wrapMode: Text.Wrap
            }
            MonoValue {
                objectName: "gnssPosition"
                visible: section.replaySession.hasGnssFixes
                text: section.replaySession.gnssPositionText
                color: Theme.textPrimary
            }
            MonoValue {
                objectName: "gnssHeight"
                visible: section.replaySession.hasGnssFixes
                text: section.replaySession.gnssAltitudeText + " · " + section.replaySession.gnssAccuracyText
                color: Theme.textSecondary
            }
            MonoValue {
                objectName: "gnssGeoreference"
                width: parent.width
                visible: section.replaySession.hasGnssFixes
                text: "georeference: " + section.replaySession.georeferenceText
                color: section.replaySession.georeferenced ? Theme.ok : Theme.textSecondary
                wrapMode: Text.Wrap
            }
        }
    }
}
