#include "qml_bridge_fixture.hpp"

#include "capture/capture_sources.hpp"
#include "livox_avia/synthetic_source.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlEngine>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

namespace zavrin::desktop::test {
namespace {

// The program's sources, with the synthetic rig at the Avia's own rate.
class AviaRateSources final : public capture::CaptureSourceFactory {
public:
    capture::BuiltSource make_source(capture::SourceKind kind, const livox_avia::DeviceSettings& device,
                                     const livox_avia::DeviceEndpoint& last_device) override {
        if (kind != capture::SourceKind::Synthetic) return standard_.make_source(kind, device, last_device);
        capture::BuiltSource built;
        // The pump takes the synthetic source's packets a fixed number per tick; fuller packets
        // bring the points to the Avia's rate within that pace.
        livox_avia::SyntheticConfig config = livox_avia::avia_rate_config();
        config.points_per_packet = 288;
        built.source = std::make_unique<livox_avia::SyntheticSource>(config);
        return built;
    }
    std::unique_ptr<recording::RecordingSink> make_recorder(
        const std::filesystem::path& session_path) override {
        return standard_.make_recorder(session_path);
    }

private:
    capture::StandardSourceFactory standard_;
};

}  // namespace

QmlBridgeFixture::QmlBridgeFixture(const QString& home) : home_(home) {
    QDir().mkpath(scratchFolder());
    closed_project_ = std::make_unique<ProjectBridge>(QString(), [](const QString&) {});
    const QString site = QDir(home_).filePath(QStringLiteral("Site A"));
    QDir().mkpath(site);
    // The site project's folder is where the capture records, as when the application opens it.
    site_project_ = std::make_unique<ProjectBridge>(site, [this](const QString& folder) {
        if (capture_) capture_->setCaptureDirectory(folder);
    });
    settings_ = std::make_unique<SettingsBridge>();
    log_ = std::make_unique<AppLog>();
    sequoia_ = std::make_unique<SequoiaBridge>();
    makeSessionBridges();
}

QmlBridgeFixture::~QmlBridgeFixture() {
    dropSessionBridges();
    stopStandInAvia();
}

QString QmlBridgeFixture::startStandInAvia() {
    stopStandInAvia();
    stand_in_avia_ = std::make_unique<livox_avia::testing_support::FakeAviaProcess>();
    // It runs for the whole file's tests; a stand-in left over from a crash ends by itself. The
    // application's driver sends its heartbeat once a second, so the stand-in waits longer than
    // that before it drops the host, as the device does.
    const std::string failed = stand_in_avia_->start({"--duration", "300", "--heartbeat-timeout", "3"});
    if (!failed.empty()) stand_in_avia_.reset();
    return QString::fromStdString(failed);
}

void QmlBridgeFixture::stopStandInAvia() {
    stand_in_avia_.reset();
}

CaptureSessionBridge* QmlBridgeFixture::aviaRateCapture() {
    if (!avia_rate_capture_) {
        avia_rate_capture_ =
            std::make_unique<CaptureSessionBridge>(nullptr, std::make_unique<AviaRateSources>());
        avia_rate_capture_->setCaptureDirectory(site_project_->root());
        avia_rate_capture_->useSyntheticSource();
        // Handed to QML by a method call, which would otherwise give QML its ownership.
        QQmlEngine::setObjectOwnership(avia_rate_capture_.get(), QQmlEngine::CppOwnership);
    }
    return avia_rate_capture_.get();
}

QVariantMap QmlBridgeFixture::measureNotificationCost(int milliseconds) {
    std::vector<double> costs;
    double longest_stall_ms = 0.0;
    CaptureSessionBridge* measured = avia_rate_capture_ ? avia_rate_capture_.get() : capture_.get();
    const qlonglong points_before = measured->pointsRecorded();
    QElapsedTimer window;
    window.start();
    QElapsedTimer since_tick;
    since_tick.start();
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        longest_stall_ms = std::max(longest_stall_ms, since_tick.nsecsElapsed() / 1e6 - 5.0);
        since_tick.restart();
    });
    QTimer notify;
    QObject::connect(&notify, &QTimer::timeout, [&] {
        CaptureSessionBridge* bridge = measured;
        QElapsedTimer cost;
        cost.start();
        emit bridge->changed();
        costs.push_back(cost.nsecsElapsed() / 1e6);
        cost.restart();
        emit bridge->telemetryChanged();
        costs.push_back(cost.nsecsElapsed() / 1e6);
    });
    watch.start(5);
    notify.start(15);
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = window.nsecsElapsed() / 1e9;
    const auto points_per_second =
        static_cast<qlonglong>(static_cast<double>(measured->pointsRecorded() - points_before) / seconds);
    std::sort(costs.begin(), costs.end());
    double sum = 0.0;
    for (double c : costs) sum += c;
    const auto at = [&costs](double fraction) {
        return costs.empty() ? 0.0 : costs[static_cast<std::size_t>((costs.size() - 1) * fraction)];
    };
    return {{QStringLiteral("notifications"), static_cast<qlonglong>(costs.size())},
            {QStringLiteral("meanMs"), costs.empty() ? 0.0 : sum / costs.size()},
            {QStringLiteral("p99Ms"), at(0.99)},
            {QStringLiteral("maxMs"), at(1.0)},
            {QStringLiteral("longestStallMs"), longest_stall_ms},
            {QStringLiteral("pointsPerSecond"), points_per_second}};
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
    avia_rate_capture_.reset();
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
