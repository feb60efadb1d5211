/*
 * Judges whether a capture can start, from the state of the capture session, the project and the
 * Sequoia bridge, and offers the verdicts to QML. Signals of those three lead to judge, which
 * copies their state into plain input structs, lets the capture functions decide and publishes
 * only results that differ from the last ones. The gates are held in three forms that change
 * together: the judged values, a variant list and a row model. Replacing one of the three sources
 * reconnects them all and judges again before inputsChanged is sent.
 */
#include "bridges/readiness_model.hpp"

#include "bridges/bridge_text.hpp"
#include "bridges/capture_session_bridge.hpp"
#include "bridges/project_bridge.hpp"
#include "bridges/sequoia_bridge.hpp"

#include <QVariantMap>

namespace zavrin::desktop {
namespace {

QVariantList facts_list(const std::vector<capture::GateFact>& facts) {
    QVariantList list;
    for (const capture::GateFact& f : facts) {
        list.append(QVariantMap{{QStringLiteral("k"), qt(f.key)}, {QStringLiteral("v"), qt(f.value)}});
    }
    return list;
}

// Keeps the order of the gates, which matters because setRecords compares old and new records by
// position.
QVariantList gates_list(const std::vector<capture::ReadinessGate>& gates) {
    QVariantList list;
    for (const capture::ReadinessGate& gate : gates) {
        list.append(QVariantMap{{QStringLiteral("name"), qt(gate.name)},
                                {QStringLiteral("id"), qt(gate.id)},
                                {QStringLiteral("blocking"), gate.blocking},
                                {QStringLiteral("pass"), gate.pass},
                                {QStringLiteral("status"), qt(gate.status)},
                                {QStringLiteral("action"), qt(gate.action)},
                                {QStringLiteral("checks"), facts_list(gate.facts)}});
    }
    return list;
}

// The telemetry's IMU rate; empty while its entry has no value yet.
std::optional<double> imu_rate(const QVariantMap& telemetry) {
    const QVariant rate = telemetry.value(QStringLiteral("imuRate"));
    if (!rate.isValid() || rate.isNull()) return std::nullopt;
    return rate.toDouble();
}

}  // namespace

// A flat list: rows have no children, so a valid parent has none to count.
int ReadinessGateList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

// Each row hands out its whole record under the single role "gate"; other roles and rows past the
// end give an empty value.
QVariant ReadinessGateList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= records_.size() || role != Qt::UserRole) return {};
    return records_.at(index.row());
}

QHash<int, QByteArray> ReadinessGateList::roleNames() const {
    return {{Qt::UserRole, QByteArrayLiteral("gate")}};
}

// With an unchanged count, only the rows that differ are announced, so views keep their other
// delegates. If the second of three records changes, one dataChanged goes out, for row 1. A
// different count resets the whole model, as rows can no longer be matched by position.
void ReadinessGateList::setRecords(const QVariantList& records) {
    if (records.size() != records_.size()) {
        beginResetModel();
        records_ = records;
        endResetModel();
        return;
    }
    for (qsizetype row = 0; row < records.size(); ++row) {
        if (records.at(row) == records_.at(row)) continue;
        records_[row] = records.at(row);
        const QModelIndex changed = index(static_cast<int>(row));
        emit dataChanged(changed, changed, {Qt::UserRole});
    }
}

// Judges once with no sources, so the properties hold a verdict on default inputs before QML sets
// anything.
ReadinessModel::ReadinessModel(QObject* parent) : QObject(parent), gate_list_(this) {
    judge();
}

// connectInputs ends in judge, so the gates already reflect the new session when inputsChanged is
// heard. setProject and setSequoia work the same way.
void ReadinessModel::setCaptureSession(CaptureSessionBridge* session) {
    if (session == session_) return;
    session_ = session;
    connectInputs();
    emit inputsChanged();
}

void ReadinessModel::setProject(ProjectBridge* project) {
    if (project == project_) return;
    project_ = project;
    connectInputs();
    emit inputsChanged();
}

void ReadinessModel::setSequoia(SequoiaBridge* sequoia) {
    if (sequoia == sequoia_) return;
    sequoia_ = sequoia;
    connectInputs();
    emit inputsChanged();
}

// The three has-flags alter what is judged but not which signals are followed, so these setters
// judge without reconnecting.
void ReadinessModel::setHasGnss(bool value) {
    if (value == has_gnss_) return;
    has_gnss_ = value;
    judge();
    emit inputsChanged();
}

void ReadinessModel::setHasRealSense(bool value) {
    if (value == has_realsense_) return;
    has_realsense_ = value;
    judge();
    emit inputsChanged();
}

void ReadinessModel::setHasSequoia(bool value) {
    if (value == has_sequoia_) return;
    has_sequoia_ = value;
    judge();
    emit inputsChanged();
}

// This and recorderPass pick gates by their position in the result of readiness_gates, 0 and 2.
// Reordering the gates there would change what both answer. A list too short to hold the position
// counts as not passed.
bool ReadinessModel::lidarPass() const {
    return !gates_.empty() && gates_[0].pass;
}

bool ReadinessModel::recorderPass() const {
    return gates_.size() > 2 && gates_[2].pass;
}

// Drops every connection and makes them anew. Otherwise a replaced source would go on triggering
// judge, and one that stayed would be connected twice and judged twice per signal.
void ReadinessModel::connectInputs() {
    for (const QMetaObject::Connection& c : connections_) disconnect(c);
    connections_.clear();
    if (session_) {
        // Every group the gates read; the counters and the event lists, which a capture moves each
        // tick, are not among them. The room left for recording is read again at least with each
        // telemetry sample.
        for (auto signal :
             {&CaptureSessionBridge::captureStateChanged, &CaptureSessionBridge::sourceStatusChanged,
              &CaptureSessionBridge::storageChanged, &CaptureSessionBridge::mappingChanged,
              &CaptureSessionBridge::calibrationStatusChanged, &CaptureSessionBridge::cameraStatusChanged,
              &CaptureSessionBridge::gnssStatusChanged, &CaptureSessionBridge::telemetryChanged,
              &CaptureSessionBridge::deviceSettingsChanged, &CaptureSessionBridge::gnssSettingsChanged,
              &CaptureSessionBridge::cameraSettingsChanged, &CaptureSessionBridge::captureDirectoryChanged}) {
            // The loop takes the signals from one braced list, so a signal added to it must have
            // the same signature as the others.
            connections_.push_back(connect(session_, signal, this, &ReadinessModel::judge));
        }
        // A session that is gone sends no more changes, so its destruction has to prompt the
        // judgement itself.
        connections_.push_back(connect(session_, &QObject::destroyed, this, &ReadinessModel::judge));
    }
    if (project_) {
        connections_.push_back(connect(project_, &ProjectBridge::changed, this, &ReadinessModel::judge));
    }
    if (sequoia_) {
        connections_.push_back(connect(sequoia_, &SequoiaBridge::changed, this, &ReadinessModel::judge));
    }
    judge();
}

// Without a session the inputs stay at their defaults, and the GNSS, camera and Sequoia parts stay
// empty whatever the has-flags say.
capture::ReadinessInputs ReadinessModel::readinessInputs() const {
    capture::ReadinessInputs in;
    const CaptureSessionBridge* s = session_;
    if (s == nullptr) return in;
    // Filled by position here and for the IMU, so the values must follow the field order of the
    // structs. Two neighbouring fields of one type could be swapped without an error.
    in.lidar = {s->usingLiveSource(),         s->liveReady(),      utf8(s->livePhaseLabel()),
                utf8(s->liveBroadcastCode()), s->deviceDataPort(), s->liveClosedByStop()};
    in.imu = {s->usingLiveSource(), imu_rate(s->telemetry()), s->deviceImuPort(), s->mappingInitialized(),
              s->liveClosedByStop()};
    in.recorder.recorder_ready = s->recorderReady();
    in.recorder.folder_writable = s->captureFolderWritable();
    in.recorder.free_bytes = s->captureFreeBytes();
    in.recorder.minimum_free_bytes = CaptureSessionBridge::kCaptureStorageMinimumBytes;
    in.recorder.storage_text = utf8(s->captureStorageText());
    in.recorder.project_open = project_ && project_->isOpen();
    in.recorder.project_name = project_ ? utf8(project_->name()) : std::string();
    // An empty optional says that there is no receiver to judge; one that is filled but not
    // enabled is a different input. The camera and the Sequoia are handled alike.
    if (has_gnss_) {
        capture::GnssGateInputs& g = in.gnss.emplace();
        g.enabled = s->gnssEnabled();
        g.streaming = s->gnssStreaming();
        g.degraded = s->gnssDegraded();
        g.phase_label = utf8(s->gnssPhaseLabel());
        g.reject_reason = utf8(s->gnssRejectReason());
        g.device_label = utf8(s->gnssDeviceLabel());
        g.port = utf8(s->gnssPort());
        g.fix_label = utf8(s->gnssFixLabel());
        g.satellites = s->gnssSatellites();
        g.accuracy_text = utf8(s->gnssAccuracyText());
    }
    if (has_realsense_) {
        capture::CameraGateInputs& c = in.camera.emplace();
        c.attached = s->cameraAttached();
        c.streaming = s->cameraStreaming();
        c.enabled = s->cameraEnabled();
        c.status_text = utf8(s->cameraStatusText());
        c.serial = utf8(s->cameraSerial());
        c.calibrated = s->cameraCalibrated();
        c.frames_recorded = s->cameraFramesRecorded();
        c.steering_pose = s->cameraSteeringPose();
        c.colouring_map = s->cameraColouringMap();
    }
    if (has_sequoia_) {
        capture::SequoiaGateInputs& q = in.sequoia.emplace();
        // The flag can be set before the bridge is. The bridge's fields then keep their defaults,
        // while the mount is still read from the session below.
        if (sequoia_) {
            q.attached = sequoia_->attached();
            q.connected = sequoia_->connected();
            q.clock_synced = sequoia_->clockSynced();
            q.enabled = sequoia_->enabled();
            q.clock_text = utf8(sequoia_->clockText());
            q.interval_seconds = sequoia_->intervalSeconds();
        }
        q.mounted = s->sequoiaMounted();
        q.mount_facing = utf8(s->sequoiaMountFacing());
    }
    return in;
}

// Also filled by position, so the order must match the fields of DeviceInspectorInputs.
capture::DeviceInspectorInputs ReadinessModel::inspectorInputs() const {
    const CaptureSessionBridge* s = session_;
    if (s == nullptr) return {};
    return {s->usingLiveSource(),
            utf8(s->livePhaseLabel()),
            utf8(s->liveBroadcastCode()),
            s->liveReady(),
            s->deviceDataPort(),
            s->deviceImuPort(),
            utf8(s->deviceHostIp()),
            s->deviceDiscoveryTimeoutMs(),
            utf8(s->deviceReturnModeLabel()),
            utf8(s->deviceScanPatternLabel())};
}

// Counts every run in evaluations_, including those that change nothing. Gates and inspector rows
// are compared separately, so a change in one does not signal the other.
void ReadinessModel::judge() {
    ++evaluations_;
    std::vector<capture::ReadinessGate> gates = capture::readiness_gates(readinessInputs());
    // Telemetry triggers this often; a sample that leaves each gate equal stops here and QML hears
    // nothing. On a change, all three forms are updated before gatesChanged, so a handler cannot
    // read a mix of old and new.
    if (gates != gates_) {
        gates_ = std::move(gates);
        gates_list_ = gates_list(gates_);
        gate_list_.setRecords(gates_list_);
        emit gatesChanged();
    }
    std::vector<capture::GateFact> rows = capture::device_inspector_rows(inspectorInputs());
    if (rows != inspector_) {
        inspector_ = std::move(rows);
        inspector_list_ = facts_list(inspector_);
        emit inspectorChanged();
    }
}

}  // namespace zavrin::desktop
