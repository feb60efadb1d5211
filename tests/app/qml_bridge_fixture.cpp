#include "qml_bridge_fixture.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQmlEngine>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

namespace zavrin::desktop::test {

QmlBridgeFixture::QmlBridgeFixture(const QString& home) : home_(home) {
    QDir().mkpath(scratchFolder());
    closed_project_ = std::make_unique<ProjectBridge>(QString(), [](const QString&) {});
    const QString site = QDir(home_).filePath(QStringLiteral("Site A"));
    QDir().mkpath(site);
    // The site project's folder is where the capture records, as when the application opens it.
    site_project_ = std::make_unique<ProjectBridge>(site, [this](const QString& folder) {
        if (capture_) capture_->setCaptureDirectory(folder);
    });
    site_project_->set_capture_running_probe([this] { return capture_ && capture_->isCapturing(); });
    const QString home_project = QDir(home_).filePath(QStringLiteral("Home A"));
    QDir().mkpath(home_project);
    home_project_ = std::make_unique<ProjectBridge>(home_project, [this](const QString& folder) {
        if (capture_) capture_->setCaptureDirectory(folder);
    });
    home_project_->set_capture_running_probe([this] { return capture_ && capture_->isCapturing(); });
    settings_ = std::make_unique<SettingsBridge>();
    log_ = std::make_unique<AppLog>();
    sequoia_ = std::make_unique<SequoiaBridge>();
    makeSessionBridges();
}

QmlBridgeFixture::~QmlBridgeFixture() {
    dropSessionBridges();
}

void QmlBridgeFixture::makeSessionBridges() {
    capture_ = std::make_unique<CaptureSessionBridge>();
    capture_->setCaptureDirectory(site_project_->root());
    capture_->useSyntheticSource();
    replay_ = std::make_unique<ReplaySessionBridge>();
    static_cloud_ = std::make_unique<StaticCloudBridge>();
    auto_jobs_ = std::make_unique<AutoDeliverableJobs>(site_project_.get());
    waiting_jobs_ = std::make_unique<AutoDeliverableJobs>(closed_project_.get());
}

// The jobs go before the bridges they follow, the capture last.
void QmlBridgeFixture::dropSessionBridges() {
    releaseSiteCloudBuild();
    waiting_jobs_.reset();
    auto_jobs_.reset();
    static_cloud_.reset();
    replay_.reset();
    capture_.reset();
}

void QmlBridgeFixture::renew() {
    dropSessionBridges();
    makeSessionBridges();
    emit bridgesChanged();
}

QString QmlBridgeFixture::screenshotFolder() const {
    return QStringLiteral(ZAVRIN_SCREENSHOT_FOLDER);
}

QString QmlBridgeFixture::dataFolder() const {
    return QStringLiteral(ZAVRIN_TESTDATA_DIR);
}

namespace {

constexpr int kRecordingDeadlineMs = 60000;

// Runs the event loop (the bridge's pump and poll timers) until the condition holds or the
// deadline passes.
bool run_events_until(const std::function<bool()>& condition, int deadline_ms) {
    QDeadlineTimer deadline(deadline_ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

}  // namespace

QString QmlBridgeFixture::recordSession() {
    CaptureSessionBridge& capture = *capture_;
    capture.useSyntheticSource();
    capture.startCapture();
    const bool mapped =
        run_events_until([&capture] { return capture.isCapturing() && capture.mappingPointCount() > 0; },
                         kRecordingDeadlineMs);
    capture.stopCapture();
    run_events_until([&capture] { return !capture.isCapturing(); }, kRecordingDeadlineMs);
    if (!mapped || !QFileInfo::exists(capture.sessionPath())) return QString();
    if (recorded_session_.isEmpty()) recorded_session_ = capture.sessionPath();
    return capture.sessionPath();
}

QString QmlBridgeFixture::recordedSession() {
    if (recorded_session_.isEmpty()) recordSession();
    return recorded_session_;
}

QString QmlBridgeFixture::copyTestData(const QString& source, const QString& target) const {
    const QString from = QDir(dataFolder()).filePath(source);
    const QString to = QDir(scratchFolder()).filePath(target);
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    return QFile::copy(from, to) ? to : QString();
}

QString QmlBridgeFixture::freshFolder(const QString& target) const {
    const QString folder = QDir(scratchFolder()).filePath(target);
    QDir(folder).removeRecursively();
    return QDir().mkpath(folder) ? folder : QString();
}

bool QmlBridgeFixture::writeFile(const QString& path, const QString& text) const {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text.toUtf8()) == text.toUtf8().size();
}

bool QmlBridgeFixture::exists(const QString& path) const {
    return QFileInfo::exists(path);
}

QStringList QmlBridgeFixture::folderEntries(const QString& folder) const {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

bool QmlBridgeFixture::copyCutShort(const QString& source, const QString& target, double fraction) const {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = in.read(static_cast<qint64>(static_cast<double>(in.size()) * fraction));
    QFile out(target);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}

QString QmlBridgeFixture::gioTrashList() const {
    QProcess gio;
    gio.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    gio.setProcessChannelMode(QProcess::MergedChannels);
    gio.start(QStringLiteral("dbus-run-session"), {QStringLiteral("--"), QStringLiteral("gio"),
                                                   QStringLiteral("trash"), QStringLiteral("--list")});
    if (!gio.waitForFinished(60000) || gio.exitStatus() != QProcess::NormalExit || gio.exitCode() != 0) {
        return QStringLiteral("gio failed: ") + QString::fromUtf8(gio.readAll()) + gio.errorString();
    }
    return QString::fromUtf8(gio.readAll());
}

QString QmlBridgeFixture::startRecording(qint64 bytes) {
    CaptureSessionBridge& capture = *capture_;
    capture.useSyntheticSource();
    capture.startCapture();
    const bool writing = run_events_until(
        [&capture, bytes] {
            return capture.isCapturing() &&
                   QFileInfo(capture.sessionPath()).size() >= std::max<qint64>(bytes, 1);
        },
        kRecordingDeadlineMs);
    return writing ? capture.sessionPath() : QString();
}

void QmlBridgeFixture::stopRecording() {
    CaptureSessionBridge& capture = *capture_;
    capture.stopCapture();
    run_events_until([&capture] { return !capture.isCapturing(); }, kRecordingDeadlineMs);
}

ProjectBridge* QmlBridgeFixture::projectWithoutOpenProject(const QStringList& recent) {
    QSettings settings;
    const QVariant directory = settings.value(QStringLiteral("capture/directory"));
    const QVariant stored_recent = settings.value(QStringLiteral("projects/recent"));
    settings.remove(QStringLiteral("capture/directory"));
    settings.setValue(QStringLiteral("projects/recent"), recent);
    auto bridge = std::make_unique<ProjectBridge>(
        QDir(scratchFolder()).filePath(QStringLiteral("no such folder")), [](const QString&) {});
    settings.setValue(QStringLiteral("capture/directory"), directory);
    settings.setValue(QStringLiteral("projects/recent"), stored_recent);
    // Returned to QML, which would otherwise take it as its own to collect.
    QQmlEngine::setObjectOwnership(bridge.get(), QQmlEngine::CppOwnership);
    unopened_projects_.push_back(std::move(bridge));
    return unopened_projects_.back().get();
}

void QmlBridgeFixture::useAviaRateSynthetic(bool full_rate) {
    if (full_rate) {
        qputenv("ZAVRIN_SYNTHETIC_AVIA_RATE", "1");
    } else {
        qunsetenv("ZAVRIN_SYNTHETIC_AVIA_RATE");
    }
    capture_->useSyntheticSource();
}

QVariantMap QmlBridgeFixture::measureNotifications(int milliseconds) {
    struct Probe {
        const char* name;
        std::function<void()> emit_once;
    };
    CaptureSessionBridge* capture = capture_.get();
    ProjectBridge* project = home_project_.get();
    const std::vector<Probe> probes = {
        {"captureSession.changed", [capture] { emit capture->changed(); }},
        {"captureSession.telemetryChanged", [capture] { emit capture->telemetryChanged(); }},
        {"captureSession.deviceSettingsChanged", [capture] { emit capture->deviceSettingsChanged(); }},
        {"project.changed", [project] { emit project->changed(); }},
        {"project.scansChanged", [project] { emit project->scansChanged(); }},
    };
    int count = 0;
    double total_ms = 0.0;
    QVariantMap max_by_signal;
    double max_lateness_ms = 0.0;
    QElapsedTimer heartbeat_clock;
    heartbeat_clock.start();
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    connect(&heartbeat, &QTimer::timeout, &heartbeat, [&] {
        max_lateness_ms =
            std::max(max_lateness_ms, static_cast<double>(heartbeat_clock.nsecsElapsed()) / 1e6 - 4.0);
        heartbeat_clock.restart();
    });
    QTimer emitter;
    connect(&emitter, &QTimer::timeout, &emitter, [&] {
        for (const Probe& probe : probes) {
            QElapsedTimer clock;
            clock.start();
            probe.emit_once();
            const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            ++count;
            total_ms += ms;
            const QString name = QString::fromLatin1(probe.name);
            max_by_signal[name] = std::max(max_by_signal.value(name, 0.0).toDouble(), ms);
        }
        // The emissions themselves are not lateness of the GUI thread's own work.
        heartbeat_clock.restart();
    });
    heartbeat.start(4);
    emitter.start(50);
    QDeadlineTimer deadline(milliseconds);
    qlonglong peak_rate = 0;
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        peak_rate = std::max(peak_rate, capture->pointsPerSecond());
    }
    return {{QStringLiteral("notifications"), count},
            {QStringLiteral("meanMs"), count > 0 ? total_ms / count : 0.0},
            {QStringLiteral("maxMs"), max_by_signal},
            {QStringLiteral("maxLatenessMs"), max_lateness_ms},
            {QStringLiteral("pointsPerSecond"), peak_rate}};
}

QString QmlBridgeFixture::readFileStart(const QString& path, int bytes) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromLatin1(file.read(bytes));
}

void QmlBridgeFixture::holdSiteCloudBuild() {
    auto gate = std::make_shared<Gate>();
    site_cloud_gate_ = gate;
    auto_jobs_->setSiteCloudBuilderForTest(
        [gate](const std::filesystem::path&, const StitchProgressCallback&) {
            std::unique_lock lock(gate->mutex);
            gate->opened.wait(lock, [&gate] { return gate->open; });
            SiteCloudResult result;
            result.skipped = true;
            result.message = "no processed scan yet";
            return result;
        });
}

void QmlBridgeFixture::releaseSiteCloudBuild() {
    if (!site_cloud_gate_) return;
    {
        std::lock_guard lock(site_cloud_gate_->mutex);
        site_cloud_gate_->open = true;
    }
    site_cloud_gate_->opened.notify_all();
    site_cloud_gate_.reset();
    if (auto_jobs_) auto_jobs_->setSiteCloudBuilderForTest(build_site_cloud);
}

}  // namespace zavrin::desktop::test
