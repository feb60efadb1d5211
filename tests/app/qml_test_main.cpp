// Qt Quick Test runner for the window frame, the shared controls and the screens' parts. The
// tests run over the application's own bridges, made once for every test file by
// QmlBridgeFixture in a scratch home and reached from QML as the singleton Fixture of the module
// "Zavrin.Testing". A state that no stand-in below the bridges reaches is held through the
// fixture's narrow hooks. A QML warning that something could not be loaded, made or assigned
// fails the run (qml_warning_failures.hpp).
#include "qml_bridge_fixture.hpp"
#include "qml_warning_failures.hpp"
#include "shell/camera_frame_image_provider.hpp"
#include "shell/message_handler.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <memory>

namespace {

zavrin::desktop::test::QmlBridgeFixture* fixture_instance = nullptr;

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        qputenv("HOME", home_.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", QDir(home_.path()).filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", QDir(home_.path()).filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CACHE_HOME", QDir(home_.path()).filePath(QStringLiteral("cache")).toUtf8());
        QCoreApplication::setOrganizationName(QStringLiteral("Obrelle Capture"));
        QCoreApplication::setApplicationName(QStringLiteral("Obrelle Capture"));
        QCoreApplication::setApplicationVersion(QStringLiteral("0.2.2"));
        zavrin::desktop::load_application_fonts();
        fixture_ = std::make_unique<zavrin::desktop::test::QmlBridgeFixture>(home_.path());
        fixture_instance = fixture_.get();
        // Each test file has an engine of its own; all of them share the one fixture.
        qmlRegisterSingletonType<zavrin::desktop::test::QmlBridgeFixture>(
            "Zavrin.Testing", 1, 0, "Fixture", [](QQmlEngine*, QJSEngine*) -> QObject* {
                QQmlEngine::setObjectOwnership(fixture_instance, QQmlEngine::CppOwnership);
                return fixture_instance;
            });
    }

    // Each test file starts with session bridges as fresh as at start-up.
    void qmlEngineAvailable(QQmlEngine* engine) {
        zavrin::desktop::test::fail_on_qml_warnings(*engine);
        QObject::connect(engine, &QQmlEngine::warnings, fixture_.get(),
                         &zavrin::desktop::test::QmlBridgeFixture::noteQmlWarnings);
        engine->addImportPath(QStringLiteral("qrc:/"));
        if (engines_++ > 0) fixture_->renew();
        // The replayed and the live camera's pictures, as the application serves them; the
        // providers go with their engine, and the bridges stop handing them frames then.
        auto* replay_camera = new zavrin::desktop::CameraFrameImageProvider();
        engine->addImageProvider(QStringLiteral("camera"), replay_camera);
        auto* live_camera = new zavrin::desktop::CameraFrameImageProvider();
        engine->addImageProvider(QStringLiteral("livecamera"), live_camera);
        fixture_->setCameraProviders(replay_camera, live_camera);
        QObject::connect(engine, &QObject::destroyed,
                         [this] { fixture_->setCameraProviders(nullptr, nullptr); });
    }

    void cleanupTestCase() {
        fixture_instance = nullptr;
        fixture_.reset();
    }

private:
    QTemporaryDir home_;
    int engines_ = 0;
    std::unique_ptr<zavrin::desktop::test::QmlBridgeFixture> fixture_;
};

}  // namespace

int main(int argc, char** argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    Setup setup;
    const int failed_tests =
        quick_test_main_with_setup(argc, argv, "zavrin_qml", QUICK_TEST_SOURCE_DIR, &setup);
    // A warning outside every test function (while a test file's items were made) fails no case
    // of its own; it fails the run here.
    const int failing_warnings = zavrin::desktop::test::report_qml_warning_failures();
    return failed_tests != 0 ? failed_tests : (failing_warnings != 0 ? 1 : 0);
}

#include "qml_test_main.moc"
