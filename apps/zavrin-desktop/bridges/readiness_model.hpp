#pragma once

// The readiness screen's gates and device inspector, judged from the bridges it is given: every
// notification of the capture session, the project or the multispectral camera judges the gates
// again, and the lists are replaced (and announced) only when something in them changed, so a
// capture's 15 ms pump does not rebuild the cards on every tick.

#include "bridges/capture_session_bridge.hpp"
#include "bridges/project_bridge.hpp"
#include "bridges/sequoia_bridge.hpp"
#include "capture/readiness_gates.hpp"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <vector>

namespace zavrin::desktop {

// The gate records as a list model with one role, "gate": a record that changes is announced for
// its row alone, so a view's cards stay and update in place.
class ReadinessGateList : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit ReadinessGateList(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRecords(const QVariantList& records);

private:
    QVariantList records_;
};

class ReadinessModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zavrin::desktop::CaptureSessionBridge* captureSession READ captureSession WRITE
                   setCaptureSession NOTIFY inputsChanged)
    Q_PROPERTY(zavrin::desktop::ProjectBridge* project READ project WRITE setProject NOTIFY inputsChanged)
    Q_PROPERTY(zavrin::desktop::SequoiaBridge* sequoia READ sequoia WRITE setSequoia NOTIFY inputsChanged)
    // The edition's optional hardware: each adds its gate.
    Q_PROPERTY(bool hasGnss READ hasGnss WRITE setHasGnss NOTIFY inputsChanged)
    Q_PROPERTY(bool hasRealSense READ hasRealSense WRITE setHasRealSense NOTIFY inputsChanged)
    Q_PROPERTY(bool hasSequoia READ hasSequoia WRITE setHasSequoia NOTIFY inputsChanged)
    // One map per gate: name, id, blocking, pass, status, action and checks (a list of {k, v}).
    Q_PROPERTY(QVariantList gates READ gates NOTIFY gatesChanged)
    // The same records as a list model, for views that keep their cards.
    Q_PROPERTY(zavrin::desktop::ReadinessGateList* gateList READ gateList CONSTANT)
    Q_PROPERTY(bool lidarPass READ lidarPass NOTIFY gatesChanged)
    Q_PROPERTY(bool recorderPass READ recorderPass NOTIFY gatesChanged)
    // The inspector's rows, {k, v} each.
    Q_PROPERTY(QVariantList inspectorRows READ inspectorRows NOTIFY inspectorChanged)

public:
    explicit ReadinessModel(QObject* parent = nullptr);

    CaptureSessionBridge* captureSession() const { return session_; }
    ProjectBridge* project() const { return project_; }
    SequoiaBridge* sequoia() const { return sequoia_; }
    bool hasGnss() const { return has_gnss_; }
    bool hasRealSense() const { return has_realsense_; }
    bool hasSequoia() const { return has_sequoia_; }
    void setCaptureSession(CaptureSessionBridge* session);
    void setProject(ProjectBridge* project);
    void setSequoia(SequoiaBridge* sequoia);
    void setHasGnss(bool value);
    void setHasRealSense(bool value);
    void setHasSequoia(bool value);

    QVariantList gates() const { return gates_list_; }
    ReadinessGateList* gateList() { return &gate_list_; }
    bool lidarPass() const;
    bool recorderPass() const;
    QVariantList inspectorRows() const { return inspector_list_; }
    // How many times the gates were judged.
    int evaluations() const { return evaluations_; }

    // The inputs as the bridges give them now; empty optional parts for hardware the edition
    // leaves out.
    capture::ReadinessInputs readinessInputs() const;
    capture::DeviceInspectorInputs inspectorInputs() const;

signals:
    void inputsChanged();
    void gatesChanged();
    void inspectorChanged();

private:
    void connectInputs();
    void judge();

    QPointer<CaptureSessionBridge> session_;
    QPointer<ProjectBridge> project_;
    QPointer<SequoiaBridge> sequoia_;
    bool has_gnss_ = false;
    bool has_realsense_ = false;
    bool has_sequoia_ = false;
    std::vector<QMetaObject::Connection> connections_;
    std::vector<capture::ReadinessGate> gates_;
    std::vector<capture::GateFact> inspector_;
    QVariantList gates_list_;
    ReadinessGateList gate_list_;
    QVariantList inspector_list_;
    int evaluations_ = 0;
};

}  // namespace zavrin::desktop
