#include "bridges/diagnostics_table.hpp"
#include "support/qt_test_environment.hpp"

#include <QDateTime>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zavrin::desktop {
namespace {

const QDate kDay(2026, 12, 31);

QDateTime at(const QDate& day, const char* t) {
    return QDateTime(day, QTime::fromString(QString::fromLatin1(t), QStringLiteral("HH:mm:ss.zzz")));
}

// An event as the capture bridge lists it, noted on `day` at the time of day `t`.
QVariantMap event(const char* t, const char* level, const char* text, const QDate& day = kDay) {
    return {{QStringLiteral("t"), QString::fromLatin1(t)},
            {QStringLiteral("at"), at(day, t).toMSecsSinceEpoch()},
            {QStringLiteral("level"), QString::fromLatin1(level)},
            {QStringLiteral("module"), QStringLiteral("session")},
            {QStringLiteral("text"), QString::fromLatin1(text)}};
}

// A log line as the application log writes it, on `day` at the time of day `t`.
QString line(const char* t, const char* level_and_text, const QDate& day = kDay) {
    return at(day, t).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral("  ") +
           QString::fromLatin1(level_and_text);
}

// The texts of the rows shown, top to bottom.
QStringList shown_texts(const DiagnosticsTable& table) {
    QStringList texts;
    for (int i = 0; i < table.count(); ++i) texts << table.rowAt(i).value(QStringLiteral("text")).toString();
    return texts;
}

TEST(DiagnosticsRowFromLogLine, CutsAtTheFixedPlaces) {
    struct Case {
        const char* line;
        const char* t;
        qint64 at_ms;  // ms since 1970 UTC; -1: the local time the line starts with
        const char* level;
        const char* text;
    };
    const Case cases[] = {
        {"2026-12-31 12:00:01.500  WARN   disk slow", "12:00:01.500", -1, "WARN", "disk slow"},
        {"2026-12-31 12:00:01.500  INFO   ", "12:00:01.500", -1, "INFO", ""},
        {"2026-12-31 23:59:59.999  FATAL  out of memory", "23:59:59.999", -1, "ERROR", "out of memory"},
        {"2027-01-01 00:00:00.001  DEBUG  two\nlines", "00:00:00.001", -1, "DEBUG", "two\nlines"},
        // Too short to hold a time: it is listed below every row that has one.
        {"2026-12-31 09:1", "09:1", 0, "", ""},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromLatin1(c.line);
        const DiagnosticsRow row = diagnostics_row_from_log_line(text);
        EXPECT_EQ(row.t, QString::fromLatin1(c.t)) << c.line;
        const QDateTime written =
            QDateTime::fromString(text.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        EXPECT_EQ(row.at_ms, c.at_ms >= 0 ? c.at_ms : written.toMSecsSinceEpoch()) << c.line;
        EXPECT_EQ(row.level, QString::fromLatin1(c.level)) << c.line;
        EXPECT_EQ(row.module, QStringLiteral("app"));
        EXPECT_EQ(row.text, QString::fromLatin1(c.text)) << c.line;
    }
}

TEST(DiagnosticsTable, MergesEventsAndLogLinesNewestFirstAndCountsLevels) {
    DiagnosticsTable table;
    table.syncLogLines({line("10:00:00.000", "INFO   first line"), line("10:00:02.000", "FATAL  third line"),
                        line("10:00:04.000", "TRACE  odd level")},
                       3);
    table.syncEvents({event("10:00:03.000", "WARN", "between"), event("10:00:01.000", "INFO", "second")}, 2);
    EXPECT_EQ(shown_texts(table), QStringList({QStringLiteral("odd level"), QStringLiteral("between"),
                                               QStringLiteral("third line"), QStringLiteral("second"),
                                               QStringLiteral("first line")}));
    const QVariantMap counts = table.counts();
    EXPECT_EQ(counts.value(QStringLiteral("ALL")).toInt(), 5);
    EXPECT_EQ(counts.value(QStringLiteral("ERROR")).toInt(), 1);
    EXPECT_EQ(counts.value(QStringLiteral("WARN")).toInt(), 1);
    EXPECT_EQ(counts.value(QStringLiteral("INFO")).toInt(), 2);
    EXPECT_EQ(counts.value(QStringLiteral("DEBUG")).toInt(), 0);
    EXPECT_EQ(counts.value(QStringLiteral("TRACE")).toInt(), 1);

    table.setSeverity(QStringLiteral("INFO"));
    EXPECT_EQ(shown_texts(table), QStringList({QStringLiteral("second"), QStringLiteral("first line")}));
    EXPECT_EQ(table.counts().value(QStringLiteral("ALL")).toInt(), 5);
    table.setSeverity(QStringLiteral("ERROR"));
    EXPECT_EQ(shown_texts(table), QStringList({QStringLiteral("third line")}));
}

// The fault this guards against: a table rebuilt whole on every change notice resets its view,
// which then jumps back to the top many times a second during a capture.
TEST(DiagnosticsTable, NewRowsAreInsertedWhereTheyBelongWithoutAReset) {
    DiagnosticsTable table;
    QVariantList events;
    std::uint64_t noted = 0;
    for (int i = 0; i < 50; ++i) {
        events.prepend(event(qPrintable(QStringLiteral("10:00:%1.000").arg(i, 2, 10, QLatin1Char('0'))),
                             "INFO", qPrintable(QStringLiteral("event %1").arg(i))));
        ++noted;
    }
    table.syncEvents(events, noted);
    ASSERT_EQ(table.count(), 50);

    QSignalSpy resets(&table, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&table, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&table, &QAbstractItemModel::rowsRemoved);
    // The same list again, as at a change notice with nothing new: nothing moves.
    table.syncEvents(events, noted);
    EXPECT_EQ(inserted.count(), 0);
    // A log line from the middle of the hour lands in the middle, an event on top.
    table.syncLogLines({line("10:00:20.500", "WARN   late line")}, 1);
    events.prepend(event("10:00:59.000", "INFO", "newest"));
    table.syncEvents(events, ++noted);
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(inserted.count(), 2);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 29);
    EXPECT_EQ(inserted.at(1).at(1).toInt(), 0);
    EXPECT_EQ(table.rowAt(0).value(QStringLiteral("text")).toString(), QStringLiteral("newest"));
    EXPECT_EQ(table.rowAt(30).value(QStringLiteral("text")).toString(), QStringLiteral("late line"));
    EXPECT_EQ(removed.count(), 0);
}

TEST(DiagnosticsTable, RowsThatFallOffTheirBoundedSourceAreRemoved) {
    DiagnosticsTable table;
    table.syncEvents({event("10:00:02.000", "INFO", "b"), event("10:00:01.000", "INFO", "a")}, 2);
    table.syncLogLines({line("10:00:00.000", "INFO   l0"), line("10:00:03.000", "INFO   l1")}, 2);
    QSignalSpy resets(&table, &QAbstractItemModel::modelReset);
    // The event list holds two: "a" dropped off its end when "c" came. The log holds two: "l0"
    // dropped off its front when "l2" came.
    table.syncEvents({event("10:00:04.000", "WARN", "c"), event("10:00:02.000", "INFO", "b")}, 3);
    table.syncLogLines({line("10:00:03.000", "INFO   l1"), line("10:00:05.000", "INFO   l2")}, 3);
    EXPECT_EQ(shown_texts(table), QStringList({QStringLiteral("l2"), QStringLiteral("c"),
                                               QStringLiteral("l1"), QStringLiteral("b")}));
    EXPECT_EQ(table.counts().value(QStringLiteral("ALL")).toInt(), 4);
    EXPECT_EQ(table.counts().value(QStringLiteral("WARN")).toInt(), 1);
    EXPECT_EQ(resets.count(), 0);
    // More new events than the list holds: only those still listed are taken.
    table.syncEvents({event("10:00:09.000", "INFO", "z"), event("10:00:08.000", "INFO", "y")}, 10);
    EXPECT_EQ(shown_texts(table), QStringList({QStringLiteral("z"), QStringLiteral("y"), QStringLiteral("l2"),
                                               QStringLiteral("l1")}));
}

// An overnight capture: what was noted after midnight is the newest and heads the list, shown
// with the time of day it was noted, whichever source it came from and whichever came first.
TEST(DiagnosticsTable, ListsNewestFirstAcrossMidnight) {
    const QDate new_year = kDay.addDays(1);
    const QStringList lines = {line("23:59:59.950", "WARN   line before midnight"),
                               line("00:00:00.050", "ERROR  line after midnight", new_year)};
    const QVariantList events = {event("00:00:00.010", "WARN", "event after midnight", new_year),
                                 event("23:59:59.900", "INFO", "event before midnight")};
    const QStringList newest_first = {
        QStringLiteral("line after midnight"), QStringLiteral("event after midnight"),
        QStringLiteral("line before midnight"), QStringLiteral("event before midnight")};
    for (const bool log_first : {true, false}) {
        SCOPED_TRACE(log_first ? "log lines first" : "events first");
        DiagnosticsTable table;
        if (log_first) table.syncLogLines(lines, 2);
        table.syncEvents(events, 2);
        if (!log_first) table.syncLogLines(lines, 2);
        EXPECT_EQ(shown_texts(table), newest_first);
        EXPECT_EQ(table.rowAt(0).value(QStringLiteral("t")).toString(), QStringLiteral("00:00:00.050"));
        EXPECT_EQ(table.data(table.index(3), DiagnosticsTable::TimeRole).toString(),
                  QStringLiteral("23:59:59.900"));

        // Under a filter the order holds, and a row noted later still goes on top.
        table.setSeverity(QStringLiteral("WARN"));
        EXPECT_EQ(shown_texts(table), QStringList({QStringLiteral("event after midnight"),
                                                   QStringLiteral("line before midnight")}));
        table.syncLogLines(
            QStringList(lines) << line("00:00:01.000", "WARN   a second after midnight", new_year), 3);
        EXPECT_EQ(shown_texts(table), QStringList({QStringLiteral("a second after midnight"),
                                                   QStringLiteral("event after midnight"),
                                                   QStringLiteral("line before midnight")}));
    }
}

}  // namespace
}  // namespace zavrin::desktop
