pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zavrin.Bridges
import Zavrin.Controls
import "CaptureTexts.js" as CaptureTexts

// The capture workspace's right-hand column: device health, mapping quality, geodesy, recorder
// and camera, each a state word with its read-outs. It only shows; every value is a binding on
// the capture bridge or the workspace's telemetry map.
Rectangle {
    id: column

    required property CaptureSessionBridge captureSession
    property bool buildHasGnss: false
    property bool buildHasRealSense: false
    property bool hasRecording: false
    property var tel: ({})
    property var sparks: ({})

    readonly property alias flick: flick
    readonly property alias health: health
    readonly property alias healthScroll: healthScroll

    function rateText(v: var, unit: string): string {
        return CaptureTexts.rateText(v, unit)
    }
    function countText(n: real): string {
        return CaptureTexts.countText(n)
    }
    function bytesText(b: real): string {
        return CaptureTexts.bytesText(b)
    }

    // The telemetry texts, each a property of its own so a new map re-evaluates only the rows
    // whose text it changes.
    readonly property real correspondences: tel.scanCorrespondences !== undefined ? tel.scanCorrespondences : 0
    readonly property bool hasScan: correspondences > 0

    // The bridge's colour roles.
    function roleColor(role: string): color {
        return role === "ok" ? Theme.ok : role === "error" ? Theme.error : role === "recording" ? Theme.errorBright
             : role === "ready" ? Theme.accent : Theme.warn
    }

    width: 306
    color: Theme.bgPanel

    Rectangle {
        width: 1
        height: parent.height
        color: Theme.border
    }

    Flickable {
        id: flick
        objectName: "healthFlick"
        anchors.fill: parent
        anchors.leftMargin: 1
        contentHeight: health.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            id: healthScroll
            objectName: "healthScroll"
            // Drawn whenever sections lie out of view, not only while scrolling.
            policy: flick.contentHeight > flick.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        Column {
            id: health
            objectName: "health"
            width: flick.width - (healthScroll.visible ? healthScroll.width : 0)
            spacing: 0

            HealthSection {
                id: device
                objectName: "deviceHealth"
                readonly property CaptureSessionBridge cs: column.captureSession
                // What the device's stream lost before the recorder, the ring's drops among them;
                // what the recorder dropped is the recorder's.
                readonly property int droppedSum: cs.deviceLostPackets
                width: parent.width
                title: "DEVICE HEALTH"
                state: cs.deviceHealthWord
                stateColor: column.roleColor(cs.deviceHealthRole)
                note: cs.deviceHealthNote
                noteColor: Theme.warn

                KeyValueRow {
                    objectName: "pointRateRow"
                    width: parent.width
                    label: "Point rate"
                    value: column.rateText(column.tel.pointRate, "/s")
                    spark: column.sparks.pointRate
                    sparkColor: Theme.accent
                }
                KeyValueRow {
                    objectName: "imuRateRow"
                    width: parent.width
                    label: "IMU rate"
                    value: column.tel.imuRate !== undefined ? Number(column.tel.imuRate).toFixed(1) + " Hz" : "\u2014"
                    spark: column.sparks.imuRate
                    sparkColor: Theme.ok
                }
                KeyValueRow {
                    objectName: "continuityRow"
                    width: parent.width
                    label: "Sequence continuity"
                    value: (100 - device.cs.deviceLossPercent).toFixed(3) + "%"
                    valueColor: device.cs.deviceLossPercent > 0 ? Theme.warn : Theme.textPrimary
                }
                KeyValueRow {
                    objectName: "droppedRow"
                    width: parent.width
                    label: "Packets dropped"
                    value: String(device.droppedSum)
                    valueColor: device.droppedSum > 0 ? Theme.warn : Theme.textPrimary
                }
                KeyValueRow {
                    width: parent.width
                    visible: device.cs.usingLiveSource
                    label: "Return mode"
                    value: device.cs.deviceReturnModeLabel.toLowerCase()
                    valueColor: Theme.textSecondary
                }
                KeyValueRow {
                    width: parent.width
                    visible: device.cs.usingLiveSource
                    label: "Scan pattern"
                    value: device.cs.deviceScanPatternLabel.toLowerCase()
                    valueColor: Theme.textSecondary
                }
            }

            HealthSection {
                id: mapping
                objectName: "mappingQuality"
                readonly property CaptureSessionBridge cs: column.captureSession
                width: parent.width
                title: "MAPPING QUALITY"
                // While no points reach the map the scan figures are absent and the counts are
                // those from before the silence; without the IMU, scans are still mapped.
                readonly property bool stale: cs.mappingWait.length > 0 && !cs.mappingWaitMapsScans
                readonly property bool scanShown: column.hasScan && !stale
                readonly property color countColor: stale ? Theme.textMuted : Theme.textPrimary
                state: cs.mappingVerdict
                stateColor: cs.mappingVerdictRole === "error" ? Theme.error
                            : cs.mappingVerdictRole === "ok" ? Theme.ok : Theme.warn
                note: cs.mappingVerdictNote
                noteColor: cs.mappingFailed ? Theme.error : Theme.warn

                KeyValueRow {
                    width: parent.width
                    label: "Correspondences"
                    value: mapping.scanShown ? String(column.correspondences) : "\u2014"
                    spark: column.sparks.correspondences
                    sparkColor: Theme.ok
                }
                KeyValueRow {
                    width: parent.width
                    label: "Mean residual"
                    value: mapping.scanShown ? Number(column.tel.scanResidual).toFixed(3) + " m" : "\u2014"
                    spark: column.sparks.residual
                    sparkColor: Theme.ok
                }
                KeyValueRow {
                    width: parent.width
                    label: "Iterations used"
                    value: mapping.scanShown && column.tel.scanMaxIterations > 0
                           ? column.tel.scanIterations + " / " + column.tel.scanMaxIterations : "\u2014"
                }
                KeyValueRow {
                    width: parent.width
                    label: "Surfaces matched"
                    value: mapping.scanShown ? String(column.tel.scanSurfaces) : "\u2014"
                }
                KeyValueRow {
                    width: parent.width
                    label: "Scans ok / rejected"
                    value: mapping.cs.mappingScansOk + " / " + mapping.cs.mappingScansRejected
                    valueColor: mapping.cs.mappingScansRejected > mapping.cs.mappingScansOk ? Theme.warn : mapping.countColor
                }
                KeyValueRow {
                    width: parent.width
                    label: "Map points"
                    value: column.countText(mapping.cs.mappingPointCount)
                    valueColor: mapping.countColor
                }
                KeyValueRow {
                    width: parent.width
                    label: "Loops closed"
                    value: mapping.cs.loopsClosed + " \u00b7 " + mapping.cs.keyframeCount + " keyframes"
                    valueColor: mapping.cs.loopsClosed > 0 ? Theme.ok : Theme.textSecondary
                }
                KeyValueRow {
                    objectName: "mappingBehindRow"
                    width: parent.width
                    visible: mapping.cs.mappingLagSeconds >= 0.3
                    label: "Mapping behind"
                    value: mapping.cs.mappingLagSeconds.toFixed(1) + " s"
                    valueColor: Theme.warn
                }
            }

            HealthSection {
                id: geodesy
                objectName: "geodesy"
                readonly property CaptureSessionBridge cs: column.captureSession
                width: parent.width
                visible: column.buildHasGnss
                title: "GEODESY"
                state: !cs.gnssEnabled ? "OFF" : cs.gnssGeoreferenced ? "GEOREFERENCED" : cs.gnssDegraded ? "DEGRADED"
                       : cs.gnssPhaseLabel.toUpperCase()
                stateColor: !cs.gnssEnabled ? Theme.textOff : cs.gnssGeoreferenced ? Theme.ok
                            : cs.gnssDegraded ? Theme.warn : Theme.textMuted
                note: !cs.gnssEnabled
                      ? "GNSS is off: the map is in its own local frame, with no datum. Select the receiver to connect one."
                      : cs.gnssGeoreferenced ? "" : cs.gnssStatusText
                noteColor: cs.gnssDegraded ? Theme.warn : Theme.accent

                KeyValueRow {
                    width: parent.width
                    visible: geodesy.cs.gnssEnabled
                    label: "Georeference"
                    valueWraps: true
                    value: geodesy.cs.gnssGeoreferenceOutcomeText
                    valueColor: geodesy.cs.gnssGeoreferenced ? Theme.ok : Theme.warn
                }
                KeyValueRow {
                    width: parent.width
                    visible: geodesy.cs.gnssEnabled
                    label: "Fix type"
                    valueWraps: true
                    value: geodesy.cs.gnssFixLabel
                    valueColor: geodesy.cs.gnssDegraded ? Theme.warn : Theme.textPrimary
                }
                KeyValueRow {
                    width: parent.width
                    visible: geodesy.cs.gnssEnabled
                    label: "Accuracy"
                    valueWraps: true
                    value: geodesy.cs.gnssAccuracyText
                    spark: column.sparks.hAccuracy
                    sparkColor: Theme.ok
                }
                KeyValueRow {
                    width: parent.width
                    visible: geodesy.cs.gnssEnabled
                    label: "Satellites"
                    value: String(geodesy.cs.gnssSatellites)
                }
                KeyValueRow {
                    width: parent.width
                    visible: geodesy.cs.gnssEnabled && geodesy.cs.gnssCorrectionsConfigured
                    label: "Corrections"
                    valueWraps: true
                    value: geodesy.cs.gnssCorrectionAgeText
                    valueColor: geodesy.cs.gnssCorrectionsUnusable ? Theme.warn : Theme.textPrimary
                }
                KeyValueRow {
                    width: parent.width
                    visible: geodesy.cs.gnssEnabled
                    label: "Antenna lever arm"
                    valueWraps: true
                    value: CaptureTexts.leverArmText(geodesy.cs.gnssLeverArmX, geodesy.cs.gnssLeverArmY,
                                                     geodesy.cs.gnssLeverArmZ)
                    valueColor: Theme.textSecondary
                }
                KeyValueRow {
                    width: parent.width
                    visible: geodesy.cs.gnssEnabled
                    label: "Global constraints"
                    valueWraps: true
                    value: geodesy.cs.gnssGeoreferenced
                           ? (geodesy.cs.gnssAnchorPoseGraph ? "anchoring the map" : "georeference only") : "withheld"
                    valueColor: geodesy.cs.gnssGeoreferenced ? Theme.ok : Theme.warn
                }
            }

            HealthSection {
                id: recorder
                objectName: "recorder"
                readonly property CaptureSessionBridge cs: column.captureSession
                width: parent.width
                title: "RECORDER"
                readonly property bool held: cs.recorderHeld
                state: cs.recorderWord
                stateColor: column.roleColor(cs.recorderRole)
                note: cs.recorderNote
                noteColor: Theme.warn

                KeyValueRow {
                    objectName: "writeRateRow"
                    width: parent.width
                    label: "Write rate"
                    value: column.tel.writeRate !== undefined ? Number(column.tel.writeRate).toFixed(1) + " MB/s" : "\u2014"
                    spark: column.sparks.writeRate
                    sparkColor: Theme.accent
                }
                KeyValueRow {
                    objectName: "recorderWaitRow"
                    width: parent.width
                    visible: recorder.held
                    label: "Waiting for disk"
                    value: recorder.cs.recorderWaitSeconds.toFixed(1) + " s"
                    valueColor: Theme.warn
                }
                KeyValueRow {
                    objectName: "recorderDroppedRow"
                    width: parent.width
                    visible: recorder.cs.recorderDroppedPackets > 0
                    label: "Packets dropped"
                    value: String(recorder.cs.recorderDroppedPackets)
                    valueColor: Theme.warn
                }
                KeyValueRow {
                    objectName: "packetsRecordedRow"
                    width: parent.width
                    label: "Packets recorded"
                    value: String(recorder.cs.packetsRecorded)
                }
                KeyValueRow {
                    objectName: "pointsRecordedRow"
                    width: parent.width
                    label: column.hasRecording ? "Points recorded" : "Points (preview)"
                    value: column.countText(recorder.cs.pointsRecorded)
                }
                KeyValueRow {
                    objectName: "sessionSizeRow"
                    width: parent.width
                    label: "Session size"
                    value: column.bytesText(column.tel.sessionBytes !== undefined ? column.tel.sessionBytes : 0)
                }
                KeyValueRow {
                    objectName: "freeSpaceRow"
                    width: parent.width
                    label: "Free space"
                    valueWraps: true
                    value: recorder.cs.captureStorageText
                    valueColor: recorder.cs.captureStorageSufficient ? Theme.ok : Theme.warn
                }
            }

            HealthSection {
                id: camera
                objectName: "camera"
                readonly property CaptureSessionBridge cs: column.captureSession
                width: parent.width
                visible: column.buildHasRealSense && cs.cameraAttached
                title: "CAMERA"
                state: cs.cameraStreaming ? "STREAMING" : cs.cameraEnabled ? "REFUSED" : "OFF"
                stateColor: cs.cameraStreaming ? Theme.ok : cs.cameraEnabled ? Theme.warn : Theme.textOff

                KeyValueRow {
                    width: parent.width
                    label: "Frames recorded"
                    value: String(camera.cs.cameraFramesRecorded)
                }
                KeyValueRow {
                    width: parent.width
                    label: "Frames dropped"
                    value: String(camera.cs.cameraFramesDropped)
                    valueColor: camera.cs.cameraFramesDropped > 0 ? Theme.warn : Theme.textPrimary
                }
                KeyValueRow {
                    width: parent.width
                    label: "Contribution"
                    value: camera.cs.cameraSteeringPose ? "colour + pose" : camera.cs.cameraColouringMap ? "colour"
                                                                                                         : "recorded only"
                    valueColor: Theme.textSecondary
                }
            }
        }
    }
}
