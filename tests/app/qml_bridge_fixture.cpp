#include "qml_bridge_fixture.hpp"

#include "avia_rate_capture.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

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
    settings_ = std::make_unique<SettingsBridge>();
    log_ = std::make_unique<AppLog>();
    sequoia_ = std::make_unique<SequoiaBridge>();
    makeSessionBridges();
}

QmlBridgeFixture::~QmlBridgeFixture() {
    dropSessionBridges();
}

void QmlBridgeFixture::makeSessionBridges(std::unique_ptr<capture::CaptureSourceFactory> sources) {
    capture_ = std::make_unique<CaptureSessionBridge>(nullptr, std::move(sources));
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

void QmlBridgeFixture::noteEvent(const QString& text) {
    capture_->noteEvent(text);
    emit capture_->changed();
}

void QmlBridgeFixture::writeLog(int message_type, const QString& message) {
    log_->append(message_type, message);
    log_->publish_pending();
}

void QmlBridgeFixture::storeSetting(const QString& key, const QVariant& value) {
    QSettings settings;
    settings.setValue(key, value);
    settings.sync();
}

QVariant QmlBridgeFixture::storedSetting(const QString& key) const {
    return QSettings().value(key);
}

void QmlBridgeFixture::removeSetting(const QString& key) {
    QSettings settings;
    settings.remove(key);
    settings.sync();
}

int QmlBridgeFixture::grepLines(const QString& pattern, const QString& path) const {
    QProcess grep;
    grep.start(QStringLiteral("grep"),
               {QStringLiteral("-c"), QStringLiteral("-i"), QStringLiteral("-E"), pattern, path});
    if (!grep.waitForFinished(10000) || grep.exitStatus() != QProcess::NormalExit || grep.exitCode() > 1)
        return -1;
    return QString::fromLatin1(grep.readAllStandardOutput()).trimmed().toInt();
}

void QmlBridgeFixture::useAviaRateCapture() {
    dropSessionBridges();
    makeSessionBridges(std::make_unique<AviaRateFactory>());
    emit bridgesChanged();
}

namespace {

// Count, mean, 99th percentile and maximum of the costs, under names that begin with `prefix`.
void add_cost_figures(QVariantMap& figures, const QString& prefix, std::vector<double> costs_ms) {
    std::sort(costs_ms.begin(), costs_ms.end());
    double sum = 0.0;
    for (const double cost : costs_ms) sum += cost;
    const bool none = costs_ms.empty();
    figures.insert(prefix + QStringLiteral("Notices"), static_cast<int>(costs_ms.size()));
    figures.insert(prefix + QStringLiteral("MeanMs"),
                   none ? 0.0 : sum / static_cast<double>(costs_ms.size()));
    figures.insert(
        prefix + QStringLiteral("P99Ms"),
        none ? 0.0 : costs_ms[static_cast<std::size_t>(0.99 * static_cast<double>(costs_ms.size() - 1))]);
    figures.insert(prefix + QStringLiteral("MaxMs"), none ? 0.0 : costs_ms.back());
}

}  // namespace

QVariantMap QmlBridgeFixture::measureCaptureNotices(int duration_ms) {
    // QML's bindings run ahead of every ordinary receiver of a signal, so a notice's cost is
    // taken around an emission of the bridge's own signal, made here every 15 ms between the
    // pump's; every tenth carries a new event, as the capture's own do now and then.
    std::vector<double> plain_ms;
    std::vector<double> event_ms;
    double max_stall_ms = 0.0;
    QElapsedTimer clock;
    clock.start();
    qint64 previous_ns = clock.nsecsElapsed();
    qint64 next_notice_ns = previous_ns;
    int notices = 0;
    QDeadlineTimer deadline(duration_ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 now_ns = clock.nsecsElapsed();
        max_stall_ms = std::max(max_stall_ms, static_cast<double>(now_ns - previous_ns) / 1e6);
        if (now_ns >= next_notice_ns) {
            const bool with_event = ++notices % 10 == 0;
            if (with_event) capture_->noteEvent(QStringLiteral("measured notice %1").arg(notices));
            const qint64 started_ns = clock.nsecsElapsed();
            emit capture_->changed();
            const double cost_ms = static_cast<double>(clock.nsecsElapsed() - started_ns) / 1e6;
            (with_event ? event_ms : plain_ms).push_back(cost_ms);
            next_notice_ns = now_ns + 15'000'000;
        }
        previous_ns = clock.nsecsElapsed();
    }
    QVariantMap figures;
    add_cost_figures(figures, QStringLiteral("plain"), plain_ms);
    add_cost_figures(figures, QStringLiteral("event"), event_ms);
    figures.insert(QStringLiteral("maxStallMs"), max_stall_ms);
    return figures;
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
