/*
 * Points HOME and the XDG directories at a temporary sandbox and creates one QCoreApplication
 * before the first test runs, so that tests read and write their settings and files there, not in
 * the user's home.
 */
#include "app_test_environment.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace zavrin::desktop::test {
namespace {

QTemporaryDir* sandbox() {
    static QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/zavrin-app-test-XXXXXX"));
    return &directory;
}

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const QString root = sandbox()->path();
        for (const char* folder : {"home", "config", "data", "cache"}) {
            QDir(root).mkpath(QString::fromLatin1(folder));
        }
        ::setenv("HOME", qPrintable(root + "/home"), 1);
        ::setenv("XDG_CONFIG_HOME", qPrintable(root + "/config"), 1);
        ::setenv("XDG_DATA_HOME", qPrintable(root + "/data"), 1);
        ::setenv("XDG_CACHE_HOME", qPrintable(root + "/cache"), 1);
        QCoreApplication::setOrganizationName(QStringLiteral("Obrelle Capture"));
        QCoreApplication::setApplicationName(QStringLiteral("Obrelle Capture"));
        // Static, because QCoreApplication keeps references to argc and argv for as long as it
        // lives.
        static int argc = 1;
        static char name[] = "app_shell_tests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { application_.reset(); }

private:
    std::unique_ptr<QCoreApplication> application_;
};

// Runs during static initialization, ahead of RUN_ALL_TESTS; googletest takes ownership of the
// environment and deletes it.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace

QString make_test_folder(const QString& name) {
    const QString path = sandbox()->path() + QLatin1Char('/') + name;
    // Emptied first, so asking for the same name twice does not bring back files from the earlier
    // use.
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

}  // namespace zavrin::desktop::test
