#pragma once

// captureSession: the QML face of a live capture. The capture itself (sources, controller,
// start/pause/stop, the pump's packet moves, the GNSS receiver with its correction link, the
// colour camera with the routing of its frames, clock and timeline) is the Qt-free
// capture::CaptureSession, whose tick reports what happened; this object turns those reports
// into properties and operator events and adds the timers, the settings store, the operator
// event lists, the mapping status poll, the telemetry map, the exports and the QML surface. The
// GNSS settings and read-outs live in capture_session_bridge_gnss.cpp, the camera's in
// capture_session_bridge_camera.cpp, the calibration runs and their read-outs in
// capture_session_bridge_calibration.cpp.

#include "bridges/bridge_job.hpp"

#include "calibration/photometric_capture.hpp"
#include "calibration_runs/time_offset_session.hpp"
#include "calibration_sessions/session_solve.hpp"
#include "camera/colour_camera_settings.hpp"
#include "camera/colour_camera_source.hpp"
#include "capture/calibration_readouts.hpp"
#include "capture/capture_session.hpp"
#include "capture/event_level.hpp"
#include "capture/gnss_readout_texts.hpp"
#include "capture/health_timeline.hpp"
#include "capture/health_words.hpp"
#include "capture/mapping_verdict.hpp"
#include "capture/readiness_gates.hpp"
#include "capture/status_poll_events.hpp"
#include "domain/device_settings.hpp"
#include "gnss/gnss_config.hpp"
#include "gnss/gnss_settings.hpp"
#include "gnss/ntrip_config.hpp"
#include "gnss/ntrip_sourcetable.hpp"
#include "mapping/capture_profile.hpp"
#include "mapping/mapping_status.hpp"
#include "mapping/mapping_worker.hpp"
#include "rig/rig_calibration.hpp"
#include "scene/scene_point_store.hpp"
#include "scene/scene_provider.hpp"

#include <QtQml/qqmlregistration.h>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QVector3D>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

template <typename T>
class QFutureWatcher;

namespace zavrin::desktop {

class CameraFrameImageProvider;

class CaptureSessionBridge : public QObject, public SceneProvider {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The capture session bridge is made once at start-up and handed down from Main.")
    Q_PROPERTY(QString statusText READ statusText NOTIFY captureStateChanged)
    // Beside Start Capture: that a start waits for the LiDAR to stream, or why the last one was
    // refused; empty once a capture has started.
    Q_PROPERTY(QString startNotice READ startNotice NOTIFY captureStateChanged)
    Q_PROPERTY(bool startWaiting READ startWaiting NOTIFY captureStateChanged)
    Q_PROPERTY(QString sourceLabel READ sourceLabel NOTIFY captureStateChanged)
    Q_PROPERTY(QString sessionPath READ sessionPath NOTIFY captureStateChanged)
    Q_PROPERTY(QString suggestedExportBaseName READ suggestedExportBaseName NOTIFY storageChanged)
    Q_PROPERTY(QString livePhaseLabel READ livePhaseLabel NOTIFY sourceStatusChanged)
    Q_PROPERTY(QString liveBroadcastCode READ liveBroadcastCode NOTIFY sourceStatusChanged)
    Q_PROPERTY(QString liveScanPatternStatus READ liveScanPatternStatus NOTIFY sourceStatusChanged)
    Q_PROPERTY(QString deviceStatusSummary READ deviceStatusSummary NOTIFY sourceStatusChanged)
    // The device health's word, its colour role ("ok", "warn") and its note: what the device's
    // stream lost before the recorder, never what the recorder dropped.
    Q_PROPERTY(QString deviceHealthWord READ deviceHealthWord NOTIFY sourceStatusChanged)
    Q_PROPERTY(QString deviceHealthRole READ deviceHealthRole NOTIFY sourceStatusChanged)
    Q_PROPERTY(QString deviceHealthNote READ deviceHealthNote NOTIFY sourceStatusChanged)
    Q_PROPERTY(bool captureComplete READ captureComplete NOTIFY captureStateChanged)
    Q_PROPERTY(bool isCapturing READ isCapturing NOTIFY captureStateChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY captureStateChanged)
    Q_PROPERTY(bool usingLiveSource READ usingLiveSource NOTIFY captureStateChanged)
    Q_PROPERTY(bool usingGnssOnlySource READ usingGnssOnlySource NOTIFY captureStateChanged)
    Q_PROPERTY(bool liveReady READ liveReady NOTIFY sourceStatusChanged)
    // Read with the room on the disk, which it depends on.
    Q_PROPERTY(bool recorderReady READ recorderReady NOTIFY storageChanged)
    Q_PROPERTY(bool sourceReady READ sourceReady NOTIFY sourceStatusChanged)
    Q_PROPERTY(QString sessionName READ sessionName WRITE setSessionName NOTIFY captureStateChanged)
    Q_PROPERTY(int fixedFrame READ fixedFrame WRITE setFixedFrame NOTIFY captureStateChanged)
    Q_PROPERTY(qlonglong packetsRecorded READ packetsRecorded NOTIFY countersChanged)
    Q_PROPERTY(qlonglong packetsDropped READ packetsDropped NOTIFY countersChanged)
    Q_PROPERTY(qlonglong liveQueueDroppedPackets READ liveQueueDroppedPackets NOTIFY countersChanged)
    Q_PROPERTY(qlonglong pointsPerSecond READ pointsPerSecond NOTIFY countersChanged)
    Q_PROPERTY(qlonglong imuSamplesRecorded READ imuSamplesRecorded NOTIFY countersChanged)
    Q_PROPERTY(qlonglong pointsRecorded READ pointsRecorded NOTIFY countersChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY countersChanged)
    Q_PROPERTY(double writeRateMBps READ writeRateMBps NOTIFY countersChanged)
    // How long the oldest packet the recorder holds has waited for the disk, and whether that has
    // gone on long enough to be told (the log says when it begins and ends).
    Q_PROPERTY(double recorderWaitSeconds READ recorderWaitSeconds NOTIFY countersChanged)
    Q_PROPERTY(bool recorderHeld READ recorderHeld NOTIFY countersChanged)
    // The recorder's word, its colour role ("recording", "ready", "warn") and its note, and the
    // packets it was handed and did not write (the disk did not keep up, or was full).
    Q_PROPERTY(QString recorderWord READ recorderWord NOTIFY countersChanged)
    Q_PROPERTY(QString recorderRole READ recorderRole NOTIFY countersChanged)
    Q_PROPERTY(QString recorderNote READ recorderNote NOTIFY countersChanged)
    Q_PROPERTY(qlonglong recorderDroppedPackets READ recorderDroppedPackets NOTIFY countersChanged)
    // Of what the device sent while recording, the datagrams its stream lost before the recorder
    // (never arrived, or refused by the driver's ring; not what a recording stopped by a full disk
    // left in the ring), and their share of all it sent.
    Q_PROPERTY(qlonglong deviceLostPackets READ deviceLostPackets NOTIFY countersChanged)
    Q_PROPERTY(double deviceLossPercent READ deviceLossPercent NOTIFY countersChanged)
    Q_PROPERTY(double lossPercent READ lossPercent NOTIFY countersChanged)
    Q_PROPERTY(double sessionSeconds READ sessionSeconds NOTIFY countersChanged)
    Q_PROPERTY(QStringList recentEvents READ recentEvents NOTIFY eventsChanged)
    Q_PROPERTY(QStringList timelineMarkers READ timelineMarkers NOTIFY eventsChanged)
    Q_PROPERTY(QString mappingStatusText READ mappingStatusText NOTIFY mappingChanged)
    Q_PROPERTY(QString mappingFailureReason READ mappingFailureReason NOTIFY mappingChanged)
    // While a stream of the live LiDAR is silent: what the mapper does ("waiting for points", "on
    // the IMU alone", "without the IMU") and why; both empty while the streams flow. Whether scans
    // still go into the map meanwhile.
    Q_PROPERTY(QString mappingWait READ mappingWait NOTIFY mappingChanged)
    Q_PROPERTY(QString mappingWaitReason READ mappingWaitReason NOTIFY mappingChanged)
    Q_PROPERTY(bool mappingWaitMapsScans READ mappingWaitMapsScans NOTIFY mappingChanged)
    // The live map has fallen behind the sensor's data (its lag, or packets left out of it), and
    // the sentence that says how far; false and empty while it keeps up.
    Q_PROPERTY(bool mappingBehind READ mappingBehind NOTIFY mappingChanged)
    Q_PROPERTY(QString mappingBehindReason READ mappingBehindReason NOTIFY mappingChanged)
    // The mapping quality's word, its colour role ("ok", "warn", "error") and its note.
    Q_PROPERTY(QString mappingVerdict READ mappingVerdict NOTIFY mappingChanged)
    Q_PROPERTY(QString mappingVerdictRole READ mappingVerdictRole NOTIFY mappingChanged)
    Q_PROPERTY(QString mappingVerdictNote READ mappingVerdictNote NOTIFY mappingChanged)
    // The mapping state in the status bar's short line, and its colour role ("ok", "warn",
    // "error", "dim"), in the verdict's order.
    Q_PROPERTY(QString mappingSummary READ mappingSummary NOTIFY mappingChanged)
    Q_PROPERTY(QString mappingSummaryRole READ mappingSummaryRole NOTIFY mappingChanged)
    Q_PROPERTY(QString mappingPositionText READ mappingPositionText NOTIFY mappingChanged)
    Q_PROPERTY(QString cameraMappingSummary READ cameraMappingSummary NOTIFY mappingChanged)
    Q_PROPERTY(QString loopStatusText READ loopStatusText NOTIFY mappingChanged)
    Q_PROPERTY(QString accumulatedPointsWarning READ accumulatedPointsWarning NOTIFY mappingChanged)
    Q_PROPERTY(QString degenerateScansText READ degenerateScansText NOTIFY mappingChanged)
    Q_PROPERTY(bool mappingFailed READ mappingFailed NOTIFY mappingChanged)
    Q_PROPERTY(bool mappingRebuildingViewport READ mappingRebuildingViewport NOTIFY mappingChanged)
    Q_PROPERTY(bool mappingInitialized READ mappingInitialized NOTIFY mappingChanged)
    Q_PROPERTY(bool cameraColouringMap READ cameraColouringMap NOTIFY mappingChanged)
    Q_PROPERTY(bool cameraSteeringPose READ cameraSteeringPose NOTIFY mappingChanged)
    Q_PROPERTY(bool mappingCatchingUp READ mappingCatchingUp NOTIFY mappingChanged)
    Q_PROPERTY(bool geometryDegenerate READ geometryDegenerate NOTIFY mappingChanged)
    Q_PROPERTY(bool tracking READ tracking NOTIFY mappingChanged)
    Q_PROPERTY(double lastLoopUpdateMs READ lastLoopUpdateMs NOTIFY mappingChanged)
    Q_PROPERTY(double lastViewportRebuildMs READ lastViewportRebuildMs NOTIFY mappingChanged)
    Q_PROPERTY(double mappingLagSeconds READ mappingLagSeconds NOTIFY mappingChanged)
    Q_PROPERTY(qlonglong mappingPointCount READ mappingPointCount NOTIFY mappingChanged)
    Q_PROPERTY(qlonglong mappingScansOk READ mappingScansOk NOTIFY mappingChanged)
    Q_PROPERTY(qlonglong mappingScansRejected READ mappingScansRejected NOTIFY mappingChanged)
    Q_PROPERTY(qlonglong mappingLagCount READ mappingLagCount NOTIFY mappingChanged)
    Q_PROPERTY(qlonglong mappingDroppedCount READ mappingDroppedCount NOTIFY mappingChanged)
    Q_PROPERTY(qlonglong loopsClosed READ loopsClosed NOTIFY mappingChanged)
    Q_PROPERTY(qlonglong keyframeCount READ keyframeCount NOTIFY mappingChanged)
    Q_PROPERTY(qlonglong accumulatedPointBudget READ accumulatedPointBudget NOTIFY mappingChanged)
    Q_PROPERTY(qlonglong accumulatedPointsUsed READ accumulatedPointsUsed NOTIFY mappingChanged)
    Q_PROPERTY(qlonglong accumulatedPointsDropped READ accumulatedPointsDropped NOTIFY mappingChanged)
    Q_PROPERTY(qlonglong degenerateScans READ degenerateScans NOTIFY mappingChanged)
    Q_PROPERTY(QString scanQuality READ scanQuality NOTIFY mappingChanged)
    Q_PROPERTY(QString scanQualityAdvice READ scanQualityAdvice NOTIFY mappingChanged)
    Q_PROPERTY(QString scanQualityEvidence READ scanQualityEvidence NOTIFY mappingChanged)
    Q_PROPERTY(bool scanQualityActionable READ scanQualityActionable NOTIFY mappingChanged)
    Q_PROPERTY(QString calibrationError READ calibrationError NOTIFY calibrationStatusChanged)
    Q_PROPERTY(QString timeOffsetProgressText READ timeOffsetProgressText NOTIFY calibrationStatusChanged)
    Q_PROPERTY(QString timeOffsetStoredText READ timeOffsetStoredText NOTIFY calibrationStatusChanged)
    Q_PROPERTY(QString photometricStatusText READ photometricStatusText NOTIFY calibrationStatusChanged)
    Q_PROPERTY(QString photometricStoredText READ photometricStoredText NOTIFY calibrationStatusChanged)
    Q_PROPERTY(QString calibrationProgressText READ calibrationProgressText NOTIFY calibrationStatusChanged)
    Q_PROPERTY(QString sequoiaMountText READ sequoiaMountText NOTIFY calibrationStatusChanged)
    Q_PROPERTY(QString sequoiaMountFacing READ sequoiaMountFacing NOTIFY calibrationStatusChanged)
    Q_PROPERTY(QString calibrationStoredSummary READ calibrationStoredSummary NOTIFY calibrationStatusChanged)
    Q_PROPERTY(bool cameraCalibrated READ cameraCalibrated NOTIFY calibrationStatusChanged)
    Q_PROPERTY(bool photometricBusy READ photometricBusy NOTIFY calibrationStatusChanged)
    Q_PROPERTY(bool cameraTimeOffsetMeasured READ cameraTimeOffsetMeasured NOTIFY calibrationStatusChanged)
    Q_PROPERTY(bool sequoiaMounted READ sequoiaMounted NOTIFY calibrationStatusChanged)
    Q_PROPERTY(bool photometricMeasured READ photometricMeasured NOTIFY calibrationStatusChanged)
    Q_PROPERTY(QVariantList calibrationArtifact READ calibrationArtifact NOTIFY calibrationStatusChanged)
    Q_PROPERTY(QVector3D sequoiaMountOffset READ sequoiaMountOffset NOTIFY calibrationStatusChanged)
    Q_PROPERTY(bool cameraAttached READ cameraAttached NOTIFY cameraStatusChanged)
    Q_PROPERTY(bool cameraStreaming READ cameraStreaming NOTIFY cameraStatusChanged)
    Q_PROPERTY(QString cameraStatusText READ cameraStatusText NOTIFY cameraStatusChanged)
    Q_PROPERTY(QString cameraError READ cameraError NOTIFY cameraStatusChanged)
    Q_PROPERTY(QString cameraFrameId READ cameraFrameId NOTIFY cameraStatusChanged)
    Q_PROPERTY(QString cameraFrameStatus READ cameraFrameStatus NOTIFY cameraStatusChanged)
    Q_PROPERTY(QString cameraIntrinsicsText READ cameraIntrinsicsText NOTIFY cameraStatusChanged)
    Q_PROPERTY(QString cameraTimestampText READ cameraTimestampText NOTIFY cameraStatusChanged)
    Q_PROPERTY(qlonglong cameraFramesRecorded READ cameraFramesRecorded NOTIFY cameraStatusChanged)
    Q_PROPERTY(qlonglong cameraFramesDropped READ cameraFramesDropped NOTIFY cameraStatusChanged)
    Q_PROPERTY(qlonglong cameraFramesUndecodable READ cameraFramesUndecodable NOTIFY cameraStatusChanged)
    Q_PROPERTY(qlonglong cameraDeviceDrops READ cameraDeviceDrops NOTIFY cameraStatusChanged)
    Q_PROPERTY(bool gnssCorrectionsConfigured READ gnssCorrectionsConfigured NOTIFY gnssStatusChanged)
    Q_PROPERTY(bool gnssCorrectionsConnected READ gnssCorrectionsConnected NOTIFY gnssStatusChanged)
    Q_PROPERTY(bool gnssCorrectionsUnusable READ gnssCorrectionsUnusable NOTIFY gnssStatusChanged)
    Q_PROPERTY(bool gnssStreaming READ gnssStreaming NOTIFY gnssStatusChanged)
    Q_PROPERTY(bool gnssHasFix READ gnssHasFix NOTIFY gnssStatusChanged)
    Q_PROPERTY(bool gnssDegraded READ gnssDegraded NOTIFY gnssStatusChanged)
    Q_PROPERTY(bool gnssGeoreferenced READ gnssGeoreferenced NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssCorrectionsDetail READ gnssCorrectionsDetail NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssCorrectionAgeText READ gnssCorrectionAgeText NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssCorrectionMessagesText READ gnssCorrectionMessagesText NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssBaselineText READ gnssBaselineText NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssRawObservationsText READ gnssRawObservationsText NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssTightStatusText READ gnssTightStatusText NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssPhaseLabel READ gnssPhaseLabel NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssDeviceLabel READ gnssDeviceLabel NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssLastError READ gnssLastError NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssFixLabel READ gnssFixLabel NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssRejectReason READ gnssRejectReason NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssAccuracyText READ gnssAccuracyText NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssPositionText READ gnssPositionText NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssHeightText READ gnssHeightText NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssPdopText READ gnssPdopText NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssLinkText READ gnssLinkText NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssConfigText READ gnssConfigText NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssTimeSyncText READ gnssTimeSyncText NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssLeverArmWarning READ gnssLeverArmWarning NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssLeverArmSignificance READ gnssLeverArmSignificance NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssOriginText READ gnssOriginText NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssAlignmentText READ gnssAlignmentText NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssGeoreferenceOutcomeText READ gnssGeoreferenceOutcomeText NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssResidualText READ gnssResidualText NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssHeadingText READ gnssHeadingText NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString gnssStatusText READ gnssStatusText NOTIFY gnssStatusChanged)
    Q_PROPERTY(int gnssSatellites READ gnssSatellites NOTIFY gnssStatusChanged)
    Q_PROPERTY(qlonglong gnssFixesDecoded READ gnssFixesDecoded NOTIFY gnssStatusChanged)
    Q_PROPERTY(qlonglong gnssFixesSeen READ gnssFixesSeen NOTIFY gnssStatusChanged)
    Q_PROPERTY(qlonglong gnssFixesAccepted READ gnssFixesAccepted NOTIFY gnssStatusChanged)
    Q_PROPERTY(qlonglong gnssFixesRejected READ gnssFixesRejected NOTIFY gnssStatusChanged)
    Q_PROPERTY(qlonglong gnssRecordsWritten READ gnssRecordsWritten NOTIFY gnssStatusChanged)
    Q_PROPERTY(qlonglong gnssCorrespondences READ gnssCorrespondences NOTIFY gnssStatusChanged)
    Q_PROPERTY(qlonglong gnssAnchors READ gnssAnchors NOTIFY gnssStatusChanged)
    Q_PROPERTY(QString captureStorageText READ captureStorageText NOTIFY storageChanged)
    Q_PROPERTY(QVariantList eventLog READ eventLog NOTIFY eventsChanged)
    Q_PROPERTY(QVariantMap eventCounts READ eventCounts NOTIFY eventsChanged)
    Q_PROPERTY(bool captureStorageSufficient READ captureStorageSufficient NOTIFY storageChanged)
    Q_PROPERTY(QString deviceBroadcastCode READ deviceBroadcastCode WRITE setDeviceBroadcastCode NOTIFY
                   deviceSettingsChanged)
    Q_PROPERTY(QString deviceHostIp READ deviceHostIp WRITE setDeviceHostIp NOTIFY deviceSettingsChanged)
    Q_PROPERTY(
        QString deviceReturnMode READ deviceReturnMode WRITE setDeviceReturnMode NOTIFY deviceSettingsChanged)
    Q_PROPERTY(QString deviceScanPattern READ deviceScanPattern WRITE setDeviceScanPattern NOTIFY
                   deviceSettingsChanged)
    Q_PROPERTY(
        QString captureProfile READ captureProfile WRITE setCaptureProfile NOTIFY deviceSettingsChanged)
    Q_PROPERTY(int deviceDataPort READ deviceDataPort WRITE setDeviceDataPort NOTIFY deviceSettingsChanged)
    Q_PROPERTY(int deviceImuPort READ deviceImuPort WRITE setDeviceImuPort NOTIFY deviceSettingsChanged)
    Q_PROPERTY(int deviceDiscoveryTimeoutMs READ deviceDiscoveryTimeoutMs WRITE setDeviceDiscoveryTimeoutMs
                   NOTIFY deviceSettingsChanged)
    Q_PROPERTY(QString deviceReturnModeLabel READ deviceReturnModeLabel NOTIFY deviceSettingsChanged)
    Q_PROPERTY(QString deviceScanPatternLabel READ deviceScanPatternLabel NOTIFY deviceSettingsChanged)
    Q_PROPERTY(QString deviceSettingsError READ deviceSettingsError NOTIFY deviceSettingsChanged)
    Q_PROPERTY(QString captureProfileSummary READ captureProfileSummary NOTIFY deviceSettingsChanged)
    Q_PROPERTY(bool cameraAutoExposure READ cameraAutoExposure WRITE setCameraAutoExposure NOTIFY
                   cameraSettingsChanged)
    Q_PROPERTY(bool cameraStreamInfrared READ cameraStreamInfrared WRITE setCameraStreamInfrared NOTIFY
                   cameraSettingsChanged)
    Q_PROPERTY(bool cameraExternalTrigger READ cameraExternalTrigger WRITE setCameraExternalTrigger NOTIFY
                   cameraSettingsChanged)
    Q_PROPERTY(bool cameraAutoWhiteBalance READ cameraAutoWhiteBalance WRITE setCameraAutoWhiteBalance NOTIFY
                   cameraSettingsChanged)
    Q_PROPERTY(bool cameraEnabled READ cameraEnabled WRITE setCameraEnabled NOTIFY cameraSettingsChanged)
    Q_PROPERTY(
        int cameraExposureUs READ cameraExposureUs WRITE setCameraExposureUs NOTIFY cameraSettingsChanged)
    Q_PROPERTY(int cameraGain READ cameraGain WRITE setCameraGain NOTIFY cameraSettingsChanged)
    Q_PROPERTY(
        int cameraFrameRateHz READ cameraFrameRateHz WRITE setCameraFrameRateHz NOTIFY cameraSettingsChanged)
    Q_PROPERTY(
        int cameraPowerlineHz READ cameraPowerlineHz WRITE setCameraPowerlineHz NOTIFY cameraSettingsChanged)
    Q_PROPERTY(int cameraInfraredExposureUs READ cameraInfraredExposureUs WRITE setCameraInfraredExposureUs
                   NOTIFY cameraSettingsChanged)
    Q_PROPERTY(int cameraInfraredGain READ cameraInfraredGain WRITE setCameraInfraredGain NOTIFY
                   cameraSettingsChanged)
    Q_PROPERTY(int cameraWhiteBalanceK READ cameraWhiteBalanceK WRITE setCameraWhiteBalanceK NOTIFY
                   cameraSettingsChanged)
    Q_PROPERTY(
        QString cameraResolution READ cameraResolution WRITE setCameraResolution NOTIFY cameraSettingsChanged)
    Q_PROPERTY(QString cameraSerial READ cameraSerial WRITE setCameraSerial NOTIFY cameraSettingsChanged)
    Q_PROPERTY(QVariantList cameraPictureControls READ cameraPictureControls NOTIFY cameraSettingsChanged)
    Q_PROPERTY(QString cameraControlsNote READ cameraControlsNote NOTIFY cameraSettingsChanged)
    Q_PROPERTY(QString cameraSettingsError READ cameraSettingsError NOTIFY cameraSettingsChanged)
    Q_PROPERTY(QString cameraSettingsWarning READ cameraSettingsWarning NOTIFY cameraSettingsChanged)
    Q_PROPERTY(QStringList cameraDevices READ cameraDevices NOTIFY cameraSettingsChanged)
    Q_PROPERTY(bool gnssEnabled READ gnssEnabled WRITE setGnssEnabled NOTIFY gnssSettingsChanged)
    Q_PROPERTY(bool gnssConfigureReceiver READ gnssConfigureReceiver WRITE setGnssConfigureReceiver NOTIFY
                   gnssSettingsChanged)
    Q_PROPERTY(bool gnssSetMeasurementRate READ gnssSetMeasurementRate WRITE setGnssSetMeasurementRate NOTIFY
                   gnssSettingsChanged)
    Q_PROPERTY(bool gnssAnchorPoseGraph READ gnssAnchorPoseGraph WRITE setGnssAnchorPoseGraph NOTIFY
                   gnssSettingsChanged)
    Q_PROPERTY(
        bool gnssTightCoupling READ gnssTightCoupling WRITE setGnssTightCoupling NOTIFY gnssSettingsChanged)
    Q_PROPERTY(bool gnssNtripSendPosition READ gnssNtripSendPosition WRITE setGnssNtripSendPosition NOTIFY
                   gnssSettingsChanged)
    Q_PROPERTY(QString gnssPort READ gnssPort WRITE setGnssPort NOTIFY gnssSettingsChanged)
    Q_PROPERTY(QString gnssFixFilter READ gnssFixFilter WRITE setGnssFixFilter NOTIFY gnssSettingsChanged)
    Q_PROPERTY(
        QString gnssAntennaType READ gnssAntennaType WRITE setGnssAntennaType NOTIFY gnssSettingsChanged)
    Q_PROPERTY(QString gnssCorrectionSource READ gnssCorrectionSource WRITE setGnssCorrectionSource NOTIFY
                   gnssSettingsChanged)
    Q_PROPERTY(QString gnssCorrectionPort READ gnssCorrectionPort WRITE setGnssCorrectionPort NOTIFY
                   gnssSettingsChanged)
    Q_PROPERTY(
        QString gnssNtripCaster READ gnssNtripCaster WRITE setGnssNtripCaster NOTIFY gnssSettingsChanged)
    Q_PROPERTY(QString gnssNtripMountpoint READ gnssNtripMountpoint WRITE setGnssNtripMountpoint NOTIFY
                   gnssSettingsChanged)
    Q_PROPERTY(QString gnssNtripUser READ gnssNtripUser WRITE setGnssNtripUser NOTIFY gnssSettingsChanged)
    Q_PROPERTY(QString gnssNtripPassword READ gnssNtripPassword WRITE setGnssNtripPassword NOTIFY
                   gnssSettingsChanged)
    // Whether a caster password is held: all the interface may know of it.
    Q_PROPERTY(bool gnssNtripPasswordStored READ gnssNtripPasswordStored NOTIFY gnssSettingsChanged)
    Q_PROPERTY(QString gnssLeverArmReference READ gnssLeverArmReference WRITE setGnssLeverArmReference NOTIFY
                   gnssSettingsChanged)
    Q_PROPERTY(int gnssBaudRate READ gnssBaudRate WRITE setGnssBaudRate NOTIFY gnssSettingsChanged)
    Q_PROPERTY(int gnssRateHz READ gnssRateHz WRITE setGnssRateHz NOTIFY gnssSettingsChanged)
    Q_PROPERTY(int gnssCorrectionBaudRate READ gnssCorrectionBaudRate WRITE setGnssCorrectionBaudRate NOTIFY
                   gnssSettingsChanged)
    Q_PROPERTY(double gnssMaxHorizontalAccuracy READ gnssMaxHorizontalAccuracy WRITE
                   setGnssMaxHorizontalAccuracy NOTIFY gnssSettingsChanged)
    Q_PROPERTY(
        double gnssAntennaHeight READ gnssAntennaHeight WRITE setGnssAntennaHeight NOTIFY gnssSettingsChanged)
    Q_PROPERTY(double gnssLeverArmX READ gnssLeverArmX WRITE setGnssLeverArmX NOTIFY gnssSettingsChanged)
    Q_PROPERTY(double gnssLeverArmY READ gnssLeverArmY WRITE setGnssLeverArmY NOTIFY gnssSettingsChanged)
    Q_PROPERTY(double gnssLeverArmZ READ gnssLeverArmZ WRITE setGnssLeverArmZ NOTIFY gnssSettingsChanged)
    Q_PROPERTY(QString gnssFixFilterLabel READ gnssFixFilterLabel NOTIFY gnssSettingsChanged)
    Q_PROPERTY(QString gnssCorrectionSourceLabel READ gnssCorrectionSourceLabel NOTIFY gnssSettingsChanged)
    Q_PROPERTY(QString gnssSettingsError READ gnssSettingsError NOTIFY gnssSettingsChanged)
    Q_PROPERTY(QString gnssLeverArmText READ gnssLeverArmText NOTIFY gnssSettingsChanged)
    Q_PROPERTY(QString gnssLeverArmReferenceLabel READ gnssLeverArmReferenceLabel NOTIFY gnssSettingsChanged)
    Q_PROPERTY(QString gnssLeverArmResolvedText READ gnssLeverArmResolvedText NOTIFY gnssSettingsChanged)
    Q_PROPERTY(QStringList gnssAvailablePorts READ gnssAvailablePorts NOTIFY gnssSettingsChanged)
    Q_PROPERTY(QStringList gnssCasterMountpoints READ gnssCasterMountpoints NOTIFY gnssCasterBrowseChanged)
    Q_PROPERTY(bool gnssCasterBrowsing READ gnssCasterBrowsing NOTIFY gnssCasterBrowseChanged)
    Q_PROPERTY(QString gnssCasterBrowseStatus READ gnssCasterBrowseStatus NOTIFY gnssCasterBrowseChanged)
    Q_PROPERTY(QString calibrationMountPreset READ calibrationMountPreset WRITE setCalibrationMountPreset
                   NOTIFY calibrationChanged)
    Q_PROPERTY(QString calibrationOffsetUnit READ calibrationOffsetUnit WRITE setCalibrationOffsetUnit NOTIFY
                   calibrationChanged)
    Q_PROPERTY(double calibrationOffsetX READ calibrationOffsetX WRITE setCalibrationOffsetX NOTIFY
                   calibrationChanged)
    Q_PROPERTY(double calibrationOffsetY READ calibrationOffsetY WRITE setCalibrationOffsetY NOTIFY
                   calibrationChanged)
    Q_PROPERTY(double calibrationOffsetZ READ calibrationOffsetZ WRITE setCalibrationOffsetZ NOTIFY
                   calibrationChanged)
    Q_PROPERTY(double calibrationCannyLow READ calibrationCannyLow WRITE setCalibrationCannyLow NOTIFY
                   calibrationChanged)
    Q_PROPERTY(double calibrationCannyHigh READ calibrationCannyHigh WRITE setCalibrationCannyHigh NOTIFY
                   calibrationChanged)
    Q_PROPERTY(QStringList calibrationSessionPaths READ calibrationSessionPaths WRITE
                   setCalibrationSessionPaths NOTIFY calibrationChanged)
    Q_PROPERTY(
        QString calibrationOffsetInCentimetres READ calibrationOffsetInCentimetres NOTIFY calibrationChanged)
    Q_PROPERTY(QString timeOffsetSummary READ timeOffsetSummary NOTIFY calibrationChanged)
    Q_PROPERTY(QString calibrationSolveSummary READ calibrationSolveSummary NOTIFY calibrationChanged)
    Q_PROPERTY(QString calibrationSolveEvidence READ calibrationSolveEvidence NOTIFY calibrationChanged)
    Q_PROPERTY(bool calibrationSolving READ calibrationSolving NOTIFY calibrationChanged)
    Q_PROPERTY(bool timeOffsetMeasuring READ timeOffsetMeasuring NOTIFY calibrationChanged)
    Q_PROPERTY(bool timeOffsetPending READ timeOffsetPending NOTIFY calibrationChanged)
    Q_PROPERTY(bool timeOffsetAcceptable READ timeOffsetAcceptable NOTIFY calibrationChanged)
    Q_PROPERTY(bool photometricPending READ photometricPending NOTIFY calibrationChanged)
    Q_PROPERTY(bool photometricAcceptable READ photometricAcceptable NOTIFY calibrationChanged)
    Q_PROPERTY(bool calibrationPending READ calibrationPending NOTIFY calibrationChanged)
    Q_PROPERTY(bool calibrationSolveOk READ calibrationSolveOk NOTIFY calibrationChanged)
    Q_PROPERTY(QVariantList calibrationGates READ calibrationGates NOTIFY calibrationChanged)
    // Why accepting the held result did not reach the rig file; empty until an accept fails, and
    // again once the result is written, discarded or replaced. The screen shows it beside the
    // result that is still waiting.
    Q_PROPERTY(QString calibrationSaveError READ calibrationSaveError NOTIFY calibrationChanged)
    Q_PROPERTY(QString timeOffsetSaveError READ timeOffsetSaveError NOTIFY calibrationChanged)
    Q_PROPERTY(QString photometricSaveError READ photometricSaveError NOTIFY calibrationChanged)
    // Why the last "Measure response" or "Capture flat field" did not start; empty once a
    // photometric step is taken.
    Q_PROPERTY(QString photometricRefusal READ photometricRefusal NOTIFY calibrationChanged)
    Q_PROPERTY(QString captureDirectory READ captureDirectory WRITE setCaptureDirectory NOTIFY
                   captureDirectoryChanged)
    Q_PROPERTY(QVariantMap telemetry READ telemetry NOTIFY telemetryChanged)
    // The timeline's lanes, {key, segments} each, apart from the telemetry map: they are announced
    // only when they differ, which a steady stream's single run does not from one second to the
    // next.
    Q_PROPERTY(QVariantList telemetryLanes READ telemetryLanes NOTIFY telemetryLanesChanged)
    Q_PROPERTY(QStringList deviceReturnModeOptions READ deviceReturnModeOptions CONSTANT)
    Q_PROPERTY(QStringList deviceScanPatternOptions READ deviceScanPatternOptions CONSTANT)
    Q_PROPERTY(QStringList calibrationMountPresets READ calibrationMountPresets CONSTANT)
    Q_PROPERTY(QStringList calibrationOffsetUnits READ calibrationOffsetUnits CONSTANT)
    Q_PROPERTY(QStringList cameraResolutionOptions READ cameraResolutionOptions CONSTANT)
    Q_PROPERTY(QStringList gnssFixFilterOptions READ gnssFixFilterOptions CONSTANT)
    Q_PROPERTY(QStringList gnssCorrectionSourceOptions READ gnssCorrectionSourceOptions CONSTANT)
    Q_PROPERTY(QStringList gnssLeverArmReferenceOptions READ gnssLeverArmReferenceOptions CONSTANT)
    Q_PROPERTY(QString calibrationFilePath READ calibrationFilePath CONSTANT)

public:
    // Reads the device settings, the capture profile and the rig calibration, starts the
    // mapping worker, builds the first controller (synthetic source) and starts the 15 ms pump
    // and the 100 ms status poll. `factory` replaces the program's sources in tests, and
    // `steady_clock` (nanoseconds on a steady clock; empty: the boot clock, which counts the time
    // the computer slept as the receive times do) the host time that the capture, its pump and
    // the telemetry samples read.
    explicit CaptureSessionBridge(QObject* parent = nullptr,
                                  std::unique_ptr<capture::CaptureSourceFactory> factory = nullptr,
                                  std::function<std::int64_t()> steady_clock = {});
    // The controller goes last: its recorder drains and closes a recording still open.
    ~CaptureSessionBridge() override;

    // --- Scene interface ---
    ScenePointStore& scene_points() override { return store_; }
    std::optional<Eigen::Vector3d> pick_point(const Eigen::Vector3d& origin,
                                              const Eigen::Vector3d& direction) override;

    // The "livecamera" provider (not owned); set by start-up before the QML is loaded.
    void set_live_camera_provider(CameraFrameImageProvider* provider) {
        live_camera_ = provider;
        session_->set_camera_preview_wanted(provider != nullptr);
    }
    // How cameras are listed and opened. The program has no camera driver and never calls this;
    // tests hand in a stand-in driver. Stops a running camera and lists the cameras again.
    void useCameraBackend(camera::ColourCameraBackend backend);

    // --- Properties ---
    QString statusText() const;
    QString startNotice() const;
    bool startWaiting() const;
    QString sourceLabel() const;
    QString sessionPath() const;
    QString suggestedExportBaseName() const;
    QString livePhaseLabel() const;
    QString liveBroadcastCode() const;
    QString liveScanPatternStatus() const;
    QString deviceStatusSummary() const;
    QString deviceHealthWord() const;
    QString deviceHealthRole() const;
    QString deviceHealthNote() const;
    bool captureComplete() const;
    bool isCapturing() const;
    // A map export is being written (its nested loop runs); a second one is refused meanwhile.
    bool exportRunning() const { return exporting_; }
    bool isPaused() const;
    bool usingLiveSource() const;
    bool usingGnssOnlySource() const;
    bool liveReady() const;
    bool recorderReady() const;
    bool sourceReady() const;
    // The live LiDAR's link was closed by the end of the last capture; Start Capture opens it
    // again.
    bool liveClosedByStop() const;
    QString sessionName() const;
    void setSessionName(const QString& value);
    // A scan renamed on Home: when it is the one this session recorded, the session follows it.
    void followRenamedScan(const std::filesystem::path& old_file, const std::filesystem::path& new_file,
                           const QString& name);
    int fixedFrame() const;
    void setFixedFrame(int value);
    qlonglong packetsRecorded() const;
    qlonglong packetsDropped() const;
    qlonglong liveQueueDroppedPackets() const;
    qlonglong pointsPerSecond() const;
    qlonglong imuSamplesRecorded() const;
    qlonglong pointsRecorded() const;
    QString elapsedText() const;
    double writeRateMBps() const;
    double recorderWaitSeconds() const;
    bool recorderHeld() const;
    QString recorderWord() const;
    QString recorderRole() const;
    QString recorderNote() const;
    qlonglong recorderDroppedPackets() const;
    qlonglong deviceLostPackets() const;
    double deviceLossPercent() const;
    double lossPercent() const;
    double sessionSeconds() const;
    QStringList recentEvents() const;
    QStringList timelineMarkers() const;
    QString mappingStatusText() const;
    QString mappingFailureReason() const;
    QString mappingWait() const;
    QString mappingWaitReason() const;
    bool mappingWaitMapsScans() const;
    bool mappingBehind() const { return poll_memory_.backlog.behind; }
    QString mappingBehindReason() const;
    QString mappingVerdict() const;
    QString mappingVerdictRole() const;
    QString mappingVerdictNote() const;
    QString mappingSummary() const;
    QString mappingSummaryRole() const;
    QString mappingPositionText() const;
    QString cameraMappingSummary() const;
    QString loopStatusText() const;
    QString accumulatedPointsWarning() const;
    QString degenerateScansText() const;
    bool mappingFailed() const;
    bool mappingRebuildingViewport() const;
    bool mappingInitialized() const;
    bool cameraColouringMap() const;
    bool cameraSteeringPose() const;
    bool mappingCatchingUp() const;
    bool geometryDegenerate() const;
    bool tracking() const;
    double lastLoopUpdateMs() const;
    double lastViewportRebuildMs() const;
    double mappingLagSeconds() const;
    qlonglong mappingPointCount() const;
    qlonglong mappingScansOk() const;
    qlonglong mappingScansRejected() const;
    qlonglong mappingLagCount() const;
    qlonglong mappingDroppedCount() const;
    qlonglong loopsClosed() const;
    qlonglong keyframeCount() const;
    qlonglong accumulatedPointBudget() const;
    qlonglong accumulatedPointsUsed() const;
    qlonglong accumulatedPointsDropped() const;
    qlonglong degenerateScans() const;
    QString scanQuality() const;
    QString scanQualityAdvice() const;
    QString scanQualityEvidence() const;
    bool scanQualityActionable() const;
    QString calibrationError() const;
    QString timeOffsetProgressText() const;
    QString timeOffsetStoredText() const;
    QString photometricStatusText() const;
    QString photometricStoredText() const;
    QString calibrationProgressText() const;
    QString sequoiaMountText() const;
    QString sequoiaMountFacing() const;
    QString calibrationStoredSummary() const;
    bool cameraCalibrated() const;
    bool photometricBusy() const;
    bool cameraTimeOffsetMeasured() const;
    bool sequoiaMounted() const;
    bool photometricMeasured() const;
    QVariantList calibrationArtifact() const;
    QVector3D sequoiaMountOffset() const;
    bool cameraAttached() const;
    bool cameraStreaming() const;
    QString cameraStatusText() const;
    QString cameraError() const;
    QString cameraFrameId() const;
    QString cameraFrameStatus() const;
    QString cameraIntrinsicsText() const;
    QString cameraTimestampText() const;
    qlonglong cameraFramesRecorded() const;
    qlonglong cameraFramesDropped() const;
    qlonglong cameraFramesUndecodable() const;
    qlonglong cameraDeviceDrops() const;
    bool gnssCorrectionsConfigured() const;
    bool gnssCorrectionsConnected() const;
    bool gnssCorrectionsUnusable() const;
    bool gnssStreaming() const;
    bool gnssHasFix() const;
    bool gnssDegraded() const;
    bool gnssGeoreferenced() const;
    QString gnssCorrectionsDetail() const;
    QString gnssCorrectionAgeText() const;
    QString gnssCorrectionMessagesText() const;
    QString gnssBaselineText() const;
    QString gnssRawObservationsText() const;
    QString gnssTightStatusText() const;
    QString gnssPhaseLabel() const;
    QString gnssDeviceLabel() const;
    QString gnssLastError() const;
    QString gnssFixLabel() const;
    QString gnssRejectReason() const;
    QString gnssAccuracyText() const;
    QString gnssPositionText() const;
    QString gnssHeightText() const;
    QString gnssPdopText() const;
    QString gnssLinkText() const;
    QString gnssConfigText() const;
    QString gnssTimeSyncText() const;
    QString gnssLeverArmWarning() const;
    QString gnssLeverArmSignificance() const;
    QString gnssOriginText() const;
    QString gnssAlignmentText() const;
    QString gnssGeoreferenceOutcomeText() const;
    QString gnssResidualText() const;
    QString gnssHeadingText() const;
    QString gnssStatusText() const;
    int gnssSatellites() const;
    qlonglong gnssFixesDecoded() const;
    qlonglong gnssFixesSeen() const;
    qlonglong gnssFixesAccepted() const;
    qlonglong gnssFixesRejected() const;
    qlonglong gnssRecordsWritten() const;
    qlonglong gnssCorrespondences() const;
    qlonglong gnssAnchors() const;
    QString captureStorageText() const;
    QVariantList eventLog() const;
    // Every event noted since the bridge was made, also those dropped off `eventLog` since.
    std::uint64_t eventsNoted() const { return event_total_; }
    QVariantMap eventCounts() const;
    bool captureStorageSufficient() const;
    // The room where sessions are written (empty when it cannot be read), whether the next
    // session file can be created there, and the room below which the storage counts as short:
    // what the checks before a capture judge the recorder by.
    std::optional<std::uint64_t> captureFreeBytes() const;
    bool captureFolderWritable() const;
    static constexpr std::uint64_t kCaptureStorageMinimumBytes = capture::kCaptureMinimumFreeBytes;
    QString deviceBroadcastCode() const;
    void setDeviceBroadcastCode(const QString& value);
    QString deviceHostIp() const;
    void setDeviceHostIp(const QString& value);
    QString deviceReturnMode() const;
    void setDeviceReturnMode(const QString& value);
    QString deviceScanPattern() const;
    void setDeviceScanPattern(const QString& value);
    QString captureProfile() const;
    void setCaptureProfile(const QString& value);
    int deviceDataPort() const;
    void setDeviceDataPort(int value);
    int deviceImuPort() const;
    void setDeviceImuPort(int value);
    int deviceDiscoveryTimeoutMs() const;
    void setDeviceDiscoveryTimeoutMs(int value);
    QString deviceReturnModeLabel() const;
    QString deviceScanPatternLabel() const;
    QString deviceSettingsError() const;
    QString captureProfileSummary() const;
    bool cameraAutoExposure() const;
    void setCameraAutoExposure(bool value);
    bool cameraStreamInfrared() const;
    void setCameraStreamInfrared(bool value);
    bool cameraExternalTrigger() const;
    void setCameraExternalTrigger(bool value);
    bool cameraAutoWhiteBalance() const;
    void setCameraAutoWhiteBalance(bool value);
    bool cameraEnabled() const;
    int cameraExposureUs() const;
    void setCameraExposureUs(int value);
    int cameraGain() const;
    void setCameraGain(int value);
    int cameraFrameRateHz() const;
    void setCameraFrameRateHz(int value);
    int cameraPowerlineHz() const;
    void setCameraPowerlineHz(int value);
    int cameraInfraredExposureUs() const;
    void setCameraInfraredExposureUs(int value);
    int cameraInfraredGain() const;
    void setCameraInfraredGain(int value);
    int cameraWhiteBalanceK() const;
    void setCameraWhiteBalanceK(int value);
    QString cameraResolution() const;
    void setCameraResolution(const QString& value);
    QString cameraSerial() const;
    QVariantList cameraPictureControls() const;
    QString cameraControlsNote() const;
    QString cameraSettingsError() const;
    QString cameraSettingsWarning() const;
    QStringList cameraDevices() const;
    bool gnssEnabled() const;
    void setGnssEnabled(bool value);
    bool gnssConfigureReceiver() const;
    void setGnssConfigureReceiver(bool value);
    bool gnssSetMeasurementRate() const;
    void setGnssSetMeasurementRate(bool value);
    bool gnssAnchorPoseGraph() const;
    void setGnssAnchorPoseGraph(bool value);
    bool gnssTightCoupling() const;
    void setGnssTightCoupling(bool value);
    bool gnssNtripSendPosition() const;
    void setGnssNtripSendPosition(bool value);
    QString gnssPort() const;
    void setGnssPort(const QString& value);
    QString gnssFixFilter() const;
    void setGnssFixFilter(const QString& value);
    QString gnssAntennaType() const;
    void setGnssAntennaType(const QString& value);
    QString gnssCorrectionSource() const;
    void setGnssCorrectionSource(const QString& value);
    QString gnssCorrectionPort() const;
    void setGnssCorrectionPort(const QString& value);
    QString gnssNtripCaster() const;
    void setGnssNtripCaster(const QString& value);
    QString gnssNtripMountpoint() const;
    void setGnssNtripMountpoint(const QString& value);
    QString gnssNtripUser() const;
    void setGnssNtripUser(const QString& value);
    QString gnssNtripPassword() const;
    void setGnssNtripPassword(const QString& value);
    bool gnssNtripPasswordStored() const;
    QString gnssLeverArmReference() const;
    void setGnssLeverArmReference(const QString& value);
    int gnssBaudRate() const;
    void setGnssBaudRate(int value);
    int gnssRateHz() const;
    void setGnssRateHz(int value);
    int gnssCorrectionBaudRate() const;
    void setGnssCorrectionBaudRate(int value);
    double gnssMaxHorizontalAccuracy() const;
    void setGnssMaxHorizontalAccuracy(double value);
    double gnssAntennaHeight() const;
    void setGnssAntennaHeight(double value);
    double gnssLeverArmX() const;
    void setGnssLeverArmX(double value);
    double gnssLeverArmY() const;
    void setGnssLeverArmY(double value);
    double gnssLeverArmZ() const;
    void setGnssLeverArmZ(double value);
    QString gnssFixFilterLabel() const;
    QString gnssCorrectionSourceLabel() const;
    QString gnssSettingsError() const;
    QString gnssLeverArmText() const;
    QString gnssLeverArmReferenceLabel() const;
    QString gnssLeverArmResolvedText() const;
    QStringList gnssAvailablePorts() const;
    QStringList gnssCasterMountpoints() const;
    bool gnssCasterBrowsing() const;
    QString gnssCasterBrowseStatus() const;
    QString calibrationMountPreset() const;
    void setCalibrationMountPreset(const QString& value);
    QString calibrationOffsetUnit() const;
    void setCalibrationOffsetUnit(const QString& value);
    double calibrationOffsetX() const { return calibrationOffset(0); }
    void setCalibrationOffsetX(double value) { setCalibrationOffset(0, value); }
    double calibrationOffsetY() const { return calibrationOffset(1); }
    void setCalibrationOffsetY(double value) { setCalibrationOffset(1, value); }
    double calibrationOffsetZ() const { return calibrationOffset(2); }
    void setCalibrationOffsetZ(double value) { setCalibrationOffset(2, value); }
    double calibrationCannyLow() const;
    void setCalibrationCannyLow(double value);
    double calibrationCannyHigh() const;
    void setCalibrationCannyHigh(double value);
    QStringList calibrationSessionPaths() const;
    void setCalibrationSessionPaths(const QStringList& value);
    QString calibrationOffsetInCentimetres() const;
    QString timeOffsetSummary() const;
    QString calibrationSolveSummary() const;
    QString calibrationSolveEvidence() const;
    bool calibrationSolving() const;
    bool timeOffsetMeasuring() const;
    bool timeOffsetPending() const;
    bool timeOffsetAcceptable() const;
    bool photometricPending() const;
    bool photometricAcceptable() const;
    bool calibrationPending() const;
    bool calibrationSolveOk() const;
    QVariantList calibrationGates() const;
    QString calibrationSaveError() const { return calibration_save_error_; }
    QString timeOffsetSaveError() const { return time_offset_save_error_; }
    QString photometricSaveError() const { return photometric_save_error_; }
    QString photometricRefusal() const { return photometric_refusal_; }
    QString captureDirectory() const;
    void setCaptureDirectory(const QString& value);
    QVariantMap telemetry() const;
    QVariantList telemetryLanes() const { return telemetry_lanes_; }
    QStringList deviceReturnModeOptions() const;
    QStringList deviceScanPatternOptions() const;
    QStringList calibrationMountPresets() const;
    QStringList calibrationOffsetUnits() const;
    QStringList cameraResolutionOptions() const;
    QStringList gnssFixFilterOptions() const;
    QStringList gnssCorrectionSourceOptions() const;
    QStringList gnssLeverArmReferenceOptions() const;
    QString calibrationFilePath() const;

    double calibrationOffset(int axis) const;
    void setCalibrationOffset(int axis, double value);

    // --- Invokable methods, in surface order ---
    Q_INVOKABLE void browseNtripCaster();
    Q_INVOKABLE void useNtripMountpoint(const QString& mountpoint);
    Q_INVOKABLE void startCapture();
    Q_INVOKABLE void stopCapture();
    Q_INVOKABLE void pauseCapture();
    Q_INVOKABLE void resumeCapture();
    Q_INVOKABLE void useSyntheticSource();
    Q_INVOKABLE void useLiveAviaSource();
    Q_INVOKABLE void useGnssOnlySource();
    Q_INVOKABLE void reconnectLiveSource();
    Q_INVOKABLE QString exportMap(const QString& path);
    Q_INVOKABLE QString exportQaReport(const QString& path);
    Q_INVOKABLE QString exportTrajectory(const QString& path);
    Q_INVOKABLE void refreshCameras();
    Q_INVOKABLE void solveCalibration(const QStringList& sessionPaths);
    Q_INVOKABLE void acceptCalibration();
    Q_INVOKABLE void discardCalibration();
    Q_INVOKABLE void measureCameraTimeOffset(const QString& sessionPath);
    Q_INVOKABLE void acceptCameraTimeOffset();
    Q_INVOKABLE void discardCameraTimeOffset();
    Q_INVOKABLE void startPhotometricBracket();
    Q_INVOKABLE void captureFlatField();
    Q_INVOKABLE void cancelPhotometricCapture();
    Q_INVOKABLE void acceptPhotometricCalibration();
    Q_INVOKABLE void discardPhotometricCalibration();
    Q_INVOKABLE void connectGnss();
    Q_INVOKABLE void disconnectGnss();
    Q_INVOKABLE void refreshGnssPorts();
    Q_INVOKABLE QString exportGeoreferencedMap(const QString& path, const QString& crs_definition);
    Q_INVOKABLE QString exportGeoreferencedMap(const QString& path);
    Q_INVOKABLE QString exportGeoreferencedTrajectory(const QString& path);
    Q_INVOKABLE QString toLocalPath(const QUrl& url);
    Q_INVOKABLE QString suggestedExportPath(const QString& extension) const;
    // Empty when an export of the family writes a file of that name: .laz, .las, .e57, .ply, .pcd
    // or .tum for the plain exports, .laz, .las, .e57, .ply or .csv for the georeferenced ones,
    // in any case; otherwise the sentence that says why nothing was exported, noted as an event
    // like every other export refusal.
    Q_INVOKABLE QString exportNameRefusal(const QString& path, bool georeferenced);
    Q_INVOKABLE QString profileSummary(const QString& name) const;
    Q_INVOKABLE void setCameraEnabled(bool enabled);
    Q_INVOKABLE void setCameraSerial(const QString& serial);
    Q_INVOKABLE void setCameraPictureControl(const QString& key, const QVariant& value);
    Q_INVOKABLE void resetCameraPictureControls();
    Q_INVOKABLE QString setSequoiaMount(const QString& facing, double xMetres, double yMetres,
                                        double zMetres);
    Q_INVOKABLE void clearSequoiaMount();

    // --- Timer slots, public so tests and benchmarks can drive them ---
    void pump();
    void pollMappingStatus();
    // The operator texts of the telemetry map (once a second from the pump).
    void sampleTelemetry();
    void resetTelemetry();
    // Notes the text and marks the capture timeline with it.
    void markTimeline(const QString& kind, const QString& text);

    // The camera step of the pump hands each frame here while a photometric capture is busy.
    void onPhotometricFrame(const camera::CameraFrame& frame);

    capture::CaptureSession& captureSessionForTest() { return *session_; }
    // Hold a job's result as its watcher would.
    void holdSolveResultForTest(SessionSolveResult result) { holdSolveResult(std::move(result)); }
    void holdTimeOffsetResultForTest(TimeOffsetSessionResult result) {
        holdTimeOffsetResult(std::move(result));
    }
    // The measurement a time-offset job runs, for tests that hold it while they look.
    using TimeOffsetMeasure = std::function<TimeOffsetSessionResult(const std::wstring&, RigCalibration,
                                                                    const TimeOffsetProgress&)>;
    void setTimeOffsetMeasureForTest(TimeOffsetMeasure measure) { time_offset_measure_ = std::move(measure); }
    // No camera source opens in this build, so tests reach the photometric state directly.
    PhotometricCapture& photometricCaptureForTest() { return photometric_; }
    MappingWorker& mappingWorkerForTest() { return *worker_; }
    // Stops both timers, so a test drives the ticks itself.
    void stopTimersForTest();
    // Takes a telemetry sample now, however soon after the last one.
    void sampleTelemetryForTest() {
        last_sample_ns_.reset();
        sampleTelemetry();
    }

signals:
    // The read-outs, grouped by what changes together; each signal is emitted only when a value
    // of its group differs from what it last announced.
    void captureStateChanged();
    void sourceStatusChanged();
    void countersChanged();
    void storageChanged();
    void eventsChanged();
    void mappingChanged();
    void calibrationStatusChanged();
    void cameraStatusChanged();
    void gnssStatusChanged();
    void captureDirectoryChanged();
    void telemetryChanged();
    void telemetryLanesChanged();
    void deviceSettingsChanged();
    void cameraSettingsChanged();
    void gnssSettingsChanged();
    void gnssCasterBrowseChanged();
    void calibrationChanged();
    void recordingStarted(QString sessionPath);
    void recordingStopped(QString sessionPath, bool saved);

public slots:
    // An operator event that tells information: what was asked for, or what happens as it
    // should. A warning or an error is noted as one below: the words of a text never make it one.
    void noteEvent(const QString& text);
    // Something asked for and not got, or amiss while the capture goes on.
    void noteWarning(const QString& text);
    // Something that failed.
    void noteError(const QString& text);

private:
    class Events;

    void refusePhotometric(const QString& reason, bool logged);

    // A group of read-outs told by one signal, with the values it last told.
    struct NoticeGroup {
        void (CaptureSessionBridge::*notice)() = nullptr;
        std::vector<int> properties;
        QVariantList announced;
        // Read again no sooner than this after the last reading, unless the capture state moved.
        qint64 interval_ms = 0;
        QElapsedTimer last_read;
        QVariantList read(const CaptureSessionBridge& bridge) const;
    };
    // Notes the read-outs as they stand, once the bridge is made (capture_session_bridge_notices.cpp).
    void takeNoticeBaseline();
    // Emits the signal of each group whose values differ from those it last told.
    void announceChanges();
    // The capture folder changed since the last announcement: the room on its volume is read and
    // told at once, not when the storage read-outs are next due.
    bool capture_folder_moved_ = false;
    // An operator event at the level of what happened. `topic` names what it is about where its
    // words might name something else; empty: the topic its words name.
    void noteAt(capture::EventLevel level, const QString& text, std::string_view topic = {});

    livox_avia::DeviceSettings loadDeviceSettings() const;
    void persistDeviceSettings();
    MappingConfig mappingConfig() const;
    void loadRigCalibration();
    void loadCameraSettings();
    // Camera settings and status (capture_session_bridge_camera.cpp).
    void persistCameraSettings();
    void startCameraIfEnabled();
    // Stores a settings field the operator wrote, when it passes its guard and differs.
    template <typename Field>
    void writeCameraSetting(Field& field, Field value, bool restart);
    // Persists the settings and, with `restart`, re-opens a running camera unless a capture
    // records: the open camera then keeps its settings until its next start.
    void applyCameraSettings(bool restart);
    void startCameraSource();
    void stopCamera();
    // What the camera step of the pump reported.
    void takeCameraReport(const capture::CameraStepReport& report);
    void showCameraPreview(const camera::CameraFrame& image);
    // Calibration runs (capture_session_bridge_calibration.cpp).
    void setUpCalibrationRuns();
    void loadCalibrationSettings();
    void persistCalibrationSettings() const;
    void onCalibrationSolved();
    void onTimeOffsetMeasured();
    void holdSolveResult(SessionSolveResult result);
    void holdTimeOffsetResult(TimeOffsetSessionResult result);
    // Writes the record; on success it is the one in force.
    bool adoptRigCalibration(const RigCalibration& rig);
    // The mapping worker takes the rig in force at once, or at the end of a running capture so
    // its live map is kept.
    void applyRigToWorker();
    void applyCameraModel();
    bool cameraSourceOpen() const;
    void applyCameraExposure(const CameraExposure& exposure);
    void finishExposureBracket(const PhotometricStep& step);
    void cancelCalibrationJobs();
    void refreshCachedStatus();
    capture::MappingVerdict verdict() const;
    capture::SectionWord deviceHealth() const;
    capture::SectionWord recorderHealth() const;
    // A stop ends the run of lost tracks the poll holds: told, after a last poll, before a next
    // start restarts the live map.
    void tellLossRunAtStop();
    recording::MetadataEntries captureConfigRecord() const;
    void applyPendingProfile();
    bool writeOnThreadPool(const std::function<bool()>& write,
                           QEventLoop::ProcessEventsFlags events = QEventLoop::AllEvents);
    void updateGeoreferenceAtStop();
    // Returns once the georeference update a stop started has ended (at once when none runs).
    void waitForGeoreferenceAtStop();

    // GNSS receiver, correction link and read-outs (capture_session_bridge_gnss.cpp).
    gnss::Transform4 imuFromLidar() const;
    gnss::GnssConfig gnssConfig() const;
    void persistGnssSettings();
    void persistAndRestartGnss();
    void persistAndReapplyGnss();
    // Rebuilds the receiver and the correction link from the settings, or stops both.
    void applyGnssSettings();
    // Hands the GNSS options to the mapping worker and leaves the receiver running.
    void reapplyGnssOptions();
    bool editNtripConfig(const std::function<void(gnss::NtripConfig&)>& edit);
    void stopReceiver();
    // The events a device step of the pump reported, in their order.
    void noteDeviceEvents(const std::vector<capture::DeviceEvent>& events);
    void noteGnssStatusChanges();
    void onSourcetableReady();
    bool receiverStreaming() const;
    capture::OptionalReceiver receiverReadout() const;
    std::optional<gnss::GnssFix> currentFix() const;

    std::vector<NoticeGroup> notice_groups_;
    std::unique_ptr<capture::CaptureSourceFactory> factory_;
    std::function<std::int64_t()> steady_clock_;
    std::unique_ptr<Events> events_;
    livox_avia::DeviceSettings device_;
    gnss::GnssSettings gnss_;
    CaptureProfile profile_ = CaptureProfile::Outdoor;
    bool rig_waits_for_capture_end_ = false;
    RigCalibration rig_;
    QString calibration_error_;

    QStringList recent_events_;
    QVariantList event_log_;
    QVariantMap event_counts_;
    std::uint64_t event_total_ = 0;

    capture::HealthTimeline timeline_;
    QVariantMap telemetry_;
    QVariantList telemetry_lanes_;
    // When the newest telemetry sample was taken, on `steady_clock_`; empty before the first.
    std::optional<std::int64_t> last_sample_ns_;

    ScenePointStore store_;
    std::unique_ptr<MappingWorker> worker_;
    MappingStatus status_;
    capture::PollMemory poll_memory_;
    int fixed_frame_ = 0;
    std::unique_ptr<capture::CaptureSession> session_;
    bool exporting_ = false;

    QTimer pump_timer_;
    QTimer status_timer_;
    CameraFrameImageProvider* live_camera_ = nullptr;

    // Camera and calibration settings as held.
    bool camera_enabled_ = false;
    camera::ColourCameraSettings camera_settings_;
    QStringList camera_devices_;
    QString camera_error_;
    camera::ColourCameraBackend camera_backend_;
    QString camera_frame_id_;
    QString camera_frame_status_;
    QString camera_timestamp_text_;
    QString mount_preset_ = QStringLiteral("forward");
    std::array<double, 3> calibration_offset_cm_{};
    bool offset_in_inches_ = false;
    double canny_low_ = 10.0;
    double canny_high_ = 30.0;
    QStringList calibration_session_paths_;

    // Calibration runs. The jobs share only these with the bridge, so one cancelled at teardown
    // may end after the bridge is gone.
    std::shared_ptr<capture::SolveProgress> solve_progress_ = std::make_shared<capture::SolveProgress>();
    std::shared_ptr<std::atomic<bool>> solve_cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> time_offset_stage_ = std::make_shared<std::atomic<int>>(0);
    TimeOffsetMeasure time_offset_measure_ = measure_camera_time_offset;
    QFutureWatcher<JobOutcome<SessionSolveResult>>* solve_watcher_ = nullptr;
    // The georeference update of the last stop while it runs on the pool.
    QFutureWatcher<JobOutcome<bool>>* georeference_watcher_ = nullptr;
    // The last update's job, kept after its watcher has gone: the bridge's end waits on it too.
    QFuture<JobOutcome<bool>> georeference_job_;
    QFutureWatcher<JobOutcome<TimeOffsetSessionResult>>* time_offset_watcher_ = nullptr;
    bool calibration_pending_ = false;
    QString calibration_save_error_;
    QString time_offset_save_error_;
    QString photometric_save_error_;
    QString photometric_refusal_;
    SessionSolveResult pending_solve_;
    bool time_offset_pending_ = false;
    TimeOffsetSessionResult pending_time_offset_;
    PhotometricCapture photometric_;

    // GNSS: the receiver and the correction link are the session's.
    bool last_gnss_degraded_ = false;
    gnss::AlignmentStatus last_georeference_state_ = gnss::AlignmentStatus::NoFixes;
    QStringList gnss_ports_;
    QStringList caster_mountpoints_;
    bool caster_browsing_ = false;
    QString caster_browse_status_;
    QFutureWatcher<JobOutcome<gnss::SourcetableResult>>* caster_watcher_ = nullptr;
    // Set at teardown so a caster fetch still waiting ends at once instead of holding the pool.
    std::shared_ptr<std::atomic<bool>> caster_cancel_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace zavrin::desktop
