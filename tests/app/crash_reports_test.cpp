/*
 * Checks crash reports from both ends: how existing files are found, offered once and pruned, and
 * what the hooks write when a process really dies. The tests of the first kind fill a folder of
 * their own with files of chosen ages, and the setting crash/lastReported carries what was offered
 * from one search to the next. Those of the second kind fork: the child installs the hooks and
 * crashes, while the parent waits for it and then reads the folder. The child must not return into
 * the test runner, so its paths end in a signal or an exit.
 */
#include "shell/crash_reports.hpp"

#include "platform/crash_handler.hpp"

#include "support/qt_test_environment.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zavrin::desktop {
namespace {

// Gives the file an explicit age, since files written within the same moment would have no
// dependable order. A failed assertion leaves only this helper, not the calling test.
void write_file(const QString& path, const QDateTime& modified) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("report\n");
    file.flush();  // a later flush would move the modification time again
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// Crash reports go under the data location; each test gets its own.
class CrashReportsTest : public ::testing::Test {
protected:
    // The variables must be set before crash_folder() is asked for, as the path is derived from
    // them. The config location moves too because QSettings looks there on Unix. The folder is
    // then made here, since opening a file for writing does not create its directories.
    void SetUp() override {
        root_ = test::make_test_folder(
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        ::setenv("XDG_DATA_HOME", qPrintable(root_ + "/data"), 1);
        ::setenv("XDG_CONFIG_HOME", qPrintable(root_ + "/config"), 1);
        QDir().mkpath(crash_folder());
    }
    QString root_;
};

TEST_F(CrashReportsTest, FolderIsUnderTheGenericDataLocation) {
    EXPECT_EQ(crash_folder(), root_ + "/data/Obrelle Capture/crashes");
}

TEST_F(CrashReportsTest, NewestReportIsOfferedOnce) {
    EXPECT_TRUE(find_unreported_crash_dump().isEmpty());
    EXPECT_FALSE(QSettings().contains(QStringLiteral("crash/lastReported")));

    const QDateTime now = QDateTime::currentDateTime();
    const QString older = crash_folder() + "/zavrin-20240101-000000.dmp";
    const QString newer = crash_folder() + "/zavrin-20240102-000000.dmp";
    write_file(older, now.addSecs(-100));
    write_file(newer, now.addSecs(-50));
    write_file(crash_folder() + "/zavrin-20240103-000000.log-path.txt", now);  // companions are never offered

    // The companion is the youngest file, yet the report from 50 seconds ago is returned. The
    // search itself records what it offers, so calling it has a lasting effect.
    EXPECT_EQ(find_unreported_crash_dump(), newer);
    EXPECT_EQ(QSettings().value(QStringLiteral("crash/lastReported")).toString(), newer);
    // The older report was never offered, but it is not brought up now: once the newest has been
    // reported, those before it are passed over.
    EXPECT_TRUE(find_unreported_crash_dump().isEmpty());

    const QString latest = crash_folder() + "/zavrin-20240104-000000.dmp";
    write_file(latest, now);
    EXPECT_EQ(find_unreported_crash_dump(), latest);

    // With the folder emptied, the setting keeps its value.
    QDir(crash_folder()).removeRecursively();
    EXPECT_TRUE(find_unreported_crash_dump().isEmpty());
    EXPECT_EQ(QSettings().value(QStringLiteral("crash/lastReported")).toString(), latest);
}

// Reports 1 to 8 are one second apart, the last being the newest. Keeping 3 leaves 6, 7 and 8,
// each with its companion, so the limit counts reports and not files. The unrelated file is the
// oldest of all and still stays, because pruning touches only crash reports and their companions.
TEST_F(CrashReportsTest, OnlyTheNewestFewAreKept) {
    const QDateTime now = QDateTime::currentDateTime();
    for (int index = 0; index < 8; ++index) {
        const QString base = crash_folder() + QStringLiteral("/zavrin-2024010%1-000000").arg(index + 1);
        write_file(base + ".dmp", now.addSecs(index - 100));
        write_file(base + ".log-path.txt", now.addSecs(index - 100));
    }
    write_file(crash_folder() + "/unrelated.txt", now.addSecs(-1000));
    prune_crash_reports(crash_folder(), 3);
    const QStringList left = QDir(crash_folder()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(left, QStringList({"unrelated.txt", "zavrin-20240106-000000.dmp",
                                 "zavrin-20240106-000000.log-path.txt", "zavrin-20240107-000000.dmp",
                                 "zavrin-20240107-000000.log-path.txt", "zavrin-20240108-000000.dmp",
                                 "zavrin-20240108-000000.log-path.txt"}));
}

// Single digits are padded, month 1 to 01 and second 5 to 05, which keeps the names at a fixed
// width and in order of time.
TEST(CrashReportName, HasTheDateAndTimeDigits) {
    EXPECT_EQ(zavrin::platform::crash_report_name(2024, 1, 31, 23, 59, 5), "zavrin-20240131-235905.dmp");
}

// Crashes run in a child process; the parent checks how it ended and what it left behind.
enum class CrashKind { CrashTest, Abort, UncaughtException, TwoCrashes, NoLogPath };

struct CrashCase {
    const char* name;
    CrashKind kind;
    bool ends_by_signal;
    int ending;  // the signal number, or the exit code
    // Text the report must contain to name the cause.
    const char* reason;
};

class CrashHooks : public ::testing::TestWithParam<CrashCase> {};

// Runs only in the forked child. _Exit skips exit handlers and the flushing of output buffers
// copied from the parent. Its codes tell the failures apart, and none equals an expected ending:
// 90 for refused hooks, 91 for a crash that came back, 92 for an exception that did not end the
// process.
[[noreturn]] void crash_child(const std::string& folder, CrashKind kind) {
    const std::string log_path = kind == CrashKind::NoLogPath ? "" : "/var/log/zavrin-run.log";
    if (!zavrin::platform::install_crash_hooks(folder, log_path)) {
        _Exit(90);
    }
    switch (kind) {
    case CrashKind::Abort:
        std::abort();
    case CrashKind::UncaughtException:
        // Thrown through a noexcept function, so no test framework handler can catch it.
        [](const char* text) noexcept {
            std::vector<int> values;
            // "escaped" has 7 letters, so this asks an empty vector for element 7.
            values.at(std::strlen(text));  // throws std::out_of_range
        }("escaped");
        _Exit(92);
    case CrashKind::TwoCrashes:
        // The first report is written without dying, and then a real crash follows. The parent
        // expects the one report to name SIGILL although SIGSEGV ends the process: the first cause
        // is kept.
        zavrin::platform::write_crash_report(SIGILL, 0, nullptr);
        zavrin::platform::raise_crash_test();
    case CrashKind::CrashTest:
    case CrashKind::NoLogPath:
        zavrin::platform::raise_crash_test();
    }
    _Exit(91);
}

TEST_P(CrashHooks, WriteOneReportAndEndTheProcess) {
    const CrashCase& test_case = GetParam();
    const QString folder = test::make_test_folder(QStringLiteral("crash-") + test_case.name);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        crash_child(folder.toStdString(), test_case.kind);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The two macros that read the ending are valid only for their own kind of end, hence the
    // asserts first. An abort or an uncaught exception is expected to leave with exit code 3, not
    // by SIGABRT.
    if (test_case.ends_by_signal) {
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), test_case.ending);
    } else {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), test_case.ending);
    }
    const QStringList reports = QDir(folder).entryList({QStringLiteral("zavrin-*.dmp")}, QDir::Files);
    // Must stop the test on failure, because first() below needs an entry. One report is expected
    // even after two crashes.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(QRegularExpression(R"(^zavrin-\d{8}-\d{6}\.dmp$)").match(reports.first()).hasMatch());
    QFile report(folder + "/" + reports.first());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(report.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("Obrelle Capture crash report\n")));
    EXPECT_TRUE(text.contains(QString::fromLatin1(test_case.reason))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("backtrace:\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("zavrin"))) << "the backtrace names our frames";
    EXPECT_EQ(QFile(report.fileName()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    // Dropping the 4 characters of ".dmp" gives the shared base name: zavrin-20240131-235905.dmp
    // goes with zavrin-20240131-235905.log-path.txt.
    const QString companion = report.fileName().chopped(4) + ".log-path.txt";
    if (test_case.kind == CrashKind::NoLogPath) {
        EXPECT_FALSE(QFile::exists(companion));
    } else {
        QFile file(companion);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The path is stored bare, with no line break after it.
        EXPECT_EQ(file.readAll(), QByteArray("/var/log/zavrin-run.log"));
    }
}

// The names serve twice, as test name suffixes, where only letters, digits and underscores are
// allowed, and in the folder name, as in crash-abort.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CrashHooks,
    ::testing::Values(CrashCase{"crash_test", CrashKind::CrashTest, true, SIGSEGV, "signal: 11 (SIGSEGV)"},
                      CrashCase{"abort", CrashKind::Abort, false, 3, "signal: 6 (SIGABRT)"},
                      CrashCase{"terminate", CrashKind::UncaughtException, false, 3, "(std::terminate)"},
                      CrashCase{"two_crashes_one_report", CrashKind::TwoCrashes, true, SIGSEGV,
                                "signal: 4 (SIGILL)"},
                      CrashCase{"no_log_path", CrashKind::NoLogPath, true, SIGSEGV, "signal: 11 (SIGSEGV)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Needs no child process, since a refusal is just a false return.
TEST(CrashHooks, RefuseAFolderPathThatDoesNotFit) {
    EXPECT_FALSE(
        zavrin::platform::install_crash_hooks(std::string(zavrin::platform::kCrashPathCapacity, 'x'), ""));
}

}  // namespace
}  // namespace zavrin::desktop
