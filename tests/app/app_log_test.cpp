/*
 * Checks the application log from both of its ends: the file it writes and the list of lines it
 * offers to listeners. Most tests build an AppLog in a private data folder, append messages and
 * read the file back while the log is still open, so a line must have reached the file by the time
 * append returns. Tests of the offered list call publish_pending() themselves before looking at
 * lines(). Level names and the pruning of old log files are tested through free functions with
 * parameter tables.
 */
#include "shell/app_log.hpp"
#include "shell/message_handler.hpp"

#include "support/qt_test_environment.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

namespace zavrin::desktop {
namespace {

// Each test gets its own data folder, so its log starts empty.
class AppLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        data_folder_ = test::make_test_folder(
            QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name())
                .replace('/', '_'));
        ::setenv("XDG_DATA_HOME", qPrintable(data_folder_), 1);
    }
    static QStringList file_lines(const AppLog& log) {
        QFile file(log.logFilePath());
        // EXPECT is needed here: ASSERT returns without a value and does not compile in a function
        // that returns one.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(text.isEmpty() || text.endsWith('\n'));
        QStringList lines = text.split('\n');
        // The text ends with a line break, so splitting leaves one empty piece at the end:
        // "a\nb\n" gives a, b and "". An empty file gives just that piece and so ends up as no
        // lines.
        lines.removeLast();
        return lines;
    }
    QString data_folder_;
};

TEST_F(AppLogTest, WritesOneFilePerRunInTheLogsFolder) {
    AppLog log;
    const QString expected_folder = data_folder_ + "/Obrelle Capture/Obrelle Capture/logs";
    EXPECT_EQ(QFileInfo(log.logFilePath()).absolutePath(), expected_folder);
    EXPECT_TRUE(QRegularExpression(R"(^zavrin-\d{8}-\d{6}\.log$)")
                    .match(QFileInfo(log.logFilePath()).fileName())
                    .hasMatch());
    // The log registers itself on construction; nothing here passes it to instance().
    EXPECT_EQ(AppLog::instance(), &log);
}

TEST_F(AppLogTest, LineHasFixedColumns) {
    AppLog log;
    log.append(QtWarningMsg, QStringLiteral("receiver lost"));
    const QStringList lines = file_lines(log);
    ASSERT_EQ(lines.size(), 1);
    const QString& line = lines.first();
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  WARN   receiver lost$)")
                    .match(line)
                    .hasMatch())
        << line.toStdString();
    // The timestamp takes columns 0 to 22, then come two blanks, the level at 25 padded to five
    // characters, two more blanks and the message at 32.
    EXPECT_EQ(line.mid(25, 5), QStringLiteral("WARN "));
    EXPECT_EQ(line.mid(32), QStringLiteral("receiver lost"));
    // The date as well as the time: a line read days later, or after midnight, says when it was.
    const QDateTime written = QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    ASSERT_TRUE(written.isValid());
    // A minute of slack covers a slow machine; the check is meant to catch a wrong date or time
    // zone.
    EXPECT_LE(std::abs(written.secsTo(QDateTime::currentDateTime())), 60);
}

TEST_F(AppLogTest, LinesForTheFileOnlyAreNotOffered) {
    AppLog log;
    log.record_in_file(QtWarningMsg, QStringLiteral("[export] Export refused: nothing to write"));
    log.append(QtInfoMsg, QStringLiteral("offered"));
    log.publish_pending();
    const QStringList lines = file_lines(log);
    // The file holds both lines in the order they were written, while the offered list below has
    // just the one passed to append().
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.first().mid(25), QStringLiteral("WARN   [export] Export refused: nothing to write"));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().endsWith(QStringLiteral("  offered")));
}

TEST_F(AppLogTest, MessageIsWrittenUnchanged) {
    AppLog log;
    // The text holds what a careless writer would alter: place markers that QString::arg would
    // fill, a line break and characters outside ASCII.
    const QString message = QStringLiteral("%1 and %2 stay, line\nbreak, ümlaut ✓");
    log.append(QtInfoMsg, message);
    QFile file(log.logFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Read as raw bytes because file_lines() would split the message at its own break.
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.endsWith(message.toUtf8() + '\n'));
    EXPECT_EQ(bytes.count('\n'), 2);  // one prefix, the break inside the message
}

TEST_F(AppLogTest, MessageHandlerReachesTheLog) {
    AppLog log;
    // Called directly, without being installed in Qt. It is given no log, so it has to find the
    // live one itself.
    log_message_handler(QtCriticalMsg, QMessageLogContext(), QStringLiteral("from the handler"));
    const QStringList lines = file_lines(log);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first().mid(25), QStringLiteral("ERROR  from the handler"));
}

TEST_F(AppLogTest, InstanceIsWithdrawnWhenDestroyed) {
    { AppLog log; }
    // The log went out of scope above, so instance() must not keep pointing at it.
    EXPECT_EQ(AppLog::instance(), nullptr);
}

struct LevelCase {
    // An int rather than QtMsgType, so that the table can also hold values outside that
    // enumeration.
    int type;
    const char* level;
};

class LogLevelNames : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LogLevelNames, AreFiveCharacters) {
    EXPECT_STREQ(log_level_name(GetParam().type), GetParam().level);
    EXPECT_EQ(std::string(log_level_name(GetParam().type)).size(), 5u);
}

// The last two cases, 7 and -1, are not Qt message types and fall back to INFO. The four-letter
// names carry a trailing blank to keep the message column fixed.
INSTANTIATE_TEST_SUITE_P(QtMessageTypes, LogLevelNames,
                         ::testing::Values(LevelCase{QtDebugMsg, "DEBUG"}, LevelCase{QtWarningMsg, "WARN "},
                                           LevelCase{QtCriticalMsg, "ERROR"}, LevelCase{QtFatalMsg, "FATAL"},
                                           LevelCase{QtInfoMsg, "INFO "}, LevelCase{7, "INFO "},
                                           LevelCase{-1, "INFO "}));

TEST_F(AppLogTest, OffersTheNewestThousandLinesOncePerTick) {
    AppLog log;
    int changes = 0;
    // The lambda runs inside the emitting call, as no other thread is involved, so the counter can
    // be read right after publish_pending().
    QObject::connect(&log, &AppLog::changed, [&] { ++changes; });
    for (int index = 0; index < 1500; ++index) {
        log.append(QtInfoMsg, QStringLiteral("line %1").arg(index));
    }
    log.publish_pending();
    // All 1500 lines are announced by a single signal, not one each.
    EXPECT_EQ(changes, 1);
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 1000);
    // With 1500 lines appended and 1000 kept, the oldest one left is number 500.
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("line 500")));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("line 1499")));
    EXPECT_EQ(file_lines(log).size(), 1500);  // every line reached the file

    log.publish_pending();  // nothing pending: no signal
    EXPECT_EQ(changes, 1);
    log.append(QtInfoMsg, QStringLiteral("one more"));
    log.publish_pending();
    EXPECT_EQ(changes, 2);
    // The list was already full, so the new line pushed out the oldest.
    EXPECT_EQ(log.lines().size(), 1000);
    EXPECT_TRUE(log.lines().last().endsWith(QStringLiteral("one more")));
}

TEST_F(AppLogTest, FourThreadsNeverMixWithinALine) {
    AppLog log;
    constexpr int kThreads = 4;
    constexpr int kLinesPerThread = 400;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&log, thread] {
            // Each thread fills its lines with its own letter, 'a' for thread 0 to 'd' for thread
            // 3. The length gives an interleaved write plenty of room to show.
            const QString filler(200, QChar('a' + thread));
            for (int index = 0; index < kLinesPerThread; ++index) {
                log.append(QtDebugMsg, QStringLiteral("t%1 n%2 %3").arg(thread).arg(index).arg(filler));
            }
        });
    }
    for (auto& thread : threads) {
        // Every writer must be finished before the file is read, or the line count below would
        // depend on timing.
        thread.join();
    }
    const QStringList lines = file_lines(log);
    ASSERT_EQ(lines.size(), kThreads * kLinesPerThread);
    const QRegularExpression pattern(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  DEBUG  t(\d) n(\d+) ([a-d]{200})$)");
    std::set<QString> seen;
    for (const QString& line : lines) {
        const auto match = pattern.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.left(80).toStdString();
        const int thread = match.captured(1).toInt();
        // The pattern accepts a mix of the four letters; this comparison ties the filler to the
        // thread number in the same line.
        EXPECT_EQ(match.captured(3), QString(200, QChar('a' + thread)));
        seen.insert(match.captured(1) + '/' + match.captured(2));
    }
    // Together with the line count of 1600, 1600 different thread and index pairs show that no
    // line was lost or written twice.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
}

// Pruning: each case lays out old logs (oldest first) and says which survive.
struct PruneCase {
    // Becomes part of both the folder name and the test name, so it may contain just letters,
    // digits and underscores.
    const char* name;
    int log_count;
    qint64 log_size;
    int expected_remaining;
};

class LogPruning : public ::testing::TestWithParam<PruneCase> {};

TEST_P(LogPruning, DeletesOldestFirst) {
    const PruneCase& test_case = GetParam();
    const QString folder = test::make_test_folder(QStringLiteral("prune-") + test_case.name);
    const QDateTime base = QDateTime::currentDateTime().addDays(-10);
    QStringList names;
    for (int index = 0; index < test_case.log_count; ++index) {
        // The index is padded to six digits, as in zavrin-20240100-000007.log, so sorting by name
        // gives the order of creation.
        const QString name =
            QStringLiteral("zavrin-2024010%1-%2.log").arg(index / 100).arg(index, 6, 10, QChar('0'));
        QFile file(QDir(folder).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(test_case.log_size));  // sparse: no real disk use
        // Files are one minute apart, starting ten days ago. Age by time and order by name
        // therefore agree, and the test does not tell which of them the pruning goes by.
        ASSERT_TRUE(file.setFileTime(base.addSecs(index * 60), QFileDevice::FileModificationTime));
        names.append(name);
    }
    QFile other(QDir(folder).filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    // Shares the .log ending but not the zavrin- prefix, so pruning has to leave it alone, like
    // the text file above.
    QFile unrelated_log(QDir(folder).filePath(QStringLiteral("other-20240101.log")));
    ASSERT_TRUE(unrelated_log.open(QIODevice::WriteOnly));
    unrelated_log.close();

    prune_old_logs(folder);

    const QStringList remaining =
        QDir(folder).entryList({QStringLiteral("zavrin-*.log")}, QDir::Files, QDir::Name);
    ASSERT_EQ(remaining.size(), test_case.expected_remaining);
    // The newest survive.
    EXPECT_EQ(remaining, names.mid(test_case.log_count - test_case.expected_remaining));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("notes.txt"))));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("other-20240101.log"))));
}

constexpr qint64 kMiB = 1024 * 1024;

// Two limits are covered: 29 files and 200 MiB in total. Five logs of 60 MiB shrink to three,
// since four would still take 240 MiB, while two of 100 MiB meet the limit exactly and both stay.
// The empty folder checks that having nothing to delete is fine.
INSTANTIATE_TEST_SUITE_P(Cases, LogPruning,
                         ::testing::Values(PruneCase{"thirty_small", 30, 1024, 29},
                                           PruneCase{"twentynine_small", 29, 1024, 29},
                                           PruneCase{"five_of_60MiB", 5, 60 * kMiB, 3},
                                           PruneCase{"exactly_200MiB", 2, 100 * kMiB, 2},
                                           PruneCase{"none", 0, 0, 0}, PruneCase{"forty", 40, 10, 29}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
