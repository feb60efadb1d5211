// Qt Quick Test runner for the window frame and the shared controls. The tests get real project,
// settings, log and Sequoia bridges (a closed project and one named "Site A") in a scratch home;
// the session bridges the frame reads are doubles of their QML surface in the tests themselves.
#include "bridges/project_bridge.hpp"
#include "bridges/sequoia_bridge.hpp"
#include "bridges/settings_bridge.hpp"
#include "shell/app_log.hpp"
#include "shell/message_handler.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <memory>

namespace {

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        qputenv("HOME", home_.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", QDir(home_.path()).filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", QDir(home_.path()).filePath(QStringLiteral("data")).toUtf8());
        QCoreApplication::setOrganizationName(QStringLiteral("Obrelle Capture"));
        QCoreApplication::setApplicationName(QStringLiteral("Obrelle Capture"));
        QCoreApplication::setApplicationVersion(QStringLiteral("0.2.2"));
        zavrin::desktop::load_application_fonts();
    }

    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/"));
        // Each test file has an engine of its own; the bridges are made once for all of them.
        if (!closed_project_) make_bridges();
        QQmlContext* context = engine->rootContext();
        context->setContextProperty(QStringLiteral("closedProject"), closed_project_.get());
        context->setContextProperty(QStringLiteral("siteProject"), site_project_.get());
        context->setContextProperty(QStringLiteral("testSettings"), settings_.get());
        context->setContextProperty(QStringLiteral("testLog"), log_.get());
        context->setContextProperty(QStringLiteral("testSequoia"), sequoia_.get());
        context->setContextProperty(QStringLiteral("screenshotFolder"),
                                    QStringLiteral(ZAVRIN_SCREENSHOT_FOLDER));
    }

    void cleanupTestCase() {
        sequoia_.reset();
        log_.reset();
        settings_.reset();
        site_project_.reset();
        closed_project_.reset();
    }

private:
    void make_bridges() {
        using namespace zavrin::desktop;
        closed_project_ = std::make_unique<ProjectBridge>(QString(), [](const QString&) {});
        const QString site = QDir(home_.path()).filePath(QStringLiteral("Site A"));
        QDir().mkpath(site);
        site_project_ = std::make_unique<ProjectBridge>(site, [](const QString&) {});
        settings_ = std::make_unique<SettingsBridge>();
        log_ = std::make_unique<AppLog>();
        sequoia_ = std::make_unique<SequoiaBridge>();
    }

    QTemporaryDir home_;
    std::unique_ptr<zavrin::desktop::ProjectBridge> closed_project_;
    std::unique_ptr<zavrin::desktop::ProjectBridge> site_project_;
    std::unique_ptr<zavrin::desktop::SettingsBridge> settings_;
    std::unique_ptr<zavrin::desktop::AppLog> log_;
    std::unique_ptr<zavrin::desktop::SequoiaBridge> sequoia_;
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(zavrin_qml, Setup)

#include "qml_test_main.moc"
