#include "qml_bridge_fixture.hpp"

#include "capture/capture_pump.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "recording/mcap_recording_sink.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <laszip/laszip_api.h>

#include <algorithm>
#include <functional>

namespace zavrin::desktop::test {

QmlBridgeFixture::QmlBridgeFixture(const QString& home) : home_(home) {
    clock_.start();
    gap_timer_.setInterval(10);
    connect(&gap_timer_, &QTimer::timeout, this, [this] {
        const qint64 now = clock_.nsecsElapsed();
        longest_gap_ms_ = std::max(longest_gap_ms_, static_cast<double>(now - last_tick_ns_) / 1e6);
        last_tick_ns_ = now;
    });
    // An emission returns once every receiver has run: the bindings are re-evaluated inside it.
    probe_timer_.setInterval(50);
    connect(&probe_timer_, &QTimer::timeout, this, [this] {
        for (const bool panels : {false, true}) {
            const qint64 start = clock_.nsecsElapsed();
            if (panels)
                emit replay_->sensorPanelsChanged();
            else
                emit replay_->changed();
            notification_ms_.push_back(static_cast<double>(clock_.nsecsElapsed() - start) / 1e6);
        }
    });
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

QString QmlBridgeFixture::readFileStart(const QString& path, int bytes) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromLatin1(file.read(bytes));
}

void QmlBridgeFixture::startNotificationTiming() {
    stopNotificationTiming();
    notification_ms_.clear();
    longest_gap_ms_ = 0.0;
    last_tick_ns_ = clock_.nsecsElapsed();
    gap_timer_.start();
    probe_timer_.start();
}

QVariantMap QmlBridgeFixture::stopNotificationTiming() {
    gap_timer_.stop();
    probe_timer_.stop();
    std::vector<double> sorted = notification_ms_;
    std::sort(sorted.begin(), sorted.end());
    double total = 0.0;
    for (const double ms : sorted) total += ms;
    const auto at = [&sorted](double share) {
        return sorted.empty()
                   ? 0.0
                   : sorted[static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1))];
    };
    return {{QStringLiteral("count"), static_cast<qlonglong>(sorted.size())},
            {QStringLiteral("meanMs"), sorted.empty() ? 0.0 : total / static_cast<double>(sorted.size())},
            {QStringLiteral("p99Ms"), at(0.99)},
            {QStringLiteral("maxMs"), sorted.empty() ? 0.0 : sorted.back()},
            {QStringLiteral("longestGapMs"), longest_gap_ms_}};
}

QString QmlBridgeFixture::aviaRateSession(int seconds) {
    if (!avia_rate_session_.isEmpty()) return avia_rate_session_;
    const QString path = QDir(scratchFolder()).filePath(QStringLiteral("avia-rate.mcap"));
    recording::McapRecordingSink sink(path.toStdString(), 0);
    livox_avia::SyntheticSource source(livox_avia::avia_rate_config());
    source.start();
    capture::CapturePump pump(source);
    pump.set_recorder(&sink);
    const auto end_ns = static_cast<std::uint64_t>(seconds) * 1'000'000'000ULL;
    while (source.imu_packets() * source.imu_period_ns() < end_ns) pump.tick();
    if (!sink.close()) return QString();
    avia_rate_session_ = path;
    return path;
}

bool QmlBridgeFixture::copyFile(const QString& source, const QString& target, int dropBytes) const {
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    if (!QFile::copy(source, target)) return false;
    QFile copy(target);
    return dropBytes <= 0 || copy.resize(std::max<qint64>(0, copy.size() - dropBytes));
}

QString QmlBridgeFixture::writeRos2Bags(const QString& folder) const {
    const QString target = QDir(scratchFolder()).filePath(folder);
    QDir().mkpath(target);
    QProcess peer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZAVRIN_PEERS_DIR"), QStringLiteral(ZAVRIN_PEERS_DIR));
    peer.setProcessEnvironment(environment);
    peer.start(QStringLiteral("node"),
               {QStringLiteral(ZAVRIN_SOURCE_DIR "/tests/ros2_bag/ros2_bag_peer.mjs"), target});
    if (!peer.waitForFinished(kRecordingDeadlineMs) || peer.exitStatus() != QProcess::NormalExit ||
        peer.exitCode() != 0)
        return QString();
    const QString bag = target + QStringLiteral("/livox_folder");
    return QFileInfo::exists(bag) ? bag : QString();
}

qlonglong QmlBridgeFixture::lazPointCount(const QString& path) const {
    laszip_POINTER reader = nullptr;
    if (laszip_create(&reader) != 0) return -1;
    laszip_BOOL compressed = 0;
    qlonglong count = -1;
    if (laszip_open_reader(reader, path.toLocal8Bit().constData(), &compressed) == 0) {
        laszip_header* header = nullptr;
        if (laszip_get_header_pointer(reader, &header) == 0) {
            // LAS 1.4 point formats 6 and up leave the legacy count at 0.
            const laszip_I64 declared =
                header->number_of_point_records != 0
                    ? static_cast<laszip_I64>(header->number_of_point_records)
                    : static_cast<laszip_I64>(header->extended_number_of_point_records);
            count = 0;
            for (laszip_I64 i = 0; i < declared; ++i) {
                if (laszip_read_point(reader) != 0) {
                    count = -1;
                    break;
                }
                ++count;
            }
        }
        laszip_close_reader(reader);
    }
    laszip_destroy(reader);
    return count;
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
