/*
 * Gives the Qt tests a private folder tree and a running application object, plus helpers that
 * work inside that tree. An environment registered during static initialization has GoogleTest
 * call SetUp before the first test and TearDown after the last. Both, like the folder helpers, go
 * through one lazily made root, so they agree on its place. Programs started from here inherit the
 * redirected variables, and so write to the same tree.
 */
#include "support/qt_test_environment.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace zavrin::desktop::test {
namespace {

std::filesystem::path make_sandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zavrin-qt-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs a writable copy that ends in a null, which
    // the iterator range does not include.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = ::mkdtemp(buffer.data());
    if (!made) std::abort();
    return std::filesystem::path(made);
}

// QStandardPaths stays out of its test mode: the locations follow the XDG folders set here, as
// they do for a program a test starts, so a test that points XDG_DATA_HOME elsewhere is followed.
class QtTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const auto root = sandbox_root();
        for (const char* folder : {"home", "config", "data", "cache"}) {
            std::filesystem::create_directories(root / folder);
        }
        // A test relaunched inside a keyring session keeps the HOME that session was given.
        if (!std::getenv("ZAVRIN_SECRET_SERVICE_SESSION")) {
            ::setenv("HOME", (root / "home").c_str(), 1);
        }
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        QCoreApplication::setOrganizationName(QStringLiteral("Obrelle Capture"));
        QCoreApplication::setApplicationName(QStringLiteral("Obrelle Capture"));
        QCoreApplication::setApplicationVersion(QStringLiteral("0.2.2"));
        // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so
        // these are static rather than locals of SetUp.
        static int argc = 1;
        static char name[] = "zavrin_qt_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
    }

    void TearDown() override {
        delete app_;
        app_ = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(sandbox_root(), ignored);
    }

private:
    QCoreApplication* app_ = nullptr;
};

// GoogleTest takes ownership of the environment and deletes it, so nothing here may.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

}  // namespace

const std::filesystem::path& sandbox_root() {
    static const std::filesystem::path root = make_sandbox();
    return root;
}

std::filesystem::path settings_folder() {
    return std::filesystem::path(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString());
}

void clear_all_settings() {
    // The default constructor finds its store by the organization and application names, so this
    // relies on SetUp having run.
    QSettings().clear();
    QSettings(QStringLiteral("ZAVRIN"), QStringLiteral("ZAVRIN Desktop")).clear();
}

std::filesystem::path fresh_folder(const std::string& name) {
    static int counter = 0;
    // The counter is shared by all names: "a" and then "b" give a-1 and b-2.
    const auto folder = sandbox_root() / "work" / (name + "-" + std::to_string(++counter));
    std::filesystem::create_directories(folder);
    return folder;
}

QString make_test_folder(const QString& name) {
    const QString path = QString::fromStdString(sandbox_root().string()) + QLatin1Char('/') + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

int run_program(const QString& program, const QStringList& arguments, QString* output,
                const QStringList& extra_environment, const QByteArray& input) {
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const QString& assignment : extra_environment) {
        // Splits at the first equals sign, so "A=b=c" sets A to "b=c".
        const auto split = assignment.indexOf(QLatin1Char('='));
        environment.insert(assignment.left(split), assignment.mid(split + 1));
    }
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) return -1;
    if (!input.isEmpty()) process.write(input);
    // Sends end of input; a child that reads its input to the end would otherwise wait until the
    // two-minute limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    // Holds standard error as well, as the channels are merged; after a failed start or a timeout
    // it is left untouched.
    if (output) *output = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A file that cannot be opened reads as an empty string, just like an empty one.
std::string read_text_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text_file(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace zavrin::desktop::test
